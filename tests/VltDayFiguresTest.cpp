// SPDX-License-Identifier: MIT
// The figures a day file gives one instrument: open minutes present, the longest gap, and the
// faults of free one-minute data, each planted once into an otherwise clean day.
#include "VltDayFigures.h"

#include <QtTest>
#include <cstdio>
#include <vector>

using namespace Vlt;

namespace {

// EURUSD's lines of Monday 2024-01-08 as the service writes them: 00:01 to 23:59, then the next
// date's 00:00 that ends the day; the close goes down 2, up 3, down 3, up 2 points, again and again.
std::vector<std::string> CleanMonday()
{
    // Each line opens at the previous close, and the four steps sum to zero: 950, 948, 951, 948,
    // 950. No move exceeds three points, so a larger jump in a test day is one that the test
    // planted.
    std::vector<std::string> lines;
    int close = 950;
    for (int m = 1; m <= 1440; ++m) {
        const int open = close;
        static constexpr int Steps[] = { 2, -2, 3, -3 };
        close += Steps[m % 4];
        // The digits after "1." are points, so m = 1 gives 000100 with 1.0950, 1.0951, 1.0947,
        // 1.0948. High and low lie one point outside open and close, which keeps every generated
        // bar valid.
        char line[96];
        std::snprintf(line, sizeof line, "EURUSD,%s,%02d%02d00,1.%04d,1.%04d,1.%04d,1.%04d",
            m == 1440 ? "20240109" : "20240108", m == 1440 ? 0 : m / 60, m == 1440 ? 0 : m % 60, open,
            std::max(open, close) + 1, std::min(open, close) - 1, close);
        lines.emplace_back(line);
    }
    return lines;
}

// The index of the line stamped hh:mm.
std::size_t At(int hour, int minute)
{
    // The first line is stamped 00:01, hence the minus one: At(12, 0) is 719. The closing midnight
    // is At(24, 0), while At(0, 0) would wrap to a huge index. The result holds only until a line
    // is inserted or erased before it.
    return static_cast<std::size_t>(hour * 60 + minute - 1);
}

} // namespace

class TDayFiguresTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a _data slot with its test by name, so the two must be renamed together.
    void plantedFaults_data();
    void plantedFaults();
    void openMinutesFollowTheWeek();
    void figuresReadBackFromTheirWord();
    void plainWordReadAsDecodeReadsIt_data();
    void plainWordReadAsDecodeReadsIt();
};

void TDayFiguresTest::plantedFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("minutes");
    // Minutes after midnight, so 601 is 10:01; a day without a gap has 0 in both gap columns.
    QTest::addColumn<int>("gapStart");
    QTest::addColumn<int>("gapLength");
    QTest::addColumn<QString>("found"); // kind@HHMM, the kinds the day must show and no other

    QTest::newRow("clean day") << 0 << 1440 << 0 << 0 << QString();
    QTest::newRow("missing hour") << 1 << 1380 << 601 << 60 << QString();
    // From here on the minute count stays 1440 with no gap: a faulty line still counts as present,
    // and an extra one adds nothing.
    QTest::newRow("spike") << 2 << 1440 << 0 << 0 << QStringLiteral("spike@1200");
    QTest::newRow("high below low") << 3 << 1440 << 0 << 0 << QStringLiteral("high-below-low@0930");
    QTest::newRow("close outside the bar") << 4 << 1440 << 0 << 0 << QStringLiteral("outside-range@0931");
    QTest::newRow("zero price") << 5 << 1440 << 0 << 0 << QStringLiteral("bad-price@1415");
    QTest::newRow("saturday quote") << 6 << 1440 << 0 << 0 << QStringLiteral("saturday@1200");
    QTest::newRow("repeated stamp") << 7 << 1440 << 0 << 0 << QStringLiteral("repeated@0800");
    QTest::newRow("stamps out of order") << 8 << 1440 << 0 << 0 << QStringLiteral("out-of-order@1600");
}

void TDayFiguresTest::plantedFaults()
{
    QFETCH(int, fault);
    QFETCH(int, minutes);
    QFETCH(int, gapStart);
    QFETCH(int, gapLength);
    QFETCH(QString, found);

    std::vector<std::string> lines = CleanMonday();
    switch (fault) {
    case 1:
        // The end of the range is exclusive, so the + 1 takes 11:00 out too: indexes 600 to 659,
        // 60 lines, leaving 1380.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(At(10, 1)),
            lines.begin() + static_cast<std::ptrdiff_t>(At(11, 0)) + 1);
        break;
    case 2: // a hundred points up and straight back
        // The neighbours are rewritten as well, so that 11:59 closes where the spike opens and
        // 12:02 opens where it ended. Only 12:00 may be reported, not the way back at 12:01.
        lines[At(12, 0)] = "EURUSD,20240108,120000,1.0950,1.1050,1.0949,1.1050";
        lines[At(12, 1)] = "EURUSD,20240108,120100,1.1050,1.1050,1.0948,1.0951";
        lines[At(12, 2)] = "EURUSD,20240108,120200,1.0951,1.0953,1.0949,1.0952";
        lines[At(11, 59)] = "EURUSD,20240108,115900,1.0950,1.0952,1.0948,1.0950";
        break;
    case 3:
        lines[At(9, 30)] = "EURUSD,20240108,093000,1.0950,1.0940,1.0960,1.0950";
        break;
    case 4:
        // The close is 15 points above the high and about 20 from its neighbours, a jump that must
        // not also count as a spike.
        lines[At(9, 31)] = "EURUSD,20240108,093100,1.0950,1.0955,1.0945,1.0970";
        break;
    case 5:
        lines[At(14, 15)] = "EURUSD,20240108,141500,1.0950,1.0955,0,1.0950";
        break;
    case 6:
        // This comes after the closing midnight and repeats a time already seen on Monday, yet
        // only the Saturday finding may result.
        lines.push_back("EURUSD,20240113,120000,1.0950,1.0955,1.0945,1.0950");
        break;
    case 7:
        // The copy goes directly behind its original. Passing an element of the same vector is
        // allowed, as insert copes with a value that aliases its own contents.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(At(8, 0)) + 1, lines[At(8, 0)]);
        break;
    case 8:
        // The order becomes 15:59, 16:01, 16:00, 16:02. The finding carries the stamp of the line
        // that came late, 16:00, and the minute skipped for a moment must not remain as a gap.
        std::swap(lines[At(16, 0)], lines[At(16, 1)]);
        break;
    }

    TDayFiguresBuilder builder(2024, 1, 8);
    for (const std::string& line : lines)
        builder.Add(line);
    const TDayFigures figures = builder.Finish();

    QCOMPARE(figures.Expected, 1440);
    QCOMPARE(figures.Minutes, minutes);
    QCOMPARE(figures.GapStart, gapStart);
    QCOMPARE(figures.GapLength, gapLength);
    QStringList seen;
    // The stamp is a number in hhmm form, padded to four digits, so 930 reads "0930". Joining all
    // findings makes an unexpected extra one fail the comparison too.
    for (const TFinding& finding : figures.Findings)
        seen << QStringLiteral("%1@%2")
                    .arg(QString::fromLatin1(
                        FindingName(finding.Kind).data(), static_cast<qsizetype>(FindingName(finding.Kind).size())))
                    .arg(finding.Stamp, 4, 10, QLatin1Char('0'));
    QCOMPARE(seen.join(QLatin1Char(' ')), found);
    QCOMPARE(figures.FindingCount(), static_cast<int>(figures.Findings.size()));
}

void TDayFiguresTest::openMinutesFollowTheWeek()
{
    // 2024-01-12 was a Friday, 13 a Saturday, 14 a Sunday.
    const struct
    {
        // FirstLine and LastLine are inclusive: 1381 is 23:01, and 1440 is the next date's 00:00.
        // The last row starts at 23:11 and so lacks ten of Sunday's 60 open minutes.
        int Day, Expected, FirstLine, LastLine; // lines stamped FirstLine..LastLine minutes after midnight
        int Minutes;
    } rows[] = {
        { 12, 1380, 1, 1440, 1380 }, // Friday: the quotes after 23:00 are not open minutes
        { 13, 0, 1, 60, 0 }, // Saturday
        { 14, 60, 1381, 1440, 60 }, // Sunday evening
        { 14, 60, 1391, 1440, 50 },
    };
    for (const auto& row : rows) {
        TDayFiguresBuilder builder(2024, 1, row.Day);
        for (int m = row.FirstLine; m <= row.LastLine; ++m) {
            char line[96];
            std::snprintf(line, sizeof line, "EURUSD,202401%02d,%02d%02d00,1.1,1.2,1.0,1.1",
                m == 1440 ? row.Day + 1 : row.Day, m == 1440 ? 0 : m / 60, m % 60);
            builder.Add(line);
        }
        const TDayFigures figures = builder.Finish();
        QCOMPARE(figures.Expected, row.Expected);
        QCOMPARE(figures.Minutes, row.Minutes);
    }
}

void TDayFiguresTest::figuresReadBackFromTheirWord()
{
    TDayFigures figures;
    figures.Minutes = 1379;
    figures.Expected = 1380;
    figures.GapStart = 601;
    figures.GapLength = 1;
    // The counts add up to 15 while three findings are listed, so the word has to carry both
    // independently.
    figures.Counts = { 1, 0, 0, 2, 0, 0, 12 };
    // Stamp 2400 must survive the round trip, so a limit of 2359 in Decode would break this.
    figures.Findings
        = { { TFindingKind::HighBelowLow, 930 }, { TFindingKind::Spike, 1200 }, { TFindingKind::Repeated, 2400 } };
    const std::string word = figures.Encode();
    // Without blanks, commas or line breaks the word can stand as a single field in a text line.
    QVERIFY(word.find_first_of(" ,\t\r\n") == std::string::npos);
    TDayFigures back;
    QVERIFY(back.Decode(word));
    QVERIFY(back == figures);
    QVERIFY(TDayFigures().Decode(TDayFigures().Encode()));
    // A whole, clean day is only its minutes.
    TDayFigures clean;
    clean.Minutes = 1380;
    clean.Expected = 1440;
    QCOMPARE(clean.Encode(), std::string("1380:1440"));
    // The object still holds the gap, counts and findings decoded before, so Decode must reset
    // whatever the short word leaves out.
    QVERIFY(back.Decode("1380:1440") && back == clean);

    // A day with a gap and nothing found leaves its counts out.
    TDayFigures gappy = clean;
    gappy.Minutes = 1300;
    gappy.GapStart = 61;
    gappy.GapLength = 140;
    QCOMPARE(gappy.Encode(), std::string("1300:1440:61:140::"));
    QVERIFY(back.Decode("1300:1440:61:140::") && back == gappy);
    // Written-out zero counts mean the same as an empty field, though Encode chooses the empty
    // one.
    QVERIFY(back.Decode("1300:1440:61:140:0.0.0.0.0.0.0:") && back == gappy);

    QVERIFY(back.Decode(word));
    // Among the refused words are too few counts, kind digit 7 where seven kinds end at 6, a
    // trailing dot and a surplus field.
    for (const char* bad : { "", "1380:", ":1440", "1:2:3:4", "1:2:3:4:0.0.0.0.0.0.0:x",
             "1:2:3:4:0.0.0:", "1:2:3:4:0.0.0.0.0.0.0:71200", "1:2:3:4:0.0.0.0.0.0.0:01200.",
             "1:2:3:4:0.0.0.0.0.0.0::", "1:2:3:4:0.0.0.0.0.0.:", "1:2:3:4::01200.", "1:2:3:4:::" })
        QVERIFY2(!back.Decode(bad), bad);
    // A refused word must leave the object untouched, even when its first numbers were readable.
    QVERIFY(back == figures);
}

void TDayFiguresTest::plainWordReadAsDecodeReadsIt_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("plain");
    for (const char* word : { "1380:1440", "0:0", "0001:01440", "100000:1", "1300:1440:61:140::", "1:2:3:100000::" })
        QTest::newRow(word) << QString::fromLatin1(word) << true;
    // False does not mean malformed: Decode accepts zero counts written out, but the short cut
    // declines them. The limit is 100000 inclusive, and leading zeros are fine.
    for (const char* word : { "", ":1440", "1380:", "1380:1440:", "100001:1", "1234567:1", "1:2:3", "1:2:3:4",
             "1:2:3:4:", "1:2:3:4:::", "1:2:3:4::01200", "1:2:3:4:0.0.0.0.0.0.0:", "1:2:3:4:0.0.0.0.1.0.0:41000",
             "1:2:3:100001::", "1:-2", "1:2:3:4::\n" })
        QTest::newRow(word) << QString::fromLatin1(word) << false;
}

void TDayFiguresTest::plainWordReadAsDecodeReadsIt()
{
    // The short cut of the figures file's common word: what it reads, Decode reads the same.
    QFETCH(QString, word);
    QFETCH(bool, plain);
    const std::string text = word.toStdString();
    std::array<int, 4> values {};
    QCOMPARE(TDayFigures::DecodePlain(text, values), plain);
    if (!plain)
        return;
    TDayFigures decoded;
    QVERIFY(decoded.Decode(text));
    TDayFigures expected;
    expected.Minutes = values[0];
    expected.Expected = values[1];
    expected.GapStart = values[2];
    expected.GapLength = values[3];
    // Counts and findings stay at their defaults in the expected value, so a plain word may never
    // stand for a day with findings.
    QVERIFY(decoded == expected);
}

QTEST_GUILESS_MAIN(TDayFiguresTest)
#include "VltDayFiguresTest.moc"
