// SPDX-License-Identifier: MIT
#include "VltDaySource.h"

#include "VltArchive.h"
#include "VltDate.h"
#include "VltFile.h"
#include "VltHttp.h"
#include "VltSysCalls.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Vlt {

namespace {

// Moves a cache entry that is of no use aside (`ddmmyy.zip.bad`, replacing an older one), so the
// day can be fetched again and the new archive stored under its name.
void SetAside(const std::filesystem::path& path)
{
    if (SysCalls().Rename(path.c_str(), (path.string() + ".bad").c_str()) != 0) {
        // It stays; a plain file is replaced by the new archive's rename all the same.
    }
}

// The day's archive from the cache, its directory read: false when the cache has none that is any
// use: no entry, an entry that is not a plain file (a link, a FIFO, a folder), or an archive that
// fails its checks when read (empty, cut, not a ZIP, no day file); a plain file or folder of that
// kind is set aside. A link or FIFO is left for the new archive to replace.
bool ReadCachedArchive(const std::filesystem::path& path, const std::string& dayFileName, std::string& archive)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        SetAside(path);
    if (!S_ISREG(st.st_mode))
        return false;
    if (ReadArchiveFile(path, archive)) {
        const TZipImage zip(archive);
        if (zip.LooksLikeZip() && zip.IsIntact() && zip.HasFile(dayFileName))
            return true;
    }
    SetAside(path);
    return false;
}

// Removes the half-stored archives that killed runs left in the cache. A live run renames its own
// within the download's time limit, so one an hour old belongs to nobody.
// The folder is read with readdir, its names looked at in place: the cache holds an archive for
// every day of a long history, and only a few names, if any, are parts.
void RemoveDeadParts(const std::filesystem::path& cacheDir)
{
    DIR* const dir = ::opendir(cacheDir.c_str());
    if (dir == nullptr)
        return;
    const std::time_t deadline = std::time(nullptr) - 60 * 60;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strstr(entry->d_name, ".zip.part.") == nullptr)
            continue;
        struct stat st
        {
        };
        // A plain file only, never through a link.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_mtime < deadline)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

TDaySource::TDaySource(THttpClient& http, std::string baseUrl, std::filesystem::path cacheDir,
    std::filesystem::path scratchDir, int retries, std::chrono::milliseconds retryPause, TStopCheck stopped)
    : FHttp(http)
    , FBaseUrl(std::move(baseUrl))
    , FCacheDir(std::move(cacheDir))
    , FScratchDir(std::move(scratchDir))
    , FRetries(retries)
    , FRetryPause(retryPause)
    , FStopped(std::move(stopped))
    , FOwnStore(FCacheDir, false)
{
}

TDaySource::~TDaySource()
{
    StoreWaiting();
}

void TDaySource::StoreWaiting() noexcept
{
    FStore->StoreWaiting();
}

// The store's thread: the batches handed over, stored in order.
struct TArchiveStore::TThread
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::vector<TWaiting>> Batches;
    bool Ending = false;
    // No batch waits and none is being stored: the next archive can go at once.
    std::atomic<bool> Idle { true };
    // Started with the first batch, so that a run's first download does not wait for it.
    std::thread Thread;
    bool Refused = false; // the system gave no thread: batches are stored where they are handed
};

TArchiveStore::TArchiveStore(std::filesystem::path cacheDir, bool ownThread)
    : FCacheDir(std::move(cacheDir))
{
    if (ownThread) {
        FThread = std::make_unique<TThread>();
    }
}

TArchiveStore::~TArchiveStore()
{
    StoreWaiting();
    if (FThread) {
        {
            const std::lock_guard lock(FThread->Lock);
            FThread->Ending = true;
        }
        FThread->Changed.notify_all();
        if (FThread->Thread.joinable())
            FThread->Thread.join();
    }
}

TArchiveStore::TWaiting TArchiveStore::NewTemporary(const std::filesystem::path& path)
{
    TWaiting waiting { TFd(), path.string() + ".part.XXXXXX", path, std::chrono::steady_clock::now() };
    waiting.Fd = TFd(::mkstemp(waiting.Temporary.data()));
    if (waiting.Fd.Get() >= 0 && ::fchmod(waiting.Fd.Get(), 0644) != 0) {
        const int error = errno;
        ::unlink(waiting.Temporary.c_str());
        waiting.Fd.Close();
        errno = error;
    }
    return waiting;
}

// The rename replaces whatever entry stands there (a link is replaced, not followed).
void TArchiveStore::Add(const std::filesystem::path& path, std::string_view archive)
{
    std::optional<TWaiting> prepared;
    std::vector<TWaiting> batch;
    {
        const std::lock_guard lock(FLock);
        prepared.swap(FPrepared);
        batch.swap(FReady);
    }
    HandOver(batch); // the wait did not get to it
    TWaiting waiting;
    // A file made long ago, while a download crawled, is not used: a killed run's parts an hour
    // old are removed by the next run, and this one may be taken for one.
    if (prepared && prepared->Path == path
        && std::chrono::steady_clock::now() - prepared->Since < std::chrono::minutes(10)) {
        waiting = std::move(*prepared);
    } else {
        if (prepared)
            ::unlink(prepared->Temporary.c_str());
        waiting = NewTemporary(path);
        if (waiting.Fd.Get() < 0)
            ThrowIo("cannot write", path);
    }
    waiting.Since = std::chrono::steady_clock::now();
    TDeleteOnExit leftover { std::filesystem::path(waiting.Temporary) };
    if (!WriteAll(waiting.Fd.Get(), archive.data(), archive.size()))
        ThrowIo("cannot write", path);
    leftover.Keep();
    {
        const std::lock_guard lock(FLock);
        FWaiting.push_back(std::move(waiting));
        // A few at a time, and never one that has waited long: a killed run's temporary files are
        // removed by a later one only once they are an hour old. Without a thread of its own a
        // batch is synced once the next one is written too: its writeback has ended by then, and
        // the run does not wait for the disk. A thread of its own that has nothing to do takes
        // what waits at once, so that little is left to sync when the run ends.
        constexpr std::size_t Batch = 8;
        const std::size_t ahead = FThread ? 0 : Batch;
        if ((FThread && FThread->Idle)
            || std::chrono::steady_clock::now() - FWaiting.front().Since > std::chrono::seconds(30)) {
            batch.swap(FWaiting);
        } else if (FWaiting.size() >= Batch + ahead) {
            const auto end = FWaiting.begin() + static_cast<std::ptrdiff_t>(Batch);
            batch.assign(std::make_move_iterator(FWaiting.begin()), std::make_move_iterator(end));
            FWaiting.erase(FWaiting.begin(), end);
        }
        if (!FThread && FWaiting.size() >= Batch)
            StartSyncs(FWaiting);
        if (!FThread && !batch.empty()) {
            // Stored while the run waits for the next archive, or else with it.
            StartSyncs(batch);
            FReady.swap(batch);
        }
    }
    HandOver(batch);
}

void TArchiveStore::Prepare(const std::filesystem::path& path) noexcept
{
    if (FThread)
        return;
    std::vector<TWaiting> batch;
    std::optional<TWaiting> stale;
    bool ready = false; // made for the same archive by a try before
    {
        const std::lock_guard lock(FLock);
        batch.swap(FReady);
        ready = FPrepared && FPrepared->Path == path;
        if (!ready)
            stale.swap(FPrepared);
    }
    HandOver(batch);
    if (ready)
        return;
    if (stale)
        ::unlink(stale->Temporary.c_str()); // its day brought no archive
    TWaiting waiting = NewTemporary(path);
    if (waiting.Fd.Get() < 0)
        return;
    const std::lock_guard lock(FLock);
    FPrepared = std::move(waiting);
}

void TArchiveStore::StartSyncs(std::vector<TWaiting>& waiting) noexcept
{
    for (TWaiting& archive : waiting)
        if (!archive.Syncing) {
            SysCalls().StartSync(archive.Fd.Get());
            archive.Syncing = true;
        }
}

void TArchiveStore::StoreWaiting() noexcept
{
    std::vector<TWaiting> ready, batch;
    std::optional<TWaiting> prepared;
    {
        const std::lock_guard lock(FLock);
        ready.swap(FReady);
        batch.swap(FWaiting);
        prepared.swap(FPrepared);
    }
    if (prepared)
        ::unlink(prepared->Temporary.c_str());
    HandOver(ready);
    HandOver(batch);
    FinishFolderSync();
}

void TArchiveStore::HandOver(std::vector<TWaiting>& batch) noexcept
{
    if (batch.empty())
        return;
    if (!FThread) {
        StartSyncs(batch); // all at once, where some were not yet
        Store(batch);
        return;
    }
    // Each waiting archive holds a descriptor open: a disk slower than the network makes the run
    // wait here rather than run out of them.
    constexpr std::size_t MostBatches = 4;
    std::unique_lock lock(FThread->Lock);
    if (!FThread->Thread.joinable() && !FThread->Refused) {
        try {
            FThread->Thread = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            FThread->Refused = true;
        }
    }
    if (FThread->Refused) {
        lock.unlock();
        Store(batch);
        return;
    }
    FThread->Changed.wait(lock, [this] { return FThread->Batches.size() < MostBatches; });
    FThread->Batches.push_back(std::move(batch));
    FThread->Idle = false;
    lock.unlock();
    FThread->Changed.notify_all();
}

void TArchiveStore::Store(std::vector<TWaiting>& batch) noexcept
{
    // The whole batch goes to the disk at once: each sync then waits for its own archive's
    // writing no longer, only for the disk's flush.
    for (TWaiting& waiting : batch)
        if (!waiting.Syncing)
            SysCalls().StartWriteback(waiting.Fd.Get(), 0, 0);
    bool renamed = false;
    for (TWaiting& waiting : batch) {
        const int synced
            = waiting.Syncing ? SysCalls().FinishSync(waiting.Fd.Get()) : SysCalls().Sync(waiting.Fd.Get(), false);
        if (synced == 0 && waiting.Fd.Close()
            && SysCalls().Rename(waiting.Temporary.c_str(), waiting.Path.c_str()) == 0) {
            renamed = true;
            continue;
        }
        ::unlink(waiting.Temporary.c_str());
    }
    if (renamed && FThread) {
        SyncFolder(FCacheDir);
    } else if (renamed) {
        // The kernel syncs the folder too; the run waits for it only with the next batch.
        FinishFolderSync();
        FFolder = TFd(::open(FCacheDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (FFolder.Get() >= 0)
            SysCalls().StartSync(FFolder.Get());
    }
    batch.clear();
}

void TArchiveStore::FinishFolderSync() noexcept
{
    if (FFolder.Get() < 0)
        return;
    SysCalls().FinishSync(FFolder.Get());
    FFolder.Close();
}

void TArchiveStore::Work()
{
    BlockSignalsOnThisThread();
    std::unique_lock lock(FThread->Lock);
    for (;;) {
        if (FThread->Batches.empty()) {
            FThread->Idle = true;
            if (FThread->Ending)
                return;
            FThread->Changed.wait(lock);
            continue;
        }
        std::vector<TWaiting> batch = std::move(FThread->Batches.front());
        FThread->Batches.erase(FThread->Batches.begin());
        lock.unlock();
        FThread->Changed.notify_all(); // room for another batch
        Store(batch);
        lock.lock();
    }
}

void TDaySource::RemoveDeadParts() const
{
    Vlt::RemoveDeadParts(FCacheDir);
}

bool TDaySource::PauseBeforeRetry(int attempt)
{
    const auto pause = FRetryPause * (1LL << std::min(attempt, 16));
    const auto until = std::chrono::steady_clock::now() + pause;
    // The pause is a check point of its own: a stop ends it at once.
    while (std::chrono::steady_clock::now() < until) {
        if (FStopped())
            return false;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        QThread::msleep(static_cast<unsigned long>(std::clamp<long long>(left.count(), 0, 20)));
    }
    return true;
}

bool TDaySource::Get(const std::string& url)
{
    for (int attempt = 0;; ++attempt) {
        try {
            FHttp.Get(url, FArchive, [this] { FStore->Prepare(FArchivePath); });
            return true;
        } catch (const EHttpStopped&) {
            return false; // a stop, like one heard at a check point: the day is not counted
        } catch (const EHttpError& e) {
            // Only what may pass is tried again: no answer, or a failure of the service itself.
            const bool passing = e.Status() == 0 || e.Status() >= 500;
            if (!passing || attempt >= FRetries)
                throw EDayFailed(e.Status() == 404 ? TDayOutcome::NoArchive : TDayOutcome::DownloadFailed, e.what());
        }
        if (!PauseBeforeRetry(attempt))
            return false;
    }
}

bool TDaySource::FetchArchive(double day)
{
    if (ReadCached(day) && InflateCached())
        return true;
    if (!Download(day))
        return false;
    CheckDownloaded();
    return true;
}

std::string TDaySource::StartDay(double day)
{
    std::string name = FormatDdMmYy(day);
    FDayFileName = name + ".txt";
    FArchivePath = FCacheDir / (name + ".zip");
    FHaveDayText = false;
    return name;
}

bool TDaySource::ReadCached(double day)
{
    StartDay(day);
    FSource = FArchivePath.string();
    return ReadCachedArchive(FArchivePath, FDayFileName, FArchive);
}

bool TDaySource::MayBeCached(double day) const
{
    struct stat st
    {
    };
    return ::lstat((FCacheDir / (FormatDdMmYy(day) + ".zip")).c_str(), &st) == 0;
}

bool TDaySource::InflateCached()
{
    TZipImage zip(FArchive);
    FHaveDayText = zip.ReadFile(FDayFileName, FDayText);
    if (!FHaveDayText)
        SetAside(FArchivePath); // its day file is damaged
    return FHaveDayText;
}

bool TDaySource::Download(double day)
{
    const std::string name = StartDay(day);
    const TCalendarDate date = DecodeDate(day);
    char folder[32];
    std::snprintf(folder, sizeof folder, "%d/%.2d/", date.Year, date.Month);
    FSource = FBaseUrl + folder + name + ".zip";
    return Get(FSource);
}

void TDaySource::CheckDownloaded()
{
    const std::string& url = FSource;
    // Only a whole, sound archive that holds the day's sound day file is kept: anything else is
    // asked for again next time.
    TZipImage zip(FArchive);
    if (!zip.LooksLikeZip())
        throw EDayFailed(TDayOutcome::NotZip, FArchive.empty() ? url + ": empty answer" : url + ": not a ZIP archive");
    if (!zip.IsIntact() || (zip.HasFile(FDayFileName) && !zip.ReadFile(FDayFileName, FDayText)))
        throw EDayFailed(TDayOutcome::NotZip, url + ": incomplete or damaged ZIP archive");
    FHaveDayText = zip.HasFile(FDayFileName);
    try {
        if (FHaveDayText)
            FStore->Add(FArchivePath, FArchive);
    } catch (const std::exception& e) {
        throw EDayFailed(TDayOutcome::SaveFailed, e.what());
    }
}

void TDaySource::Inflate(double day)
{
    const std::string dayFileName = FormatDdMmYy(day) + ".txt";
    {
        TZipImage zip(FArchive);
        // The day's text comes from its own archive only: a day file lying in the scratch folder (a
        // stopped run's, or another day's archive's) is never read.
        ::unlink((FScratchDir / dayFileName).c_str());
        zip.ExtractAllBut(FScratchDir / "", dayFileName);
    }
    if (!FHaveDayText)
        throw EDayFailed(TDayOutcome::NoDayFile, FSource + ": no " + dayFileName + " in the archive");
}

} // namespace Vlt
