// SPDX-License-Identifier: MIT
#pragma once
// Where a run's days come from: the archive cache, else the service (with retries and a stop),
// the archive's checks, and the day file inflated into memory. Day in, day text or an outcome out.

#include "VltFile.h"
#include "VltProgress.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

class THttpClient;

// A day that failed, and how; the run counts it and goes on.
class EDayFailed : public std::runtime_error
{
public:
    EDayFailed(TDayOutcome outcome, const std::string& message)
        : std::runtime_error(message)
        , Outcome(outcome)
    {
    }
    TDayOutcome Outcome;
};

// What the run loop asks of a day source, in day order: the day's archive, then its day file.
class IVltDaySource
{
public:
    virtual ~IVltDaySource() = default;
    // As TDaySource::FetchArchive and Inflate below.
    virtual bool FetchArchive(double day) = 0;
    virtual void Inflate(double day) = 0;
    // The day's text; valid until the next day is fetched, or until DoneWithText.
    virtual std::string_view Text() const noexcept = 0;
    // The run has filtered the day's text and needs it no more: a source working ahead may take
    // its buffer for a later day while the run writes this one.
    virtual void DoneWithText() noexcept { }
};

// Downloaded archives on their way into the cache. Each is written under a temporary name with
// its writeback started; a few at a time they are synced, renamed into place and the cache folder
// synced once, so the day's name never holds a half-written archive, not even after a power cut,
// and a cold run does not wait on the disk twice a day. With a thread of its own the syncs leave
// the day's path altogether; without one, a batch's syncs are handed to the kernel as soon as it
// is whole, and it is renamed once the next batch is whole too.
class TArchiveStore
{
public:
    TArchiveStore(std::filesystem::path cacheDir, bool ownThread);
    // Stores what still waits; with a thread, waits for it.
    ~TArchiveStore();
    TArchiveStore(const TArchiveStore&) = delete;
    TArchiveStore& operator=(const TArchiveStore&) = delete;

    // Writes the archive under a temporary name beside `path`; raises on an I/O error.
    void Add(const std::filesystem::path& path, std::string_view archive);
    // Without a thread: work done ahead while the run waits for the archive of `path`, or else
    // nothing. The temporary file is made (a new file is much of what storing an archive costs)
    // and the batch before is stored. What fails here is left for Add, which raises as it would.
    void Prepare(const std::filesystem::path& path) noexcept;
    // Stores every archive that waits, now or (with a thread) as soon as the thread can. One that
    // cannot be is left out of the cache (and fetched again by a later run).
    void StoreWaiting() noexcept;

private:
    struct TWaiting
    {
        TFd Fd;
        std::string Temporary;
        std::filesystem::path Path;
        std::chrono::steady_clock::time_point Since;
        bool Syncing = false; // its sync handed to the kernel (without a thread of the store's own)
    };
    // A temporary file beside `path`, made and opened for writing; its descriptor -1 (errno set)
    // where it cannot be.
    static TWaiting NewTemporary(const std::filesystem::path& path);
    // Stores the batch on this thread, or hands it to the store's own.
    void HandOver(std::vector<TWaiting>& batch) noexcept;
    // Hands the syncs of those not yet syncing to the kernel.
    static void StartSyncs(std::vector<TWaiting>& waiting) noexcept;
    // Waits for the folder's sync the last batch handed to the kernel, if any.
    void FinishFolderSync() noexcept;
    void Store(std::vector<TWaiting>& batch) noexcept;
    void Work();

    std::filesystem::path FCacheDir;
    std::mutex FLock; // sources on several threads may share the store
    std::vector<TWaiting> FWaiting;
    // Without a thread: the next archive's temporary file, and the batch whose syncs have been
    // handed to the kernel, to be stored while the run waits for the network.
    std::optional<TWaiting> FPrepared;
    std::vector<TWaiting> FReady;

    struct TThread;
    std::unique_ptr<TThread> FThread;
    TFd FFolder; // without a thread: the cache folder while the kernel syncs it
};

class TDaySource final : public IVltDaySource
{
public:
    // True when the run has been asked to stop; it may handle pending events first. Asked between
    // the attempts of a download.
    using TStopCheck = std::function<bool()>;

    TDaySource(THttpClient& http, std::string baseUrl, std::filesystem::path cacheDir, std::filesystem::path scratchDir,
        int retries, std::chrono::milliseconds retryPause, TStopCheck stopped);
    // Puts the archives still waiting into the cache.
    ~TDaySource() override;
    TDaySource(const TDaySource&) = delete;
    TDaySource& operator=(const TDaySource&) = delete;

    // Removes the half-stored archives that killed runs left in the cache.
    void RemoveDeadParts() const;

    // The day's archive, from the cache or else downloaded (and cached once it is whole and holds
    // the day's sound day file; a cached one that fails its checks is set aside and fetched
    // again). False when a stop ended the download; raises EDayFailed when the day fails.
    bool FetchArchive(double day) override;
    // The archive's other entries go to the scratch folder; the day file, inflated by
    // FetchArchive, is Text(). Raises EDayFailed when the archive holds no day file.
    void Inflate(double day) override;
    std::string_view Text() const noexcept override { return FDayText; }
    // Trades the buffer the day file is inflated into for another.
    void SwapText(std::string& buffer) noexcept { FDayText.swap(buffer); }
    // The same for the buffer the archive is read or downloaded into.
    void SwapArchive(std::string& buffer) noexcept { FArchive.swap(buffer); }

    // FetchArchive in its steps, for a source that runs the reading and the download on one
    // thread and the inflating on others:
    //   ReadCached(day) && InflateCached() || (Download(day) && (CheckDownloaded(), true))
    // ReadCached reads the cached archive and checks its directory, InflateCached its day file;
    // a cached archive that fails either is set aside and they return false.
    bool ReadCached(double day);
    bool InflateCached();
    // False when the cache holds nothing under the day's name, so that only a download can give
    // the day; true means ReadCached is to be asked.
    bool MayBeCached(double day) const;
    // False when a stop ended the download; raises EDayFailed as FetchArchive does.
    bool Download(double day);
    // The downloaded archive's checks, its day file inflated, and the archive cached.
    void CheckDownloaded();

    // Puts the downloaded archives into the cache under their names (see TArchiveStore).
    void StoreWaiting() noexcept;
    // Downloaded archives go to `store` from now on, which must outlive the source: sources that
    // share one sync them together.
    void UseStore(TArchiveStore& store) noexcept { FStore = &store; }

private:
    // Names the day's day file and cache entry, no day file read yet; the day's ddmmyy.
    std::string StartDay(double day);
    bool Get(const std::string& url);
    bool PauseBeforeRetry(int attempt);

    THttpClient& FHttp;
    std::string FBaseUrl;
    std::filesystem::path FCacheDir;
    std::filesystem::path FScratchDir;
    int FRetries;
    std::chrono::milliseconds FRetryPause;
    TStopCheck FStopped;
    TArchiveStore FOwnStore;
    TArchiveStore* FStore = &FOwnStore;

    // The buffers live on from day to day, so a run does not fault in fresh pages for every day.
    // Their old bytes are only ever overwritten: clearing them first would zero megabytes a day.
    std::string FArchive;
    std::string FDayText;
    bool FHaveDayText = false; // the archive holds the day file, inflated into FDayText
    std::string FSource; // where the archive came from, for the messages
    std::string FDayFileName; // of the day the archive is
    std::filesystem::path FArchivePath; // in the cache
};

} // namespace Vlt
