// SPDX-License-Identifier: MIT
#pragma once
// The engine's HTTP client: plain GETs into memory over one reused connection.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Vlt {

// A GET that did not bring a whole 2xx answer. Status is the HTTP status, or 0 when no answer
// came (no connection, time-out, body cut short, body too large).
class EHttpError : public std::runtime_error
{
public:
    EHttpError(const std::string& message, int status)
        : std::runtime_error(message)
        , FStatus(status)
    {
    }
    int Status() const noexcept { return FStatus; }

private:
    int FStatus;
};

// A GET given up because the caller asked it to stop.
class EHttpStopped : public EHttpError
{
public:
    explicit EHttpStopped(const std::string& url)
        : EHttpError(url + ": stopped", 0)
    {
    }
};

struct THttpLimits
{
    std::chrono::milliseconds ConnectTimeout { 30000 };
    // A transfer that receives nothing for this long fails.
    std::chrono::milliseconds StallTimeout { 60000 };
    // A transfer slower than LowSpeedBytes a second for LowSpeedTime fails: a service that drips
    // a byte now and then never keeps a day going.
    long LowSpeedBytes = 1024;
    std::chrono::seconds LowSpeedTime { 60 };
    // No transfer takes longer than this in all.
    std::chrono::milliseconds TotalTimeout { 30 * 60 * 1000 };
    std::size_t MaxBodyBytes = 64u << 20;
};

class THttpClient
{
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // GETs `url` into `body` (replacing its content). Redirects are not followed: any status that
    // is not 2xx raises, as do network failures, a stall, a body over the limit and a body shorter
    // than its Content-Length. The message names the address and what went wrong.
    // `whileWaiting`, if any, is called at most once, on this thread, once the request is out and
    // before any of the answer has come: work the caller would otherwise do before or after the
    // wait. It must not throw. By then `body` has room for an answer the size of the last 2xx one.
    void Get(const std::string& url, std::string& body, const std::function<void()>& whileWaiting = {});

    THttpLimits Limits;
    // For a thread that works on each answer itself: it waits on the processor it is on (see
    // TProcessorHold), so the work after the wait finds its caches warm. A thread that only
    // downloads is better off taking whichever processor is free.
    bool StaysOnItsProcessor = false;
    // Asked while a transfer runs (at least once a second); true ends it with EHttpStopped.
    std::function<bool()> StopRequested;
    // Asked once before each request goes out; true raises EHttpStopped and sends nothing. For a
    // stop check too dear to make all through a transfer.
    std::function<bool()> StopBeforeRequest;
    // Called once per Get, on its thread, as soon as the request is out or else when the Get
    // ends: for what can wait until then (waking other threads costs the turnaround). Must not
    // throw.
    std::function<void()> RequestOut;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Vlt
