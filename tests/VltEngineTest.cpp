// SPDX-License-Identifier: MIT
// The fetch run end to end: a loopback service, real archives, real folders.
#include "VltEngine.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltIniFile.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;
using VltTest::THttpAnswer;
using VltTest::WriteFile;

namespace {

// One DayFinished call as the recorder received it. Tests look at the front or the back of the
// list to tell which day had which outcome.
struct TDayRecord
{
    double Day;
    TDayOutcome Outcome;
    std::string Detail;
};

// Records what the run shows; can ask for a stop when a given stage text appears.
class TRecordingProgress : public IVltProgress
{
public:
    void SetMessageText(const QString& text) override
    {
        // The text is stored before the callback runs, so the occurrence number handed over counts
        // this message too: the first showing of a text arrives as 1.
        Messages << text;
        if (OnMessage)
            OnMessage(text, Messages.count(text));
        // FSeen rises only when the text matches, because the earlier conditions short-circuit,
        // and the equality test makes the stop fire once. The event is posted, not sent, so the
        // abort takes effect when the run next pumps its events, as a user's stop would. Qt's
        // queue owns the event once it is posted.
        if (!StopAtMessage.isEmpty() && text == StopAtMessage && ++FSeen == StopAtOccurrence)
            QCoreApplication::postEvent(Engine, new QEvent(WM_VLT_ABORT));
    }
    void SetMax(int max) override { Max = max; }
    void SetPosition(int position) override { Position = position; }
    void SetCountText(const QString& text) override { Counts << text; }
    void Show() override { Visible = true; }
    void Update() override { }
    void Close() override
    {
        Visible = false;
        ++Closed;
    }
    void DayFinished(double day, TDayOutcome outcome, const std::string& detail) override
    {
        // Kept in call order; tests index this list by the day's place in the run.
        Days.push_back({ day, outcome, detail });
    }

    // Receiver of the abort event. It is filled in after the engine is built, since the engine
    // takes this object in its constructor.
    QObject* Engine = nullptr;
    std::function<void(const QString& text, int occurrence)> OnMessage;
    QString StopAtMessage;
    int StopAtOccurrence = 1;
    QStringList Messages;
    QStringList Counts;
    // The value -1 marks a maximum or position that was not set, which a real 0 could not show.
    int Max = -1;
    int Position = -1;
    bool Visible = false;
    int Closed = 0;
    std::vector<TDayRecord> Days;

private:
    int FSeen = 0;
};

// Text of a day file with a header line, two EURUSD rows and one USDJPY row. The tag stands in the
// date column and passes through to the CSV of the one-minute timeframe, so a test can read from
// the output which archive a row came from.
std::string DayText(const std::string& tag)
{
    return "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n"
           "EURUSD,"
        + tag + ",000000,1.1,1.2,1.0,1.1\r\nEURUSD," + tag + ",000100,1.1,1.2,1.0,1.1\r\nUSDJPY," + tag
        + ",000000,81.1,81.2,81.0,81.1\r\n";
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a whole server answer in a data row. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace and before its
// first use.
Q_DECLARE_METATYPE(VltTest::THttpAnswer)

class VltEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rangeOfDays();
    void laterEndTimeAddsTheEndDay();
    void earlierEndTimeKeepsTheRange_data();
    void earlierEndTimeKeepsTheRange();
    void archiveAddressAcrossMonthsAndYears_data();
    void archiveAddressAcrossMonthsAndYears();
    void stageTextsOfADay_data();
    void stageTextsOfADay();
    void emptyRangeStillPrepares();
    void cachedArchiveNeedsNoRequest();
    void failedDownloads_data();
    void failedDownloads();
    void retries_data();
    void retries();
    void unusableCachedArchive_data();
    void unusableCachedArchive();
    void archiveWithoutDayFile();
    void stopAtEachPumpPoint_data();
    void stopAtEachPumpPoint();
    void earlierStopDoesNotStopNextRun();
    void timeframeOutsideTableIsRefused();
    void secondRunOnTheFolderIsRefused();
    void dayTextComesFromItsOwnArchive();
    void runThatSavesNothingKeepsOldFiles();
    void onlyWholeArchivesAreCached_data();
    void onlyWholeArchivesAreCached();
    void linkPlantedDuringTheRunIsNotFollowed();
    void slowOrStoppedDownloads_data();
    void slowOrStoppedDownloads();

private:
    void Serve(double day, const std::string& tag);
    // Members are destroyed in reverse order of declaration: the engine goes first, while the
    // settings it points to, the server and the folder still exist. Keep the engine below the
    // others.
    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
    std::unique_ptr<TVltIniFile> FIni;
    std::unique_ptr<TVarnoltEngine> FEngine;
    // A plain pointer to the recorder whose ownership went to the engine; it is valid as long as
    // that engine lives.
    TRecordingProgress* FProgress = nullptr;
    // 3 January 2011 with a late time of day, 23:06:16, rather than midnight. Range tests depend
    // on that fraction, since an end date's own time of day can fall before or after it.
    const double FStart = EncodeDate(2011, 1, 3) + PickerTimeOfDay;
};

// Qt Test calls this before each test function and again before each data row, so every row starts
// with a new folder, server, settings and engine, and request counts start from zero.
void VltEngineTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FRoot = VltTest::PathOf(*FDir);
    FServer = std::make_unique<VltTest::TTestHttpServer>();
    FIni = std::make_unique<TVltIniFile>(FRoot / "Varnolt.ini");
    // EUR/USD is the one pair switched on here, which is why the USDJPY rows in the day files must
    // not lead to a file.
    FIni->WriteBool("Env", "EUR/USD", true);
    auto progress = std::make_unique<TRecordingProgress>();
    // The pointer has to be taken before the move, which leaves the local variable empty.
    FProgress = progress.get();
    FEngine = std::make_unique<TVarnoltEngine>(nullptr, std::move(progress));
    FProgress->Engine = FEngine.get();
    FEngine->BaseUrl = FServer->BaseUrl();
    FEngine->ScratchDir = FRoot / "Temp";
    FEngine->SaveDir = (FRoot / "Data").string();
    FEngine->Settings = FIni.get();
    FEngine->ChartIndex = 0;
    FEngine->StartDate = FStart;
    // Start and end share a time of day, so the default range is three days, 3 to 5 January; the
    // end date itself, 6 January, is excluded.
    FEngine->EndDate = FStart + 3;
    // Short, so that the stalled answer in failedDownloads fails quickly instead of holding up the
    // suite.
    FEngine->Http->Limits.StallTimeout = std::chrono::milliseconds(300);
}

// Puts a sound archive at the day's address, holding one entry named after the day, such as
// 030111.txt for 3 January 2011. A later call for the same day replaces the answer, which
// onlyWholeArchivesAreCached uses to repair the service between two runs.
void VltEngineTest::Serve(double day, const std::string& tag)
{
    FServer->SetAnswer(
        ArchivePath(day), { 200, VltTest::MakeZip({ { FormatDdMmYy(day) + ".txt", DayText(tag) } }), {} });
}

void VltEngineTest::rangeOfDays()
{
    // Four days are served for a range of three. If the end date were fetched by mistake, it would
    // succeed and show up in the requests and in the CSV.
    for (int i = 0; i < 4; ++i)
        Serve(FStart + i, "d" + std::to_string(i));
    FEngine->Execute();
    // The count is shown once before the first day and once after each day, so three days give
    // four texts.
    QCOMPARE(FProgress->Counts, VltTest::Strings({ "0/3", "1/3", "2/3", "3/3" }));
    QCOMPARE(FProgress->Max, 3);
    QCOMPARE(FProgress->Position, 3);
    QCOMPARE(FProgress->Messages.first(), QStringLiteral("準備中です"));
    QCOMPARE(FProgress->Messages.count(QStringLiteral("保存中です")), 3);
    QVERIFY(!FProgress->Visible);
    // Days in order, the end date not fetched, all over one connection.
    QCOMPARE(FServer->RequestedPaths(),
        (std::vector<std::string> { ArchivePath(FStart), ArchivePath(FStart + 1), ArchivePath(FStart + 2) }));
    QCOMPARE(FServer->Connections(), 1);
    // The CSV is the days' EURUSD rows joined in date order, with the header line and the USDJPY
    // rows dropped.
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        const std::string tag = "d" + std::to_string(i);
        expected += "EURUSD," + tag + ",000000,1.1,1.2,1.0,1.1\r\nEURUSD," + tag + ",000100,1.1,1.2,1.0,1.1\r\n";
    }
    QCOMPARE(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv"), expected);
    QVERIFY(!std::filesystem::exists(FRoot / "Data" / "1分足" / "USDJPY.csv"));
    QVERIFY(std::filesystem::exists(FRoot / "Data" / "Zip" / "050111.zip"));
    // Temp has to exist for this check, as is_empty throws on an absent path; it must be there and
    // hold nothing after a run whose days were all saved.
    QVERIFY(std::filesystem::is_empty(FRoot / "Temp"));
    for (const TDayRecord& day : FProgress->Days)
        QCOMPARE(day.Outcome, TDayOutcome::Saved);
}

void VltEngineTest::laterEndTimeAddsTheEndDay()
{
    // The start's time is about 0.963 of a day, so 0.99 is later. The difference is about 2.03
    // days and the total shown is 2, yet the third day still starts before the end and is fetched,
    // which gives 3/2.
    FEngine->EndDate = WholeDays(FStart) + 2 + 0.99;
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/2"));
    QCOMPARE(FServer->Requests(), 3);
}

void VltEngineTest::earlierEndTimeKeepsTheRange_data()
{
    QTest::addColumn<double>("endTime"); // the end date's time of day, earlier than the start's 23:06:16
    QTest::addColumn<int>("days");
    QTest::newRow("midnight, 3 days") << 0.0 << 3;
    QTest::newRow("noon, 3 days") << 0.5 << 3;
    // One second before the start's time of day, the closest case to equal times.
    QTest::newRow("23:06:15, 3 days") << (23 * 3600 + 6 * 60 + 15) / 86400.0 << 3;
    // Start and end are less than an hour apart here, about 0.04 of a day, and the run must still
    // fetch one day and show a total of 1.
    QTest::newRow("midnight, 1 day") << 0.0 << 1;
}

// An end date whose time of day is earlier than the start's: the days up to the one before the
// end date are fetched, as with equal times, and the count ends at its total.
void VltEngineTest::earlierEndTimeKeepsTheRange()
{
    QFETCH(double, endTime);
    QFETCH(int, days);
    // One archive more than the range needs, so that fetching the end date would leave its file in
    // the cache and be caught by the last check.
    for (int i = 0; i <= days; ++i)
        Serve(FStart + i, "d" + std::to_string(i));
    // For three days and midnight the difference is only about 2.04 days. Cutting that down to
    // whole days would give a total of 2, so the expected 3 shows that the dates count, not the
    // elapsed time.
    FEngine->EndDate = WholeDays(FStart) + days + endTime;
    FEngine->Execute();
    const QString total = QString::number(days);
    QCOMPARE(FProgress->Counts.first(), QStringLiteral("0/") + total);
    QCOMPARE(FProgress->Counts.last(), total + QLatin1Char('/') + total);
    QCOMPARE(FServer->Requests(), days);
    QVERIFY(!std::filesystem::exists(FRoot / "Data" / "Zip" / FormatDdMmYy(FStart + days).append(".zip")));
}

// The addresses and names across the ends of a month, a leap February and a year, written out.
void VltEngineTest::archiveAddressAcrossMonthsAndYears_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("end of January") << 2011 << 1 << 30
                                    << QStringList { QStringLiteral("/2011/01/300111.zip"),
                                           QStringLiteral("/2011/01/310111.zip"),
                                           QStringLiteral("/2011/02/010211.zip") };
    QTest::newRow("leap February") << 2012 << 2 << 28
                                   << QStringList { QStringLiteral("/2012/02/280212.zip"),
                                          QStringLiteral("/2012/02/290212.zip"),
                                          QStringLiteral("/2012/03/010312.zip") };
    QTest::newRow("end of the year") << 2011 << 12 << 30
                                     << QStringList { QStringLiteral("/2011/12/301211.zip"),
                                            QStringLiteral("/2011/12/311211.zip"),
                                            QStringLiteral("/2012/01/010112.zip") };
    QTest::newRow("into 2010") << 2009 << 12 << 31
                               << QStringList { QStringLiteral("/2009/12/311209.zip"),
                                      QStringLiteral("/2010/01/010110.zip"), QStringLiteral("/2010/01/020110.zip") };
}

void VltEngineTest::archiveAddressAcrossMonthsAndYears()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QStringList, paths);
    std::string expected;
    for (const QString& path : paths) {
        // "/2011/01/300111.zip" becomes "300111.zip" and then "300111". The name is taken from the
        // written-out path rather than from FormatDdMmYy, so a fault in the date helpers cannot
        // hide by appearing on both sides of the comparison.
        const std::string name = path.section(QLatin1Char('/'), -1).chopped(4).toStdString(); // ddmmyy
        FServer->SetAnswer(path.toStdString(), { 200, VltTest::MakeZip({ { name + ".txt", DayText(name) } }), {} });
        expected += "EURUSD," + name + ",000000,1.1,1.2,1.0,1.1\r\nEURUSD," + name + ",000100,1.1,1.2,1.0,1.1\r\n";
    }
    FEngine->StartDate = EncodeDate(year, month, day) + PickerTimeOfDay;
    FEngine->EndDate = FEngine->StartDate + 3;
    FEngine->Execute();
    // Compared as a whole list, so the order of the requests counts as well as the addresses.
    std::vector<std::string> requested;
    for (const QString& path : paths)
        requested.push_back(path.toStdString());
    QCOMPARE(FServer->RequestedPaths(), requested);
    QCOMPARE(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv"), expected);
    for (const QString& path : paths)
        QVERIFY(std::filesystem::exists(FRoot / "Data" / "Zip" / path.section(QLatin1Char('/'), -1).toStdString()));
}

void VltEngineTest::stageTextsOfADay_data()
{
    QTest::addColumn<int>(
        "firstDay"); // what the first of two days finds: 0 saved, 404, or an archive without the day's file
    QTest::addColumn<QStringList>("messages");
    const QString prepare = QStringLiteral("準備中です");
    const QString download = QStringLiteral("ダウンロード中です");
    const QString extract = QStringLiteral("解凍中です");
    const QString save = QStringLiteral("保存中です");
    // The preparation text appears once per run, then three texts per saved day. A day without an
    // archive stops after the download text, and one without its day file stops after the
    // extraction text, so the three rows expect 7, 5 and 6 texts.
    QTest::newRow("two saved days") << 0 << QStringList { prepare, download, extract, save, download, extract, save };
    QTest::newRow("no archive") << 404 << QStringList { prepare, download, download, extract, save };
    QTest::newRow("no day file") << 1 << QStringList { prepare, download, extract, download, extract, save };
}

// The stage texts in the order a day goes through them, and how a skipped day cuts them short.
void VltEngineTest::stageTextsOfADay()
{
    QFETCH(int, firstDay);
    QFETCH(QStringList, messages);
    if (firstDay == 404)
        FServer->SetAnswer(ArchivePath(FStart), { 404, "", {} });
    else if (firstDay == 1)
        FServer->SetAnswer(ArchivePath(FStart), { 200, VltTest::MakeZip({ { "other.txt", DayText("x") } }), {} });
    else
        Serve(FStart, "d0");
    // The second day is sound in every row, which shows that a skipped first day does not end the
    // run.
    Serve(FStart + 1, "d1");
    FEngine->EndDate = FStart + 2;
    FEngine->Execute();
    QCOMPARE(FProgress->Messages, messages);
    // Skipped days advance the count just as saved ones do.
    QCOMPARE(FProgress->Counts, VltTest::Strings({ "0/2", "1/2", "2/2" }));
}

// No day to write into: the old files stay as they were.
void VltEngineTest::emptyRangeStillPrepares()
{
    const auto chart = FRoot / "Data" / "5分足";
    std::filesystem::create_directories(chart);
    // One file belongs to the selected pair and one to a pair that is off; neither may be cleared
    // when the range holds no day.
    WriteFile(chart / "EURUSD.csv", "old");
    WriteFile(chart / "USDJPY.csv", "kept");
    // Index 1 selects the 5分足 folder, whereas the default index 0 writes to 1分足.
    FEngine->ChartIndex = 1;
    FEngine->EndDate = FStart;
    FEngine->Execute();
    QCOMPARE(FProgress->Counts, VltTest::Strings({ "0/0" }));
    QCOMPARE(FProgress->Messages, VltTest::Strings({ "準備中です" }));
    QCOMPARE(FProgress->Closed, 1);
    // The cache and scratch folders are created even though there is no day to put in them.
    QVERIFY(std::filesystem::is_directory(FRoot / "Data" / "Zip"));
    QVERIFY(std::filesystem::is_directory(FRoot / "Temp"));
    QCOMPARE(ReadFile(chart / "EURUSD.csv"), std::string("old"));
    QCOMPARE(ReadFile(chart / "USDJPY.csv"), std::string("kept"));
    QCOMPARE(FServer->Requests(), 0);
}

void VltEngineTest::cachedArchiveNeedsNoRequest()
{
    std::filesystem::create_directories(FRoot / "Data" / "Zip");
    // No answer is set on the server, so the tag "cached" can reach the CSV only through this
    // file.
    VltTest::WriteZip(FRoot / "Data" / "Zip" / "030111.zip", { { "030111.txt", DayText("cached") } });
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QCOMPARE(FServer->Requests(), 0);
    // The download text is shown for a cached day too; it marks the stage, not an actual request.
    QVERIFY(FProgress->Messages.contains(QStringLiteral("ダウンロード中です")));
    QVERIFY(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv").starts_with("EURUSD,cached,"));
}

void VltEngineTest::failedDownloads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome");
    // A sound archive for the first day. Sent with a 500, 301 or 302, it makes the status the one
    // reason to refuse the answer; a run that looked only at the body would save the day.
    const QByteArray zip = QByteArray::fromStdString(VltTest::MakeZip({ { "030111.txt", DayText("x") } }));
    const int normal = int(THttpAnswer::TKind::Normal);
    QTest::newRow("404") << 404 << normal << QByteArray() << int(TDayOutcome::NoArchive);
    QTest::newRow("500") << 500 << normal << zip << int(TDayOutcome::DownloadFailed);
    QTest::newRow("301 not followed") << 301 << normal << zip << int(TDayOutcome::DownloadFailed);
    QTest::newRow("302 not followed") << 302 << normal << zip << int(TDayOutcome::DownloadFailed);
    QTest::newRow("empty 200") << 200 << normal << QByteArray() << int(TDayOutcome::NotZip);
    QTest::newRow("HTML 200") << 200 << normal << QByteArray("<html>Not here</html>") << int(TDayOutcome::NotZip);
    QTest::newRow("cut short") << 200 << int(THttpAnswer::TKind::CutShort) << zip << int(TDayOutcome::DownloadFailed);
    QTest::newRow("stall") << 200 << int(THttpAnswer::TKind::Stall) << zip << int(TDayOutcome::DownloadFailed);
    // Status 0 is the test's own mark for an address where no server listens, not an HTTP status.
    QTest::newRow("refused") << 0 << normal << QByteArray() << int(TDayOutcome::DownloadFailed);
}

// The first day fails; it is counted once, leaves nothing in the cache, and the next day is saved.
void VltEngineTest::failedDownloads()
{
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    // The Location header names the next day's archive, which exists. A followed redirect would
    // therefore find something to load and would raise the request count above the two expected.
    THttpAnswer answer { status, body.toStdString(), { { "Location", ArchivePath(FStart + 1) } } };
    answer.Kind = static_cast<THttpAnswer::TKind>(kind);
    FServer->SetAnswer(ArchivePath(FStart), answer);
    Serve(FStart + 1, "next");
    FEngine->EndDate = FStart + 2;
    // The engine is pointed at an unused port, where the second day could not succeed either, so
    // the range is cut to one day and the expected count is 1/1.
    if (status == 0) {
        FEngine->BaseUrl = "http://127.0.0.1:" + std::to_string(VltTest::UnusedPort()) + "/";
        FEngine->EndDate = FStart + 1;
    }
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), status == 0 ? QStringLiteral("1/1") : QStringLiteral("2/2"));
    QCOMPARE(int(FProgress->Days.front().Outcome), outcome);
    QVERIFY(!FProgress->Days.front().Detail.empty());
    const auto cache = FRoot / "Data" / "Zip";
    QVERIFY(!std::filesystem::exists(cache / "030111.zip"));
    if (status != 0) {
        QCOMPARE(FServer->Requests(), 2);
        QCOMPARE(int(FProgress->Days.back().Outcome), int(TDayOutcome::Saved));
        // The single entry left is the second day's archive, so a temporary file from the failed
        // first day would raise the number to 2.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(cache), {}), 1); // no partial files
    }
}

void VltEngineTest::retries_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("outcome");
    // The retries column is the number of extra tries, so at most retries + 1 requests go out.
    // Here the second try succeeds and the third is not needed. With 503 and one retry both tries
    // fail, which is again 2 requests.
    QTest::newRow("500 then success") << 500 << 2 << 2 << int(TDayOutcome::Saved);
    QTest::newRow("503 until out of tries") << 503 << 1 << 2 << int(TDayOutcome::DownloadFailed);
    // A 404 or a redirect is taken as final: three retries are allowed, yet one request is
    // expected.
    QTest::newRow("404 is not retried") << 404 << 3 << 1 << int(TDayOutcome::NoArchive);
    QTest::newRow("302 is not retried") << 302 << 3 << 1 << int(TDayOutcome::DownloadFailed);
    QTest::newRow("single attempt by default") << 500 << 0 << 1 << int(TDayOutcome::DownloadFailed);
}

// The first answer fails; the next ones succeed unless the failure is persistent (503).
void VltEngineTest::retries()
{
    QFETCH(int, failure);
    QFETCH(int, retries);
    QFETCH(int, requests);
    QFETCH(int, outcome);
    const std::string path = ArchivePath(FStart);
    const std::string zip = VltTest::MakeZip({ { "030111.txt", DayText("x") } });
    FServer->SetAnswer(path, { failure, "", {} });
    auto* server = FServer.get();
    // Shared and atomic, because the callback stays with the server after this function returns
    // and may run outside the test's thread. For the same reason the lambda captures by value.
    auto seen = std::make_shared<std::atomic<int>>(0);
    FServer->SetOnRequest([server, path, zip, failure, seen](const std::string&) {
        // The first request keeps the failing answer. From the second on the answer is swapped
        // while that request is being handled, so the first retry already receives the archive,
        // unless the row is the persistent 503.
        if (++*seen > 1 && failure != 503)
            server->SetAnswer(path, { 200, zip, {} });
    });
    FEngine->Retries = retries;
    // A few milliseconds keep the pauses between tries from slowing the test.
    FEngine->RetryPause = std::chrono::milliseconds(5);
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QCOMPARE(FServer->Requests(), requests);
    QCOMPARE(int(FProgress->Days.front().Outcome), outcome);
    // Several tries for one day still count as one day.
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("1/1"));
}

void VltEngineTest::unusableCachedArchive_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("bytes"); // of a file
    const QByteArray sound = QByteArray::fromStdString(VltTest::MakeZip({ { "030111.txt", DayText("old") } }));
    QTest::newRow("empty file") << QStringLiteral("file") << QByteArray();
    // A ZIP keeps its directory at the end of the file, so the first half still starts like an
    // archive but has no directory to read it by.
    QTest::newRow("cut short") << QStringLiteral("file") << sound.left(sound.size() / 2);
    QTest::newRow("not a ZIP") << QStringLiteral("file") << QByteArray("<html>Not here</html>");
    // A whole archive under the wrong name: 030111.zip holding only 040111.txt. It shows that a
    // cached file has to contain the day it is named for, not merely be a readable ZIP.
    QTest::newRow("another day's archive")
        << QStringLiteral("file") << QByteArray::fromStdString(VltTest::MakeZip({ { "040111.txt", DayText("old") } }));
    QTest::newRow("dangling link") << QStringLiteral("dangling") << QByteArray();
    QTest::newRow("link to an archive") << QStringLiteral("link") << QByteArray();
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QByteArray();
    QTest::newRow("folder") << QStringLiteral("folder") << QByteArray();
}

// A cache entry that is no use, whether power was lost while it was written or something else
// stands there, is set aside (a plain file or folder, as ddmmyy.zip.bad) or replaced, never
// followed; the day is fetched in the same run, and the archive it gets is cached in its place.
void VltEngineTest::unusableCachedArchive()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, bytes);
    const auto cache = FRoot / "Data" / "Zip";
    std::filesystem::create_directories(cache);
    const auto path = cache / "030111.zip";
    const auto elsewhere = FRoot / "elsewhere.zip";
    // The link's target holds the right day file under its own tag. If the engine followed the
    // link, the CSV would start with "EURUSD,linked," and no request would be made.
    const std::string linked = VltTest::MakeZip({ { "030111.txt", DayText("linked") } });
    // Builds the entry the row names. The FIFO has no writer, so simply opening it for reading
    // would block the run. The folder gets a subfolder, so a plain remove of it would fail and its
    // contents can be looked for afterwards.
    if (entry == QStringLiteral("file"))
        WriteFile(path, bytes.toStdString());
    else if (entry == QStringLiteral("dangling"))
        std::filesystem::create_symlink(FRoot / "missing.zip", path);
    else if (entry == QStringLiteral("link")) {
        WriteFile(elsewhere, linked);
        std::filesystem::create_symlink(elsewhere, path);
    } else if (entry == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
    else
        std::filesystem::create_directories(path / "inside");
    Serve(FStart, "new");
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QCOMPARE(FServer->Requests(), 1);
    QCOMPARE(FProgress->Days.back().Outcome, TDayOutcome::Saved);
    QVERIFY(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv").starts_with("EURUSD,new,"));
    // symlink_status looks at the entry itself. With status, a link left in place would pass as
    // the regular file it points to.
    QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    // The target must be unchanged: replacing the link must not write through it.
    if (entry == QStringLiteral("link"))
        QCOMPARE(ReadFile(elsewhere), linked);
    // The file set aside keeps its exact bytes, so nothing that was in the cache is lost.
    if (entry == QStringLiteral("file"))
        QCOMPARE(QByteArray::fromStdString(ReadFile(cache / "030111.zip.bad")), bytes);
    if (entry == QStringLiteral("folder"))
        QVERIFY(std::filesystem::is_directory(cache / "030111.zip.bad" / "inside"));

    // The next run reads the day from the cache.
    FEngine->Execute();
    // The server's count runs on over both runs, so 1 means the second run asked for nothing.
    QCOMPARE(FServer->Requests(), 1);
    QCOMPARE(FProgress->Days.back().Outcome, TDayOutcome::Saved);
}

void VltEngineTest::archiveWithoutDayFile()
{
    // The archive is sound but holds no entry named 030111.txt, which sets this outcome apart from
    // NotZip.
    FServer->SetAnswer(ArchivePath(FStart), { 200, VltTest::MakeZip({ { "other.txt", DayText("x") } }), {} });
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("1/1"));
    QCOMPARE(FProgress->Days.front().Outcome, TDayOutcome::NoDayFile);
    QCOMPARE(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv"), std::string());
    // An archive without the day's file has its entries unpacked into Temp, unlike a saved day,
    // which leaves Temp empty.
    QVERIFY(std::filesystem::exists(FRoot / "Temp" / "other.txt"));
}

void VltEngineTest::stopAtEachPumpPoint_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("dayFileLeft");
    QTest::addColumn<bool>("linesWritten");
    QTest::newRow("before the download") << QStringLiteral("ダウンロード中です") << false << false;
    // The day's text is read from its archive into memory: a stop leaves nothing in Temp.
    QTest::newRow("after the extraction") << QStringLiteral("解凍中です") << false << false;
    // At this stage the second day's rows are already in the CSV when the stop takes effect. The
    // day is still not counted, so the file can hold rows of a day that the count leaves out.
    QTest::newRow("after the filter") << QStringLiteral("保存中です") << false << true;
}

// A stop confirmed during the second day: the first day is done, the second is not counted.
void VltEngineTest::stopAtEachPumpPoint()
{
    QFETCH(QString, stage);
    QFETCH(bool, dayFileLeft);
    QFETCH(bool, linesWritten);
    for (int i = 0; i < 3; ++i)
        Serve(FStart + i, "d" + std::to_string(i));
    FProgress->StopAtMessage = stage;
    // The second showing of a stage text belongs to the second day, so the first day has been
    // completed before the stop.
    FProgress->StopAtOccurrence = 2;
    FEngine->Execute();
    QVERIFY(FEngine->Aborted);
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("1/3"));
    QVERIFY(!FProgress->Visible);
    // A stop at the download text takes effect before the second request goes out; at the later
    // stages that request has already been answered.
    QCOMPARE(FServer->Requests(), stage == QStringLiteral("ダウンロード中です") ? 1 : 2);
    QCOMPARE(std::filesystem::exists(FRoot / "Temp" / "040111.txt"), dayFileLeft);
    const std::string csv = ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv");
    QCOMPARE(csv.find("EURUSD,d1,") != std::string::npos, linesWritten);
    QVERIFY(csv.find("EURUSD,d0,") != std::string::npos);
}

void VltEngineTest::earlierStopDoesNotStopNextRun()
{
    // The event is delivered at once by sendPostedEvents while no run is active, which leaves the
    // flag set. Execute has to clear it on starting, or the next run would end before its first
    // day.
    QCoreApplication::postEvent(FEngine.get(), new QEvent(WM_VLT_ABORT));
    QCoreApplication::sendPostedEvents();
    QVERIFY(FEngine->Aborted);
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/3"));
    QVERIFY(!FEngine->Aborted);
}

void VltEngineTest::timeframeOutsideTableIsRefused()
{
    // The index is checked before anything else happens: the throw leaves no Data folder behind
    // and no request made.
    for (int chart : { -1, 8 }) {
        FEngine->ChartIndex = chart;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FEngine->Execute());
    }
    QVERIFY(!std::filesystem::exists(FRoot / "Data"));
    QCOMPARE(FServer->Requests(), 0);
}

// Another run holds the timeframe folder: this one is refused before it clears or asks anything.
void VltEngineTest::secondRunOnTheFolderIsRefused()
{
    const auto chart = FRoot / "Data" / "1分足";
    std::filesystem::create_directories(chart);
    WriteFile(chart / "EURUSD.csv", "the other run's");
    // The lock file lies inside the timeframe folder, so runs on different timeframes do not share
    // it. flock belongs to the open file, not to the process, so this separate open conflicts with
    // the engine's even though both are in one process.
    const int other = ::open((chart / std::string(RunLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    for (int i = 0; i < 3; ++i)
        Serve(FStart + i, "d" + std::to_string(i));
    // Caught by hand rather than with the Qt macro, so that the folder carried by the exception
    // can be compared.
    try {
        FEngine->Execute();
        QFAIL("a second run on the folder was not refused");
    } catch (const ERunLocked& e) {
        QCOMPARE(e.ChartDir, chart);
    }
    QVERIFY(!FProgress->Visible);
    QCOMPARE(FServer->Requests(), 0);
    QCOMPARE(ReadFile(chart / "EURUSD.csv"), std::string("the other run's"));

    ::close(other); // the other run ends: the next one goes ahead
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/3"));
    // Once a day is saved, the old text is gone: a successful run starts the pair's file anew
    // rather than adding to it.
    QVERIFY(ReadFile(chart / "EURUSD.csv").starts_with("EURUSD,d0,000000"));
}

// A stray next-day entry in one archive never stands in for the next day's own file.
void VltEngineTest::dayTextComesFromItsOwnArchive()
{
    // The first archive also holds an entry named for 4 January. Had it been unpacked into Temp
    // and looked up by name later, the second day would show "stray" instead of "d1".
    FServer->SetAnswer(ArchivePath(FStart),
        { 200, VltTest::MakeZip({ { "030111.txt", DayText("d0") }, { "040111.txt", DayText("stray") } }), {} });
    Serve(FStart + 1, "d1");
    FEngine->EndDate = FStart + 2;
    FEngine->Execute();
    QCOMPARE(ReadFile(FRoot / "Data" / "1分足" / "EURUSD.csv"),
        std::string("EURUSD,d0,000000,1.1,1.2,1.0,1.1\r\nEURUSD,d0,000100,1.1,1.2,1.0,1.1\r\n"
                    "EURUSD,d1,000000,1.1,1.2,1.0,1.1\r\nEURUSD,d1,000100,1.1,1.2,1.0,1.1\r\n"));
    QVERIFY(!std::filesystem::exists(FRoot / "Temp" / "040111.txt"));
}

// A dead or moved service answers 404 for every day: the history stays as it was.
void VltEngineTest::runThatSavesNothingKeepsOldFiles()
{
    const auto chart = FRoot / "Data" / "1分足";
    std::filesystem::create_directories(chart);
    WriteFile(chart / "EURUSD.csv", "years of history");
    // Ten days with no answer set for them. All are counted, yet since none is saved the old file
    // must not be cleared.
    FEngine->EndDate = FStart + 10;
    FEngine->Execute();
    QCOMPARE(FProgress->Counts.last(), QStringLiteral("10/10"));
    QCOMPARE(ReadFile(chart / "EURUSD.csv"), std::string("years of history"));
}

void VltEngineTest::onlyWholeArchivesAreCached_data()
{
    QTest::addColumn<THttpAnswer>("answer");
    // The padding makes the entry some 20,000 bytes long, far more than its headers and directory.
    const std::string zip = VltTest::MakeZip({ { "030111.txt", DayText("d0") + std::string(20000, '#') } });
    // The body ends early with no length announced, so the transfer itself gives no sign of the
    // cut and only the archive's structure can show it.
    QTest::newRow("cut short without a length") << THttpAnswer { 200, zip, {}, THttpAnswer::TKind::CutUnannounced };
    // Starts with the signature of a ZIP entry, so a check of the first four bytes alone would
    // accept it.
    QTest::newRow("garbage after PK 3 4") << THttpAnswer { 200, "PK\3\4" + std::string(3000, 'g'), {} };
    std::string spoilt = VltTest::MakeZip({ { "030111.txt", DayText("d0") + std::string(20000, '#'), true } });
    // The entry fills nearly the whole archive, so its middle byte lies in the file data and not
    // in a header. The archive still opens and lists its entry; the damage shows only when the
    // contents are read and checked.
    spoilt[spoilt.size() / 2] ^= 0x55; // in the stored day file: its CRC no longer checks
    QTest::newRow("day file damaged") << THttpAnswer { 200, spoilt, {} };
    // The last 22 bytes are the ZIP end record without a comment. It is well formed but refers to
    // a directory that is not in the answer.
    QTest::newRow("end record only") << THttpAnswer { 200, zip.substr(zip.size() - 22), {} };
}

// An answer that is not a whole, sound archive fails the day and is not kept: the next run asks
// for it again and saves the day.
void VltEngineTest::onlyWholeArchivesAreCached()
{
    QFETCH(THttpAnswer, answer);
    FServer->SetAnswer(ArchivePath(FStart), answer);
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QCOMPARE(FProgress->Days.back().Outcome, TDayOutcome::NotZip);
    // Empty means that neither the archive nor a partial or set-aside copy stays behind.
    QVERIFY(std::filesystem::is_empty(FRoot / "Data" / "Zip"));

    Serve(FStart, "d0");
    FEngine->Execute();
    // One request per run: the refused answer was not cached, so the second run had to ask again.
    QCOMPARE(FServer->Requests(), 2);
    QCOMPARE(FProgress->Days.back().Outcome, TDayOutcome::Saved);
    QVERIFY(std::filesystem::exists(FRoot / "Data" / "Zip" / "030111.zip"));
}

// A link put at a pair file's name after the run cleared it receives nothing: that day fails.
void VltEngineTest::linkPlantedDuringTheRunIsNotFollowed()
{
    for (int i = 0; i < 3; ++i)
        Serve(FStart + i, "d" + std::to_string(i));
    const auto csv = FRoot / "Data" / "1分足" / "EURUSD.csv";
    const auto elsewhere = FRoot / "elsewhere.txt";
    WriteFile(elsewhere, "not the program's");
    // Runs inside Execute, when the download text shows for the second time. The first day has
    // been saved by then, so the CSV exists and has to be removed before a link can take its name.
    // Capturing by reference is fine because Execute returns before these locals go.
    FProgress->OnMessage = [&](const QString& text, int occurrence) {
        if (text == QStringLiteral("ダウンロード中です") && occurrence == 2) {
            std::filesystem::remove(csv);
            std::filesystem::create_symlink(elsewhere, csv);
        }
    };
    FEngine->Execute();
    QCOMPARE(FProgress->Days.size(), std::size_t(3));
    QCOMPARE(FProgress->Days[0].Outcome, TDayOutcome::Saved);
    QCOMPARE(FProgress->Days[1].Outcome, TDayOutcome::SaveFailed);
    // The link is still there on the third day, so that day fails as well; the run neither follows
    // nor replaces it.
    QCOMPARE(FProgress->Days[2].Outcome, TDayOutcome::SaveFailed);
    QCOMPARE(ReadFile(elsewhere), std::string("not the program's"));
    QVERIFY(std::filesystem::is_symlink(csv));
}

void VltEngineTest::slowOrStoppedDownloads_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("below the low-speed limit") << false;
    QTest::newRow("stop asked during the download") << true;
}

// A service that drips its answer fails the day at the low-speed limit; a stop asked while the
// download runs ends it at once, and the day is not counted.
void VltEngineTest::slowOrStoppedDownloads()
{
    QFETCH(bool, stop);
    const std::string zip = VltTest::MakeZip({ { "030111.txt", DayText("d0") } });
    FServer->SetAnswer(ArchivePath(FStart), { 200, zip, {}, THttpAnswer::TKind::Drip, 0, 50 });
    // The stall limit is raised to a minute, well out of the way, so that the one-second low-speed
    // limit is what ends the slow download.
    FEngine->Http->Limits.StallTimeout = std::chrono::milliseconds(60000);
    FEngine->Http->Limits.LowSpeedTime = std::chrono::seconds(1);
    bool asked = false;
    // The assignment inside the return both records that the download polled for a stop and
    // answers yes. The lambda refers to a local variable, so it must not be called after this
    // function returns.
    if (stop)
        FEngine->Http->StopRequested = [&asked] { return asked = true; };
    FEngine->EndDate = FStart + 1;
    FEngine->Execute();
    QVERIFY(std::filesystem::is_empty(FRoot / "Data" / "Zip"));
    if (stop) {
        QVERIFY(asked);
        // The count stays at its first text and no day is reported, so a stopped download is not
        // taken for a failed one.
        QCOMPARE(FProgress->Counts.last(), QStringLiteral("0/1"));
        QVERIFY(FProgress->Days.empty());
    } else {
        QCOMPARE(FProgress->Days.back().Outcome, TDayOutcome::DownloadFailed);
        // The reason has to name a time-out, since a broken connection would give the same
        // outcome; the detail is printed if the check fails.
        QVERIFY2(
            FProgress->Days.back().Detail.find("time-out") != std::string::npos, FProgress->Days.back().Detail.c_str());
    }
}

// Creates a QCoreApplication without a GUI, which the posted abort events need for delivery. The
// .moc file is included at the end because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(VltEngineTest)
#include "VltEngineTest.moc"
