// SPDX-License-Identifier: MIT
// The figures file beside a timeframe folder's journal, written and read back: what is read is
// what was written, whatever the file's length, and a record cut short is left out.
#include "VltCliHistory.h"

#include <QtTest>
#include <fstream>

using namespace Vlt;

class TVltFiguresFileTest : public QObject
{
    Q_OBJECT

private slots:
    void readBackAsWritten_data();
    void readBackAsWritten();
};

void TVltFiguresFileTest::readBackAsWritten_data()
{
    // Lengths that end inside the first piece read and far past it, with lines of every length
    // from a few bytes to longer than a piece.
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("codes");
    QTest::addColumn<bool>("cutShort");
    QTest::newRow("a few days") << 3 << 2 << false;
    QTest::newRow("thousands of days") << 4000 << 3 << false;
    QTest::newRow("lines longer than a piece") << 20 << 5000 << false;
    QTest::newRow("the last record cut short") << 4000 << 3 << true;
}

void TVltFiguresFileTest::readBackAsWritten()
{
    QFETCH(int, days);
    QFETCH(int, codes);
    QFETCH(bool, cutShort);
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/figures";
    constexpr int FirstDay = 40546;
    std::vector<std::string> names;
    for (int k = 0; k < codes; ++k)
        names.push_back("X" + std::to_string(100000 + k));
    TFiguresByDay written;
    for (int d = 0; d < days; ++d) {
        for (int k = 0; k < codes; ++k) {
            TDayFigures figures;
            figures.Minutes = (d * 7 + k) % 1441;
            figures.Expected = 1440;
            if ((d + k) % 3 == 0) {
                figures.GapStart = 1 + d % 600;
                figures.GapLength = 1 + k % 800;
            }
            if ((d + k) % 5 == 0) {
                figures.Counts[4] = 1;
                figures.Findings.push_back({ TFindingKind::Saturday, static_cast<std::uint16_t>(100 + d % 1000) });
            }
            written[FirstDay + d][names[static_cast<std::size_t>(k)]] = figures;
        }
    }
    std::string problem;
    QVERIFY2(WriteFigures(file, written, problem), problem.c_str());
    if (cutShort) {
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
        written.erase(std::prev(written.end()));
    }

    TFigureStore store(FirstDay, FirstDay + days - 1, names);
    TFiguresFile shape;
    ReadFigures(file, store, problem, &shape);
    QVERIFY2(problem.empty(), problem.c_str());
    QVERIFY(shape.Usable);
    QCOMPARE(shape.Records, written.size());
    QCOMPARE(shape.EndsWhole, !cutShort);
    QVERIFY(store.All() == written);
}

QTEST_GUILESS_MAIN(TVltFiguresFileTest)
#include "VltFiguresFileTest.moc"
