// SPDX-License-Identifier: MIT
#include "VltHttp.h"

#include "VltSysCalls.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

namespace Vlt {

namespace {

using TClock = std::chrono::steady_clock;

// libcurl's global state, set up once for the whole program and never torn down (other threads
// may still hold handles while static objects are destroyed).
void InitCurl()
{
    static const CURLcode Result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (Result != CURLE_OK)
        throw EHttpError(std::string("libcurl: ") + curl_easy_strerror(Result), 0);
}

// The receive buffer a connection asks for: room for a few days' archives, so that the service's
// answer goes out whole at once rather than as fast as the kernel's tuning opens the window. Only
// where the system lets a socket have that much (net.core.rmem_max): asked for beyond it, the
// buffer would be cut to the cap and the kernel's tuning, which goes further, turned off.
constexpr int WantedReceiveBuffer = 4 << 20;

int ReceiveBufferBytes()
{
    static const int Bytes = [] {
        long most = 0;
        if (std::FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "re")) {
            if (std::fscanf(file, "%ld", &most) != 1)
                most = 0;
            std::fclose(file);
        }
        return most >= WantedReceiveBuffer ? WantedReceiveBuffer : 0;
    }();
    return Bytes;
}

int OnSocket(void*, curl_socket_t fd, curlsocktype purpose)
{
    const int bytes = ReceiveBufferBytes();
    if (purpose == CURLSOCKTYPE_IPCXN && bytes > 0
        && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        // The kernel's own tuning then, as on any other system.
    }
    return CURL_SOCKOPT_OK;
}

bool IsSuccess(long status)
{
    return status >= 200 && status <= 299;
}

bool StartsWithNoCase(const char* text, std::size_t size, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    return size >= length && ::strncasecmp(text, prefix, length) == 0;
}

} // namespace

struct THttpClient::TImpl
{
    CURL* Handle = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    // The running Get, seen by the callbacks; reset at the start of every Get.
    std::string* Body = nullptr;
    std::size_t MaxBodyBytes = 0;
    std::chrono::milliseconds StallTimeout { 0 };
    TClock::time_point LastBytes;
    long Status = 0; // status of the answer being read, 0 until its status line came
    curl_off_t Announced = -1; // its Content-Length, -1 when none
    bool Chunked = false; // a chunked body: the Content-Length, if any, does not count
    std::size_t Received = 0; // its body bytes so far, kept or not
    bool TooLarge = false;
    bool Stalled = false;
    bool Stopped = false;
    const std::function<bool()>* StopRequested = nullptr;
    const std::function<void()>* WhileWaiting = nullptr;
    const std::function<void()>* RequestOut = nullptr; // until it has been called
    bool Waited = false; // the request is out and the wait's work done
    // The size of the last 2xx body: room for the next answer is made while it is waited for.
    std::size_t LastBodyBytes = 512u << 10;

    void Reset(std::string& body, const THttpLimits& limits);
    void MakeRoom() noexcept;
    void TellRequestOut();
    std::string Describe(CURLcode code) const;

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

void THttpClient::TImpl::Reset(std::string& body, const THttpLimits& limits)
{
    body.clear();
    Body = &body;
    MaxBodyBytes = limits.MaxBodyBytes;
    StallTimeout = limits.StallTimeout;
    LastBytes = TClock::now();
    Status = 0;
    Announced = -1;
    Chunked = false;
    Received = 0;
    TooLarge = false;
    Stalled = false;
    Stopped = false;
    Waited = false;
    ErrorBuffer[0] = '\0';
}

// A buffer that has never held an answer gets its pages now, while the request waits: each new
// page costs a fault, and taken while the answer streams in they delay its reading. Runs inside
// libcurl, so nothing may escape; without the memory the answer simply finds no room made.
void THttpClient::TImpl::MakeRoom() noexcept
{
    const std::size_t room = std::min(LastBodyBytes, MaxBodyBytes);
    if (Body->capacity() >= room)
        return;
    try {
        ReserveLarge(*Body, room);
        Body->resize(room);
    } catch (const std::bad_alloc&) {
    }
    Body->clear();
}

void THttpClient::TImpl::TellRequestOut()
{
    if (RequestOut == nullptr)
        return;
    const std::function<void()>& tell = *RequestOut;
    RequestOut = nullptr;
    tell();
}

// Header lines of every answer of the transfer, interim 1xx answers included.
std::size_t THttpClient::TImpl::OnHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    TImpl& s = *static_cast<TImpl*>(self);
    const std::size_t total = size * count;
    s.LastBytes = TClock::now();
    if (StartsWithNoCase(data, total, "HTTP/")) {
        // "HTTP/1.1 200 OK": a new answer begins.
        const std::string line(data, total);
        const std::size_t space = line.find(' ');
        s.Status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        s.Announced = -1;
        s.Chunked = false;
        s.Received = 0;
        s.Body->clear();
    } else if (StartsWithNoCase(data, total, "Content-Length:")) {
        const std::string value(data + 15, total - 15);
        char* end = nullptr;
        const long long length = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && length >= 0)
            s.Announced = static_cast<curl_off_t>(length);
    } else if (StartsWithNoCase(data, total, "Transfer-Encoding:")) {
        s.Chunked = true;
    } else if (total <= 2 && (data[0] == '\r' || data[0] == '\n')) {
        // End of the head: an announced body over the limit is refused before it is read.
        if (s.Status >= 200 && s.Announced >= 0 && !s.Chunked) {
            if (static_cast<unsigned long long>(s.Announced) > s.MaxBodyBytes) {
                s.TooLarge = true;
                return 0;
            }
            // A day's archive is hundreds of kilobytes: room to spare spares the next, larger
            // one a fresh buffer.
            if (IsSuccess(s.Status) && s.Announced >= (curl_off_t(256) << 10))
                ReserveLarge(*s.Body, static_cast<std::size_t>(s.Announced));
            else if (IsSuccess(s.Status))
                s.Body->reserve(static_cast<std::size_t>(s.Announced));
        }
    }
    return total;
}

// Body bytes. Only a 2xx body is kept; others are read and dropped so the connection stays usable.
std::size_t THttpClient::TImpl::OnWrite(char* data, std::size_t size, std::size_t count, void* self)
{
    TImpl& s = *static_cast<TImpl*>(self);
    const std::size_t total = size * count;
    s.LastBytes = TClock::now();
    if (total > s.MaxBodyBytes - s.Received) {
        s.TooLarge = true;
        return 0; // any count but `total` ends the transfer with CURLE_WRITE_ERROR
    }
    s.Received += total;
    if (IsSuccess(s.Status))
        s.Body->append(data, total);
    return total;
}

// Called often while bytes flow and about once a second while none do, and once as soon as the
// request is out, before the wait for the answer; the stall clock runs from the start of the Get,
// so a slow connect counts too.
int THttpClient::TImpl::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    TImpl& s = *static_cast<TImpl*>(self);
    if (!s.Waited && s.Status == 0) {
        long sent = 0;
        if (curl_easy_getinfo(s.Handle, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0) {
            s.Waited = true;
            s.TellRequestOut();
            s.MakeRoom();
            if (s.WhileWaiting)
                (*s.WhileWaiting)();
        }
    }
    if (s.StopRequested && *s.StopRequested && (*s.StopRequested)()) {
        s.Stopped = true;
        return 1;
    }
    if (TClock::now() - s.LastBytes > s.StallTimeout) {
        s.Stalled = true;
        return 1;
    }
    return 0;
}

std::string THttpClient::TImpl::Describe(CURLcode code) const
{
    // Our own aborts say all there is to say.
    if (TooLarge)
        return "body over " + std::to_string(MaxBodyBytes) + " bytes";
    if (Stalled)
        return "no data for " + std::to_string(StallTimeout.count()) + " ms";

    std::string what;
    switch (code) {
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(Handle, CURLINFO_OS_ERRNO, &osError);
        what = osError == ECONNREFUSED ? "connection refused" : "cannot connect";
        break;
    }
    case CURLE_OPERATION_TIMEDOUT:
        what = "time-out";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        what = "host not found";
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        what = "proxy not found";
        break;
    case CURLE_PARTIAL_FILE:
        what = "body cut short";
        break;
    case CURLE_GOT_NOTHING:
        what = "connection closed without an answer";
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        what = "connection broken";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
        what = "not an HTTP answer";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        what = "unsupported protocol";
        break;
    case CURLE_URL_MALFORMAT:
        what = "malformed address";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
        what = "secure connection failed";
        break;
    default:
        what = "transfer failed";
        break;
    }
    const char* detail = ErrorBuffer[0] != '\0' ? ErrorBuffer : curl_easy_strerror(code);
    std::string text = what + " (" + detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text + ")";
}

THttpClient::THttpClient()
    : FImpl(std::make_unique<TImpl>())
{
    InitCurl();
    CURL* h = curl_easy_init();
    if (!h)
        throw EHttpError("libcurl: cannot create a transfer handle", 0);
    FImpl->Handle = h;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Dizevidezo/" DZ_VERSION);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FImpl->ErrorBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, FImpl.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TImpl::OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, FImpl.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, FImpl.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // An archive comes in a few large reads rather than fifty of libcurl's default 16 KB.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
}

THttpClient::~THttpClient()
{
    if (FImpl->Handle)
        curl_easy_cleanup(FImpl->Handle);
}

void THttpClient::Get(const std::string& url, std::string& body, const std::function<void()>& whileWaiting)
{
    if (StopBeforeRequest && StopBeforeRequest()) {
        if (RequestOut)
            RequestOut();
        throw EHttpStopped(url);
    }
    TImpl& s = *FImpl;
    s.Reset(body, Limits);
    // 0 would mean libcurl's own default of five minutes.
    const long connectMs = std::max<long>(1, static_cast<long>(Limits.ConnectTimeout.count()));
    curl_easy_setopt(s.Handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(s.Handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(s.Handle, CURLOPT_LOW_SPEED_LIMIT, Limits.LowSpeedBytes);
    curl_easy_setopt(s.Handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.LowSpeedTime.count()));
    curl_easy_setopt(s.Handle, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(Limits.TotalTimeout.count())));
    s.StopRequested = &StopRequested;
    s.WhileWaiting = whileWaiting ? &whileWaiting : nullptr;
    s.RequestOut = RequestOut ? &RequestOut : nullptr;

    std::optional<TProcessorHold> stay;
    if (StaysOnItsProcessor)
        stay.emplace();
    const CURLcode code = curl_easy_perform(s.Handle);
    stay.reset();
    s.TellRequestOut();
    s.Body = nullptr;
    s.StopRequested = nullptr;
    s.WhileWaiting = nullptr;
    if (s.Stopped)
        throw EHttpStopped(url);

    // A refusing status is the answer even when its body then failed to arrive.
    if (s.Status != 0 && !IsSuccess(s.Status))
        throw EHttpError(url + ": HTTP " + std::to_string(s.Status), static_cast<int>(s.Status));
    if (code != CURLE_OK)
        throw EHttpError(url + ": " + s.Describe(code), 0);
    if (s.Announced >= 0 && !s.Chunked && static_cast<curl_off_t>(body.size()) != s.Announced)
        throw EHttpError(
            url + ": body cut short (" + std::to_string(body.size()) + " of " + std::to_string(s.Announced) + " bytes)",
            0);
    s.LastBodyBytes = body.size();
}

} // namespace Vlt
