// SPDX-License-Identifier: MIT
#pragma once
// A day source that works ahead on a thread of its own: it fetches and inflates the next days of
// the run (at most two beyond the one the run holds) while the run filters and writes the day
// before, so the disk, the network and the inflating overlap with the writing. The days are
// handed out in the run's order, with the outcomes a plain day source would give; only this
// thread uses the HTTP client while it lives, so downloads stay one at a time on one connection.

#include "VltDaySource.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vlt {

class THttpClient;

class TPrefetchSource final : public IVltDaySource
{
public:
    // Makes a plain day source whose stop check is the one given; the prefetch thread runs one per
    // day it holds.
    using TMakeSource = std::function<std::unique_ptr<TDaySource>(TDaySource::TStopCheck)>;

    // Starts working through `days` (day serials, in the run's order) at once. `stopped` is the
    // run's own check, asked on this thread while the run waits for a day. The HTTP client's stop
    // check is widened so that ending the source ends a download; it is put back at the end.
    TPrefetchSource(
        THttpClient& http, const TMakeSource& make, std::vector<double> days, TDaySource::TStopCheck stopped);
    // Ends the thread: a download under way is stopped, the thread joined.
    ~TPrefetchSource() override;
    TPrefetchSource(const TPrefetchSource&) = delete;
    TPrefetchSource& operator=(const TPrefetchSource&) = delete;

    // The day's archive, as the thread fetched it; a day that is not among `days` is fetched for
    // the run before any other. False on a stop, EDayFailed as a plain source raises it.
    bool FetchArchive(double day) override;
    void Inflate(double day) override;
    std::string_view Text() const noexcept override;

private:
    static constexpr std::size_t Ahead = 2; // days fetched beyond the one the run holds
    static constexpr std::size_t Urgent = Ahead + 1; // the slot of a day out of the list

    struct TSlot
    {
        double Day = 0;
        std::unique_ptr<TDaySource> Source;
        bool Ready = false;
        bool Fetched = false; // false: a stop ended the download
        std::exception_ptr FetchError;
        std::exception_ptr InflateError;
    };

    void Work();
    static void Prepare(TSlot& slot);
    // Waits until the slot is ready; false when the run's stop is heard first.
    bool WaitFor(const TSlot& slot, std::unique_lock<std::mutex>& lock);
    void Release();

    THttpClient& FHttp;
    std::function<bool()> FHttpStop; // the client's own check, put back at the end
    std::vector<double> FDays;
    TDaySource::TStopCheck FStopped;
    std::array<TSlot, Ahead + 2> FSlots;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FNext = 0; // the next list day the thread takes
    std::size_t FTaken = 0; // list days the run has taken
    bool FHolding = false; // the run holds a list day's slot (FTaken - 1)
    bool FUrgentWanted = false; // the run waits for the urgent slot
    TSlot* FHeld = nullptr; // the slot whose day the run works on
    bool FEnded = false; // a stop ended the thread's work
    std::atomic<bool> FCancel { false };
    std::thread FThread;
};

} // namespace Vlt
