// SPDX-License-Identifier: MIT
// dizevidezo-cli with instruments beyond the window's 18, run as a user runs it against a loopback
// service whose instruments change over time: one is added, one dropped, and XAUUSDX, whose code
// holds XAUUSD's, is there throughout. Every file is compared with an extraction the test makes
// itself from the day texts it served.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <map>
#include <set>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;

namespace {

const QString CliPath = QStringLiteral(DZ_CLI_PATH);
constexpr int DayCount = 5;

// Day 0 of the tests is 2011-01-03, a Monday; the five days are a week's weekdays.
double Day(int i)
{
    return EncodeDate(2011, 1, 3) + i;
}

QString Iso(int i)
{
    return QString::fromStdString(FormatIsoDate(Day(i)));
}

// A line of the instrument list.
std::string Row(const char* code, int first, int last, int days)
{
    return std::string(code) + '\t' + FormatIsoDate(Day(first)) + '\t' + FormatIsoDate(Day(last)) + '\t'
        + std::to_string(days) + '\n';
}

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

using TRun = VltTest::TProgramRun;

TRun RunCli(const QStringList& arguments)
{
    return VltTest::RunProgram(CliPath, arguments);
}

// The instruments of day i, in the file's order: three of the 18, then the others; USDSEK is
// dropped after day 2 and USDPLN added from day 3.
std::vector<std::string> CodesOf(int i)
{
    std::vector<std::string> codes = { "EURUSD", "XAUUSD", "XAGUSD", "USDNOK", "XAUUSDX" };
    codes.push_back(i <= 2 ? "USDSEK" : "USDPLN");
    return codes;
}

// Day i's text: a block per instrument, a line every 7 minutes (so the kept minutes differ from
// block to block), prices that differ by day, instrument and minute; and lines no instrument owns:
// a first field in small letters, one that is not a code.
std::string DayText(int i)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    int salt = 0;
    for (const std::string& code : CodesOf(i)) {
        ++salt;
        for (int minute = 1 + salt; minute <= 1440; minute += 7) {
            const int tick = (minute * 3 + i * 11 + salt * 5) % 90 + 10;
            char prices[64];
            std::snprintf(prices, sizeof prices, "1.%02d,1.%02d5,1.%02d,1.%02d", tick, tick, tick - 1, tick);
            text += code + ',' + VltTest::QuoteStamp(Day(i), minute) + ',' + prices + "\r\n";
        }
    }
    text += "usdnok," + VltTest::QuoteStamp(Day(i), 600) + ",1,1,1,1\r\n";
    text += "US-30," + VltTest::QuoteStamp(Day(i), 600) + ",1,1,1,1\r\n";
    return text;
}

// The reference: the lines of the days whose first field is the code, at the 5-minute timeframe's
// minutes, read here from the text without any of the program's code.
std::string Extract(const std::string& code, int firstDay, int lastDay)
{
    std::string out;
    for (int i = firstDay; i <= lastDay; ++i) {
        const QStringList lines = QString::fromStdString(DayText(i)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QStringList fields = line.split(u',');
            if (fields.size() < 3 || fields[0] != QString::fromStdString(code))
                continue;
            if (fields[2].mid(2, 2).toInt() % 5 == 0)
                out += line.toStdString() + "\r\n";
        }
    }
    return out;
}

std::map<std::string, std::string> CsvFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".csv")
            files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

} // namespace

class VltCliInstrumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void filesEqualAnIndependentExtraction_data();
    void filesEqualAnIndependentExtraction();
    void listGivesFirstAndLastDays();
    void listWithoutFetchReadsTheCacheOnly();
    void updateOfEveryEqualsAWholeRun_data();
    void updateOfEveryEqualsAWholeRun();
    void historyPageCoversEveryInstrument();

private:
    // Serves days 0 .. lastServed, 404 after them.
    void Serve(int lastServed);
    QStringList Args(const std::filesystem::path& out, const QString& pairs, int lastDay) const;

    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
};

void VltCliInstrumentsTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FRoot = VltTest::PathOf(*FDir);
    FServer = std::make_unique<VltTest::TTestHttpServer>();
}

void VltCliInstrumentsTest::cleanup()
{
    FServer.reset();
    FDir.reset();
}

void VltCliInstrumentsTest::Serve(int lastServed)
{
    for (int i = 0; i < DayCount; ++i) {
        VltTest::THttpAnswer answer;
        if (i <= lastServed)
            answer.Body = VltTest::MakeZip({ { FormatDdMmYy(Day(i)) + ".txt", DayText(i) } });
        else
            answer.Status = 404;
        FServer->SetAnswer(ArchivePath(Day(i)), answer);
    }
}

QStringList VltCliInstrumentsTest::Args(const std::filesystem::path& out, const QString& pairs, int lastDay) const
{
    return { QStringLiteral("--from"), Iso(0), QStringLiteral("--to"), Iso(lastDay), QStringLiteral("--pairs"), pairs,
        QStringLiteral("--timeframe"), QStringLiteral("5m"), QStringLiteral("--out"), Q(out),
        QStringLiteral("--base-url"), QString::fromStdString(FServer->BaseUrl()) };
}

void VltCliInstrumentsTest::filesEqualAnIndependentExtraction_data()
{
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QStringList>("files"); // every CSV file of the folder
    QTest::addColumn<QStringList>("empty"); // those of them without a line

    QStringList all;
    for (const std::string_view code : PairCodes)
        all << QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
    QStringList emptyOf18 = all;
    for (const char* present : { "EURUSD", "XAUUSD", "XAGUSD" })
        emptyOf18.removeOne(QString::fromLatin1(present));
    const QStringList extras
        = { QStringLiteral("USDNOK"), QStringLiteral("XAUUSDX"), QStringLiteral("USDSEK"), QStringLiteral("USDPLN") };

    QTest::newRow("every: the 18 and each one found") << QStringLiteral("every") << (all + extras) << emptyOf18;
    QTest::newRow("named, in any case") << QStringLiteral("usdnok,XauUsdX,usdpln,XAUUSD")
                                        << QStringList { QStringLiteral("USDNOK"), QStringLiteral("XAUUSDX"),
                                               QStringLiteral("USDPLN"), QStringLiteral("XAUUSD") }
                                        << QStringList();
    QTest::newRow("named, absent throughout")
        << QStringLiteral("EURUSD,USDTRY") << QStringList { QStringLiteral("EURUSD"), QStringLiteral("USDTRY") }
        << QStringList { QStringLiteral("USDTRY") };
}

void VltCliInstrumentsTest::filesEqualAnIndependentExtraction()
{
    QFETCH(QString, pairs);
    QFETCH(QStringList, files);
    QFETCH(QStringList, empty);
    Serve(DayCount - 1);
    const std::filesystem::path out = FRoot / "out";
    const TRun run = RunCli(Args(out, pairs, DayCount - 1));
    QVERIFY2(run.Status == 0, run.Err.constData());

    const std::map<std::string, std::string> written = CsvFiles(out / "5分足");
    QStringList names;
    for (const auto& [name, bytes] : written)
        names << QString::fromStdString(name).chopped(4);
    names.sort();
    files.sort();
    QCOMPARE(names, files);
    for (const QString& code : files) {
        const std::string expected = Extract(code.toStdString(), 0, DayCount - 1);
        QCOMPARE(expected.empty(), empty.contains(code));
        QVERIFY2(written.at(code.toStdString() + ".csv") == expected, qPrintable(code));
    }
}

void VltCliInstrumentsTest::listGivesFirstAndLastDays()
{
    Serve(DayCount - 1);
    const std::filesystem::path out = FRoot / "out";
    const TRun run = RunCli({ QStringLiteral("--list-instruments"), QStringLiteral("--from"), Iso(0),
        QStringLiteral("--to"), Iso(DayCount + 1), QStringLiteral("--out"), Q(out), QStringLiteral("--base-url"),
        QString::fromStdString(FServer->BaseUrl()) });
    QVERIFY2(run.Status == 0, run.Err.constData());
    const std::string expected = "code\tfirst\tlast\tdays\n" + Row("EURUSD", 0, 4, 5) + Row("XAUUSD", 0, 4, 5)
        + Row("XAGUSD", 0, 4, 5) + Row("USDNOK", 0, 4, 5) + Row("XAUUSDX", 0, 4, 5) + Row("USDSEK", 0, 2, 3)
        + Row("USDPLN", 3, 4, 2);
    QCOMPARE(run.Out.toStdString(), expected);
    // The range's days, the two after the last archive included, were asked for once each; the
    // archives are in the cache now, and nothing else was made.
    QCOMPARE(FServer->Requests(), DayCount + 2);
    QVERIFY(std::filesystem::exists(out / "Zip" / (FormatDdMmYy(Day(4)) + ".zip")));
    for (const auto& entry : std::filesystem::directory_iterator(out))
        QCOMPARE(entry.path().filename().string(), std::string("Zip"));

    // A second listing of the same range fetches only what the cache lacks: the two 404 days.
    const TRun again = RunCli({ QStringLiteral("--list-instruments"), QStringLiteral("--from"), Iso(1),
        QStringLiteral("--to"), Iso(DayCount + 1), QStringLiteral("--out"), Q(out), QStringLiteral("--base-url"),
        QString::fromStdString(FServer->BaseUrl()) });
    QCOMPARE(again.Status, 0);
    QCOMPARE(FServer->Requests(), DayCount + 4);
    QVERIFY(again.Out.contains(Row("USDSEK", 1, 2, 2).c_str()));
}

void VltCliInstrumentsTest::listWithoutFetchReadsTheCacheOnly()
{
    const std::filesystem::path out = FRoot / "out";
    std::filesystem::create_directories(out / "Zip");
    // Days 1 and 3 in the cache only, and files of other names beside them.
    for (const int i : { 1, 3 })
        VltTest::WriteFile(out / "Zip" / (FormatDdMmYy(Day(i)) + ".zip"),
            VltTest::MakeZip({ { FormatDdMmYy(Day(i)) + ".txt", DayText(i) } }));
    VltTest::WriteFile(out / "Zip" / "notes.zip", "not an archive");
    Serve(DayCount - 1);
    for (const QStringList& range :
        { QStringList { QStringLiteral("--from"), Iso(0), QStringLiteral("--to"), Iso(4) }, QStringList() }) {
        const TRun run = RunCli(
            QStringList { QStringLiteral("--list-instruments"), QStringLiteral("--no-fetch"), QStringLiteral("--out"),
                Q(out), QStringLiteral("--base-url"), QString::fromStdString(FServer->BaseUrl()) }
            + range);
        QVERIFY2(run.Status == 0, run.Err.constData());
        QCOMPARE(run.Out.count('\n'), 8);
        QVERIFY(run.Out.contains(Row("USDNOK", 1, 3, 2).c_str()));
        QVERIFY(run.Out.contains(Row("USDSEK", 1, 1, 1).c_str()));
        QVERIFY(run.Out.contains(Row("USDPLN", 3, 3, 1).c_str()));
    }
    QCOMPARE(FServer->Requests(), 0);
}

void VltCliInstrumentsTest::updateOfEveryEqualsAWholeRun_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("thinned lines") << QStringList();
    QTest::newRow("OHLC bars") << QStringList { QStringLiteral("--bars"), QStringLiteral("ohlc") };
    QTest::newRow("csv format, Athens") << QStringList { QStringLiteral("--format"), QStringLiteral("csv"),
        QStringLiteral("--time-zone"), QStringLiteral("Europe/Athens") };
}

void VltCliInstrumentsTest::updateOfEveryEqualsAWholeRun()
{
    QFETCH(QStringList, options);
    const std::filesystem::path out = FRoot / "out";
    // The first runs see days 0 to 2: USDPLN is not there yet.
    Serve(2);
    QCOMPARE(RunCli(Args(out, QStringLiteral("every"), DayCount - 1) + options).Status, 0);
    const TRun first = RunCli(
        Args(out, QStringLiteral("every"), DayCount - 1) + options + QStringList { QStringLiteral("--update") });
    QVERIFY2(first.Status == 0, first.Err.constData());
    QVERIFY2(!first.Err.contains("full run"), first.Err.constData());
    // Then the service has days 3 and 4, on which USDPLN appears and USDSEK is gone.
    Serve(DayCount - 1);
    const TRun update = RunCli(
        Args(out, QStringLiteral("every"), DayCount - 1) + options + QStringList { QStringLiteral("--update") });
    QVERIFY2(update.Status == 0, update.Err.constData());
    QVERIFY2(!update.Err.contains("full run"), update.Err.constData());
    QVERIFY2(update.Out.startsWith("update: 3 days settled"), update.Out.constData());

    const std::filesystem::path whole = FRoot / "whole";
    QCOMPARE(RunCli(Args(whole, QStringLiteral("every"), DayCount - 1) + options).Status, 0);
    std::filesystem::path folder;
    for (const auto& entry : std::filesystem::directory_iterator(whole))
        if (entry.path().filename() != "Zip")
            folder = entry.path().filename();
    const std::map<std::string, std::string> updated = CsvFiles(out / folder);
    const std::map<std::string, std::string> made = CsvFiles(whole / folder);
    QVERIFY(made.count("USDPLN.csv") == 1 && !made.at("USDPLN.csv").empty());
    QVERIFY(made.at("USDPLN.csv").find("USDPLN") != std::string::npos || options.contains(QStringLiteral("csv")));
    QCOMPARE(updated.size(), made.size());
    for (const auto& [name, bytes] : made)
        QVERIFY2(updated.count(name) == 1 && updated.at(name) == bytes, name.c_str());

    // Nothing new: an update settles every day without a request.
    const int requests = FServer->Requests();
    const TRun idle = RunCli(
        Args(out, QStringLiteral("every"), DayCount - 1) + options + QStringList { QStringLiteral("--update") });
    QVERIFY2(idle.Status == 0, idle.Err.constData());
    QVERIFY2(idle.Out.startsWith("update: 5 days settled, none redone"), idle.Out.constData());
    QCOMPARE(FServer->Requests(), requests);
    QCOMPARE(CsvFiles(out / folder), made);
}

// The history page of a run of every instrument has a row of each one found, and the page made
// later from the folder alone (--no-fetch) has them too, from the journal.
void VltCliInstrumentsTest::historyPageCoversEveryInstrument()
{
    Serve(DayCount - 1);
    const std::filesystem::path out = FRoot / "out";
    const TRun run = RunCli(Args(out, QStringLiteral("every"), DayCount - 1)
        + QStringList { QStringLiteral("--report"), Q(FRoot / "run.html") });
    QVERIFY2(run.Status == 0, run.Err.constData());
    const int requests = FServer->Requests();
    const TRun page = RunCli({ QStringLiteral("--no-fetch"), QStringLiteral("--pairs"), QStringLiteral("every"),
        QStringLiteral("--timeframe"), QStringLiteral("5m"), QStringLiteral("--out"), Q(out),
        QStringLiteral("--report"), Q(FRoot / "folder.html") });
    QVERIFY2(page.Status == 0, page.Err.constData());
    QCOMPARE(FServer->Requests(), requests);
    for (const char* name : { "run.html", "folder.html" }) {
        const std::string html = ReadFile(FRoot / name);
        for (const char* code : { "EURUSD", "USDNOK", "XAUUSDX", "USDSEK", "USDPLN" })
            QVERIFY2(html.find(std::string(">") + code + "<") != std::string::npos,
                (std::string(name) + " " + code).c_str());
    }
    // The figures file holds the measures of the days' other instruments too.
    const std::string figures = ReadFile(out / "5分足" / ".dizevidezo-figures");
    QVERIFY(figures.find(" USDPLN=") != std::string::npos && figures.find(" XAUUSDX=") != std::string::npos);
}

QTEST_GUILESS_MAIN(VltCliInstrumentsTest)
#include "VltCliInstrumentsTest.moc"
