// SPDX-License-Identifier: MIT
#include "VltHttp.h"
#include "TestHttpServer.h"

#include <QtTest>

#include <optional>
#include <sched.h>

using namespace Vlt;
using VltTest::THttpAnswer;
using VltTest::TTestHttpServer;

// Drives the HTTP client against a scripted loopback server and checks both sides: what the caller
// gets, as a body or an EHttpError, and what the server saw, as counts of requests and
// connections. A test scripts the answers, sets short limits on a client, calls Get and then
// compares. Failures are told apart by Status, which holds the HTTP status of a refused answer and
// 0 when the transfer itself failed. The declaration lets the kind of answer be a column in a
// test's data.
Q_DECLARE_METATYPE(THttpAnswer::TKind)

namespace {

// Kind keeps its default here; a test that wants a broken transfer sets it afterwards.
THttpAnswer Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    THttpAnswer answer;
    answer.Status = status;
    answer.Body = std::move(body);
    answer.Headers = std::move(headers);
    return answer;
}

// Bytes of every value, NUL included, in an order that a shifted or truncated copy does not match.
std::string BinaryBody(std::size_t size)
{
    std::string body(size, '\0');
    // The fixed start value makes the body the same on each call, so a test can build the expected
    // bytes again instead of keeping them.
    std::uint32_t x = 12345;
    for (char& c : body) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after a short
        // while. The unsigned product wraps at 32 bits by rule; the first byte comes out as 0xD3.
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// A client whose limits keep a broken transfer from holding the test for long.
void QuickLimits(THttpClient& client)
{
    client.Limits.ConnectTimeout = std::chrono::milliseconds(5000);
    client.Limits.StallTimeout = std::chrono::milliseconds(5000);
}

// The error of a Get that must fail; empty when it succeeded.
std::optional<EHttpError> FailedGet(THttpClient& client, const std::string& url)
{
    // Catches EHttpError alone, so another exception goes on up and fails the test. The error is
    // copied out because the caught object ends with the handler.
    std::string body;
    try {
        client.Get(url, body);
    } catch (const EHttpError& e) {
        return e;
    }
    return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Each test has a client of its own, and those that need a server have their own too, so the
// counts of connections and requests start from zero.
class VltHttpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeBinaryBody();
    void emptyBody();
    void statusRaises_data();
    void statusRaises();
    void transferFailureRaises_data();
    void transferFailureRaises();
    void refusedConnection();
    void oneConnectionForManyGets();
    void stopBeforeRequestSendsNothing();
    void reconnectsAfterServerCloses();
    void workWhileWaiting_data();
    void workWhileWaiting();
};

void VltHttpTest::initTestCase()
{
    // Loopback only: a proxy from the environment must not take the requests elsewhere.
    for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        qunsetenv(name);
}

void VltHttpTest::wholeBinaryBody()
{
    TTestHttpServer server;
    const std::string expected = BinaryBody(300 * 1024);
    server.SetAnswer("/2011/01/030111.zip", Answer(200, expected));
    THttpClient client;
    QuickLimits(client);
    // Text already in the buffer shows that Get replaces the content and does not append to it.
    std::string body = "left over from before";
    client.Get(server.BaseUrl() + "2011/01/030111.zip", body);
    // The size is compared first for a readable message; the bytes go through QVERIFY, which does
    // not print 300 KB of binary data.
    QCOMPARE(body.size(), expected.size());
    QVERIFY(body == expected);
}

void VltHttpTest::emptyBody()
{
    TTestHttpServer server;
    server.SetAnswer("/empty", Answer(200, ""));
    THttpClient client;
    QuickLimits(client);
    // With no bytes to store, the old text would survive if Get did not clear the buffer itself.
    std::string body = "left over from before";
    client.Get(server.BaseUrl() + "empty", body);
    QVERIFY(body.empty());
}

void VltHttpTest::statusRaises_data()
{
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");

    // Nothing is set for the path in this row, so the 404 is the server's own answer to an unknown
    // path.
    QTest::newRow("unscripted path") << false << 404 << QByteArray();
    QTest::newRow("404 with a body") << true << 404 << QByteArray();
    QTest::newRow("500") << true << 500 << QByteArray();
    QTest::newRow("301 to a valid path") << true << 301 << QByteArray("/ok");
    QTest::newRow("302 to a valid path") << true << 302 << QByteArray("/ok");
}

void VltHttpTest::statusRaises()
{
    QFETCH(bool, scripted);
    QFETCH(int, status);
    QFETCH(QByteArray, location);

    TTestHttpServer server;
    server.SetAnswer("/ok", Answer(200, "must not be fetched"));
    if (scripted) {
        std::vector<std::pair<std::string, std::string>> headers;
        // The base URL already ends in a slash, so the one at the front of "/ok" is dropped.
        if (!location.isEmpty())
            headers.emplace_back("Location", server.BaseUrl() + location.mid(1).toStdString());
        server.SetAnswer("/2011/01/020111.zip", Answer(status, "<html>not here</html>", headers));
    }
    THttpClient client;
    QuickLimits(client);
    const std::string url = server.BaseUrl() + "2011/01/020111.zip";
    const auto error = FailedGet(client, url);
    QVERIFY(error);
    QCOMPARE(error->Status(), status);
    const std::string message = error->what();
    QVERIFY2(Contains(message, url), message.c_str());
    QVERIFY2(Contains(message, "HTTP " + std::to_string(status)), message.c_str());
    // One request in all: the client neither follows the redirect to a path that would have worked
    // nor tries the failed one again.
    QCOMPARE(server.RequestedPaths(), std::vector<std::string> { "/2011/01/020111.zip" });
}

void VltHttpTest::transferFailureRaises_data()
{
    QTest::addColumn<THttpAnswer::TKind>("kind");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("maxBodyBytes");
    QTest::addColumn<QByteArray>("expected"); // what the message says went wrong

    using TKind = THttpAnswer::TKind;
    QTest::newRow("cut short") << TKind::CutShort << 200000 << 1000000 << QByteArray("cut short");
    QTest::newRow("stall") << TKind::Stall << 200000 << 1000000 << QByteArray("no data");
    QTest::newRow("closed without an answer")
        << TKind::CloseWithoutAnswer << 0 << 1000000 << QByteArray("without an answer");
    // One byte over the limit, to test the edge itself. In the other rows the limit is far above
    // the body, so it cannot be the cause of the failure.
    QTest::newRow("over the body limit") << TKind::Normal << 5000 << 4999 << QByteArray("over 4999 bytes");
}

void VltHttpTest::transferFailureRaises()
{
    QFETCH(THttpAnswer::TKind, kind);
    QFETCH(int, bodySize);
    QFETCH(int, maxBodyBytes);
    QFETCH(QByteArray, expected);

    TTestHttpServer server;
    THttpAnswer answer = Answer(200, BinaryBody(static_cast<std::size_t>(bodySize)));
    answer.Kind = kind;
    server.SetAnswer("/bad", answer);
    server.SetAnswer("/ok", Answer(200, "fine"));
    THttpClient client;
    QuickLimits(client);
    // Set after QuickLimits, which would put it back to five seconds; the stall row has to wait
    // this time out.
    client.Limits.StallTimeout = std::chrono::milliseconds(300);
    client.Limits.MaxBodyBytes = static_cast<std::size_t>(maxBodyBytes);

    const std::string url = server.BaseUrl() + "bad";
    const auto error = FailedGet(client, url);
    QVERIFY(error);
    // Status is 0 even where the answer began with a 200, so a caller cannot mistake half a body
    // for an answer from the server.
    QCOMPARE(error->Status(), 0);
    const std::string message = error->what();
    QVERIFY2(Contains(message, url), message.c_str());
    QVERIFY2(Contains(message, expected.toStdString()), message.c_str());

    // The same client goes on working after the failure.
    std::string body;
    // The broken connection must not be used again, and the lowest limit, 4999 bytes, still leaves
    // room for this body.
    client.Get(server.BaseUrl() + "ok", body);
    QCOMPARE(body, std::string("fine"));
}

void VltHttpTest::refusedConnection()
{
    THttpClient client;
    QuickLimits(client);
    const std::string url = "http://127.0.0.1:" + std::to_string(VltTest::UnusedPort()) + "/2011/01/030111.zip";
    const auto error = FailedGet(client, url);
    QVERIFY(error);
    QCOMPARE(error->Status(), 0);
    const std::string message = error->what();
    QVERIFY2(Contains(message, url), message.c_str());
    QVERIFY2(Contains(message, "connection refused"), message.c_str());
}

// A stop heard before a request raises without sending it; the request-out call still comes.
void VltHttpTest::stopBeforeRequestSendsNothing()
{
    TTestHttpServer server;
    server.SetAnswer("/a.zip", Answer(200, "a"));
    THttpClient client;
    QuickLimits(client);
    bool stop = false;
    int told = 0;
    // The callbacks stay set for both calls, and the flag is asked again each time: the first Get
    // goes through, the second raises. That makes one request at the server but two calls of
    // RequestOut.
    client.StopBeforeRequest = [&stop] { return stop; };
    client.RequestOut = [&told] { ++told; };
    std::string body;
    client.Get(server.BaseUrl() + "a.zip", body);
    QCOMPARE(body, std::string("a"));
    stop = true;
    QVERIFY_THROWS_EXCEPTION(EHttpStopped, client.Get(server.BaseUrl() + "a.zip", body));
    QCOMPARE(server.Requests(), 1);
    QCOMPARE(told, 2);
}

void VltHttpTest::oneConnectionForManyGets()
{
    TTestHttpServer server;
    const std::vector<std::string> paths = { "/a.zip", "/b.zip", "/weekend.zip", "/c.zip", "/d.zip" };
    // Each body ends in its own path, so an answer handed to the wrong request would be noticed.
    for (const std::string& path : paths)
        if (path != "/weekend.zip")
            server.SetAnswer(path, Answer(200, BinaryBody(1000) + path));
    server.SetAnswer("/weekend.zip", Answer(404, "no such day"));
    THttpClient client;
    QuickLimits(client);

    for (const std::string& path : paths) {
        const std::string url = server.BaseUrl() + path.substr(1);
        if (path == "/weekend.zip") {
            // The 404 stands in the middle on purpose: its body has to be dealt with so that the
            // requests after it can go over the same connection.
            const auto error = FailedGet(client, url);
            QVERIFY(error);
            QCOMPARE(error->Status(), 404);
            continue;
        }
        std::string body;
        client.Get(url, body);
        QVERIFY(body == BinaryBody(1000) + path);
    }
    QCOMPARE(server.Connections(), 1);
    QCOMPARE(server.Requests(), int(paths.size()));
    QCOMPARE(server.RequestedPaths(), paths);
}

void VltHttpTest::reconnectsAfterServerCloses()
{
    TTestHttpServer server;
    // The server closes after each answer, so the client has to notice and connect again without
    // an error reaching the caller. Three connections for three requests also show that nothing
    // was sent twice.
    server.SetKeepAlive(false);
    server.SetDefaultAnswer(Answer(200, "day"));
    THttpClient client;
    QuickLimits(client);
    for (int i = 0; i < 3; ++i) {
        std::string body;
        client.Get(server.BaseUrl() + "day" + std::to_string(i) + ".zip", body);
        QCOMPARE(body, std::string("day"));
    }
    QCOMPARE(server.Connections(), 3);
    QCOMPARE(server.Requests(), 3);
}

void VltHttpTest::workWhileWaiting_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<bool>("refused");
    QTest::newRow("archive") << 200 << false << false;
    QTest::newRow("no archive") << 404 << false << false;
    QTest::newRow("archive, on its processor") << 200 << true << false;
    QTest::newRow("no archive, on its processor") << 404 << true << false;
    // Status 0 is what the error carries when no connection was made, so the same comparison
    // serves this row.
    QTest::newRow("refused connection") << 0 << false << true;
}

// The caller's work runs once per Get, after the request has gone out and before any of the
// answer, which the server holds back for a while, has come; the answer is read as without it.
// By then a new buffer has room for an answer the size of the last one, and is still empty.
// The client tells of each request once: while its answer is held back, or, where the request
// never went out, when the Get ends. A client that stays on its processor waits on one, and has
// its processors back afterwards.
void VltHttpTest::workWhileWaiting()
{
    QFETCH(int, status);
    QFETCH(bool, stays);
    QFETCH(bool, refused);
    cpu_set_t before;
    QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
    // Well under the five-second stall limit, so holding the answer back does not count as a
    // stall.
    constexpr int HeldBackMs = 300;
    TTestHttpServer server;
    const std::string expected = BinaryBody(700 * 1024);
    server.SetAnswer("/a.zip", Answer(status, expected));
    server.SetDelayMs(HeldBackMs);
    const std::string url
        = refused ? "http://127.0.0.1:" + std::to_string(VltTest::UnusedPort()) + "/a.zip" : server.BaseUrl() + "a.zip";
    THttpClient client;
    QuickLimits(client);
    client.StaysOnItsProcessor = stays;
    // The second round is needed for the buffer check, as the client knows the size of an answer
    // only after the first.
    for (int get = 1; get <= 2; ++get) {
        std::string body;
        int calls = 0, told = 0;
        bool answerCame = false, toldLate = false;
        int processors = 0;
        std::size_t room = 0;
        const auto start = std::chrono::steady_clock::now();
        // Late means that some of the body is there or that the server's delay has passed, counted
        // from just before Get.
        const auto late = [&] {
            return !body.empty() || std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(HeldBackMs);
        };
        const auto work = [&] {
            ++calls;
            // Capacity counts only while the string is empty; 0 makes the later check fail if
            // bytes had already come.
            room = body.empty() ? body.capacity() : 0;
            cpu_set_t now;
            if (sched_getaffinity(0, sizeof now, &now) == 0)
                processors = CPU_COUNT(&now);
            answerCame = late();
        };
        client.RequestOut = [&] {
            ++told;
            toldLate = late();
        };
        try {
            client.Get(url, body, work);
            QVERIFY(body == expected);
        } catch (const EHttpError& e) {
            // An archive that fails by mistake ends up here too and fails, since its error would
            // not carry 200.
            QCOMPARE(e.Status(), status);
        }
        // A refused connection never sends the request, so the work is not run, yet RequestOut is
        // still called once.
        QCOMPARE(calls, refused ? 0 : 1);
        QCOMPARE(told, 1);
        QVERIFY(!answerCame && !toldLate);
        // The string is new in each round, so room for 716,800 bytes can come only from Get
        // itself. The rows with 404 are left out, as their answers end in an error.
        if (get == 2 && status == 200)
            QVERIFY(room >= expected.size());
        if (!refused)
            QCOMPARE(processors, stays ? 1 : CPU_COUNT(&before));
        // Checked after each Get, also one that raised, so the thread's processors must be given
        // back on the error path as well.
        cpu_set_t after;
        QCOMPARE(sched_getaffinity(0, sizeof after, &after), 0);
        QVERIFY(CPU_EQUAL(&after, &before));
    }
    QCOMPARE(server.Requests(), refused ? 0 : 2);
}

// Get blocks the calling thread and these tests need no event loop, so no application object is
// made.
QTEST_APPLESS_MAIN(VltHttpTest)
#include "VltHttpTest.moc"
