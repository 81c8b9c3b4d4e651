// SPDX-License-Identifier: MIT
// dizevidezo-cli --update run as a user runs it, against a loopback service: every update's files
// are compared byte for byte with those of a whole run of the same options into a fresh folder.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

const QString CliPath = QStringLiteral(DZ_CLI_PATH);

// Day 0 of the tests is 2011-01-03.
double Day(int i)
{
    return EncodeDate(2011, 1, 3) + i;
}

std::string Iso(int i)
{
    const TCalendarDate d = DecodeDate(Day(i));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    return text;
}

// The scratch folders beside the tool that its killed runs left. One killed while it removed its
// own has no lock left, and the tool's later runs take it for one being made and leave it for a
// minute; the tests after these, which check that the tool leaves none, must not find it.
void RemoveKilledScratch()
{
    const std::filesystem::path temp = QFileInfo(CliPath).absolutePath().toStdString() + "/Temp";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec))
        if (entry.path().filename().string().starts_with("cli-"))
            std::filesystem::remove_all(entry.path(), ec);
}

QByteArray B(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

struct TRun
{
    int Status = -1;
    QByteArray Out;
    QByteArray Err;
};

TRun RunCli(const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(CliPath, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)
        || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

// A day file as the service writes it, each pair's block from 00:01 to the next day's 00:00,
// with prices that differ from day to day and minute to minute.
std::string DayText(double day)
{
    return VltTest::ThreePairDay(day, 1);
}

// The service: each day's archive, a 404, or a 500.
enum class TAnswer { Archive, Missing, Busy };

// The CSV files of a folder, by name.
std::map<std::string, std::string> CsvFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".csv")
            files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// The rows of a test run in both bar modes.
void BarModeRows()
{
    QTest::addColumn<QString>("bars");
    QTest::newRow("thin") << QStringLiteral("thin");
    QTest::newRow("ohlc") << QStringLiteral("ohlc");
}

QByteArray FirstLine(const QByteArray& text)
{
    return text.left(text.indexOf('\n'));
}

// Rows of the tests' tables with another format or zone: bars, timeframe, options, folder suffix.
void StyleRows()
{
    QTest::newRow("mt5 1h in Athens") << QStringLiteral("ohlc") << QStringLiteral("1h")
                                      << QStringList { QStringLiteral("--format"), QStringLiteral("mt5"),
                                             QStringLiteral("--time-zone"), QStringLiteral("Europe/Athens") }
                                      << QStringLiteral(".mt5.Europe-Athens");
    QTest::newRow("csv 1d in Kolkata from Berlin")
        << QStringLiteral("ohlc") << QStringLiteral("1d")
        << QStringList { QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--time-zone"),
               QStringLiteral("Asia/Kolkata"), QStringLiteral("--source-zone"), QStringLiteral("Europe/Berlin") }
        << QStringLiteral(".csv.Asia-Kolkata.from-Europe-Berlin");
    QTest::newRow("forexite thin in New York")
        << QStringLiteral("thin") << QStringLiteral("1h")
        << QStringList { QStringLiteral("--time-zone"), QStringLiteral("America/New_York") }
        << QStringLiteral(".forexite.America-New_York");
}

// The bar modes, timeframes and styles an update is tried in, as rows.
void ModeRows(bool withMinuteBars)
{
    QTest::addColumn<QString>("bars");
    QTest::addColumn<QString>("timeframe");
    QTest::addColumn<QStringList>("style");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("thin 1h") << QStringLiteral("thin") << QStringLiteral("1h") << QStringList() << QString();
    QTest::newRow("ohlc 1h") << QStringLiteral("ohlc") << QStringLiteral("1h") << QStringList() << QString();
    QTest::newRow("ohlc 1d") << QStringLiteral("ohlc") << QStringLiteral("1d") << QStringList() << QString();
    if (withMinuteBars)
        QTest::newRow("ohlc 1m") << QStringLiteral("ohlc") << QStringLiteral("1m") << QStringList() << QString();
    StyleRows();
}

} // namespace

class VltCliUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newDaysOnly_data();
    void newDaysOnly();
    void failedDayInTheMiddleRedone_data();
    void failedDayInTheMiddleRedone();
    void trailingMissingDayBecomesArchive();
    void lateWeekdayAskedAgain();
    void wrongAnswersHealNextRun_data();
    void wrongAnswersHealNextRun();
    void fullRunWhenJournalDoesNotMatch_data();
    void fullRunWhenJournalDoesNotMatch();
    void fullRunForLinesOfAnEarlierVersion();
    void recordsOfAnotherJournalIgnored();
    void journalNotAPlainFile_data();
    void journalNotAPlainFile();
    void killedUpdateThenUpdate_data();
    void killedUpdateThenUpdate();
    void keptDaysLostAfterKill();
    void killedBetweenTwoRedoneDays_data();
    void killedBetweenTwoRedoneDays();
    void fullDiskDuringUpdate();
    void fullDiskWithTwoJobs();
    void toDefaultsToYesterday();

private:
    void UseModeRow();
    QStringList Args(const std::filesystem::path& out, int lastDay) const;
    // A whole run of the same options into a fresh folder, its files compared with `out`'s.
    void CompareWithWholeRun(const std::filesystem::path& out, int lastDay);
    std::filesystem::path ChartDir(const std::filesystem::path& out) const;
    void Serve(int day, TAnswer answer);
    // The output folder `out` on a file system of 64 MiB; null, with why, where none can be mounted.
    static std::unique_ptr<VltTest::TSmallFileSystem> SmallDisk(const std::filesystem::path& out, QString& why);
    // Runs an update of `out` and kills it (SIGKILL) when it asks for `path`.
    void KillUpdateAtRequest(const std::filesystem::path& out, int lastDay, const std::string& path);

    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
    QString FBars = QStringLiteral("thin");
    QString FTimeframe = QStringLiteral("1h");
    QStringList FStyle; // --format and zone options
    std::string FFolderSuffix; // what they add to the timeframe folder's name
    int FAnswers = 0; // changes of the service's answers so far
    QMap<QString, std::map<std::string, std::string>> FWhole;
};

void VltCliUpdateTest::Serve(int day, TAnswer answer)
{
    const std::string path = ArchivePath(Day(day));
    if (answer == TAnswer::Archive)
        FServer->SetAnswer(
            path, { 200, VltTest::MakeZip({ { FormatDdMmYy(Day(day)) + ".txt", DayText(Day(day)) } }), {} });
    else
        FServer->SetAnswer(path, { answer == TAnswer::Busy ? 500 : 404, "", {} });
    ++FAnswers;
}

std::unique_ptr<VltTest::TSmallFileSystem> VltCliUpdateTest::SmallDisk(const std::filesystem::path& out, QString& why)
{
    if (::geteuid() != 0) {
        why = QStringLiteral("mounting a small file system needs root");
        return nullptr;
    }
    std::filesystem::create_directories(out);
    auto disk = std::make_unique<VltTest::TSmallFileSystem>(out, "size=64m");
    if (!disk->Mounted()) {
        why = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(disk->Error()));
        return nullptr;
    }
    return disk;
}

void VltCliUpdateTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FRoot = VltTest::PathOf(*FDir);
    FServer = std::make_unique<VltTest::TTestHttpServer>();
    FBars = QStringLiteral("thin");
    FTimeframe = QStringLiteral("1h");
    FStyle.clear();
    FFolderSuffix.clear();
    FWhole.clear();
}

void VltCliUpdateTest::cleanup()
{
    FServer.reset();
    RemoveKilledScratch();
}

QStringList VltCliUpdateTest::Args(const std::filesystem::path& out, int lastDay) const
{
    return QStringList { QStringLiteral("--from"), QString::fromStdString(Iso(0)), QStringLiteral("--to"),
        QString::fromStdString(Iso(lastDay)), QStringLiteral("--pairs"), QStringLiteral("EURUSD,USDJPY"),
        QStringLiteral("--timeframe"), FTimeframe, QStringLiteral("--bars"), FBars, QStringLiteral("--out"), Q(out),
        QStringLiteral("--base-url"), QString::fromStdString(FServer->BaseUrl()) }
    + FStyle;
}

std::filesystem::path VltCliUpdateTest::ChartDir(const std::filesystem::path& out) const
{
    // Bars without a style have a folder of their own, as those of a zone do.
    const std::string suffix = FFolderSuffix.empty() && FBars == QStringLiteral("ohlc") ? ".ohlc.UTC" : FFolderSuffix;
    const int chart = FTimeframe == QStringLiteral("1d") ? 7 : FTimeframe == QStringLiteral("1m") ? 0 : 4;
    return out / (std::string(*ChartName(chart)) + suffix);
}

void VltCliUpdateTest::CompareWithWholeRun(const std::filesystem::path& out, int lastDay)
{
    // One whole run for each set of options and answers of the service.
    const QString options = Args({}, lastDay).join(QLatin1Char(' ')) + QString::number(FAnswers);
    if (!FWhole.contains(options)) {
        const std::filesystem::path whole = FRoot / ("whole" + std::to_string(FWhole.size()));
        const TRun run = RunCli(Args(whole, lastDay));
        QVERIFY(run.Status == 0 || run.Status == 1);
        FWhole[options] = CsvFiles(ChartDir(whole));
    }
    const auto& expected = FWhole[options];
    QVERIFY(!expected.empty());
    const auto actual = CsvFiles(ChartDir(out));
    QCOMPARE(actual.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        QVERIFY2(actual.count(name) == 1, name.c_str());
        QVERIFY2(actual.at(name) == bytes, name.c_str());
    }
}

// Takes the row's bar mode, timeframe and style for the runs of the test.
void VltCliUpdateTest::UseModeRow()
{
    QFETCH(QString, bars);
    QFETCH(QString, timeframe);
    QFETCH(QStringList, style);
    QFETCH(QString, suffix);
    FBars = bars;
    FTimeframe = timeframe;
    FStyle = style;
    FFolderSuffix = suffix.toStdString();
}

void VltCliUpdateTest::newDaysOnly_data()
{
    ModeRows(false);
}

// Seven days, then three more: only the new ones are asked for; then nothing new: no request,
// and no archive opened (the cache is gone). The Saturday without an archive is settled.
void VltCliUpdateTest::newDaysOnly()
{
    UseModeRow();
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 7; ++i)
        Serve(i, i == 5 ? TAnswer::Missing : TAnswer::Archive);
    TRun run = RunCli(Args(out, 6));
    QCOMPARE(run.Status, 0);
    QVERIFY(std::filesystem::is_regular_file(ChartDir(out) / ".dizevidezo-journal"));

    for (int i = 7; i < 10; ++i)
        Serve(i, TAnswer::Archive);
    const int before = FServer->Requests();
    run = RunCli(Args(out, 9) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QCOMPARE(FServer->RequestedPaths().size() - static_cast<std::size_t>(before), std::size_t(3));
    QCOMPARE(FServer->RequestedPaths().back(), ArchivePath(Day(9)));
    QCOMPARE(FirstLine(run.Out), B("update: 7 days settled, 3 redone: " + Iso(7) + " to " + Iso(9)));
    QVERIFY2(run.Out.contains("\nsaved: 3\nno archive: 0\nfailed: 0\n"), run.Out);
    QCOMPARE(run.Err, QByteArray("dizevidezo-cli: 10/10 days done\n"));
    CompareWithWholeRun(out, 9);

    std::filesystem::remove_all(out / "Zip");
    const int settled = FServer->Requests();
    run = RunCli(Args(out, 9) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QCOMPARE(FServer->Requests(), settled);
    QCOMPARE(FirstLine(run.Out), QByteArray("update: 10 days settled, none redone"));
    CompareWithWholeRun(out, 9);
}

void VltCliUpdateTest::failedDayInTheMiddleRedone_data()
{
    ModeRows(true);
}

// Day 2 of seven fails; the next update gets it: only day 2 is asked for, and the days after it
// are kept (with OHLC bars the day after a redone day is rebuilt from its cached archive, as its
// first bar closes the redone day's last).
void VltCliUpdateTest::failedDayInTheMiddleRedone()
{
    UseModeRow();
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 7; ++i)
        Serve(i, i == 2 ? TAnswer::Busy : TAnswer::Archive);
    TRun run = RunCli(Args(out, 6));
    QCOMPARE(run.Status, 1);

    Serve(2, TAnswer::Archive);
    const std::size_t before = FServer->RequestedPaths().size();
    run = RunCli(Args(out, 6) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    const auto paths = FServer->RequestedPaths();
    QCOMPARE(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        std::vector<std::string> { ArchivePath(Day(2)) });
    const QByteArray redone = FBars == QStringLiteral("ohlc")
        ? B("update: 5 days settled, 2 redone: " + Iso(2) + " to " + Iso(3))
        : B("update: 6 days settled, 1 redone: " + Iso(2));
    QCOMPARE(FirstLine(run.Out), redone);
    QVERIFY(!QDir(Q(ChartDir(out)))
                 .entryList(QDir::Hidden | QDir::AllEntries)
                 .join(QLatin1Char(' '))
                 .contains(QStringLiteral("update")));
    CompareWithWholeRun(out, 6);

    // Settled again: a further update keeps all of it.
    run = RunCli(Args(out, 6) << QStringLiteral("--update"));
    QCOMPARE(FirstLine(run.Out), QByteArray("update: 7 days settled, none redone"));
    CompareWithWholeRun(out, 6);
}

// A Saturday's 404 followed by a saved day is settled; a 404 at the end may be a day not yet
// published, and is asked for again.
void VltCliUpdateTest::trailingMissingDayBecomesArchive()
{
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 9; ++i)
        Serve(i, i == 5 || i == 8 ? TAnswer::Missing : TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 8)).Status, 0);
    Serve(8, TAnswer::Archive);
    const std::size_t before = FServer->RequestedPaths().size();
    const TRun run = RunCli(Args(out, 8) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    const auto paths = FServer->RequestedPaths();
    QCOMPARE(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        std::vector<std::string> { ArchivePath(Day(8)) });
    QCOMPARE(FirstLine(run.Out), B("update: 8 days settled, 1 redone: " + Iso(8)));
    CompareWithWholeRun(out, 8);
}

// Late days: a weekday's 404 within the week before the range's newest day is asked for again by
// every update until the service has it; an older one and a Saturday's stay settled.
void VltCliUpdateTest::lateWeekdayAskedAgain()
{
    const std::filesystem::path out = FRoot / "out";
    // Days 0 to 9 are Monday 2011-01-03 to Wednesday 2011-01-12.
    for (int i = 0; i < 10; ++i)
        Serve(i, i == 1 || i == 2 || i == 5 ? TAnswer::Missing : TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 9)).Status, 0);
    // The service publishes all three late.
    Serve(1, TAnswer::Archive);
    Serve(2, TAnswer::Archive);
    Serve(5, TAnswer::Archive);
    std::size_t before = FServer->RequestedPaths().size();
    TRun run = RunCli(Args(out, 9) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    auto paths = FServer->RequestedPaths();
    QCOMPARE(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        std::vector<std::string> { ArchivePath(Day(2)) });
    QCOMPARE(FirstLine(run.Out), B("update: 9 days settled, 1 redone: " + Iso(2)));
    // As a whole run makes them with the old answers of the days not asked again.
    Serve(1, TAnswer::Missing);
    Serve(5, TAnswer::Missing);
    CompareWithWholeRun(out, 9);
    before = FServer->RequestedPaths().size();
    run = RunCli(Args(out, 9) << QStringLiteral("--update"));
    QCOMPARE(FirstLine(run.Out), QByteArray("update: 10 days settled, none redone"));
    QCOMPARE(FServer->RequestedPaths().size(), before);
}

void VltCliUpdateTest::wrongAnswersHealNextRun_data()
{
    QTest::addColumn<QString>("wrong");
    QTest::newRow("another day's archive") << QStringLiteral("other day");
    QTest::newRow("dangling link in the cache") << QStringLiteral("dangling");
    QTest::newRow("empty archive in the cache") << QStringLiteral("empty");
}

// A day the service answered with another day's archive, or whose cache entry is a dangling
// link or an empty file (as a power cut leaves one): the next update, against a healthy
// service, saves the day.
void VltCliUpdateTest::wrongAnswersHealNextRun()
{
    QFETCH(QString, wrong);
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 4; ++i)
        Serve(i, TAnswer::Archive);
    const std::filesystem::path cached = out / "Zip" / (FormatDdMmYy(Day(2)) + ".zip");
    if (wrong == QStringLiteral("other day")) {
        FServer->SetAnswer(
            ArchivePath(Day(2)), { 200, VltTest::MakeZip({ { FormatDdMmYy(Day(1)) + ".txt", DayText(Day(1)) } }), {} });
        const TRun run = RunCli(Args(out, 3));
        QCOMPARE(run.Status, 1);
        QVERIFY2(run.Out.contains("failed " + B(Iso(2)) + " no-day-file: "), run.Out);
        QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(cached)));
        Serve(2, TAnswer::Archive);
    } else {
        std::filesystem::create_directories(out / "Zip");
        if (wrong == QStringLiteral("dangling"))
            std::filesystem::create_symlink(out / "nowhere.zip", cached);
        else
            WriteFile(cached, "");
        QCOMPARE(RunCli(Args(out, 3)).Status, 0);
    }
    const TRun run = RunCli(Args(out, 3) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(cached)));
    CompareWithWholeRun(out, 3);
}

void VltCliUpdateTest::fullRunWhenJournalDoesNotMatch_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a line added") << QStringLiteral("append")
                                  << QStringLiteral("EURUSD.csv changed since the last run");
    QTest::newRow("a line cut") << QStringLiteral("cut") << QStringLiteral("USDJPY.csv changed since the last run");
    QTest::newRow("file deleted") << QStringLiteral("delete")
                                  << QStringLiteral("EURUSD.csv changed since the last run");
    QTest::newRow("journal deleted") << QStringLiteral("journal") << QStringLiteral("journal missing");
    QTest::newRow("journal damaged") << QStringLiteral("damage") << QStringLiteral("journal unreadable");
    QTest::newRow("other pairs") << QStringLiteral("pairs")
                                 << QStringLiteral("the last run had pairs EURUSD,USDJPY, this one EURUSD");
    // Bars are kept apart from the thinned lines: their folder has no journal yet.
    QTest::newRow("other bars") << QStringLiteral("bars") << QStringLiteral("journal missing");
}

// The files as the journal does not know them: the update says why and makes a whole run.
void VltCliUpdateTest::fullRunWhenJournalDoesNotMatch()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 4; ++i)
        Serve(i, TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 3)).Status, 0);
    const std::filesystem::path chart = ChartDir(out);
    const std::string eurusd = ReadFile(chart / "EURUSD.csv");
    if (change == QStringLiteral("append"))
        WriteFile(chart / "EURUSD.csv", eurusd + "EURUSD,20110107,000000,1,1,1,1\r\n");
    else if (change == QStringLiteral("cut"))
        WriteFile(chart / "USDJPY.csv", ReadFile(chart / "USDJPY.csv").substr(10));
    else if (change == QStringLiteral("delete"))
        std::filesystem::remove(chart / "EURUSD.csv");
    else if (change == QStringLiteral("journal"))
        std::filesystem::remove(chart / ".dizevidezo-journal");
    else if (change == QStringLiteral("damage")) {
        std::string journal = ReadFile(chart / ".dizevidezo-journal");
        journal[5] ^= 1;
        WriteFile(chart / ".dizevidezo-journal", journal);
    }
    QStringList args = Args(out, 3) << QStringLiteral("--update");
    if (change == QStringLiteral("pairs"))
        args << QStringLiteral("--pairs") << QStringLiteral("EURUSD");
    if (change == QStringLiteral("bars")) {
        FBars = QStringLiteral("ohlc");
        args = Args(out, 3) << QStringLiteral("--update");
    }
    const TRun run = RunCli(args);
    QCOMPARE(run.Status, 0);
    QVERIFY2(run.Err.startsWith("dizevidezo-cli: full run: " + reason.toUtf8()), run.Err);
    QCOMPARE(run.Err.count('\n'), 2); // the reason, and the closing line
    QCOMPARE(FirstLine(run.Out), B("update: 0 days settled, 4 redone: " + Iso(0) + " to " + Iso(3)));
    if (change != QStringLiteral("pairs"))
        CompareWithWholeRun(out, 3);
    if (change == QStringLiteral("bars"))
        QCOMPARE(ReadFile(chart / "EURUSD.csv"), eurusd);
    // The whole run's journal is trusted by the next update.
    QCOMPARE(FirstLine(RunCli(args).Out), QByteArray("update: 4 days settled, none redone"));
}

// A journal of another format or zone without this version's line form (an earlier version's csv
// columns and clock readings): the update makes the files again instead of adding to them.
void VltCliUpdateTest::fullRunForLinesOfAnEarlierVersion()
{
    FStyle = QStringList { QStringLiteral("--format"), QStringLiteral("csv") };
    FFolderSuffix = ".csv.UTC";
    FBars = QStringLiteral("ohlc");
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 4; ++i)
        Serve(i, TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 3)).Status, 0);
    // The header record as an earlier version wrote it: the same key without line-form, and its sum.
    const std::filesystem::path journalFile = ChartDir(out) / ".dizevidezo-journal";
    std::string journal = ReadFile(journalFile);
    const std::size_t headerEnd = journal.find('\n');
    std::string header = journal.substr(0, journal.rfind(" #", headerEnd));
    const std::size_t key = header.find(" line-form=2");
    QVERIFY(key != std::string::npos);
    header.erase(key, std::strlen(" line-form=2"));
    // FNV-1a, as the journal sums its records: of the journal's id (the header's third word), a
    // space and the record.
    const std::size_t idStart = header.find(' ', 2) + 1;
    const std::string summed = header.substr(idStart, header.find(' ', idStart) - idStart) + ' ' + header;
    std::uint32_t sum = 2166136261u;
    for (const char c : summed)
        sum = (sum ^ static_cast<unsigned char>(c)) * 16777619u;
    char mark[16];
    std::snprintf(mark, sizeof mark, " #%08x", static_cast<unsigned>(sum));
    WriteFile(journalFile, header + mark + journal.substr(headerEnd));
    const TRun run = RunCli(Args(out, 3) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QVERIFY2(run.Err.startsWith("dizevidezo-cli: full run: the last run had line-form (none), this one 2"), run.Err);
    CompareWithWholeRun(out, 3);
}

// Thin and OHLC 1-minute files of the same days are as long: a thin run's files and journal
// records, put under an OHLC run's journal header, must not pass for OHLC days.
void VltCliUpdateTest::recordsOfAnotherJournalIgnored()
{
    FTimeframe = QStringLiteral("1m");
    for (int i = 0; i < 3; ++i)
        Serve(i, TAnswer::Archive);
    QCOMPARE(RunCli(Args(FRoot / "thin", 2)).Status, 0);
    const std::filesystem::path thinChart = ChartDir(FRoot / "thin");
    FBars = QStringLiteral("ohlc");
    const std::filesystem::path out = FRoot / "out";
    QCOMPARE(RunCli(Args(out, 2)).Status, 0);
    const std::filesystem::path chart = ChartDir(out);
    const std::string ohlcJournal = ReadFile(chart / ".dizevidezo-journal");
    const std::string thinJournal = ReadFile(thinChart / ".dizevidezo-journal");
    for (const char* file : { "EURUSD.csv", "USDJPY.csv" }) {
        QCOMPARE(ReadFile(thinChart / file).size(), ReadFile(chart / file).size());
        WriteFile(chart / file, ReadFile(thinChart / file));
    }
    WriteFile(chart / ".dizevidezo-journal",
        ohlcJournal.substr(0, ohlcJournal.find('\n') + 1) + thinJournal.substr(thinJournal.find('\n') + 1));

    const TRun run = RunCli(Args(out, 2) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QCOMPARE(FirstLine(run.Out), B("update: 0 days settled, 3 redone: " + Iso(0) + " to " + Iso(2)));
    CompareWithWholeRun(out, 2);
}

void VltCliUpdateTest::journalNotAPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("journal unreadable: not a regular file");
    QTest::newRow("character device") << QStringLiteral("zero")
                                      << QStringLiteral("journal unreadable: not a regular file");
    QTest::newRow("link to a device") << QStringLiteral("link")
                                      << QStringLiteral("journal unreadable: not a regular file");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("journal unreadable: not a regular file");
    QTest::newRow("65 MiB") << QStringLiteral("huge") << QStringLiteral("journal unreadable: larger than 64 MiB");
}

// Something other than a journal in its place is never waited on nor read without end: the update
// says why in one line, moves it aside and makes a whole run, which the next update trusts; a
// signal stops it meanwhile as always.
void VltCliUpdateTest::journalNotAPlainFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 4; ++i)
        Serve(i, TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 3)).Status, 0);
    const std::filesystem::path journal = ChartDir(out) / ".dizevidezo-journal";
    std::filesystem::remove(journal);
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(journal.c_str(), 0644), 0);
    else if (kind == QStringLiteral("zero")) {
        if (::mknod(journal.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
            QSKIP("making a device node needs root");
    } else if (kind == QStringLiteral("link"))
        std::filesystem::create_symlink("/dev/zero", journal);
    else if (kind == QStringLiteral("folder"))
        std::filesystem::create_directories(journal / "inside");
    else {
        WriteFile(journal, ReadFile(journal));
        std::filesystem::resize_file(journal, (std::uintmax_t(65) << 20));
    }

    QElapsedTimer clock;
    clock.start();
    const TRun run = RunCli(Args(out, 3) << QStringLiteral("--update"), 30000);
    QVERIFY2(run.Status == 0, "the update did not end by itself");
    QVERIFY(clock.elapsed() < 30000);
    QVERIFY2(run.Err.startsWith("dizevidezo-cli: full run: " + reason.toUtf8() + "\n"), run.Err);
    QCOMPARE(FirstLine(run.Out), B("update: 0 days settled, 4 redone: " + Iso(0) + " to " + Iso(3)));
    CompareWithWholeRun(out, 3);
    QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(journal)));
    QCOMPARE(FirstLine(RunCli(Args(out, 3) << QStringLiteral("--update")).Out),
        QByteArray("update: 4 days settled, none redone"));

    // A FIFO again, and a stop signal on top: the run ends at once, and its lock with it.
    std::filesystem::remove(journal);
    QCOMPARE(::mkfifo(journal.c_str(), 0644), 0);
    std::filesystem::remove_all(out / "Zip");
    Serve(3, TAnswer::Busy);
    FServer->SetDelayMs(400);
    const int before = FServer->Requests();
    QProcess process;
    process.start(CliPath, Args(out, 3) << QStringLiteral("--update"));
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(FServer->Requests() > before, 20000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    FServer->SetDelayMs(0);
    Serve(3, TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 3) << QStringLiteral("--update"), 30000).Status, 0);
    CompareWithWholeRun(out, 3);
}

void VltCliUpdateTest::killedUpdateThenUpdate_data()
{
    BarModeRows();
}

// An update that redoes a day in the middle and adds new ones is killed (SIGKILL) at one point
// after another; whatever it left, the next update makes the files of a whole run.
void VltCliUpdateTest::killedUpdateThenUpdate()
{
    QFETCH(QString, bars);
    FBars = bars;
    const std::filesystem::path first = FRoot / "first";
    for (int i = 0; i < 6; ++i)
        Serve(i, i == 2 ? TAnswer::Busy : TAnswer::Archive);
    QCOMPARE(RunCli(Args(first, 5)).Status, 1);
    for (int i = 0; i < 9; ++i)
        Serve(i, TAnswer::Archive);
    FServer->SetDelayMs(3);

    // The kill points spread over the time an update takes here (the shorter of two, as other
    // work on the machine only ever makes one longer).
    qint64 span = 0;
    for (int round = 0; round < 2; ++round) {
        const std::filesystem::path timed = FRoot / "timed";
        std::filesystem::copy(first, timed, std::filesystem::copy_options::recursive);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(RunCli(Args(timed, 8) << QStringLiteral("--update")).Status, 0);
        span = round == 0 ? clock.elapsed() : std::min(span, clock.elapsed());
        std::filesystem::remove_all(timed);
    }

    constexpr int Points = 14;
    int killedEarly = 0, finished = 0;
    for (int point = 0; point < Points; ++point) {
        const qint64 delay = span * point / (Points - 2);
        const std::filesystem::path out = FRoot / ("killed" + std::to_string(point));
        std::filesystem::copy(first, out, std::filesystem::copy_options::recursive);
        QProcess process;
        process.start(CliPath, Args(out, 8) << QStringLiteral("--update"));
        QVERIFY(process.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delay));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(60000));
        if (process.exitStatus() == QProcess::CrashExit)
            ++killedEarly;
        else
            ++finished;
        const TRun run = RunCli(Args(out, 8) << QStringLiteral("--update"));
        QVERIFY2(run.Status == 0, run.Err);
        CompareWithWholeRun(out, 8);
        if (QTest::currentTestFailed()) {
            qWarning("killed after %lld ms", static_cast<long long>(delay));
            return;
        }
        std::filesystem::remove_all(out);
    }
    QVERIFY(killedEarly >= 3);
    qInfo("killed during the update %d times, after it %d times", killedEarly, finished);
}

void VltCliUpdateTest::KillUpdateAtRequest(const std::filesystem::path& out, int lastDay, const std::string& path)
{
    auto pid = std::make_shared<std::atomic<qint64>>(0);
    FServer->SetOnRequest([pid, path](const std::string& requested) {
        if (requested != path)
            return;
        while (*pid == 0)
            QThread::msleep(1);
        ::kill(static_cast<pid_t>(pid->load()), SIGKILL);
    });
    QProcess process;
    process.start(CliPath, Args(out, lastDay) << QStringLiteral("--update"));
    QVERIFY(process.waitForStarted());
    *pid = process.processId();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    FServer->SetOnRequest({});
}

void VltCliUpdateTest::killedBetweenTwoRedoneDays_data()
{
    BarModeRows();
}

// Days 2 and 4 failed; the update that redoes them is killed when it asks for day 4, the kept
// day 3 done and day 5 still waiting to be copied: the next update copies day 5's own lines.
void VltCliUpdateTest::killedBetweenTwoRedoneDays()
{
    QFETCH(QString, bars);
    FBars = bars;
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 7; ++i)
        Serve(i, i == 2 || i == 4 ? TAnswer::Busy : TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 6)).Status, 1);
    Serve(2, TAnswer::Archive);
    Serve(4, TAnswer::Archive);
    KillUpdateAtRequest(out, 6, ArchivePath(Day(4)));
    const TRun run = RunCli(Args(out, 6) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    CompareWithWholeRun(out, 6);
}

// An update is killed once it has put the settled days after the redone one aside and cut the
// files; those kept days then go missing: the next update builds them again from their archives.
void VltCliUpdateTest::keptDaysLostAfterKill()
{
    const std::filesystem::path out = FRoot / "out";
    for (int i = 0; i < 6; ++i)
        Serve(i, i == 2 ? TAnswer::Busy : TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 5)).Status, 1);
    Serve(2, TAnswer::Archive);
    KillUpdateAtRequest(out, 5, ArchivePath(Day(2)));
    const QStringList kept
        = QDir(Q(ChartDir(out))).entryList({ QStringLiteral(".dizevidezo-update.*") }, QDir::Dirs | QDir::Hidden);
    QCOMPARE(kept.size(), 1);
    std::filesystem::remove_all(ChartDir(out) / kept[0].toStdString());

    const TRun run = RunCli(Args(out, 5) << QStringLiteral("--update"));
    QCOMPARE(run.Status, 0);
    QCOMPARE(FirstLine(run.Out), B("update: 2 days settled, 4 redone: " + Iso(2) + " to " + Iso(5)));
    CompareWithWholeRun(out, 5);
}

// The output's file system fills up at one point of an update after another; with room again, the
// next update makes the files of a whole run.
void VltCliUpdateTest::fullDiskDuringUpdate()
{
    FTimeframe = QStringLiteral("1m");
    const std::filesystem::path out = FRoot / "out";
    QString why;
    const std::unique_ptr<VltTest::TSmallFileSystem> disk = SmallDisk(out, why);
    if (!disk)
        QSKIP(qPrintable(why));
    for (int i = 0; i < 6; ++i)
        Serve(i, i == 2 ? TAnswer::Busy : TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 5)).Status, 1);
    const std::filesystem::path first = FRoot / "first";
    std::filesystem::copy(out, first, std::filesystem::copy_options::recursive);
    for (int i = 0; i < 9; ++i)
        Serve(i, TAnswer::Archive);

    int fullDisks = 0;
    for (const int room : { 0, 64, 160, 320, 480, 640, 800, 1000, 1300, 8000 }) {
        QVERIFY(disk->Remount("size=64m"));
        for (const auto& entry : std::filesystem::directory_iterator(out))
            std::filesystem::remove_all(entry.path());
        std::filesystem::copy(first, out, std::filesystem::copy_options::recursive);
        struct statvfs st
        {
        };
        QCOMPARE(::statvfs(out.c_str(), &st), 0);
        const std::uint64_t used = (st.f_blocks - st.f_bfree) * st.f_frsize;
        const std::string size = "size=" + std::to_string(used + static_cast<std::uint64_t>(room) * 1024);
        QVERIFY(disk->Remount(size.c_str()));
        const TRun filled = RunCli(Args(out, 8) << QStringLiteral("--update"));
        QVERIFY2(filled.Status == 0 || filled.Status == 1, filled.Err);
        fullDisks += filled.Status == 1 ? 1 : 0;

        QVERIFY(disk->Remount("size=64m"));
        const TRun run = RunCli(Args(out, 8) << QStringLiteral("--update"));
        QVERIFY2(run.Status == 0, run.Err);
        CompareWithWholeRun(out, 8);
        if (QTest::currentTestFailed()) {
            qWarning("with %d KiB of room", room);
            return;
        }
    }
    QVERIFY(fullDisks >= 5);
}

// The output's file system fills up in the middle of a run over a warm cache. With two jobs a
// day's files are written while the next day is filtered, and a day whose writes fail is known
// only then: the report, the files and the journal's days are still those of a run on one job.
void VltCliUpdateTest::fullDiskWithTwoJobs()
{
    FTimeframe = QStringLiteral("1m");
    const std::filesystem::path out = FRoot / "out";
    QString why;
    const std::unique_ptr<VltTest::TSmallFileSystem> disk = SmallDisk(out, why);
    if (!disk)
        QSKIP(qPrintable(why));
    for (int i = 0; i < 6; ++i)
        Serve(i, TAnswer::Archive);
    QCOMPARE(RunCli(Args(out, 5)).Status, 0);
    const std::uint64_t day = std::filesystem::file_size(ChartDir(out) / "EURUSD.csv") / 6;
    auto journalDays = [&] {
        // The records' checksums run on from the header's, which names the run.
        QStringList days;
        for (const QString& line : QString::fromStdString(ReadFile(ChartDir(out) / ".dizevidezo-journal")).split(u'\n'))
            if (line.startsWith(QLatin1String("D ")))
                days << line.left(line.indexOf(u'#'));
        return days;
    };
    // Room for the journal and part of a day, for two days and a half, and for four days and a half.
    for (const double days : { 0.3, 2.5, 4.5 }) {
        int status[2] = {};
        QByteArray reports[2];
        std::map<std::string, std::string> files[2];
        QStringList journals[2];
        for (const int jobs : { 1, 2 }) {
            QVERIFY(disk->Remount("size=64m"));
            std::filesystem::remove_all(ChartDir(out));
            struct statvfs st
            {
            };
            QCOMPARE(::statvfs(out.c_str(), &st), 0);
            const std::uint64_t used = (st.f_blocks - st.f_bfree) * st.f_frsize;
            const auto room = static_cast<std::uint64_t>(days * 2 * static_cast<double>(day)) + 16 * 1024;
            QVERIFY(disk->Remount(("size=" + std::to_string(used + room)).c_str()));
            const TRun run = RunCli(Args(out, 5) << QStringLiteral("--jobs") << QString::number(jobs));
            status[jobs - 1] = run.Status;
            reports[jobs - 1] = run.Out;
            files[jobs - 1] = CsvFiles(ChartDir(out));
            journals[jobs - 1] = journalDays();
        }
        QCOMPARE(status[0], 1);
        QCOMPARE(status[1], 1);
        QVERIFY2(reports[0].contains(" save-failed: "), reports[0]);
        QCOMPARE(reports[1], reports[0]);
        QCOMPARE(journals[1], journals[0]);
        QVERIFY(files[1] == files[0]);
        if (QTest::currentTestFailed()) {
            qWarning("with room for %.1f days", days);
            return;
        }
    }
}

// Without --to an update runs up to yesterday.
void VltCliUpdateTest::toDefaultsToYesterday()
{
    const QDate yesterday = QDate::currentDate().addDays(-1);
    const TRun run = RunCli({ QStringLiteral("--update"), QStringLiteral("--from"), yesterday.toString(Qt::ISODate),
        QStringLiteral("--pairs"), QStringLiteral("EURUSD"), QStringLiteral("--timeframe"), QStringLiteral("1d"),
        QStringLiteral("--out"), Q(FRoot / "out"), QStringLiteral("--base-url"),
        QString::fromStdString(FServer->BaseUrl()) });
    QCOMPARE(run.Status, 0);
    const QByteArray range = yesterday.toString(Qt::ISODate).toUtf8();
    QVERIFY2(run.Out.contains("\ndays in range: 1 (" + range + " to " + range + ")\n"), run.Out);
    QVERIFY2(run.Err.startsWith("dizevidezo-cli: full run: journal missing\n"), run.Err);
}

QTEST_GUILESS_MAIN(VltCliUpdateTest)
#include "VltCliUpdateTest.moc"
