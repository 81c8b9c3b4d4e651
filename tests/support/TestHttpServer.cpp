// SPDX-License-Identifier: MIT
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace VltTest {

namespace {

// A stalled answer gives up after this long even when the server is not destroyed.
constexpr std::chrono::seconds StallLimit { 30 };
// The largest request head accepted; anything longer closes the connection.
constexpr std::size_t MaxRequestHead = 64 * 1024;

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // An unlisted status still gets a phrase, which keeps the status line in its usual three
    // parts.
    default:
        return "Status";
    }
}

// A send may take only part of the data, so the loop moves on by what was taken until nothing is
// left. False means the connection broke; some bytes may have gone out by then.
bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the whole test process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The head and then the body, without copying the body: an archive's answer costs the server
// no more than the kernel's own copy.
bool SendBoth(int fd, std::string_view head, std::string_view body)
{
    while (!head.empty()) {
        // iovec has no const form; sendmsg only reads through these pointers.
        iovec parts[2]
            = { { const_cast<char*>(head.data()), head.size() }, { const_cast<char*>(body.data()), body.size() } };
        msghdr message {};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const std::size_t sent = static_cast<std::size_t>(n);
        // With a head of 100 bytes, 40 sent leave 60 and another round. If 300 are sent, the head
        // is done and 200 bytes of the body are too.
        if (sent < head.size()) {
            head.remove_prefix(sent);
            continue;
        }
        body.remove_prefix(sent - head.size());
        head = {};
    }
    return SendAll(fd, body.data(), body.size());
}

std::string Lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string TrimBlanks(const std::string& s)
{
    // Blanks alone give an empty string. Past that check a non-blank byte exists, so the search
    // from the end cannot fail.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Returns a socket that is bound but not yet listening, and puts its port into `port`. The caller
// has to close it; on failure nothing stays open and an exception is thrown.
int OpenLoopbackSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("test server: socket: ") + std::strerror(errno));
    // The kernel's time of arrival of each read: a delay counts from the request's arrival, as a
    // service's own time would, not from when a thread woke up to it. Asked for here, it holds
    // for every accepted connection from its first bytes, which may come in before the accept.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back, so servers
    // running in parallel do not collide.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("test server: bind: ") + std::strerror(error));
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Made anew for each request, so Arrived starts at the clock's zero point; ReadRequest takes that
// as a sign that no bytes had to be received.
struct TRequest
{
    std::string Path;
    bool Close = false; // the client asked to close after the answer
    std::chrono::steady_clock::time_point Arrived; // when its last bytes reached the machine
};

} // namespace

// One thread accepts connections and each connection has a thread of its own, which reads a
// request, looks up its answer and sends it until the connection ends. Mutex guards the scripted
// answers, the settings, the counters, Open and Stopping. The listening socket, the pipe and the
// port are set before the accept thread starts and stay as they are until it has been joined, so
// they are read without the lock.
struct TTestHttpServer::TImpl
{
    // An entry stays in the list after its connection is closed, because its thread still has to
    // be joined by the destructor.
    struct TConnection
    {
        int Fd = -1; // -1 once closed; guarded by Mutex so the destructor never shuts a reused number
        std::thread Thread;
    };

    int ListenFd = -1;
    int WakeRead = -1; // the accept loop's wake-up pipe
    int WakeWrite = -1;
    int PortNumber = 0;
    std::thread AcceptThread;

    // Mutable, so that the const getters can lock it.
    mutable std::mutex Mutex;
    std::condition_variable StopSignal; // ends delays and stalls at once
    bool Stopping = false;
    // Shared with the connections that send them: a request costs no copy of its answer's body.
    std::map<std::string, std::shared_ptr<const THttpAnswer>> Answers;
    // A path without an answer of its own gets a 404 with an empty body.
    std::shared_ptr<const THttpAnswer> DefaultAnswer
        = std::make_shared<const THttpAnswer>(THttpAnswer { 404, {}, {}, THttpAnswer::TKind::Normal, 0 });
    // Added to the delay of the single answer, not replaced by it.
    int DelayMs = 0;
    bool KeepAlive = true;
    // Called on the connection's thread without Mutex held, so calls from several connections can
    // overlap.
    std::function<void(const std::string&)> OnRequest;
    int ConnectionCount = 0;
    // Raised under the same lock that appends to Paths, so the two agree.
    int RequestCount = 0;
    std::vector<std::string> Paths;
    std::list<TConnection> Open; // list: the threads hold pointers to their entries

    void AcceptLoop();
    void Serve(TConnection* connection);
    // `buffer` may hold bytes of the next request on return and has to be passed in again for it.
    bool ReadRequest(int fd, std::string& buffer, TRequest& request);
    // Sends the answer; true when the connection stays open for another request.
    bool SendAnswer(int fd, const THttpAnswer& answer, bool keepAlive);
    // Waits `duration` or until the server stops; false when it stops.
    bool Wait(std::chrono::microseconds duration);
    // Waits until `deadline` or until the server stops, to the tenth of a millisecond: the last
    // stretch is spun, as a sleeping thread wakes a few tenths late on a virtual machine and a
    // delay is the service's own time.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Close(TConnection* connection);
};

void TTestHttpServer::TImpl::AcceptLoop()
{
    for (;;) {
        // Waiting on the pipe along with the socket lets one written byte end a wait that has no
        // timeout.
        pollfd fds[2] = { { ListenFd, POLLIN, 0 }, { WakeRead, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the socket, so that stopping wins over a client that is still waiting.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern a single attempt, such as a client that left before it was accepted;
            // other errors end the loop.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return;
        }
        // Small writes go out at once instead of being held back to be joined, which matters for
        // answers sent byte by byte.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(Mutex);
        // The destructor may have run through Open after the poll returned. A connection added now
        // would never be shut down, and joining its thread could wait without end.
        if (Stopping) {
            ::close(fd);
            return;
        }
        ++ConnectionCount;
        TConnection& connection = Open.emplace_back();
        // Set before the thread starts, because Serve reads it without the lock.
        connection.Fd = fd;
        connection.Thread = std::thread([this, &connection] { Serve(&connection); });
    }
}

namespace {

// Appends what the peer sends next, and when it arrived; false when it closed the connection
// or it broke.
bool ReceiveMore(int fd, std::string& buffer, std::chrono::steady_clock::time_point& arrived)
{
    char chunk[4096];
    // Room for one kernel timestamp, aligned as the control header requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    for (;;) {
        iovec part { chunk, sizeof chunk };
        // Rebuilt in each round, as recvmsg writes back into the header, the control length
        // included.
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed in good order, less than zero that the connection broke.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        const auto now = std::chrono::steady_clock::now();
        arrived = now;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                // Copied out, since the data of a control message need not be aligned for a
                // timespec.
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // The stamp is in wall-clock time while deadlines use the steady clock, so only
                // its age is carried over: a stamp 3 ms old puts the arrival at `now` less 3 ms.
                const auto ago = std::chrono::system_clock::now().time_since_epoch()
                    - (std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec));
                // The wall clock can be set between the stamp and this reading. An age outside 0
                // to 1 s is ignored, and the time of reading stands as the arrival.
                if (ago > std::chrono::nanoseconds(0) && ago < std::chrono::seconds(1))
                    arrived = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
            }
        return true;
    }
}

} // namespace

bool TTestHttpServer::TImpl::ReadRequest(int fd, std::string& buffer, TRequest& request)
{
    std::size_t headEnd;
    // The buffer is searched before anything is received, because the last read may already have
    // brought in the whole next head.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so the buffer can pass the limit by at most one chunk.
        if (buffer.size() > MaxRequestHead || !ReceiveMore(fd, buffer, request.Arrived))
            return false;
    }
    if (request.Arrived == std::chrono::steady_clock::time_point())
        request.Arrived = std::chrono::steady_clock::now(); // read with the request before
    const std::string head = buffer.substr(0, headEnd);
    // Drops the head and its closing blank line; what remains is the body or the next request.
    buffer.erase(0, headEnd + 4);

    // "GET /path?query HTTP/1.1"
    const std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t targetStart = requestLine.find(' ');
    // If no first space was found, npos + 1 wraps to 0 and the search is harmless; the check below
    // then refuses the line.
    const std::size_t targetEnd = requestLine.find(' ', targetStart + 1);
    if (targetStart == std::string::npos || targetEnd == std::string::npos)
        return false;
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives "/a?b=1"; the next line
    // cuts it to "/a", the form in which answers are looked up.
    request.Path = requestLine.substr(targetStart + 1, targetEnd - targetStart - 1);
    request.Path = request.Path.substr(0, request.Path.find('?'));
    const bool http10 = requestLine.compare(targetEnd + 1, std::string::npos, "HTTP/1.0") == 0;
    // HTTP/1.0 closes unless the client asks for keep-alive, and later versions stay open unless
    // it asks to close; a Connection header below overrides this start value.
    request.Close = http10;

    std::size_t bodyLength = 0;
    // A request line without headers leaves nothing to scan.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        // After the last line this lies past the end of the head, which ends the loop.
        pos = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Header names do not depend on case, and the value is lowered too so that "Close" and
        // "Keep-Alive" are recognised.
        const std::string name = Lower(TrimBlanks(line.substr(0, colon)));
        const std::string value = Lower(TrimBlanks(line.substr(colon + 1)));
        if (name == "connection")
            request.Close
                = value.find("close") != std::string::npos || (http10 && value.find("keep-alive") == std::string::npos);
        else if (name == "content-length")
            bodyLength = std::strtoul(value.c_str(), nullptr, 10);
    }

    // A request body is read and dropped.
    while (buffer.size() < bodyLength) {
        // Each read moves Arrived on, so a delay counts from the end of the body and not from the
        // head.
        if (!ReceiveMore(fd, buffer, request.Arrived))
            return false;
    }
    // Anything beyond the body belongs to the next request and stays.
    buffer.erase(0, bodyLength);
    return true;
}

bool TTestHttpServer::TImpl::SendAnswer(int fd, const THttpAnswer& answer, bool keepAlive)
{
    using TKind = THttpAnswer::TKind;
    // False makes Serve close the connection, so the client sees it end without a single byte.
    if (answer.Kind == TKind::CloseWithoutAnswer)
        return false;

    static const std::string StallFiller(1024, 'x'); // a stalled answer must leave something unsent
    // A reference in both cases, so a large body is not copied; the filler is static and outlives
    // it.
    const std::string& body = answer.Kind == TKind::Stall && answer.Body.size() < 2 ? StallFiller : answer.Body;
    std::string out = "HTTP/1.1 " + std::to_string(answer.Status) + " " + ReasonPhrase(answer.Status) + "\r\n";
    // Without a length the client takes the close for the end of the body and cannot tell that
    // half is missing. CutShort announces the full length, so there the loss shows.
    if (answer.Kind != TKind::CutUnannounced)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : answer.Headers)
        out += name + ": " + value + "\r\n";
    // The other kinds leave the body unfinished or end it by closing, so no further request could
    // follow on the connection.
    const bool staysOpen = keepAlive && answer.Kind == TKind::Normal;
    out += staysOpen ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

    switch (answer.Kind) {
    case TKind::Normal:
        // The sending comes first in the expression: it must happen even when the connection is to
        // be closed, and a failed send closes it as well.
        return SendBoth(fd, out, body) && staysOpen;
    case TKind::CutShort:
        // A body of 100 bytes is announced as 100, and 50 are sent.
        out.append(body, 0, body.size() / 2);
        SendAll(fd, out.data(), out.size());
        return false;
    case TKind::Stall:
        // The filler is announced as 1024 bytes and 16 are sent; a body of 10 bytes sends 5. Some
        // of it always stays owed.
        out.append(body, 0, std::min<std::size_t>(16, body.size() / 2));
        if (SendAll(fd, out.data(), out.size()))
            Wait(StallLimit);
        return false;
    case TKind::CutUnannounced:
        out.append(body, 0, body.size() / 2);
        SendAll(fd, out.data(), out.size());
        return false;
    case TKind::Drip:
        if (!SendAll(fd, out.data(), out.size()))
            return false;
        // The head goes out at once and each byte after its own pause: 100 bytes at 20 ms take
        // about 2 s. The body arrives whole before the close.
        for (std::size_t i = 0; i < body.size(); ++i)
            if (!Wait(std::chrono::milliseconds(answer.DripMs)) || !SendAll(fd, body.data() + i, 1))
                return false;
        return false;
    case TKind::CloseWithoutAnswer:
        break;
    }
    return false;
}

bool TTestHttpServer::TImpl::Wait(std::chrono::microseconds duration)
{
    std::unique_lock lock(Mutex);
    // wait_for returns the value of the predicate, true once the server stops, hence the negation.
    // The predicate also covers a stop set before the wait and wake-ups without cause.
    return !StopSignal.wait_for(lock, duration, [this] { return Stopping; });
}

bool TTestHttpServer::TImpl::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    constexpr auto Spun = std::chrono::microseconds(800);
    const auto left
        = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // With 5 ms left the thread sleeps for 4.2 ms and spins for the last 0.8. A deadline that has
    // passed makes `left` negative, and neither wait happens.
    if (left > Spun && !Wait(left - Spun))
        return false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Taken and released in each round, so the destructor can get in to set Stopping.
        std::lock_guard lock(Mutex);
        if (Stopping)
            return false;
    }
    return true;
}

void TTestHttpServer::TImpl::Close(TConnection* connection)
{
    // Closing and marking happen under one lock: in between, the kernel could give the same number
    // to another socket, and the destructor would shut that one down.
    std::lock_guard lock(Mutex);
    if (connection->Fd >= 0)
        ::close(connection->Fd);
    connection->Fd = -1;
}

void TTestHttpServer::TImpl::Serve(TConnection* connection)
{
    const int fd = connection->Fd; // only this thread closes it
    // Lives as long as the connection, as bytes read too far belong to the next request.
    std::string buffer;
    for (;;) {
        TRequest request;
        if (!ReadRequest(fd, buffer, request))
            break;
        std::function<void(const std::string&)> onRequest;
        {
            std::lock_guard lock(Mutex);
            if (Stopping)
                break;
            // Counted before the answer goes out, so a client that has its answer finds its
            // request in the counters.
            ++RequestCount;
            Paths.push_back(request.Path);
            // Copied so that it can be called without the lock. A callback that calls SetAnswer
            // takes Mutex itself and would otherwise block for good.
            onRequest = OnRequest;
        }
        if (onRequest)
            onRequest(request.Path); // may script the answer, so it is looked up afterwards

        // Shared ownership keeps the answer alive while it is sent, even if SetAnswer replaces it
        // meanwhile.
        std::shared_ptr<const THttpAnswer> answer;
        int delayMs;
        bool keepAlive;
        {
            std::lock_guard lock(Mutex);
            const auto it = Answers.find(request.Path);
            answer = it != Answers.end() ? it->second : DefaultAnswer;
            delayMs = DelayMs + answer->DelayMs;
            keepAlive = KeepAlive && !request.Close;
        }
        // The deadline starts at the arrival, so time spent in the callback counts towards the
        // delay instead of adding to it.
        if (delayMs > 0 && !WaitUntil(request.Arrived + std::chrono::milliseconds(delayMs)))
            break;
        if (!SendAnswer(fd, *answer, keepAlive))
            break;
    }
    Close(connection);
}

TTestHttpServer::TTestHttpServer()
    : FImpl(std::make_unique<TImpl>())
{
    TImpl& s = *FImpl;
    s.ListenFd = OpenLoopbackSocket(s.PortNumber);
    int pipeFds[2];
    if (::listen(s.ListenFd, 64) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        const int error = errno;
        ::close(s.ListenFd);
        throw std::runtime_error(std::string("test server: listen: ") + std::strerror(error));
    }
    s.WakeRead = pipeFds[0];
    s.WakeWrite = pipeFds[1];
    // Started last, as the loop uses the socket and the pipe from its first step. The reference
    // stays valid because FImpl keeps the object on the heap.
    s.AcceptThread = std::thread([&s] { s.AcceptLoop(); });
}

// The order matters: set the flag and shut the connections down, wake the waiting threads, join
// the accept thread, then the connection threads, and close the descriptors once nobody uses them.
// Shutting down rather than closing leaves each number with the thread that closes it.
TTestHttpServer::~TTestHttpServer()
{
    TImpl& s = *FImpl;
    {
        std::lock_guard lock(s.Mutex);
        s.Stopping = true;
        // Wakes every thread blocked in recv or send on a connection.
        for (TImpl::TConnection& connection : s.Open)
            if (connection.Fd >= 0)
                ::shutdown(connection.Fd, SHUT_RDWR);
    }
    // Ends the waits of delayed, stalled and dripping answers, which a shutdown of the socket
    // would not wake.
    s.StopSignal.notify_all();
    const char wake = 1;
    // Wakes the accept loop from its poll; only an interrupted write is tried again.
    while (::write(s.WakeWrite, &wake, 1) < 0 && errno == EINTR) { }
    s.AcceptThread.join();
    // The accept loop has ended: the list no longer grows.
    for (TImpl::TConnection& connection : s.Open)
        connection.Thread.join();
    ::close(s.ListenFd);
    ::close(s.WakeRead);
    ::close(s.WakeWrite);
}

int TTestHttpServer::Port() const
{
    return FImpl->PortNumber;
}

std::string TTestHttpServer::BaseUrl() const
{
    // Ends in a slash, while the paths given to SetAnswer start with one: this plus "a" is
    // requested as "/a".
    return "http://127.0.0.1:" + std::to_string(FImpl->PortNumber) + "/";
}

void TTestHttpServer::SetAnswer(const std::string& path, THttpAnswer answer)
{
    std::lock_guard lock(FImpl->Mutex);
    // Replaces an earlier answer for the path. The key has to match the path as requested, with
    // its leading slash and without a query.
    FImpl->Answers[path] = std::make_shared<const THttpAnswer>(std::move(answer));
}

void TTestHttpServer::SetDefaultAnswer(THttpAnswer answer)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->DefaultAnswer = std::make_shared<const THttpAnswer>(std::move(answer));
}

void TTestHttpServer::SetDelayMs(int ms)
{
    std::lock_guard lock(FImpl->Mutex);
    // Read when an answer is looked up, so it applies to later answers and not to one already
    // waiting.
    FImpl->DelayMs = ms;
}

void TTestHttpServer::SetKeepAlive(bool keepAlive)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->KeepAlive = keepAlive;
}

void TTestHttpServer::SetOnRequest(std::function<void(const std::string& path)> onRequest)
{
    std::lock_guard lock(FImpl->Mutex);
    FImpl->OnRequest = std::move(onRequest);
}

int TTestHttpServer::Connections() const
{
    std::lock_guard lock(FImpl->Mutex);
    // Fewer connections than requests means that the client reused them.
    return FImpl->ConnectionCount;
}

int TTestHttpServer::Requests() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->RequestCount;
}

std::vector<std::string> TTestHttpServer::RequestedPaths() const
{
    std::lock_guard lock(FImpl->Mutex);
    // A copy in the order in which the requests were counted, so it stays the same while the
    // server goes on.
    return FImpl->Paths;
}

int UnusedPort()
{
    int port = 0;
    ::close(OpenLoopbackSocket(port));
    return port;
}

} // namespace VltTest
