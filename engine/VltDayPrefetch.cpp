// SPDX-License-Identifier: MIT
#include "VltDayPrefetch.h"

#include "VltHttp.h"
#include "VltSysCalls.h"

#include <algorithm>
#include <chrono>

namespace Vlt {

namespace {

// How often the run, waiting for a day, asks its own stop check (which handles its events).
constexpr auto StopPoll = std::chrono::milliseconds(20);

} // namespace

TPrefetchSource::TPrefetchSource(THttpClient& http, const TMakeSource& make, std::vector<double> days,
    TDaySource::TStopCheck stopped, const std::filesystem::path& cacheDir)
    : FHttp(http)
    , FHttpStop(http.StopRequested)
    , FDays(std::move(days))
    , FStopped(std::move(stopped))
    , FStore(cacheDir, true)
{
    auto ended = [this] { return FCancel.load() || (FHttpStop && FHttpStop()); };
    FHttp.StopRequested = ended;
    FHttp.RequestOut = [this] { PayTellOwed(); };
    for (TSlot& slot : FSlots) {
        slot.Source = make(ended);
        slot.Source->UseStore(FStore);
    }
    {
        // The first download is there for the downloader as soon as it starts.
        const std::lock_guard lock(FLock);
        TakeDays();
    }
    FDownloader = std::thread([this] { DownloadAhead(); });
    FInflater = std::thread([this] { InflateAhead(); });
}

TPrefetchSource::~TPrefetchSource()
{
    {
        const std::lock_guard lock(FLock);
        FCancel = true;
    }
    FChanged.notify_all();
    FDownloader.join();
    FInflater.join();
    FHttp.StopRequested = FHttpStop;
    FHttp.RequestOut = nullptr;
}

void TPrefetchSource::PayTellOwed() noexcept
{
    if (FTellOwed.exchange(false))
        FChanged.notify_all();
}

void TPrefetchSource::DownloadAhead()
{
    BlockSignalsOnThisThread();
    std::unique_lock lock(FLock);
    while (!FCancel) {
        TSlot* job = nullptr;
        for (TSlot& slot : FSlots)
            if (slot.State == TState::Download && (job == nullptr || slot.Order < job->Order))
                job = &slot;
        if (job == nullptr) {
            PayTellOwed();
            FChanged.wait(lock);
            continue;
        }
        job->State = TState::Downloading;
        LendArchive(*job);
        lock.unlock();
        bool loaded = false;
        try {
            loaded = job->Source->Download(job->Day);
        } catch (...) {
            job->FetchError = std::current_exception();
        }
        lock.lock();
        job->State = loaded ? TState::Loaded : TState::Ready;
        // A stop ended the download: the run ends with this day, nothing more is fetched.
        if (!loaded && !job->FetchError)
            FEnded = true;
        // Telling the others costs the next request a wake-up's time: they hear of it once that
        // request is out, well before they could have the day after it.
        if (FEnded)
            FChanged.notify_all();
        else
            FTellOwed = true;
    }
    PayTellOwed();
}

void TPrefetchSource::InflateAhead()
{
    BlockSignalsOnThisThread();
    RunAsBatchOnThisThread();
    std::unique_lock lock(FLock);
    while (!FCancel) {
        if (TSlot* job = ClaimWork(InflaterThread))
            WorkOn(*job, lock);
        else
            FChanged.wait(lock);
    }
}

void TPrefetchSource::TakeDays()
{
    const std::size_t first = FTaken - (FHolding ? 1 : 0); // the oldest list day still in a slot
    while (!FEnded && FNext < FDays.size() && FNext < first + ListSlots) {
        // After a stop no further day is asked for, though the last download may have ended whole.
        if (FHttp.StopRequested()) {
            FEnded = true;
            FChanged.notify_all();
            return;
        }
        TSlot& slot = FSlots[FNext % ListSlots];
        slot.Day = FDays[FNext];
        slot.Order = ++FNext;
        slot.Fetched = false;
        slot.FetchError = nullptr;
        slot.InflateError = nullptr;
        // A day the cache has nothing for is downloaded now; the cache's copy of any other is read
        // once the day is in the inflating window.
        slot.State = !slot.Source->MayBeCached(slot.Day) ? TState::Download : TState::Queued;
        if (slot.State == TState::Download)
            FChanged.notify_all();
    }
}

TPrefetchSource::TSlot* TPrefetchSource::NextWork()
{
    const std::size_t first = FTaken - (FHolding ? 1 : 0);
    TSlot* job = nullptr;
    for (TSlot& slot : FSlots)
        if ((slot.State == TState::Loaded || slot.State == TState::Queued) && slot.Order <= first + Ahead + 1
            && (job == nullptr || slot.Order < job->Order))
            job = &slot;
    return job;
}

TPrefetchSource::TSlot* TPrefetchSource::ClaimWork(int thread)
{
    TakeDays();
    TSlot* job = NextWork();
    if (job == nullptr)
        return nullptr;
    if (job->State == TState::Queued) {
        job->State = TState::Reading;
        LendArchive(*job);
    } else {
        job->State = TState::Inflating;
    }
    // A day file is inflated into a buffer this thread wrote last, if one is free: writing over
    // bytes another core holds costs the inflating about half as much again.
    FreeText(*job);
    auto own = std::find_if(
        FFreeTexts.begin(), FFreeTexts.end(), [thread](const TTextBuffer& b) { return b.Thread == thread; });
    if (own == FFreeTexts.end() && !FFreeTexts.empty())
        own = FFreeTexts.begin();
    if (own != FFreeTexts.end()) {
        job->Source->SwapText(own->Bytes);
        FFreeTexts.erase(own);
    }
    job->TextThread = thread;
    return job;
}

void TPrefetchSource::WorkOn(TSlot& slot, std::unique_lock<std::mutex>& lock)
{
    // The cached archive is read on the thread that inflates it: bytes another core just wrote
    // are slow to read, too.
    const bool fromCache = slot.State == TState::Reading;
    lock.unlock();
    bool download = false;
    try {
        if (fromCache)
            download = !(slot.Source->ReadCached(slot.Day) && slot.Source->InflateCached());
        else
            slot.Source->CheckDownloaded();
    } catch (...) {
        slot.FetchError = std::current_exception();
    }
    if (!download && !slot.FetchError) {
        slot.Fetched = true;
        try {
            slot.Source->Inflate(slot.Day);
        } catch (...) {
            slot.InflateError = std::current_exception();
        }
    }
    lock.lock();
    slot.State = download ? TState::Download : TState::Ready;
    if (!download)
        TakeArchive(slot);
    FChanged.notify_all();
}

bool TPrefetchSource::WaitFor(const TSlot& slot, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        if (slot.State == TState::Ready)
            return true;
        if (FEnded)
            return false;
        // Rather than wait, the run's thread works on a day itself: the two cores share the work.
        if (TSlot* job = ClaimWork(RunThread))
            WorkOn(*job, lock);
        else if (FChanged.wait_for(
                     lock, StopPoll, [&] { return slot.State == TState::Ready || FEnded || NextWork() != nullptr; }))
            continue;
        lock.unlock();
        const bool stopped = FStopped();
        lock.lock();
        if (stopped)
            return false;
    }
}

void TPrefetchSource::FreeText(TSlot& slot)
{
    std::string bytes;
    slot.Source->SwapText(bytes);
    if (bytes.capacity() > std::string().capacity()) // a buffer of its own, not the empty string's
        FFreeTexts.push_back({ std::move(bytes), slot.TextThread });
}

void TPrefetchSource::LendArchive(TSlot& slot)
{
    if (FFreeArchives.empty())
        return;
    std::string& lent = FFreeArchives.back();
    slot.Source->SwapArchive(lent);
    // A slot still holding one (its cached copy failed and it goes to the download) gives it back.
    if (lent.capacity() <= std::string().capacity())
        FFreeArchives.pop_back();
}

void TPrefetchSource::TakeArchive(TSlot& slot)
{
    std::string bytes;
    slot.Source->SwapArchive(bytes);
    if (bytes.capacity() > std::string().capacity())
        FFreeArchives.push_back(std::move(bytes));
}

void TPrefetchSource::Release()
{
    // The slot of the day before is free for another day.
    if (FHeld != nullptr) {
        FHeld->State = TState::Free;
        FreeText(*FHeld);
    }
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
        TSlot& passed = FSlots[FTaken % ListSlots];
        if (FTaken < FNext && !WaitFor(passed, lock))
            return false;
        passed.State = TState::Free;
        FreeText(passed);
        ++FTaken;
        FNext = std::max(FNext, FTaken);
        FChanged.notify_all();
    }
    TSlot* slot = nullptr;
    if (FTaken < FDays.size() && FDays[FTaken] == day) {
        slot = &FSlots[FTaken % ListSlots];
        if (!WaitFor(*slot, lock))
            return false;
        ++FTaken;
        FHolding = true;
    } else {
        // A day the list left out (one the sink might have settled): fetched before any other.
        slot = &FSlots[Urgent];
        slot->Day = day;
        slot->Order = 0;
        slot->Fetched = false;
        slot->FetchError = nullptr;
        slot->InflateError = nullptr;
        slot->State = TState::Queued;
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

void TPrefetchSource::DoneWithText() noexcept
{
    const std::lock_guard lock(FLock);
    Release();
}

std::string_view TPrefetchSource::Text() const noexcept
{
    return FHeld != nullptr ? FHeld->Source->Text() : std::string_view();
}

} // namespace Vlt
