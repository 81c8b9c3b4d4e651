// SPDX-License-Identifier: MIT
// dizevidezo-cli run as a user runs it: arguments, standard output and error, exit status,
// against a loopback service and real folders.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pty.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;
using VltTest::THttpAnswer;
using VltTest::WriteFile;

namespace {

const QString CliPath = QStringLiteral(DZ_CLI_PATH);
// The first day of the test ranges, 2011-01-03.
double Jan3()
{
    return EncodeDate(2011, 1, 3);
}

struct TRun
{
    int Status = -1; // -1: did not end by itself
    QByteArray Out;
    QByteArray Err;
};

// Runs the program; `whileRunning` gets the started process.
TRun RunCli(const QStringList& arguments, const std::function<void(QProcess&)>& whileRunning = {})
{
    QProcess process;
    process.start(CliPath, arguments);
    if (!process.waitForStarted())
        return {};
    if (whileRunning)
        whileRunning(process);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

// Runs the program with arguments as raw bytes (QProcess would recode them) and its output thrown
// away; its exit status, or -1. `usage` receives what the process used.
int RunCliBytes(std::vector<std::string> args, struct rusage* usage = nullptr)
{
    args.insert(args.begin(), CliPath.toStdString());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::wait4(child, &status, 0, usage) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// A whole day file as the service writes it: a header, then each pair's block of minutes 00:01
// to the next day's 00:00.
std::string FullDay(double day)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    for (const char* code : { "EURUSD", "USDJPY", "GBPUSD" }) {
        for (int minute = 1; minute <= 1440; ++minute) {
            const int tick = (minute * 7 + WholeDays(day)) % 50;
            char prices[64];
            std::snprintf(prices, sizeof prices, "1.30%02d,1.31%02d,1.29%02d,1.30%02d", tick, tick, tick, 49 - tick);
            text += std::string(code) + "," + VltTest::QuoteStamp(day, minute) + "," + prices + "\r\n";
        }
    }
    return text;
}

std::string Zip(double day, const std::string& text)
{
    return VltTest::MakeZip({ { FormatDdMmYy(day) + ".txt", text } });
}

// Scratch folders of the program's runs that are still there.
QStringList LeftoverScratch()
{
    return QDir(QFileInfo(CliPath).absolutePath() + QStringLiteral("/Temp"))
        .entryList({ QStringLiteral("cli-*") }, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// A gate a server thread waits at until the test opens it.
struct TGate
{
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Arrived = false;
    bool Open = false;

    void ArriveAndWait()
    {
        std::unique_lock lock(Mutex);
        Arrived = true;
        Changed.notify_all();
        Changed.wait_for(lock, std::chrono::seconds(60), [this] { return Open; });
    }
    bool WaitForArrival()
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(60), [this] { return Arrived; });
    }
    void Release()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
};

// A timeframe folder's files by name, the journal as its day and end records only (the id, the
// boot and the sync records, which depend on the moment, left out; checksums cut off).
std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == ".dizevidezo.lock")
            continue;
        std::string bytes = ReadFile(entry.path());
        if (name == ".dizevidezo-journal") {
            std::string records;
            std::istringstream lines(bytes);
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with("D ") || line.starts_with("E ") || line.starts_with("U "))
                    records += line.substr(0, line.rfind(" #")) + "\n";
            bytes = records;
        }
        contents[name] = bytes;
    }
    return contents;
}

} // namespace

class VltCliTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportOfFailedDays();
    void savedAndMissingDaysSucceed();
    void retriesPassingFailuresOnly();
    void signalStopsAtNextCheckPoint_data();
    void signalStopsAtNextCheckPoint();
    void optionErrors_data();
    void optionErrors();
    void outFolderBytesKept();
    void refusedOrEmptyRunsKeepTheFiles_data();
    void refusedOrEmptyRunsKeepTheFiles();
    void stopSignalEndsADripAtOnce();
    void memoryStaysBoundedWhateverTheLines();
    void leftoversOfDeadRunsRemoved();
    void killedRunLeavesNoTempFolder();
    void deepArchiveLeavesNoScratch_data();
    void deepArchiveLeavesNoScratch();
    void helpNamesTheWindowsSettingsFile();
    void defaultsFromSettingsFile_data();
    void defaultsFromSettingsFile();
    void thinOutputMatchesEngine_data();
    void thinOutputMatchesEngine();
    void formatsOnSmallDays_data();
    void formatsOnSmallDays();
    void ohlcBarsOnSmallDays_data();
    void ohlcBarsOnSmallDays();
    void thinAndBarsInFoldersOfTheirOwn_data();
    void thinAndBarsInFoldersOfTheirOwn();
    void berlinStampedChangeDays();
    void oneAndTwoJobsWriteTheSame_data();
    void oneAndTwoJobsWriteTheSame();
    void plainProgressEveryHundredDays();
    void terminalProgressIsOneLine();

private:
    QStringList Range(const char* from, const char* to) const;
    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
};

void VltCliTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FRoot = VltTest::PathOf(*FDir);
    FServer = std::make_unique<VltTest::TTestHttpServer>();
}

void VltCliTest::cleanup()
{
    FServer.reset();
    QCOMPARE(LeftoverScratch(), QStringList());
}

QStringList VltCliTest::Range(const char* from, const char* to) const
{
    return { QStringLiteral("--from"), QString::fromLatin1(from), QStringLiteral("--to"), QString::fromLatin1(to),
        QStringLiteral("--base-url"), QString::fromStdString(FServer->BaseUrl()) };
}

// Saved, 404, 500, not a ZIP, no day file: the report names each failure, the CSV quotes what needs it.
void VltCliTest::reportOfFailedDays()
{
    const std::string base = FServer->BaseUrl();
    const std::filesystem::path out = FRoot / "Da\"ta,1";
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    FServer->SetAnswer(ArchivePath(Jan3() + 2), { 500, "busy", {} });
    FServer->SetAnswer(ArchivePath(Jan3() + 3), { 200, "<html>Not here</html>", {} });
    FServer->SetAnswer(ArchivePath(Jan3() + 4), { 200, VltTest::MakeZip({ { "other.txt", "x" } }), {} });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-07")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1h") << QStringLiteral("--out") << Q(out) << QStringLiteral("--report")
        << Q(FRoot / "report.csv"));
    QCOMPARE(run.Status, 1);
    // clang-format off
    // Where the archive of day `ddmmyy` was asked for.
    auto url = [&base](const char* ddmmyy) { return base + "2011/01/" + ddmmyy + ".zip"; };
    // An archive without the day's file is not cached: the answer is named, as for any other.
    const std::string noDayFile = url("070111") + ": no 070111.txt in the archive";
    QCOMPARE(run.Out.toStdString(),
        "days in range: 5 (2011-01-03 to 2011-01-07)\n"
        "saved: 1\n"
        "no archive: 1\n"
        "failed: 3\n"
        "failed 2011-01-05 download-failed: " + url("050111") + ": HTTP 500\n"
        "failed 2011-01-06 not-zip: " + url("060111") + ": not a ZIP archive\n"
        "failed 2011-01-07 no-day-file: " + noDayFile + "\n");
    QCOMPARE(run.Err.toStdString(), std::string("dizevidezo-cli: 5/5 days done\n"));
    QCOMPARE(ReadFile(FRoot / "report.csv"),
        "date,outcome,detail\r\n"
        "2011-01-03,saved,\r\n"
        "2011-01-04,no-archive," + url("040111") + ": HTTP 404\r\n"
        "2011-01-05,download-failed," + url("050111") + ": HTTP 500\r\n"
        "2011-01-06,not-zip," + url("060111") + ": not a ZIP archive\r\n"
        "2011-01-07,no-day-file," + noDayFile + "\r\n");
    // clang-format on
    QVERIFY(ReadFile(out / "1時間足" / "EURUSD.csv").starts_with("EURUSD,20110103,010000,"));
}

void VltCliTest::savedAndMissingDaysSucceed()
{
    FServer->SetAnswer(ArchivePath(Jan3() + 1), { 200, Zip(Jan3() + 1, FullDay(Jan3() + 1)), {} });
    const TRun run = RunCli(Range("2011-01-01", "2011-01-04")
        << QStringLiteral("--pairs") << QStringLiteral("eur/usd") << QStringLiteral("--timeframe")
        << QStringLiteral("1d") << QStringLiteral("--out") << Q(FRoot / "out"));
    QCOMPARE(run.Status, 0);
    QVERIFY(run.Out.startsWith("days in range: 4 (2011-01-01 to 2011-01-04)\nsaved: 1\nno archive: 3\nfailed: 0\n"));
    QCOMPARE(run.Out.count('\n'), 4);
    QCOMPARE(ReadFile(FRoot / "out" / "日足" / "EURUSD.csv"),
        std::string("EURUSD,20110105,000000,1.3027,1.3127,1.2927,1.3022\r\n"));
    // The journal is closed once, after its days: their four records, then one end record.
    std::istringstream records(FolderContents(FRoot / "out" / "日足").at(".dizevidezo-journal"));
    std::string kinds;
    for (std::string line; std::getline(records, line);)
        kinds += line.substr(0, 1);
    QCOMPARE(kinds, std::string("DDDDE"));
}

// One 500 is retried and the day saved; a 404 is asked once.
void VltCliTest::retriesPassingFailuresOnly()
{
    const std::string first = ArchivePath(Jan3());
    const std::string zip = Zip(Jan3(), FullDay(Jan3()));
    FServer->SetAnswer(first, { 500, "", {} });
    auto* server = FServer.get();
    auto calls = std::make_shared<std::atomic<int>>(0);
    FServer->SetOnRequest([server, first, zip, calls](const std::string& path) {
        if (path == first && ++*calls == 2)
            server->SetAnswer(first, { 200, zip, {} });
    });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-04")
        << QStringLiteral("--retries") << QStringLiteral("2") << QStringLiteral("--pairs") << QStringLiteral("EURUSD")
        << QStringLiteral("--timeframe") << QStringLiteral("1d") << QStringLiteral("--out") << Q(FRoot / "out"));
    QCOMPARE(run.Status, 0);
    QCOMPARE(FServer->RequestedPaths(), (std::vector<std::string> { first, first, ArchivePath(Jan3() + 1) }));
    QVERIFY(run.Out.startsWith("days in range: 2 (2011-01-03 to 2011-01-04)\nsaved: 1\nno archive: 1\nfailed: 0\n"));
}

void VltCliTest::signalStopsAtNextCheckPoint_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("jobs");
    QTest::newRow("SIGINT") << SIGINT << 1;
    QTest::newRow("SIGTERM") << SIGTERM << 1;
    QTest::newRow("SIGINT, two jobs") << SIGINT << 2;
    QTest::newRow("SIGTERM, two jobs") << SIGTERM << 2;
}

// The first day is in the cache; the signal comes while the second is downloaded: the second day
// is not saved, the third never asked for, with a second thread as without. The journal ends with
// the day saved, and an update makes the files of a whole run.
void VltCliTest::signalStopsAtNextCheckPoint()
{
    QFETCH(int, signal);
    QFETCH(int, jobs);
    const std::filesystem::path out = FRoot / "out";
    std::filesystem::create_directories(out / "Zip");
    VltTest::WriteZip(out / "Zip" / "030111.zip", { { "030111.txt", FullDay(Jan3()) } });
    for (int i = 1; i < 3; ++i)
        FServer->SetAnswer(ArchivePath(Jan3() + i), { 200, Zip(Jan3() + i, FullDay(Jan3() + i)), {} });
    auto gate = std::make_shared<TGate>();
    FServer->SetOnRequest([gate](const std::string&) { gate->ArriveAndWait(); });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-05")
            << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
            << QStringLiteral("1h") << QStringLiteral("--out") << Q(out) << QStringLiteral("--jobs")
            << QString::number(jobs),
        [&](QProcess& process) {
            QVERIFY(gate->WaitForArrival());
            // With a second thread the next download may start before the first day is written:
            // the signal comes once the journal has it, as it always has with one.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (ReadFile(out / "1時間足" / ".dizevidezo-journal").find("\nD 0 saved ") == std::string::npos
                && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(static_cast<pid_t>(process.processId()), signal);
            gate->Release();
        });
    gate->Release();
    QCOMPARE(run.Status, 130);
    QCOMPARE(FServer->RequestedPaths(), std::vector<std::string> { ArchivePath(Jan3() + 1) });
    QVERIFY(run.Out.startsWith("days in range: 3 (2011-01-03 to 2011-01-05)\nsaved: 1\nno archive: 0\nfailed: 0\n"
                               "stopped: after 1 of 3 days; 2 not done\n"));
    QVERIFY(run.Err.endsWith("dizevidezo-cli: stopped after 1/3 days\n"));
    const std::string csv = ReadFile(out / "1時間足" / "EURUSD.csv");
    QCOMPARE(std::count(csv.begin(), csv.end(), '\n'), 24);
    QVERIFY(csv.starts_with("EURUSD,20110103,010000,") && csv.ends_with("\r\n"));
    QVERIFY(csv.find("EURUSD,20110104,0100") == std::string::npos);
    // The stop may end the second download or come just after it: never half an archive.
    for (const auto& entry : std::filesystem::directory_iterator(out / "Zip"))
        QVERIFY(entry.path().filename().string().find(".part.") == std::string::npos);

    const std::string journal = FolderContents(out / "1時間足").at(".dizevidezo-journal");
    QVERIFY2(journal.starts_with("D 0 saved ") && std::count(journal.begin(), journal.end(), '\n') == 2,
        journal.c_str()); // the saved day, then the end
    FServer->SetOnRequest({});
    const QStringList rest = Range("2011-01-03", "2011-01-05")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1h") << QStringLiteral("--jobs") << QString::number(jobs);
    const TRun healed = RunCli(QStringList(rest) << QStringLiteral("--out") << Q(out) << QStringLiteral("--update"));
    QVERIFY2(healed.Out.startsWith("update: 1 days settled, 2 redone"), healed.Out);
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} }); // for the whole run
    QCOMPARE(RunCli(QStringList(rest) << QStringLiteral("--out") << Q(FRoot / "whole")).Status, 0);
    QCOMPARE(ReadFile(out / "1時間足" / "EURUSD.csv"), ReadFile(FRoot / "whole" / "1時間足" / "EURUSD.csv"));
}

void VltCliTest::optionErrors_data()
{
    QTest::addColumn<QStringList>("arguments"); // %out, %ini, %report stand for the test's paths
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("problem");
    const QStringList good
        = { QStringLiteral("--pairs"), QStringLiteral("EURUSD"), QStringLiteral("--timeframe"), QStringLiteral("1h"),
              QStringLiteral("--out"), QStringLiteral("%out"), QStringLiteral("--report"), QStringLiteral("%report") };
    auto args = [&good](std::initializer_list<const char*> extra) {
        QStringList list = { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"),
            QStringLiteral("2011-01-04") };
        list << good;
        for (const char* item : extra)
            list << QString::fromUtf8(item);
        return list;
    };
    const QByteArray none;
    QTest::newRow("unknown option") << args({ "--colour", "red" }) << none << QStringLiteral("unknown option --colour");
    QTest::newRow("stray argument") << args({ "EURUSD" }) << none << QStringLiteral("unexpected argument \"EURUSD\"");
    QTest::newRow("bad date") << args({ "--from", "2011/01/03" }) << none << QStringLiteral("--from \"2011/01/03\"");
    QTest::newRow("impossible date") << args({ "--to", "2021-02-29" }) << none << QStringLiteral("no such day");
    QTest::newRow("to before from") << args({ "--to", "2011-01-02" }) << none
                                    << QStringLiteral("--to 2011-01-02 is before --from 2011-01-03");
    QTest::newRow("before 2001") << args({ "--from", "2000-12-31" }) << none << QStringLiteral("before 2001-01-01");
    QTest::newRow("no --from") << (QStringList { QStringLiteral("--to"), QStringLiteral("2011-01-04") } << good) << none
                               << QStringLiteral("--from is missing");
    QTest::newRow("value missing") << args({ "--out" }) << none << QStringLiteral("--out needs a value");
    // Any code of letters and digits names an instrument of the day files; others are refused.
    QTest::newRow("not a code: a dash") << args({ "--pairs", "EURUSD,EUR-XYZ" }) << none
                                        << QStringLiteral("\"EUR-XYZ\" is not an instrument code");
    QTest::newRow("not a code: a blank inside")
        << args({ "--pairs", "US 30" }) << none << QStringLiteral("\"US 30\" is not an instrument code");
    QTest::newRow("not a code: a digit first")
        << args({ "--pairs", "1USD" }) << none << QStringLiteral("\"1USD\" is not an instrument code");
    QTest::newRow("not a code: a letter not ASCII")
        << args({ "--pairs", "EURÜSD" }) << none << QStringLiteral("\"EURÜSD\" is not an instrument code");
    QTest::newRow("not a code: a path") << args({ "--pairs", "../EURUSD" }) << none
                                        << QStringLiteral("\"../EURUSD\" is not an instrument code");
    QTest::newRow("not a code: 17 characters") << args({ "--pairs", "ABCDEFGHIJKLMNOPQ" }) << none
                                               << QStringLiteral("\"ABCDEFGHIJKLMNOPQ\" is not an instrument code");
    QTest::newRow("empty pair") << args({ "--pairs", "EURUSD," }) << none << QStringLiteral("empty pair name");
    QTest::newRow("unknown timeframe") << args({ "--timeframe", "3h" }) << none << QStringLiteral("timeframe \"3h\"");
    QTest::newRow("index outside") << args({ "--timeframe", "8" }) << none << QStringLiteral("timeframe \"8\"");
    QTest::newRow("negative retries") << args({ "--retries", "-1" }) << none << QStringLiteral("--retries \"-1\"");
    QTest::newRow("retries not a number") << args({ "--retries=two" }) << none << QStringLiteral("--retries \"two\"");
    QTest::newRow("no jobs") << args({ "--jobs", "0" }) << none << QStringLiteral("--jobs \"0\": not a number from 1");
    QTest::newRow("jobs not a number") << args({ "--jobs", "two" }) << none << QStringLiteral("--jobs \"two\"");
    QTest::newRow("too many jobs") << args({ "--jobs", "65" }) << none << QStringLiteral("--jobs \"65\"");
    QTest::newRow("jobs half a number") << args({ "--jobs=2x" }) << none << QStringLiteral("--jobs \"2x\"");
    QTest::newRow("bad bars") << args({ "--bars", "candles" }) << none << QStringLiteral("--bars \"candles\"");
    QTest::newRow("unknown format") << args({ "--format", "mt6" }) << none << QStringLiteral("--format \"mt6\"");
    QTest::newRow("thin bars in mt4") << args({ "--format", "mt4", "--bars", "thin" }) << none
                                      << QStringLiteral("--bars thin: the mt4 format writes bars");
    QTest::newRow("unknown zone") << args({ "--time-zone", "Europe/Atlantis" }) << none
                                  << QStringLiteral("--time-zone \"Europe/Atlantis\": unknown time zone");
    QTest::newRow("empty zone") << args({ "--time-zone=" }) << none << QStringLiteral("--time-zone \"\": unknown");
    QTest::newRow("offset too large") << args({ "--time-zone", "+15:00" }) << none
                                      << QStringLiteral("--time-zone \"+15:00\": unknown");
    QTest::newRow("unknown source zone") << args({ "--source-zone", "CEST" }) << none
                                         << QStringLiteral("--source-zone \"CEST\": unknown time zone");
    QTest::newRow("bad address") << args({ "--base-url", "ftp://x/" }) << none
                                 << QStringLiteral("--base-url \"ftp://x/\"");
    QTest::newRow("settings missing") << args({ "--settings", "%ini.none" }) << none << QStringLiteral("no such file");
    QTest::newRow("settings a FIFO") << args({ "--settings", "%fifo" }) << none << QStringLiteral("not a regular file");
    QTest::newRow("settings too large") << args({ "--settings", "%big" }) << none
                                        << QStringLiteral("larger than 1 MiB");
    QTest::newRow("to in the future") << args({ "--to", "2999-01-01" }) << none << QStringLiteral("later than today");
    QTest::newRow("report folder missing")
        << args({ "--report", "%out/../nowhere/report.csv" }) << none << QStringLiteral("no folder");
    QTest::newRow("no pairs checked") << (QStringList { QStringLiteral("--from"), QStringLiteral("2011-01-03"),
        QStringLiteral("--to"), QStringLiteral("2011-01-04"), QStringLiteral("--out"), QStringLiteral("%out"),
        QStringLiteral("--settings"), QStringLiteral("%ini") })
                                      << QByteArray("[Env]\nEUR/USD=0\nChart=4\n") << QStringLiteral("no pairs");
    QTest::newRow("stored timeframe outside") << (QStringList { QStringLiteral("--from"), QStringLiteral("2011-01-03"),
        QStringLiteral("--to"), QStringLiteral("2011-01-04"), QStringLiteral("--out"), QStringLiteral("%out"),
        QStringLiteral("--settings"), QStringLiteral("%ini") })
                                              << QByteArray("[Env]\nEUR/USD=1\nChart=9\n") << QStringLiteral("Chart=9");
}

// One line naming the problem, status 2, nothing on standard output, nothing asked or made.
void VltCliTest::optionErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settings);
    QFETCH(QString, problem);
    const std::filesystem::path ini = FRoot / "Varnolt.ini";
    if (!settings.isEmpty())
        WriteFile(ini, settings.toStdString());
    arguments.replaceInStrings(QStringLiteral("%out"), Q(FRoot / "out"));
    arguments.replaceInStrings(QStringLiteral("%ini"), Q(ini));
    arguments.replaceInStrings(QStringLiteral("%report"), Q(FRoot / "report.csv"));
    const std::filesystem::path fifo = FRoot / "fifo";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    arguments.replaceInStrings(QStringLiteral("%fifo"), Q(fifo));
    WriteFile(FRoot / "big.ini", "[Env]\nEUR/USD=1\n" + std::string(std::size_t(1) << 20, ';'));
    arguments.replaceInStrings(QStringLiteral("%big"), Q(FRoot / "big.ini"));
    arguments.prepend(QStringLiteral("--base-url=") + QString::fromStdString(FServer->BaseUrl())); // the row's wins
    const TRun run = RunCli(arguments);
    QCOMPARE(run.Status, 2);
    QCOMPARE(run.Out, QByteArray());
    QVERIFY2(run.Err.startsWith("dizevidezo-cli: ") && run.Err.endsWith('\n') && run.Err.count('\n') == 1, run.Err);
    QVERIFY2(QString::fromUtf8(run.Err).contains(problem), run.Err);
    QVERIFY(!std::filesystem::exists(FRoot / "out"));
    QVERIFY(!std::filesystem::exists(FRoot / "report.csv"));
    QCOMPARE(FServer->Requests(), 0);
}

void VltCliTest::refusedOrEmptyRunsKeepTheFiles_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("another run holds the folder")
        << true << QStringLiteral("2011-01-05") << 1 << QStringLiteral("another run is writing into ");
    QTest::newRow("no archive in more than a week")
        << false << QStringLiteral("2011-01-12") << 1
        << QStringLiteral("no day of the range had an archive: check --base-url");
    QTest::newRow("a week of holidays") << false << QStringLiteral("2011-01-09") << 0 << QString();
}

// A run refused because another holds the folder, and one in which no day had an archive, leave
// the history as it was; more than a week without any archive is reported as a failure.
void VltCliTest::refusedOrEmptyRunsKeepTheFiles()
{
    QFETCH(bool, locked);
    QFETCH(QString, to);
    QFETCH(int, status);
    QFETCH(QString, message);
    const std::filesystem::path chart = FRoot / "out" / "1時間足";
    std::filesystem::create_directories(chart);
    WriteFile(chart / "EURUSD.csv", "years of history");
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    if (!locked)
        FServer->SetAnswer(ArchivePath(Jan3()), { 404, "", {} });
    const int other = ::open((chart / std::string(RunLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(other >= 0);
    if (locked)
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    const TRun run = RunCli(Range("2011-01-03", to.toLatin1().constData())
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1h") << QStringLiteral("--out") << Q(FRoot / "out"));
    ::close(other);
    QCOMPARE(run.Status, status);
    if (!message.isEmpty())
        QVERIFY2(QString::fromUtf8(run.Err).contains(message), run.Err);
    QCOMPARE(ReadFile(chart / "EURUSD.csv"), std::string("years of history"));
    if (locked)
        QCOMPARE(FServer->Requests(), 0);
}

// A service that drips a byte now and then: SIGINT ends the download in progress, and the run.
void VltCliTest::stopSignalEndsADripAtOnce()
{
    THttpAnswer drip { 200, Zip(Jan3(), FullDay(Jan3())), {}, THttpAnswer::TKind::Drip };
    drip.DripMs = 500;
    FServer->SetAnswer(ArchivePath(Jan3()), drip);
    auto arrived = std::make_shared<TGate>();
    FServer->SetOnRequest([arrived](const std::string&) {
        std::lock_guard lock(arrived->Mutex);
        arrived->Arrived = true;
        arrived->Changed.notify_all();
    });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-04")
            << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
            << QStringLiteral("1h") << QStringLiteral("--out") << Q(FRoot / "out"),
        [&](QProcess& process) {
            QVERIFY(arrived->WaitForArrival());
            QTest::qWait(300);
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        });
    // Without the stop reaching the transfer the run would take hours and RunCli give up on it.
    QCOMPARE(run.Status, 130);
    QVERIFY(run.Out.contains("stopped: after 0 of 2 days; 2 not done\n"));
    QVERIFY(!std::filesystem::exists(FRoot / "out" / "Zip" / "030111.zip"));
}

// Lines that name every code go to every pair: the run writes them out as it goes, so its peak
// stays within the day file's size and 64 MiB, not eighteen copies of the day.
void VltCliTest::memoryStaysBoundedWhateverTheLines()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer's own memory hides the run's");
#endif
    std::string all;
    for (const std::string_view code : PairCodes)
        all += code;
    const std::string line = all + ",20110103,000000,1.1,1.2,1.0,1.1\r\n";
    std::string text;
    const std::size_t size = std::size_t(24) << 20;
    text.reserve(size + line.size());
    while (text.size() < size)
        text += line;
    const std::filesystem::path out = FRoot / "out";
    std::filesystem::create_directories(out / "Zip");
    VltTest::WriteZip(out / "Zip" / "030111.zip", { { "030111.txt", text } });
    std::string().swap(text);

    std::vector<std::string> args = { "--from", "2011-01-03", "--to", "2011-01-03", "--pairs", "all", "--timeframe",
        "1d", "--out", out.string(), "--base-url", FServer->BaseUrl() };
    struct rusage usage
    {
    };
    QCOMPARE(RunCliBytes(args, &usage), 0);
    QCOMPARE(std::filesystem::file_size(out / "日足" / "XAUUSD.csv"),
        std::filesystem::file_size(out / "日足" / "EURUSD.csv"));
    QVERIFY(std::filesystem::file_size(out / "日足" / "EURUSD.csv") >= size);
    const long peakKiB = usage.ru_maxrss;
    qInfo("peak resident size %ld KiB for a %zu KiB day file", peakKiB, size >> 10);
    QVERIFY(peakKiB <= static_cast<long>((size + (std::size_t(64) << 20)) >> 10));
}

// A folder name that is not UTF-8 reaches the disk as the bytes the shell passed.
void VltCliTest::outFolderBytesKept()
{
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    const std::string out = (FRoot / "fx").string() + "\xff\xfe";
    std::vector<std::string> args = { "--from", "2011-01-03", "--to", "2011-01-03", "--pairs", "EURUSD", "--timeframe",
        "1d", "--out", out, "--base-url", FServer->BaseUrl() };
    QCOMPARE(RunCliBytes(args), 0);
    QVERIFY(std::filesystem::is_regular_file(std::filesystem::path(out) / "日足" / "EURUSD.csv"));
    QVERIFY(!std::filesystem::exists(FRoot / "fx\xef\xbf\xbd\xef\xbf\xbd"));
    std::filesystem::remove_all(out); // a name QTemporaryDir cannot spell
}

// What killed runs left, scratch folders no live run holds and half-stored archives, goes; what
// a live run holds stays.
void VltCliTest::leftoversOfDeadRunsRemoved()
{
    const std::filesystem::path temp = QFileInfo(CliPath).absolutePath().toStdString() + "/Temp";
    std::filesystem::create_directories(temp / "cli-dead01");
    WriteFile(temp / "cli-dead01" / ".lock", "");
    WriteFile(temp / "cli-dead01" / "030111.txt", "left by a killed run");
    std::filesystem::create_directories(temp / "cli-live01");
    WriteFile(temp / "cli-live01" / ".lock", "");
    const int held = ::open((temp / "cli-live01" / ".lock").c_str(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::filesystem::path cache = FRoot / "out" / "Zip";
    std::filesystem::create_directories(cache);
    WriteFile(cache / "030111.zip.part.AbCdEf", "PK\3\4 half");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(cache / "030111.zip.part.AbCdEf", old);
    WriteFile(cache / "040111.zip.part.GhIjKl", "PK\3\4 being written");

    const TRun run = RunCli(Range("2011-01-03", "2011-01-03")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1d") << QStringLiteral("--out") << Q(FRoot / "out"));
    QCOMPARE(run.Status, 0);
    QVERIFY(!std::filesystem::exists(temp / "cli-dead01"));
    QVERIFY(std::filesystem::exists(temp / "cli-live01" / ".lock"));
    QVERIFY(!std::filesystem::exists(cache / "030111.zip.part.AbCdEf"));
    QVERIFY(std::filesystem::exists(cache / "040111.zip.part.GhIjKl"));
    ::close(held);
    std::filesystem::remove_all(temp / "cli-live01");
}

// A run killed (SIGKILL) in the middle of a download leaves nothing in the system's temporary
// folder, and what it left beside the program, like the folders of earlier versions' killed runs
// in the temporary folder, goes with the next run.
void VltCliTest::killedRunLeavesNoTempFolder()
{
    const std::filesystem::path tmp = FRoot / "tmp";
    std::filesystem::create_directories(tmp);
    const std::filesystem::path old = tmp / "dizevidezo-cli-AbCdEf";
    std::filesystem::create_directories(old);
    WriteFile(old / "Varnolt.ini", "[Settings]\n");
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), Q(tmp));
    const QStringList args = Range("2011-01-03", "2011-01-03")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1h") << QStringLiteral("--out") << Q(FRoot / "out");
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    auto gate = std::make_shared<TGate>();
    FServer->SetOnRequest([gate](const std::string&) { gate->ArriveAndWait(); });
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(CliPath, args);
        QVERIFY(process.waitForStarted());
        QVERIFY(gate->WaitForArrival());
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }
    gate->Release();
    FServer->SetOnRequest({});
    // The old folder went when the killed run started; the killed run left nothing there itself.
    QCOMPARE(QDir(Q(tmp)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(LeftoverScratch().size(), 1);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(CliPath, args);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QDir(Q(tmp)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(LeftoverScratch(), QStringList());
}

void VltCliTest::deepArchiveLeavesNoScratch_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("openFiles"); // the run's limit, 0: as it is
    // Not much deeper: on a disk file system each folder removed may wait for the device.
    QTest::newRow("400 levels, 64 open files") << 400 << 64;
    QTest::newRow("1,500 levels") << 1500 << 0;
}

// An archive whose other entries nest folders thousands deep: the day is saved and the scratch
// folder goes whole, whatever the depth and however few files the run may open (the test's
// cleanup checks that no scratch folder is left).
void VltCliTest::deepArchiveLeavesNoScratch()
{
    QFETCH(int, depth);
    QFETCH(int, openFiles);
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "d/";
    FServer->SetAnswer(ArchivePath(Jan3()),
        { 200,
            VltTest::MakeZip({ { "030111.txt", FullDay(Jan3()) }, { deep + "a.txt", "a" }, { deep + "b/c.txt", "c" } }),
            {} });
    QProcess process;
    if (openFiles > 0)
        process.setChildProcessModifier([openFiles] {
            const struct rlimit limit
            {
                static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles)
            };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    process.start(CliPath,
        Range("2011-01-03", "2011-01-03")
            << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
            << QStringLiteral("1h") << QStringLiteral("--out") << Q(FRoot / "out"));
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(ReadFile(FRoot / "out" / "1時間足" / "EURUSD.csv").starts_with("EURUSD,20110103,010000,"));
    QCOMPARE(LeftoverScratch(), QStringList());
}

void VltCliTest::helpNamesTheWindowsSettingsFile()
{
    // The build folder can be written: a portable program, whose settings are beside it.
    const TRun run = RunCli({ QStringLiteral("--help") });
    QCOMPARE(run.Status, 0);
    QVERIFY(run.Out.contains((QFileInfo(CliPath).absolutePath() + QStringLiteral("/Varnolt.ini")).toUtf8()));
}

void VltCliTest::defaultsFromSettingsFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("chartFolder");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("all from the file") << QStringList() << QStringLiteral("1時間足")
                                       << QStringList { QStringLiteral("EURUSD.csv"), QStringLiteral("USDJPY.csv") };
    QTest::newRow("timeframe and pairs given") << QStringList {
        QStringLiteral("--timeframe"), QStringLiteral("日足"), QStringLiteral("--pairs"), QStringLiteral("gbpusd")
    } << QStringLiteral("日足") << QStringList { QStringLiteral("GBPUSD.csv") };
}

// The window's last choice is repeated, and its file is left as it was.
void VltCliTest::defaultsFromSettingsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, chartFolder);
    QFETCH(QStringList, files);
    const std::filesystem::path ini = FRoot / "Varnolt.ini";
    const std::filesystem::path saved = FRoot / "saved";
    const std::string content = "[Env]\nAUD/JPY=0\nEUR/USD=1\nUSD/JPY=1\nURL=http://www.forexite.com/\nSaveDir="
        + saved.string() + "\nChart=4\n";
    WriteFile(ini, content);
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-03") << QStringLiteral("--settings") << Q(ini) << arguments);
    QCOMPARE(run.Status, 0);
    QCOMPARE(QDir(Q(saved / chartFolder.toStdString())).entryList(QDir::Files), files);
    QCOMPARE(ReadFile(ini), content);
}

void VltCliTest::thinOutputMatchesEngine_data()
{
    QTest::addColumn<int>("chart");
    QTest::addColumn<QStringList>("style");
    QTest::newRow("5 minutes") << 1 << QStringList();
    QTest::newRow("4 hours") << 6 << QStringList();
    QTest::newRow("forexite format named") << 4
                                           << QStringList { QStringLiteral("--format"), QStringLiteral("forexite"),
                                                  QStringLiteral("--bars"), QStringLiteral("thin") };
}

// The same days through the program and through the engine as the window drives it.
void VltCliTest::thinOutputMatchesEngine()
{
    QFETCH(int, chart);
    QFETCH(QStringList, style);
    for (int i = 0; i < 3; ++i)
        FServer->SetAnswer(ArchivePath(Jan3() + i), { 200, Zip(Jan3() + i, FullDay(Jan3() + i)), {} });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-05")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD,USDJPY") << QStringLiteral("--timeframe")
        << QString::number(chart) << QStringLiteral("--out") << Q(FRoot / "cli") << style);
    QCOMPARE(run.Status, 0);

    TVltIniFile ini(FRoot / "Varnolt.ini");
    ini.WriteBool("Env", "EUR/USD", true);
    ini.WriteBool("Env", "USD/JPY", true);
    TVarnoltEngine engine;
    engine.BaseUrl = FServer->BaseUrl();
    engine.ScratchDir = FRoot / "Temp";
    engine.StartDate = Jan3() + PickerTimeOfDay;
    engine.EndDate = Jan3() + 3 + PickerTimeOfDay; // the window's end date is not fetched
    engine.SaveDir = (FRoot / "window").string();
    engine.ChartIndex = chart;
    engine.Settings = &ini;
    engine.Execute();

    const std::string folder(*ChartName(chart));
    for (const char* file : { "EURUSD.csv", "USDJPY.csv" }) {
        const std::string bytes = ReadFile(FRoot / "cli" / folder / file);
        QVERIFY(std::count(bytes.begin(), bytes.end(), '\n') >= 18); // six lines a day at least
        QCOMPARE(bytes, ReadFile(FRoot / "window" / folder / file));
    }
    QVERIFY(!std::filesystem::exists(FRoot / "cli" / folder / "GBPUSD.csv"));
    QCOMPARE(QDir(Q(FRoot / "cli")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        (QStringList { QString::fromStdString(folder), QStringLiteral("Zip") }));
}

void VltCliTest::formatsOnSmallDays_data()
{
    QTest::addColumn<QStringList>("style");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("file");
    // Athens is two hours ahead in January: its 2011-01-04 runs from 22:00 UTC on the 3rd to 22:00
    // on the 4th, the bar made of the first file's last two lines (the 00:00 line that closes it
    // among them) and the second file's first two.
    QTest::newRow("mt4") << QStringList { QStringLiteral("--format"), QStringLiteral("mt4") }
                         << QStringLiteral("日足.mt4.Europe-Athens")
                         << QByteArray("2011.01.03,00:00,81.20,81.35,81.1,81.30,2\r\n"
                                       "2011.01.04,00:00,81.3,81.9,81.290,81.8,4\r\n"
                                       "2011.01.05,00:00,81.8,81.8,81.7,81.75,1\r\n");
    QTest::newRow("mt5") << QStringList { QStringLiteral("--format"), QStringLiteral("mt5") }
                         << QStringLiteral("日足.mt5.Europe-Athens")
                         << QByteArray("<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\r\n"
                                       "2011.01.03\t00:00:00\t81.20\t81.35\t81.1\t81.30\t2\t0\t0\r\n"
                                       "2011.01.04\t00:00:00\t81.3\t81.9\t81.290\t81.8\t4\t0\t0\r\n"
                                       "2011.01.05\t00:00:00\t81.8\t81.8\t81.7\t81.75\t1\t0\t0\r\n");
    QTest::newRow("csv") << QStringList { QStringLiteral("--format"), QStringLiteral("csv") }
                         << QStringLiteral("日足.csv.Europe-Athens")
                         << QByteArray("time,local,open,high,low,close,minutes\r\n"
                                       "2011-01-02T22:00:00Z,2011-01-03T00:00:00+02:00,81.20,81.35,81.1,81.30,2\r\n"
                                       "2011-01-03T22:00:00Z,2011-01-04T00:00:00+02:00,81.3,81.9,81.290,81.8,4\r\n"
                                       "2011-01-04T22:00:00Z,2011-01-05T00:00:00+02:00,81.8,81.8,81.7,81.75,1\r\n");
    // Read as Berlin's stamps, an hour behind Athens: the first file's last two lines fall on the
    // 3rd, the second file's last line on the 4th.
    QTest::newRow("csv from Berlin")
        << QStringList { QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--source-zone"),
               QStringLiteral("Europe/Berlin") }
        << QStringLiteral("日足.csv.Europe-Athens.from-Europe-Berlin")
        << QByteArray("time,local,open,high,low,close,minutes\r\n"
                      "2011-01-02T22:00:00Z,2011-01-03T00:00:00+02:00,81.20,81.4,81.1,81.4,3\r\n"
                      "2011-01-03T22:00:00Z,2011-01-04T00:00:00+02:00,81.5,81.9,81.290,81.75,4\r\n");
    QTest::newRow("forexite bars") << QStringList { QStringLiteral("--bars"), QStringLiteral("ohlc") }
                                   << QStringLiteral("日足.ohlc.Europe-Athens")
                                   << QByteArray("USDJPY,20110103,000000,81.20,81.35,81.1,81.30\r\n"
                                                 "USDJPY,20110104,000000,81.3,81.9,81.290,81.8\r\n"
                                                 "USDJPY,20110105,000000,81.8,81.8,81.7,81.75\r\n");
    QTest::newRow("forexite thin") << QStringList() << QStringLiteral("日足.forexite.Europe-Athens")
                                   << QByteArray("USDJPY,20110104,000000,81.2,81.35,81.15,81.30\r\n"
                                                 "USDJPY,20110105,000000,81.7,81.8,81.6,81.8\r\n");
}

// Two small day files through the program, day bars in Athens; the window's folder is not touched.
void VltCliTest::formatsOnSmallDays()
{
    QFETCH(QStringList, style);
    QFETCH(QString, folder);
    QFETCH(QByteArray, file);
    const std::string head = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    const std::string first = head
        + "EURUSD,20110103,220000,1.30,1.31,1.29,1.30\r\n"
          "USDJPY,20110103,000100,81.20,81.25,81.1,81.2\r\n"
          "USDJPY,20110103,220000,81.2,81.35,81.15,81.30\r\n"
          "USDJPY,20110103,220100,81.3,81.4,81.3,81.4\r\n"
          "USDJPY,20110104,000000,81.5,81.6,81.290,81.45\r\n";
    const std::string second = head
        + "USDJPY,20110104,000100,81.45,81.9,81.45,81.7\r\n"
          "USDJPY,20110104,220000,81.7,81.8,81.6,81.8\r\n"
          "USDJPY,20110104,230000,81.8,81.8,81.7,81.75\r\n";
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), first), {} });
    FServer->SetAnswer(ArchivePath(Jan3() + 1), { 200, Zip(Jan3() + 1, second), {} });
    const std::filesystem::path out = FRoot / "out";
    std::filesystem::create_directories(out / "日足");
    WriteFile(out / "日足" / "USDJPY.csv", "the window's file\r\n");
    const TRun run = RunCli(Range("2011-01-03", "2011-01-04")
        << QStringLiteral("--time-zone") << QStringLiteral("Europe/Athens") << style << QStringLiteral("--pairs")
        << QStringLiteral("USDJPY") << QStringLiteral("--timeframe") << QStringLiteral("1d") << QStringLiteral("--out")
        << Q(out));
    QCOMPARE(run.Status, 0);
    QCOMPARE(QByteArray::fromStdString(ReadFile(out / folder.toStdString() / "USDJPY.csv")), file);
    QCOMPARE(ReadFile(out / "日足" / "USDJPY.csv"), std::string("the window's file\r\n"));
    QCOMPARE(QDir(Q(out / "日足")).entryList(QDir::Files), QStringList { QStringLiteral("USDJPY.csv") });
}

void VltCliTest::ohlcBarsOnSmallDays_data()
{
    QTest::addColumn<QString>("timeframe");
    QTest::addColumn<QByteArray>("bars");
    QTest::newRow("1h") << QStringLiteral("1h")
                        << QByteArray("USDJPY,20110103,000000,81.20,81.35,81.1,81.30\r\n"
                                      "USDJPY,20110103,230000,81.5,81.6,81.40,81.45\r\n"
                                      "USDJPY,20110104,000000,81.45,81.9,81.45,81.8\r\n");
    QTest::newRow("1d") << QStringLiteral("1d")
                        << QByteArray("USDJPY,20110103,000000,81.20,81.6,81.1,81.45\r\n"
                                      "USDJPY,20110104,000000,81.45,81.9,81.45,81.8\r\n");
}

// Two small days; the first day's file ends with the 00:00 line of the second.
void VltCliTest::ohlcBarsOnSmallDays()
{
    QFETCH(QString, timeframe);
    QFETCH(QByteArray, bars);
    const std::string head = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    const std::string first = head
        + "EURUSD,20110103,000100,1.30,1.31,1.29,1.30\r\n"
          "USDJPY,20110103,000100,81.20,81.25,81.1,81.2\r\n"
          "USDJPY,20110103,010000,81.2,81.35,81.15,81.30\r\n"
          "USDJPY,20110103,235900,81.5,81.5,81.5,81.5\r\n"
          "USDJPY,20110104,000000,81.5,81.6,81.40,81.45\r\n";
    const std::string second = head
        + "USDJPY,20110104,000100,81.45,81.9,81.45,81.7\r\n"
          "USDJPY,20110104,003000,81.7,81.8,81.6,81.8\r\n";
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), first), {} });
    FServer->SetAnswer(ArchivePath(Jan3() + 1), { 200, Zip(Jan3() + 1, second), {} });
    const TRun run = RunCli(Range("2011-01-03", "2011-01-04")
        << QStringLiteral("--bars") << QStringLiteral("ohlc") << QStringLiteral("--pairs") << QStringLiteral("USDJPY")
        << QStringLiteral("--timeframe") << timeframe << QStringLiteral("--out") << Q(FRoot / "out"));
    QCOMPARE(run.Status, 0);
    // Bars go to a folder of their own; the window's timeframe folder is not made.
    const std::string folder = timeframe == QStringLiteral("1h") ? "1時間足" : "日足";
    QCOMPARE(QByteArray::fromStdString(ReadFile(FRoot / "out" / (folder + ".ohlc.UTC") / "USDJPY.csv")), bars);
    QVERIFY(!std::filesystem::exists(FRoot / "out" / folder));
}

void VltCliTest::thinAndBarsInFoldersOfTheirOwn_data()
{
    QTest::addColumn<QStringList>("zone");
    QTest::addColumn<QString>("thin");
    QTest::addColumn<QString>("ohlc");
    QTest::newRow("no zone") << QStringList() << QStringLiteral("1時間足") << QStringLiteral("1時間足.ohlc.UTC");
    QTest::newRow("a zone") << QStringList { QStringLiteral("--time-zone"), QStringLiteral("Asia/Tokyo") }
                            << QStringLiteral("1時間足.forexite.Asia-Tokyo")
                            << QStringLiteral("1時間足.ohlc.Asia-Tokyo");
}

// A thin run and an ohlc run of the same timeframe and zone into one output folder: each keeps its
// files and journal, neither replaces the other's.
void VltCliTest::thinAndBarsInFoldersOfTheirOwn()
{
    QFETCH(QStringList, zone);
    QFETCH(QString, thin);
    QFETCH(QString, ohlc);
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    const std::filesystem::path out = FRoot / "out";
    const QStringList args = Range("2011-01-03", "2011-01-03")
        << zone << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
        << QStringLiteral("1h") << QStringLiteral("--out") << Q(out);
    QCOMPARE(RunCli(args).Status, 0);
    const std::string thinFile = ReadFile(out / thin.toStdString() / "EURUSD.csv");
    QCOMPARE(std::count(thinFile.begin(), thinFile.end(), '\n'), 24);
    QCOMPARE(RunCli(QStringList(args) << QStringLiteral("--bars") << QStringLiteral("ohlc")).Status, 0);
    const std::string ohlcFile = ReadFile(out / ohlc.toStdString() / "EURUSD.csv");
    QCOMPARE(std::count(ohlcFile.begin(), ohlcFile.end(), '\n'), 24);
    QVERIFY(ohlcFile != thinFile);
    QCOMPARE(ReadFile(out / thin.toStdString() / "EURUSD.csv"), thinFile);
    for (const QString& folder : { thin, ohlc }) {
        QCOMPARE(QDir(Q(out / folder.toStdString())).entryList({ QStringLiteral("*.csv") }, QDir::Files),
            QStringList { QStringLiteral("EURUSD.csv") });
        QVERIFY(std::filesystem::is_regular_file(out / folder.toStdString() / ".dizevidezo-journal"));
    }
    // Each update carries on from its own folder's journal.
    for (const QStringList& more : { QStringList(), QStringList { QStringLiteral("--bars"), QStringLiteral("ohlc") } })
        QVERIFY(
            RunCli(QStringList(args) << more << QStringLiteral("--update")).Out.startsWith("update: 1 days settled"));
}

// Three days the service stamped on Berlin's clock, its clocks going back in the second: every
// minute once in the UTC day bars, and the hourly lines on Berlin's clock the stamps as served,
// the repeated 02:00 twice, in order.
void VltCliTest::berlinStampedChangeDays()
{
    // Berlin's 2021-10-30 to 11-01, each file from its 00:01 to the next day's 00:00, the stamp the
    // Berlin clock (the C library's rules) at the end of each minute.
    const double first = EncodeDate(2021, 10, 30);
    std::map<double, std::string> files;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    for (std::time_t end = 1635544800 - 3600; end <= 1635544800 + 4 * 86400; end += 60) { // from 2021-10-29 22:00 UTC
        std::tm tm {};
        ::localtime_r(&end, &tm);
        double day = EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if (tm.tm_hour == 0 && tm.tm_min == 0)
            day -= 1;
        if (day < first || day > first + 2)
            continue;
        char line[96];
        std::snprintf(line, sizeof line, "EURUSD,%04d%02d%02d,%02d%02d00,1.1%04ld,1.2,1.0,1.1%04ld\r\n",
            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, (end / 60) % 10000,
            (end / 60) % 10000);
        if (files[day].empty())
            files[day] = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
        files[day] += line;
    }
    ::unsetenv("TZ");
    ::tzset();
    QCOMPARE(files.size(), std::size_t(3));
    QCOMPARE(std::count(files[first + 1].begin(), files[first + 1].end(), '\n'), 1 + 1500);
    for (const auto& [day, text] : files)
        FServer->SetAnswer(ArchivePath(day), { 200, Zip(day, text), {} });
    const std::filesystem::path out = FRoot / "out";
    const QStringList args = Range("2021-10-30", "2021-11-01")
        << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--out") << Q(out);

    QCOMPARE(
        RunCli(QStringList(args) << QStringLiteral("--timeframe") << QStringLiteral("1d") << QStringLiteral("--format")
                                 << QStringLiteral("csv") << QStringLiteral("--time-zone") << QStringLiteral("UTC")
                                 << QStringLiteral("--source-zone") << QStringLiteral("Europe/Berlin"))
            .Status,
        0);
    QStringList minutes;
    for (const QString& line : QString::fromStdString(ReadFile(out / "日足.csv.UTC.from-Europe-Berlin" / "EURUSD.csv"))
                                   .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                   .mid(1))
        minutes << line.section(u',', 0, 0) + u' ' + line.section(u',', -1);
    QCOMPARE(minutes,
        (QStringList { QStringLiteral("2021-10-29T00:00:00Z 120"), QStringLiteral("2021-10-30T00:00:00Z 1440"),
            QStringLiteral("2021-10-31T00:00:00Z 1440"), QStringLiteral("2021-11-01T00:00:00Z 1380") }));

    // On Berlin's own clock the hourly lines are the served lines stamped hh:00, as the window keeps them.
    QCOMPARE(RunCli(QStringList(args) << QStringLiteral("--timeframe") << QStringLiteral("1h")).Status, 0);
    QCOMPARE(RunCli(QStringList(args) << QStringLiteral("--timeframe") << QStringLiteral("1h")
                                      << QStringLiteral("--time-zone") << QStringLiteral("Europe/Berlin")
                                      << QStringLiteral("--source-zone") << QStringLiteral("Europe/Berlin"))
                 .Status,
        0);
    const std::string hourly = ReadFile(out / "1時間足.forexite.Europe-Berlin.from-Europe-Berlin" / "EURUSD.csv");
    QCOMPARE(hourly, ReadFile(out / "1時間足" / "EURUSD.csv"));
    QCOMPARE(std::count(hourly.begin(), hourly.end(), '\n'), 24 + 25 + 24);
    const std::size_t repeated = hourly.find("EURUSD,20211031,020000,");
    QVERIFY(repeated != std::string::npos);
    QVERIFY(hourly.find("EURUSD,20211031,020000,", repeated + 1) != std::string::npos);
}

// Without a terminal: a line at every hundredth day and one at the end.
void VltCliTest::plainProgressEveryHundredDays()
{
    FServer->SetAnswer(ArchivePath(Jan3()), { 200, Zip(Jan3(), FullDay(Jan3())), {} });
    const TRun run = RunCli(Range("2011-01-01", "2011-07-20")
        << QStringLiteral("--pairs") << QStringLiteral("all") << QStringLiteral("--timeframe") << QStringLiteral("1m")
        << QStringLiteral("--out") << Q(FRoot / "out"));
    QCOMPARE(run.Status, 0);
    const QList<QByteArray> lines = run.Err.split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith("dizevidezo-cli: 100/201 days, up to 2011-04-10, "), lines[0]);
    QVERIFY2(lines[1].startsWith("dizevidezo-cli: 200/201 days, up to 2011-07-19, "), lines[1]);
    QCOMPARE(lines[2], QByteArray("dizevidezo-cli: 201/201 days done"));
    QCOMPARE(lines[3], QByteArray());
}

// On a terminal the progress is one line, drawn again and again over itself.
void VltCliTest::terminalProgressIsOneLine()
{
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    QByteArray seen;
    auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            seen.append(buffer, n);
    };
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    process.start(CliPath,
        Range("2011-01-03", "2011-01-05")
            << QStringLiteral("--pairs") << QStringLiteral("EURUSD") << QStringLiteral("--timeframe")
            << QStringLiteral("1h") << QStringLiteral("--out") << Q(FRoot / "out"));
    while (!process.waitForFinished(20))
        drain();
    ::close(slave);
    drain();
    ::close(master);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QVERIFY2(seen.startsWith("\r[------------------------] 0/3 prepare 2011-01-03, -- left\x1b[K"), seen);
    QVERIFY2(seen.endsWith("\r[########################] 3/3 done\x1b[K\r\n"), seen); // the terminal adds CR
    QCOMPARE(seen.count('\n'), 1);
}

void VltCliTest::oneAndTwoJobsWriteTheSame_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("update");
    const QStringList thin = { QStringLiteral("--timeframe"), QStringLiteral("1h") };
    QTest::newRow("thin") << thin << QStringLiteral("1時間足") << false;
    QTest::newRow("thin, every minute") << QStringList { QStringLiteral("--timeframe"), QStringLiteral("1m") }
                                        << QStringLiteral("1分足") << false;
    QTest::newRow("ohlc") << (QStringList(thin) << QStringLiteral("--bars") << QStringLiteral("ohlc"))
                          << QStringLiteral("1時間足.ohlc.UTC") << false;
    QTest::newRow("mt4 in a zone") << (QStringList(thin)
        << QStringLiteral("--format") << QStringLiteral("mt4") << QStringLiteral("--time-zone")
        << QStringLiteral("America/New_York"))
                                   << QStringLiteral("1時間足.mt4.America-New_York") << false;
    QTest::newRow("update") << thin << QStringLiteral("1時間足") << true;
    QTest::newRow("ohlc update") << (QStringList(thin) << QStringLiteral("--bars") << QStringLiteral("ohlc"))
                                 << QStringLiteral("1時間足.ohlc.UTC") << true;
}

// Nine days with a missing archive, an answer that is not a ZIP and an archive without its day
// file among them, so that failures fall inside the days fetched ahead, and in the cache an
// archive whose day file is damaged and a file that is no archive, both set aside and fetched
// again: the report, the files, the journal and the cache of --jobs 2 are those of --jobs 1. An
// update carries on from a run whose fourth day failed once.
void VltCliTest::oneAndTwoJobsWriteTheSame()
{
    QFETCH(QStringList, options);
    QFETCH(QString, folder);
    QFETCH(bool, update);
    auto serveAll = [this] {
        for (int i = 0; i < 9; ++i)
            FServer->SetAnswer(ArchivePath(Jan3() + i), { 200, Zip(Jan3() + i, FullDay(Jan3() + i)), {} });
        FServer->SetAnswer(ArchivePath(Jan3() + 1), { 404, "", {} });
        FServer->SetAnswer(ArchivePath(Jan3() + 4), { 200, "<html>Not here</html>", {} });
        FServer->SetAnswer(ArchivePath(Jan3() + 6), { 200, VltTest::MakeZip({ { "other.txt", "x" } }), {} });
    };
    // Each answer takes a while, so that the run waits for the thread as often as the other way round.
    FServer->SetDelayMs(10);
    const std::string text = FullDay(Jan3() + 2);
    std::string damaged = VltTest::MakeZip({ { FormatDdMmYy(Jan3() + 2) + ".txt", text, true } });
    damaged[damaged.find(text.substr(5000, 40)) + 20] ^= 1;
    std::map<std::string, std::string> files[2];
    QByteArray reports[2];
    for (const int jobs : { 1, 2 }) {
        serveAll();
        const std::filesystem::path out = FRoot / ("out" + std::to_string(jobs));
        std::filesystem::create_directories(out / "Zip");
        WriteFile(out / "Zip" / (FormatDdMmYy(Jan3() + 2) + ".zip"), damaged);
        WriteFile(out / "Zip" / (FormatDdMmYy(Jan3() + 8) + ".zip"), "PK\3\4 cut short");
        const QStringList args = Range("2011-01-03", "2011-01-11")
            << options << QStringLiteral("--pairs") << QStringLiteral("EURUSD,USDJPY,GBPUSD") << QStringLiteral("--out")
            << Q(out) << QStringLiteral("--jobs") << QString::number(jobs);
        if (update) {
            FServer->SetAnswer(ArchivePath(Jan3() + 3), { 500, "busy", {} });
            QCOMPARE(RunCli(args).Status, 1);
            serveAll();
        }
        const TRun run = RunCli(update ? QStringList(args) << QStringLiteral("--update") : args);
        QCOMPARE(run.Status, 1); // the days that are not ZIP archives, or hold no day file
        reports[jobs - 1] = QByteArray(run.Out).replace(Q(out).toUtf8(), "OUT");
        files[jobs - 1] = FolderContents(out / folder.toStdString());
        // The served archives' bytes hold the time they were made: the cache is compared by name.
        for (auto& [name, bytes] : FolderContents(out / "Zip"))
            files[jobs - 1]["Zip/" + name] = name.ends_with(".bad") ? bytes : "";
    }
    QCOMPARE(reports[1], reports[0]);
    QVERIFY(files[0].size() == 4 + 8 && files[0].count(".dizevidezo-journal") == 1);
    QVERIFY(files[0].at("Zip/050111.zip.bad") == damaged);
    QVERIFY(files[0].count("Zip/050111.zip") == 1 && files[0].count("Zip/110111.zip.bad") == 1);
    QVERIFY(!files[0].at("EURUSD.csv").empty());
    for (const auto& [name, bytes] : files[0]) {
        QVERIFY2(files[1].count(name) == 1, name.c_str());
        QVERIFY2(files[1].at(name) == bytes, name.c_str());
    }
    QCOMPARE(files[1].size(), files[0].size());
}

QTEST_GUILESS_MAIN(VltCliTest)
#include "VltCliTest.moc"
