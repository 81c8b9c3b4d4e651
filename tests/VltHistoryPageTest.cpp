// SPDX-License-Identifier: MIT
// The history page of dizevidezo-cli (--report FILE.html) as a browser shows it: Debian's
// Chromium, headless, loads pages made from small served histories, with every host name mapped
// to a loopback server that counts what is asked of it.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "ZipBuilder.h"

#include <QImage>
#include <QRegularExpression>
#include <QtTest>
#include <map>
#include <set>

using namespace Vlt;
using VltTest::THttpAnswer;

namespace {

// Runs the command-line program as a child process against a loopback server, then checks the HTML
// page it writes: as the DOM and a screenshot from a headless browser, as text compared between
// two pages, and by exit status and error text for wrong options. A test that needs a history
// serves the fixed two weeks first, runs the program into a folder of its own, and then reads the
// page. A page made without fetching is built from what earlier runs left in that folder, so the
// run has to come first. Differences that come from how a page was made are evened out before
// comparing.
const QString CliPath = QStringLiteral(DZ_CLI_PATH);
// The same two codes are written out in DayText and in the expected cells, so a change here has to
// be made there too.
const QString Pairs = QStringLiteral("EURUSD,USDJPY");

// The served history: 2011-01-03 (a Monday) to 2011-01-16. Weekends have no archive; so has
// Wednesday the 5th, and Thursday the 6th fails with a 500. Tuesday the 11th lacks 10:01-11:00, and
// EURUSD jumps a hundred points at 12:00 on the 12th and comes straight back.
constexpr int HistoryDays = 14;
// Dates are counted in whole days, so adding i steps through the calendar: Day(0) is the 3rd,
// Day(8) the 11th. Indexes into the history, in the tests' data too, count from zero in this way.
double Day(int i)
{
    return EncodeDate(2011, 1, 3) + i;
}

// Builds one day's quotes for both pairs, 1440 one-minute lines each. Minutes run from 1 to 1440,
// so the gap on day 8 leaves out minutes 601 to 660, which makes 60 lines fewer and 1380 in all.
std::string DayText(int i)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    for (const char* code : { "EURUSD", "USDJPY" }) {
        for (int minute = 1; minute <= 1440; ++minute) {
            if (i == 8 && minute > 600 && minute <= 660)
                continue;
            // Closes go round in fours, 3002, 3000, 2999, 3000, so the price keeps moving a little
            // and the jump stands out. Minute 720 has remainder 0, so on day 9 EURUSD closes at
            // 1.3100 between 1.2999 and 1.3002.
            int close = 3000 + (minute % 4 == 1 ? 2 : minute % 4 == 3 ? -1 : 0);
            // The code is a plain char pointer, so one side is made a std::string to compare the
            // text and not the addresses.
            if (i == 9 && code == std::string("EURUSD") && minute == 720)
                close += 100;
            char prices[64];
            std::snprintf(prices, sizeof prices, "1.%04d,1.%04d,1.%04d,1.%04d", close, close + 3, close - 3, close);
            text += std::string(code) + "," + VltTest::QuoteStamp(Day(i), minute) + "," + prices + "\r\n";
        }
    }
    return text;
}

// Days passed over get no answer set and come back as 404, which the program takes as a day
// without an archive. That leaves eight good archives and one failing day out of fourteen.
void ServeHistory(VltTest::TTestHttpServer& server)
{
    for (int i = 0; i < HistoryDays; ++i) {
        // Day 0 is a Monday, so weekday runs from 1 for Monday to 7 for Sunday. Indexes 5, 6, 12
        // and 13 are the weekends.
        const int weekday = (i % 7) + 1;
        if (weekday >= 6 || i == 2)
            continue; // 404
        THttpAnswer answer;
        if (i == 3)
            answer.Status = 500;
        else
            answer.Body = VltTest::MakeZip({ { FormatDdMmYy(Day(i)) + ".txt", DayText(i) } });
        server.SetAnswer(VltTest::ArchivePath(Day(i)), answer);
    }
}

// Status stays at -1 when the program did not start, did not end in time or crashed. No expected
// exit status is negative, so such a run fails the check that follows it.
struct TRun
{
    int Status = -1;
    QByteArray Err;
};

TRun RunCli(const QStringList& arguments)
{
    // The process object is local, so a program still running after the two minutes is killed when
    // this function returns.
    QProcess process;
    process.start(CliPath, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardError() };
}

// The arguments every fetching run shares. The list is returned by value, so callers append
// --report or --update to their own copy.
QStringList RunArguments(const QString& out, const QString& from, const QString& to, const std::string& baseUrl)
{
    return { QStringLiteral("--from"), from, QStringLiteral("--to"), to, QStringLiteral("--pairs"), Pairs,
        QStringLiteral("--timeframe"), QStringLiteral("1h"), QStringLiteral("--out"), out, QStringLiteral("--base-url"),
        QString::fromStdString(baseUrl) };
}

QString ChromiumPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// Runs headless Chromium on a page: every host it might look up is the loopback server. The
// browser's own clock check is turned off, so whatever reaches the server came from the page.
QByteArray Chromium(const QString& page, int port, const QStringList& what)
{
    // A fresh profile for each start keeps a cache or settings from one page out of the next. It
    // is declared before the browser, so the browser is gone by the time the folder is removed.
    QTemporaryDir profile;
    QProcess browser;
    browser.start(ChromiumPath(),
        QStringList { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"), QStringLiteral("--disable-features=NetworkTimeServiceQuerying"),
            QStringLiteral("--user-data-dir=") + profile.path(),
            QStringLiteral("--host-resolver-rules=MAP * 127.0.0.1:%1").arg(port) }
            + what + QStringList { QUrl::fromLocalFile(page).toString() });
    // An empty result stands for a browser that did not finish. With --dump-dom standard output is
    // the page's DOM after its scripts ran; for a screenshot the result is the file, and the
    // output is ignored.
    if (!browser.waitForFinished(120000))
        return {};
    return browser.readAllStandardOutput();
}

// Minutes of -1 mean the cell carries no data-minutes attribute, which keeps it apart from a day
// measured at zero.
struct TCell
{
    QString State;
    int Minutes = -1;
};

// The calendar cells of a page's DOM: pair -> day -> cell.
std::map<QString, std::map<QString, TCell>> Cells(const QByteArray& dom)
{
    // The pattern relies on the attributes standing in the order pair, day, state, minutes. A day
    // drawn twice would overwrite its own entry, so the size of the inner map counts distinct
    // days.
    std::map<QString, std::map<QString, TCell>> cells;
    static const QRegularExpression cell(QStringLiteral(
        R"re(<i [^>]*data-pair="([A-Z]+)" data-day="([0-9-]+)" data-state="([a-z-]+)"(?: data-minutes="([0-9]+)")?)re"));
    for (auto it = cell.globalMatch(QString::fromUtf8(dom)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        cells[m.captured(1)][m.captured(2)] = { m.captured(3), m.captured(4).isEmpty() ? -1 : m.captured(4).toInt() };
    }
    return cells;
}

// The page without what only the run that made it shows: its time and its marks.
QString WithoutRunMarks(QString page)
{
    // The time of making goes first, as two runs seldom share it. In the state string a lower-case
    // letter marks a day the run itself dealt with, and upper case one taken as it was; raising
    // all of them leaves just the state to compare.
    page.remove(QRegularExpression(QStringLiteral("made [0-9-]+ [0-9:]+")));
    static const QRegularExpression states(QStringLiteral(R"re(,s:"([A-Za-z-]*)")re"));
    for (auto it = states.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The iterator goes on over the text as it was before the loop. Its offsets still fit the
        // changed page because upper-casing ASCII letters and dashes keeps the length.
        page.replace(m.capturedStart(1), m.capturedLength(1), m.captured(1).toUpper());
    }
    return page;
}

QString ReadText(const QString& path)
{
    return QString::fromStdString(VltTest::ReadFile(path.toStdString()));
}

} // namespace

// Each test makes its own temporary folder, and each one that fetches its own server, so none
// depends on what another left behind.
class TVltHistoryPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pageShowsEveryDayOfTheHistory();
    void updatePageEqualsWholeRunPage();
    void pageOfTheFilesAsTheyAre();
    void runPageEqualsJournalPage_data();
    void runPageEqualsJournalPage();
    void wrongPageOptions_data();
    void wrongPageOptions();
};

void TVltHistoryPageTest::initTestCase()
{
    // A skip here leaves out the whole class, also the tests that compare pages without a browser.
    if (ChromiumPath().isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps installs it)");
}

void TVltHistoryPageTest::pageShowsEveryDayOfTheHistory()
{
    QTemporaryDir dir;
    VltTest::TTestHttpServer server;
    ServeHistory(server);
    const QString out = dir.path() + QStringLiteral("/out"), page = dir.path() + QStringLiteral("/history.html");
    const TRun run
        = RunCli(RunArguments(out, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-16"), server.BaseUrl())
            << QStringLiteral("--report") << page);
    QCOMPARE(run.Status, 1); // the failed day
    // Taken after the program has ended, so a later rise in the count can come from nothing but
    // the page in the browser.
    const int requests = server.Requests();

    const QByteArray dom = Chromium(page, server.Port(), { QStringLiteral("--dump-dom") });
    QVERIFY2(!dom.isEmpty(), "chromium gave no DOM");
    QCOMPARE(server.Requests(), requests); // the page asked for nothing

    const auto cells = Cells(dom);
    QCOMPARE(static_cast<int>(cells.size()), 2);
    QCOMPARE(dom.count("class=\"cal\""), 2);
    // Six of the fourteen days are left out here and checked by the size of the map alone. The
    // Friday has 1440 quotes in its archive but counts 23 hours, 1380 minutes; the 11th reaches
    // the same figure as 1440 less the missing 60.
    const std::map<QString, TCell> expected = {
        { QStringLiteral("2011-01-03"), { QStringLiteral("saved"), 1440 } },
        { QStringLiteral("2011-01-05"), { QStringLiteral("no-archive"), -1 } },
        { QStringLiteral("2011-01-06"), { QStringLiteral("failed"), -1 } },
        { QStringLiteral("2011-01-07"), { QStringLiteral("saved"), 1380 } }, // Friday: open to 23:00
        { QStringLiteral("2011-01-08"), { QStringLiteral("no-archive"), -1 } },
        { QStringLiteral("2011-01-09"), { QStringLiteral("no-archive"), -1 } },
        { QStringLiteral("2011-01-11"), { QStringLiteral("saved"), 1380 } }, // the missing hour
        { QStringLiteral("2011-01-12"), { QStringLiteral("saved"), 1440 } },
    };
    for (const QString& pair : { QStringLiteral("EURUSD"), QStringLiteral("USDJPY") }) {
        const auto& days = cells.at(pair);
        QCOMPARE(static_cast<int>(days.size()), HistoryDays);
        for (const auto& [day, cell] : expected) {
            QVERIFY2(days.count(day) == 1, qPrintable(pair + QLatin1Char(' ') + day));
            QCOMPARE(days.at(day).State, cell.State);
            QCOMPARE(days.at(day).Minutes, cell.Minutes);
        }
    }
    // The spike is EURUSD's only finding; the missing hour is a gap, not a finding.
    QVERIFY(dom.contains("<li data-day=\"2011-01-12\" data-kind=\"spike\">2011-01-12 12:00 spike</li>"));
    QCOMPARE(dom.count("<li data-day"), 1);
    QVERIFY(dom.contains("2011-01-11 10:00 to 11:00 (60 min)"));
    // The day without an archive and the failed day after it join into one gap: two days of 1440
    // minutes make 2,880.
    QVERIFY(dom.contains("2011-01-05 to 2011-01-06 (2,880 min)"));

    const QString shot = dir.path() + QStringLiteral("/shot.png");
    Chromium(page, server.Port(), { QStringLiteral("--window-size=1000,800"), QStringLiteral("--screenshot=") + shot });
    QCOMPARE(server.Requests(), requests);
    const QImage image(shot);
    QVERIFY(!image.isNull());
    std::set<QRgb> colours;
    // Every third pixel in both directions is enough to tell a drawn page from a blank one, which
    // would show hardly more than its background.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() >= 6, "the screenshot is blank");
}

void TVltHistoryPageTest::updatePageEqualsWholeRunPage()
{
    // The same two weeks are fetched into two folders, once in one run and once in two steps, and
    // the pages must agree apart from their marks. The failed 6th lies in the range of all three
    // runs, so each ends with status 1.
    QTemporaryDir dir;
    VltTest::TTestHttpServer server;
    ServeHistory(server);
    const QString whole = dir.path() + QStringLiteral("/whole"), updated = dir.path() + QStringLiteral("/updated");
    const QString wholePage = dir.path() + QStringLiteral("/whole.html"),
                  updatePage = dir.path() + QStringLiteral("/update.html");
    QCOMPARE(RunCli(RunArguments(whole, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-16"), server.BaseUrl())
                 << QStringLiteral("--report") << wholePage)
                 .Status,
        1);
    // The first week and a half without a page, then updates that keep one.
    QCOMPARE(RunCli(RunArguments(updated, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-10"), server.BaseUrl())
                 << QStringLiteral("--report") << updatePage)
                 .Status,
        1);
    QCOMPARE(RunCli(RunArguments(updated, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-16"), server.BaseUrl())
                 << QStringLiteral("--update") << QStringLiteral("--report") << updatePage)
                 .Status,
        1);
    // Both runs into the second folder write to the same page file, so the text compared here is
    // the one the update left.
    QCOMPARE(WithoutRunMarks(ReadText(updatePage)), WithoutRunMarks(ReadText(wholePage)));
    // The update marked only what it did: not the days it kept.
    QVERIFY(ReadText(updatePage).contains(QRegularExpression(QStringLiteral(R"re(s:"SS[A-Za-z-]{6}[a-z-]{6}")re"))));
}

// Follows one folder through its stages: saved without figures, shown so, measured by --rescan,
// and shown again from the stored figures.
void TVltHistoryPageTest::pageOfTheFilesAsTheyAre()
{
    QTemporaryDir dir;
    VltTest::TTestHttpServer server;
    ServeHistory(server);
    const QString out = dir.path() + QStringLiteral("/out"), page = dir.path() + QStringLiteral("/p.html");
    // A history made before the page existed: no figures.
    QCOMPARE(
        RunCli(RunArguments(out, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-16"), server.BaseUrl())).Status,
        1);
    const int requests = server.Requests();
    const QStringList noFetch { QStringLiteral("--no-fetch"), QStringLiteral("--report"), page, QStringLiteral("--out"),
        out, QStringLiteral("--pairs"), Pairs, QStringLiteral("--timeframe"), QStringLiteral("1h") };

    QCOMPARE(RunCli(noFetch).Status, 1); // the failed day
    QCOMPARE(server.Requests(), requests);
    const QString unmeasured = ReadText(page);
    // One letter a day from the 3rd on: U is saved but not measured, N has no archive, F failed.
    // The eight U are the eight days counted in the next line.
    QVERIFY(unmeasured.contains(QStringLiteral("s:\"UUNFUNNUUUUUNN\"")));
    QVERIFY(unmeasured.contains(QStringLiteral("8 days not measured")));

    // --rescan measures the saved days from the cache, once.
    QCOMPARE(RunCli(noFetch + QStringList { QStringLiteral("--rescan") }).Status, 1);
    QCOMPARE(server.Requests(), requests);
    const QString measured = ReadText(page);
    QVERIFY(measured.contains(QStringLiteral("s:\"SSNFSNNSSSSSNN\"")));
    // One figure for each saved day, in order, with none for N or F: the third and the last are
    // the Fridays, the fifth is the 11th with its missing hour.
    QVERIFY(measured.contains(QStringLiteral("m:[1440,1440,1380,1440,1380,1440,1440,1380]")));
    QCOMPARE(RunCli(noFetch).Status, 1);
    QCOMPARE(WithoutRunMarks(ReadText(page)), WithoutRunMarks(measured));

    // A run measures its days as it writes them, not from the archives: the same figures. Its
    // reasons carry their detail; the journal's only their outcome.
    const QString inRun = dir.path() + QStringLiteral("/in-run"), runPage = dir.path() + QStringLiteral("/run.html");
    QCOMPARE(RunCli(RunArguments(inRun, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-16"), server.BaseUrl())
                 << QStringLiteral("--report") << runPage)
                 .Status,
        1);
    // Cuts a reason down to its outcome: 3:"download-failed: some detail" becomes
    // 3:"download-failed". The number is the day's index, here the 6th.
    static const QRegularExpression detail(QStringLiteral(R"re(([0-9]+:"[a-z-]+): [^"]*")re"));
    QCOMPARE(WithoutRunMarks(ReadText(runPage)).replace(detail, QStringLiteral("\\1\"")), WithoutRunMarks(measured));

    // Days without a fault give status 0.
    const QString clean = dir.path() + QStringLiteral("/clean");
    QCOMPARE(RunCli(RunArguments(clean, QStringLiteral("2011-01-03"), QStringLiteral("2011-01-04"), server.BaseUrl())
                 << QStringLiteral("--report") << page)
                 .Status,
        0);
    QStringList cleanNoFetch = noFetch;
    // The folder is found by its exact text in the argument list and swapped, so the other options
    // stay the same.
    cleanNoFetch[cleanNoFetch.indexOf(out)] = clean;
    QCOMPARE(RunCli(cleanNoFetch).Status, 0);
}

void TVltHistoryPageTest::runPageEqualsJournalPage_data()
{
    // The last day of each run, the first a whole run and the others updates.
    QTest::addColumn<QList<int>>("lastDays");
    // The numbers are day indexes: 13 ends on the 16th, 6 on the 9th, 1 on the 4th, before the
    // failing day. In the shorter range the second run stops at the 12th although the folder
    // already holds days up to the 16th.
    QTest::newRow("whole run") << QList<int> { 13 };
    QTest::newRow("days appended") << QList<int> { 1, 13 };
    QTest::newRow("failed day redone, later days copied back") << QList<int> { 6, 13 };
    QTest::newRow("nothing new") << QList<int> { 13, 13 };
    QTest::newRow("a shorter range") << QList<int> { 13, 9 };
    QTest::newRow("three runs") << QList<int> { 2, 6, 13 };
}

void TVltHistoryPageTest::runPageEqualsJournalPage()
{
    // The page a run makes from the days it knows the journal holds, against the page of the
    // journal read back from the file. This run's reasons carry their detail; the file's only
    // their outcome.
    QFETCH(QList<int>, lastDays);
    QTemporaryDir dir;
    VltTest::TTestHttpServer server;
    ServeHistory(server);
    const QString out = dir.path() + QStringLiteral("/out"), runPage = dir.path() + QStringLiteral("/run.html"),
                  journalPage = dir.path() + QStringLiteral("/journal.html");
    // Each run overwrites the same page, so the last one is compared, after the journal has been
    // built up by all of them.
    for (qsizetype r = 0; r < lastDays.size(); ++r) {
        QStringList arguments = RunArguments(out, QStringLiteral("2011-01-03"),
            QString::fromStdString(FormatIsoDate(Day(lastDays[r]))), server.BaseUrl());
        if (r > 0)
            arguments << QStringLiteral("--update");
        // The status depends on whether the range takes in the failed 6th: a run to the 4th gives
        // 0, the others 1. What matters here is that the program ran to its end.
        QVERIFY(RunCli(arguments << QStringLiteral("--report") << runPage).Status >= 0);
    }
    QVERIFY(RunCli({ QStringLiteral("--no-fetch"), QStringLiteral("--report"), journalPage, QStringLiteral("--out"),
                       out, QStringLiteral("--pairs"), Pairs, QStringLiteral("--timeframe"), QStringLiteral("1h") })
                .Status
        >= 0);
    static const QRegularExpression detail(QStringLiteral(R"re(([0-9]+:"[a-z-]+): [^"]*")re"));
    const QString fromRun = WithoutRunMarks(ReadText(runPage)).replace(detail, QStringLiteral("\\1\""));
    // Makes sure the pages compared do hold the failed day, with its detail already cut off.
    QVERIFY(fromRun.contains(QStringLiteral("r:{3:\"download-failed\"}")));
    QCOMPARE(fromRun, WithoutRunMarks(ReadText(journalPage)));
}

void TVltHistoryPageTest::wrongPageOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // OUT and the page names are relative, so anything written by mistake would land in the test's
    // working folder, where wrongPageOptions looks for it.
    const QStringList folder { QStringLiteral("--out"), QStringLiteral("OUT"), QStringLiteral("--pairs"), Pairs,
        QStringLiteral("--timeframe"), QStringLiteral("1h") };
    QTest::newRow("no page") << (QStringList { QStringLiteral("--no-fetch") } + folder)
                             << QStringLiteral("--no-fetch makes the history page only: give --report FILE.html");
    QTest::newRow("a csv report") << (QStringList { QStringLiteral("--no-fetch"), QStringLiteral("--report"),
                                          QStringLiteral("r.csv") }
        + folder) << QStringLiteral("--no-fetch makes the history page only: give --report FILE.html");
    QTest::newRow("with --update") << (QStringList { QStringLiteral("--no-fetch"), QStringLiteral("--update"),
                                           QStringLiteral("--report"), QStringLiteral("p.html") }
        + folder) << QStringLiteral("--no-fetch fetches nothing: leave out --update");
    // The page ends in .htm here and gets past the check for a page name, so the message is about
    // the dates. One of the two options is enough to bring it up.
    QTest::newRow("with --from") << (QStringList { QStringLiteral("--no-fetch"), QStringLiteral("--from"),
                                         QStringLiteral("2011-01-03"), QStringLiteral("--report"),
                                         QStringLiteral("p.htm") }
        + folder) << QStringLiteral("--no-fetch shows the whole history: leave out --from and --to");
}

void TVltHistoryPageTest::wrongPageOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(CliPath, arguments);
    QVERIFY(process.waitForFinished(60000));
    // Status 2 is for wrong options, apart from the 1 that a failed day gives. The message has to
    // be all there is on standard error, and the folder must stay empty: options are refused
    // before any file is made.
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(), QStringLiteral("dizevidezo-cli: ") + message);
    QVERIFY(QDir(dir.path()).isEmpty());
}

// QProcess gets a core application without a window system; QImage reads the screenshot without
// one too.
QTEST_GUILESS_MAIN(TVltHistoryPageTest)
#include "VltHistoryPageTest.moc"
