// SPDX-License-Identifier: MIT
#include "VltDayPrefetch.h"

#include "VltHttp.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

namespace Vlt {

namespace {

// How often the run, waiting for a day, asks its own stop check (which handles its events).
constexpr auto StopPoll = std::chrono::milliseconds(20);

} // namespace

TPrefetchSource::TPrefetchSource(
    THttpClient& http, const TMakeSource& make, std::vector<double> days, TDaySource::TStopCheck stopped)
    : FHttp(http)
    , FHttpStop(http.StopRequested)
    , FDays(std::move(days))
    , FStopped(std::move(stopped))
{
    auto ended = [this] { return FCancel.load() || (FHttpStop && FHttpStop()); };
    FHttp.StopRequested = ended;
    for (TSlot& slot : FSlots)
        slot.Source = make(ended);
    FThread = std::thread([this] { Work(); });
}

TPrefetchSource::~TPrefetchSource()
{
    {
        const std::lock_guard lock(FLock);
        FCancel = true;
    }
    FChanged.notify_all();
    FThread.join();
    FHttp.StopRequested = FHttpStop;
}

void TPrefetchSource::Prepare(TSlot& slot)
{
    slot.Fetched = false;
    slot.FetchError = nullptr;
    slot.InflateError = nullptr;
    try {
        slot.Fetched = slot.Source->FetchArchive(slot.Day);
    } catch (...) {
        slot.FetchError = std::current_exception();
        return;
    }
    if (!slot.Fetched)
        return;
    try {
        slot.Source->Inflate(slot.Day);
    } catch (...) {
        slot.InflateError = std::current_exception();
    }
}

void TPrefetchSource::Work()
{
    // Signals are the run's main thread's to hear.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_lock lock(FLock);
    for (;;) {
        const std::size_t first = FTaken - (FHolding ? 1 : 0); // the oldest list day still in a slot
        TSlot* job = nullptr;
        if (FCancel || FEnded) {
            return;
        } else if (FUrgentWanted) {
            FUrgentWanted = false;
            job = &FSlots[Urgent];
        } else if (FNext < FDays.size() && FNext < first + Ahead + 1) {
            // After a stop no further day is asked for, though the last download may have ended whole.
            if (FHttp.StopRequested()) {
                FEnded = true;
                FChanged.notify_all();
                return;
            }
            job = &FSlots[FNext % (Ahead + 1)];
            job->Day = FDays[FNext++];
            job->Ready = false;
        } else {
            FChanged.wait(lock);
            continue;
        }
        lock.unlock();
        Prepare(*job);
        lock.lock();
        job->Ready = true;
        // A stop ended the download: the run ends with this day, nothing more is fetched.
        if (!job->Fetched && !job->FetchError)
            FEnded = true;
        FChanged.notify_all();
    }
}

bool TPrefetchSource::WaitFor(const TSlot& slot, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (slot.Ready)
            return true;
        if (FEnded)
            return false;
        if (FChanged.wait_for(lock, StopPoll, [&] { return slot.Ready || FEnded; }))
            continue;
        lock.unlock();
        const bool stopped = FStopped();
        lock.lock();
        if (stopped)
            return false;
    }
}

void TPrefetchSource::Release()
{
    // The slot of the day before is free for the thread again; it is ready only once it holds
    // another day.
    if (FHeld != nullptr)
        FHeld->Ready = false;
    FHeld = nullptr;
    if (FHolding) {
        FHolding = false;
        FChanged.notify_all();
    }
}

bool TPrefetchSource::FetchArchive(double day)
{
    std::unique_lock lock(FLock);
    Release();
    // Days of the list the run went past (none, as the list holds only days the run fetches).
    while (FTaken < FDays.size() && FDays[FTaken] < day) {
        TSlot& passed = FSlots[FTaken % (Ahead + 1)];
        if (FTaken < FNext && !WaitFor(passed, lock))
            return false;
        passed.Ready = false;
        ++FTaken;
        FNext = std::max(FNext, FTaken);
        FChanged.notify_all();
    }
    TSlot* slot = nullptr;
    if (FTaken < FDays.size() && FDays[FTaken] == day) {
        slot = &FSlots[FTaken % (Ahead + 1)];
        if (!WaitFor(*slot, lock))
            return false;
        ++FTaken;
        FHolding = true;
    } else {
        // A day the list left out (one the sink might have settled): fetched before any other.
        slot = &FSlots[Urgent];
        slot->Day = day;
        slot->Ready = false;
        FUrgentWanted = true;
        FChanged.notify_all();
        if (!WaitFor(*slot, lock))
            return false;
    }
    FHeld = slot;
    if (slot->FetchError)
        std::rethrow_exception(slot->FetchError);
    return slot->Fetched;
}

void TPrefetchSource::Inflate(double)
{
    const std::lock_guard lock(FLock);
    if (FHeld != nullptr && FHeld->InflateError)
        std::rethrow_exception(FHeld->InflateError);
}

std::string_view TPrefetchSource::Text() const noexcept
{
    return FHeld != nullptr ? FHeld->Source->Text() : std::string_view();
}

} // namespace Vlt
