// SPDX-License-Identifier: MIT
#pragma once
// A day source that works ahead on threads of its own while the run filters and writes the day
// before: one inflates the next days, reading their cached archives itself, and the run's own
// thread does the same whenever it would otherwise wait; another alone uses the HTTP client for
// the days the cache cannot give, so downloads stay one at a time on one connection and the next
// request goes out as soon as the answer before is in. At most two days beyond the one the run
// holds are worked on. The days are handed out in the run's order, with the outcomes a plain day
// source would give.

#include "VltDaySource.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

    // Starts working through `days` (day serials, in the run's order) at once; downloaded archives
    // go into `cacheDir`. `stopped` is the
    // run's own check, asked on this thread while the run waits for a day. The HTTP client's stop
    // check is widened so that ending the source ends a download; it is put back at the end.
    TPrefetchSource(THttpClient& http, const TMakeSource& make, std::vector<double> days,
        TDaySource::TStopCheck stopped, const std::filesystem::path& cacheDir);
    // Ends the thread: a download under way is stopped, the thread joined.
    ~TPrefetchSource() override;
    TPrefetchSource(const TPrefetchSource&) = delete;
    TPrefetchSource& operator=(const TPrefetchSource&) = delete;

    // The day's archive, as the thread fetched it; a day that is not among `days` is fetched for
    // the run before any other. False on a stop, EDayFailed as a plain source raises it.
    bool FetchArchive(double day) override;
    void Inflate(double day) override;
    std::string_view Text() const noexcept override;
    void DoneWithText() noexcept override;
    // Sends the archives waiting to be stored to the store's thread now rather than at the end:
    // for when the run needs no more days.
    void StoreWaiting() noexcept { FStore.StoreWaiting(); }

private:
    static constexpr std::size_t Ahead = 2; // days inflated beyond the one the run holds
    // Days downloaded beyond it: archives only, so that a slow answer or a slow day does not leave
    // the connection idle while the run catches up.
    static constexpr std::size_t DownloadsAhead = 6;
    static constexpr std::size_t ListSlots = DownloadsAhead + 1;
    static constexpr std::size_t Urgent = ListSlots; // the slot of a day out of the list

    // A slot's day goes Queued -> Reading (its cached archive read and inflated) -> Ready; when
    // the cache has no sound copy, -> Download -> Downloading -> Loaded -> Inflating (checked,
    // inflated, cached) -> Ready. A day beyond the inflating window waits Queued or Loaded, and
    // one the cache has no archive for goes to Download when it is taken.
    enum class TState { Free, Queued, Reading, Download, Downloading, Loaded, Inflating, Ready };

    struct TSlot
    {
        double Day = 0;
        std::size_t Order = 0; // the day's place in the list; the urgent slot comes before all
        std::unique_ptr<TDaySource> Source;
        TState State = TState::Free;
        int TextThread = 0; // which thread inflated the day file, into a buffer of its own
        bool Fetched = false; // false: a stop ended the download
        std::exception_ptr FetchError;
        std::exception_ptr InflateError;
    };

    // The threads' loops: the downloader's and the inflater's.
    void DownloadAhead();
    void PayTellOwed() noexcept;
    void InflateAhead();
    // The threads that inflate: this class's own, and the run's while it waits for a day.
    static constexpr int InflaterThread = 0;
    static constexpr int RunThread = 1;

    // Takes the list days the download window has room for. Called under the lock.
    void TakeDays();
    // The earliest day there is to read or inflate now, or null. Called under the lock.
    TSlot* NextWork();
    // Claims NextWork() on `thread`, taking list days first; null when there is none. Called
    // under the lock.
    TSlot* ClaimWork(int thread);
    // Takes the slot's day-file buffer back into FFreeTexts.
    void FreeText(TSlot& slot);
    // Hands a slot that is to read or download an archive a buffer of FFreeArchives, and takes it
    // back once the day is inflated: the buffers a run faults in are those of the days under way,
    // not one for each slot.
    void LendArchive(TSlot& slot);
    void TakeArchive(TSlot& slot);
    // Does a claimed slot's work without the lock, and hands it on.
    void WorkOn(TSlot& slot, std::unique_lock<std::mutex>& lock);
    // Waits until the slot is ready, working on other days meanwhile; false when the run's stop
    // is heard first.
    bool WaitFor(const TSlot& slot, std::unique_lock<std::mutex>& lock);
    void Release();

    THttpClient& FHttp;
    std::function<bool()> FHttpStop; // the client's own check, put back at the end
    std::vector<double> FDays;
    TDaySource::TStopCheck FStopped;
    TArchiveStore FStore; // the slots' downloaded archives, synced on a thread of its own
    std::array<TSlot, ListSlots + 1> FSlots;
    // Day-file buffers no slot holds, with the thread that wrote each last; never more than the slots.
    struct TTextBuffer
    {
        std::string Bytes;
        int Thread;
    };
    std::vector<TTextBuffer> FFreeTexts;
    std::vector<std::string> FFreeArchives;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::size_t FNext = 0; // the next list day to be taken
    std::size_t FTaken = 0; // list days the run has taken
    bool FHolding = false; // the run holds a list day's slot (FTaken - 1)
    TSlot* FHeld = nullptr; // the slot whose day the run works on
    bool FEnded = false; // a stop ended the work ahead
    std::atomic<bool> FCancel { false };
    // A download ended and the threads waiting for it are still to be told: they are once the
    // next request is out, or before the downloading thread waits itself.
    std::atomic<bool> FTellOwed { false };
    std::thread FDownloader;
    std::thread FInflater;
};

} // namespace Vlt
