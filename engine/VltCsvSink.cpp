// SPDX-License-Identifier: MIT
#include "VltCsvSink.h"

#include "VltInstruments.h"
#include "VltLineWriter.h"
#include "VltSysCalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Vlt {

TFd LockChartDir(const std::filesystem::path& chartDir)
{
    const std::filesystem::path path = chartDir / RunLockName;
    TFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return fd;
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw ERunLocked(chartDir);
        break;
    }
    return fd;
}

std::filesystem::path PairFile(const std::filesystem::path& chartDir, int pair)
{
    return chartDir / (std::string(PairCodes[static_cast<std::size_t>(pair)]) + ".csv");
}

std::filesystem::path InstrumentFile(const std::filesystem::path& chartDir, int index, const TInstruments* instruments)
{
    if (index < PairCount || instruments == nullptr)
        return PairFile(chartDir, index);
    return chartDir / (std::string(instruments->Code(index)) + ".csv");
}

TWriteback::TWriteback(bool ownThread)
{
    if (ownThread)
        FThread = std::thread([this] { Work(); });
}

TWriteback::~TWriteback()
{
    if (!FThread.joinable()) {
        if (FFlushing.Get() >= 0)
            SysCalls().FinishSync(FFlushing.Get());
        return;
    }
    {
        const std::lock_guard lock(FLock);
        FEnding = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TWriteback::Start(int fd, off_t offset, off_t length) noexcept
{
    if (!FThread.joinable()) {
        if (SysCalls().StartWriteback(fd, offset, length) != 0) {
            // Only a head start for the sync, which does the work itself where this could not.
        }
        Started(fd, length);
        return;
    }
    // Enough to cover a day of every instrument's files; beyond it the thread is stuck on the device.
    constexpr std::size_t MostWaiting = 256;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        const std::lock_guard lock(FLock);
        if (FRanges.size() < MostWaiting) {
            // Woken once a day's files are all written (Kick), not for each of them.
            FRanges.push_back({ copy, offset, length });
            return;
        }
    }
    if (copy >= 0)
        ::close(copy);
    if (SysCalls().StartWriteback(fd, offset, length) != 0) {
        // Only a head start for the sync, which does the work itself where this could not.
    }
}

void TWriteback::Kick() noexcept
{
    if (!FThread.joinable())
        return;
    {
        const std::lock_guard lock(FLock);
        if (FRanges.empty())
            return;
    }
    FChanged.notify_one();
}

off_t TWriteback::Pushed(dev_t device, ino_t inode) const noexcept
{
    const std::lock_guard lock(FPushedLock);
    for (const TPushed& file : FPushedFiles)
        if (file.Device == device && file.Inode == inode)
            return file.End;
    return -1;
}

void TWriteback::SetPushed(dev_t device, ino_t inode, off_t end) noexcept
{
    const std::lock_guard lock(FPushedLock);
    for (TPushed& file : FPushedFiles)
        if (file.Device == device && file.Inode == inode) {
            file.End = end;
            return;
        }
    try {
        FPushedFiles.push_back({ device, inode, end });
    } catch (const std::bad_alloc&) {
        // Not remembered: the file's writeback starts where its next day does.
    }
}

void TWriteback::Started(int fd, off_t length) noexcept
{
    FUnflushed += length;
    if (FUnflushed < FlushEvery)
        return;
    // As on the thread, but the kernel syncs while the run goes on; one such flush at a time.
    if (FFlushing.Get() >= 0)
        SysCalls().FinishSync(FFlushing.Get());
    FFlushing = TFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (FFlushing.Get() >= 0)
        SysCalls().StartSync(FFlushing.Get());
    FUnflushed = 0;
}

void TWriteback::Work()
{
    BlockSignalsOnThisThread();
    std::unique_lock lock(FLock);
    std::vector<TRange> ranges;
    for (;;) {
        if (FRanges.empty()) {
            if (FEnding)
                return;
            FChanged.wait(lock);
            continue;
        }
        ranges.swap(FRanges);
        lock.unlock();
        for (const TRange& range : ranges) {
            if (SysCalls().StartWriteback(range.Fd, range.Offset, range.Length) != 0) {
                // As above: the sync catches up.
            }
            FUnflushed += range.Length;
            // The disk holds what it was sent in a cache of its own, and a sync waits until that
            // has reached the platters: flushed now and then here, the run's own syncs, the last
            // one above all, find little left to wait for. Any file's sync flushes the whole disk.
            if (FUnflushed >= FlushEvery && &range == &ranges.back()) {
                if (::fdatasync(range.Fd) != 0) {
                    // Only a head start, as above.
                }
                FUnflushed = 0;
            }
            ::close(range.Fd);
        }
        ranges.clear();
        lock.lock();
    }
}

bool TCsvOut::Open(const std::filesystem::path& path, bool pushOut, TWriteback* writeback)
{
    FPath = path;
    FPushOut = pushOut;
    FWriteback = writeback;
    FFd = TFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (FFd.Get() < 0)
        return Fail("cannot open");
    return TakeLength();
}

bool TCsvOut::TakeLength()
{
    struct stat st
    {
    };
    if (::fstat(FFd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("cannot open");
    FStart = st.st_size;
    FEnd = FStart;
    FPushed = FStart & ~off_t(PageBytes - 1);
    FDevice = st.st_dev;
    FInode = st.st_ino;
    // The writeback goes on from where it stopped on the day before, for the same file; a file
    // cut back or replaced since starts where its day does.
    if (FPushOut && FWriteback != nullptr) {
        const off_t pushed = FWriteback->Pushed(FDevice, FInode);
        if (pushed < 0)
            FWriteback->SetPushed(FDevice, FInode, FPushed);
        else if (pushed < FPushed)
            FPushed = pushed;
    }
    return true;
}

bool TCsvOut::Flush()
{
    if (FBuffer.empty())
        return true;
    if (!WriteAll(FFd.Get(), FBuffer.data(), FBuffer.size()))
        return Fail("cannot write");
    FEnd += static_cast<off_t>(FBuffer.size());
    FBuffer.clear();
    // Whole pages only: the next append would wait for a page still being written. Where the
    // run's own thread starts them, a few days' lines at a time: each start costs it about as much
    // as the pages it sends, and a day of a file is a few dozen kilobytes. A thread of the
    // writeback's own takes each day's at once, so that the last sync finds only the last day.
    const off_t whole = FEnd & ~off_t(PageBytes - 1);
    if (FPushOut && FWriteback != nullptr && whole - FPushed >= (FWriteback->HasThread() ? 1 : PushBytes)) {
        FWriteback->Start(FFd.Get(), FPushed, whole - FPushed);
        FPushed = whole;
        FWriteback->SetPushed(FDevice, FInode, whole);
    } else if (FPushOut && FWriteback == nullptr && whole > FPushed) {
        if (SysCalls().StartWriteback(FFd.Get(), FPushed, whole - FPushed) != 0) {
            // Only a head start for the sync, which does the work itself where this could not.
        }
        FPushed = whole;
    }
    return true;
}

bool TCsvOut::Close()
{
    if (!Flush())
        return false;
    if (!FFd.Close())
        return Fail("cannot close");
    return true;
}

void TCsvOut::CutBack() noexcept
{
    FBuffer.clear();
    if (FFd.Get() >= 0 && SysCalls().Truncate(FFd.Get(), FStart) != 0) {
        // Nothing more can be done for the file; the first error is the one to report.
    }
    FFd.Close();
}

bool TCsvOut::Fail(const char* what)
{
    FError = std::string(what) + " " + FPath.string() + ": " + std::strerror(errno);
    return false;
}

TDayFiles::TDayFiles(const std::filesystem::path& chartDir, std::uint32_t pairs, TInstruments* instruments,
    bool pushOut, TWriteback* writeback, std::vector<std::string> buffers)
    : FChartDir(chartDir)
    , FInstruments(instruments)
    , FOut(static_cast<std::size_t>(instruments ? instruments->Count() : PairCount))
    , FPushOut(pushOut)
    , FWriteback(writeback)
{
    for (std::size_t i = 0; i < buffers.size() && i < FOut.size(); ++i) {
        FOut[i].Buffer().swap(buffers[i]);
        FOut[i].Buffer().clear();
    }
    for (int pair = 0; pair < PairCount; ++pair) {
        if ((pairs >> pair & 1u) == 0)
            continue;
        TCsvOut& out = FOut[static_cast<std::size_t>(pair)];
        if (!out.Open(PairFile(chartDir, pair), pushOut, writeback)) {
            FFailed = pair;
            FError = out.Error();
            return;
        }
        FLive |= 1u << pair;
    }
    for (int index = PairCount; index < static_cast<int>(FOut.size()); ++index) {
        TCsvOut& out = FOut[static_cast<std::size_t>(index)];
        if (!out.Open(InstrumentFile(chartDir, index, instruments), pushOut, writeback)) {
            FFailed = index;
            FError = out.Error();
            return;
        }
    }
}

int TDayFiles::AddInstrument(std::string_view code)
{
    const int index = FInstruments->Add(code);
    FOut.resize(static_cast<std::size_t>(index) + 1);
    if (index > FFailed)
        return index;
    // Whatever a file of that name holds is not of this run, which has not had the instrument.
    const std::filesystem::path path = InstrumentFile(FChartDir, index, FInstruments);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!FOut.back().Open(path, FPushOut, FWriteback))
        Fail(index);
    return index;
}

void TDayFiles::Fail(int pair)
{
    if (pair < FFailed) {
        FFailed = pair;
        FError = FOut[static_cast<std::size_t>(pair)].Error();
    }
    if (pair < PairCount)
        FLive &= (1u << pair) - 1;
}

void TDayFiles::EachLive(bool (TCsvOut::*step)())
{
    for (int pair = 0; pair < PairCount; ++pair)
        if ((FLive >> pair & 1u) != 0 && !(FOut[static_cast<std::size_t>(pair)].*step)())
            Fail(pair);
    for (int index = PairCount; index < static_cast<int>(FOut.size()); ++index)
        if (IsLiveExtra(index) && !(FOut[static_cast<std::size_t>(index)].*step)())
            Fail(index);
}

void TDayFiles::Close()
{
    EndHold();
    EachLive(&TCsvOut::Close);
    if (FWriteback != nullptr)
        FWriteback->Kick();
    if (static_cast<std::size_t>(FFailed) >= FOut.size())
        return;
    for (std::size_t index = static_cast<std::size_t>(FFailed); index < FOut.size(); ++index)
        FOut[index].CutBack();
    throw std::runtime_error(FError);
}

void TDayFiles::EndHold()
{
    if (!FHold)
        return;
    const std::function<void()> beforeWriting = std::move(FHold);
    FHold = nullptr;
    beforeWriting();
    EachLive(&TCsvOut::TakeLength);
}

std::vector<std::string_view> TDayFiles::Unwritten() const
{
    std::vector<std::string_view> lines;
    lines.reserve(FOut.size());
    for (const TCsvOut& out : FOut)
        lines.emplace_back(out.Buffered());
    return lines;
}

std::vector<std::string> TDayFiles::TakeBuffers()
{
    std::vector<std::string> buffers(FOut.size());
    for (std::size_t i = 0; i < FOut.size(); ++i) {
        buffers[i].swap(FOut[i].Buffer());
        buffers[i].clear();
    }
    return buffers;
}

void AppendToCsv(const std::filesystem::path& path, const std::string& bytes)
{
    TCsvOut out;
    if (!out.Open(path))
        throw std::runtime_error(out.Error());
    out.Buffer() = bytes;
    if (!out.Close()) {
        const std::string error = out.Error();
        out.CutBack();
        throw std::runtime_error(error);
    }
}

void RemoveCsvFiles(const std::filesystem::path& chartDir, std::uint32_t pairs, const TInstruments* instruments)
{
    const int count = instruments ? instruments->Count() : PairCount;
    for (int index = 0; index < count; ++index) {
        if (index < PairCount && (pairs >> index & 1u) == 0)
            continue;
        std::error_code ec;
        std::filesystem::remove(InstrumentFile(chartDir, index, instruments), ec);
        // A file that cannot be deleted stays; the run appends to it.
    }
}

void TCsvSink::PushOutWrites(bool ownThread)
{
    FPushOut = true;
    if (!FWriteback)
        FWriteback = std::make_unique<TWriteback>(ownThread);
}

void TCsvSink::Start(const std::filesystem::path& chartDir, TLineWriter&)
{
    FChartDir = chartDir;
    FCleared = false;
}

TDayFiles TCsvSink::OpenDay(std::uint32_t pairs)
{
    // The old files go only when the run has a day to write into them.
    if (!FCleared) {
        RemoveCsvFiles(FChartDir, pairs, FInstruments);
        FCleared = true;
    }
    return TDayFiles(FChartDir, pairs, FInstruments, FPushOut, FWriteback.get(), std::move(FBuffers));
}

void TCsvSink::CloseDay(TDayFiles& files)
{
    // Buffers grown to a day's lines would otherwise grow again, by copies, every day.
    try {
        files.Close();
    } catch (...) {
        FBuffers = files.TakeBuffers();
        throw;
    }
    FBuffers = files.TakeBuffers();
}

TCsvSink::~TCsvSink()
{
    if (!FBehindThread.joinable())
        return;
    {
        const std::lock_guard lock(FBehindLock);
        FBehindEnding = true;
    }
    FBehindChanged.notify_all();
    FBehindThread.join();
}

void TCsvSink::CloseDayBehind(TDayFiles& files)
{
    if (!FWriteback || !FWriteback->HasThread()) {
        CloseDay(files);
        return;
    }
    WaitDay();
    // The files were opened while the day before was written, and maybe cut back where it failed.
    files.EndHold();
    if (!FBehindThread.joinable()) {
        try {
            FBehindThread = std::thread([this] { WriteBehind(); });
        } catch (const std::system_error&) {
            // No thread to spare: the run's own writes its days.
            CloseDay(files);
            return;
        }
    }
    {
        const std::lock_guard lock(FBehindLock);
        // The day before's buffers take the next day's lines while this day's are written.
        FBuffers = std::move(FBehindBuffers);
        FBehind.emplace(std::move(files));
        FBehindDone = false;
    }
    FBehindChanged.notify_all();
}

void TCsvSink::WaitDay()
{
    std::unique_lock lock(FBehindLock);
    FBehindChanged.wait(lock, [this] { return FBehindDone; });
    if (FBehindError)
        std::rethrow_exception(std::exchange(FBehindError, nullptr));
}

void TCsvSink::WriteBehind()
{
    BlockSignalsOnThisThread();
    std::unique_lock lock(FBehindLock);
    for (;;) {
        FBehindChanged.wait(lock, [this] { return FBehindEnding || !FBehindDone; });
        if (FBehindDone)
            return;
        lock.unlock();
        const std::vector<std::string_view> lines = FBehind->Unwritten();
        std::exception_ptr error;
        try {
            FBehind->Close();
        } catch (...) {
            error = std::current_exception();
        }
        // The run's thread fills these buffers again the day after next: it finds their lines in
        // memory, not in this core's caches.
        for (const std::string_view bytes : lines)
            EvictFromCaches(bytes.data(), bytes.size());
        std::vector<std::string> buffers = FBehind->TakeBuffers();
        lock.lock();
        FBehind.reset();
        FBehindBuffers = std::move(buffers);
        FBehindError = error;
        FBehindDone = true;
        FBehindChanged.notify_all();
    }
}

void TCsvSink::Finish(TLineWriter& writer)
{
    const int count = FInstruments ? FInstruments->Count() : PairCount;
    for (int pair = 0; pair < count; ++pair) {
        std::string last;
        if (!writer.Finish(pair, last))
            continue;
        try {
            AppendToCsv(File(pair), last);
        } catch (const std::exception&) {
            // Like any failed write of a day: the file keeps what it had.
        }
    }
}

void TCsvSink::CutBack(int pair, std::uint64_t length) const
{
    TruncateTo(File(pair), length);
}

void TCsvSink::TryCutBack(int pair, std::uint64_t length) const noexcept
{
    TFd back(::open(File(pair).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (back.Get() < 0 || SysCalls().Truncate(back.Get(), static_cast<off_t>(length)) != 0) {
        // The caller records the length it finds, whatever it is.
    }
}

bool TCsvSink::CopyIn(
    int pair, const std::filesystem::path& source, std::uint64_t begin, std::uint64_t end, std::uint64_t at) const
{
    TFd out(::open(File(pair).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    return out.Get() >= 0 && CopyRange(source, begin, end, out.Get(), static_cast<off_t>(at));
}

std::vector<std::filesystem::path> TCsvSink::Files(std::uint32_t pairs) const
{
    std::vector<std::filesystem::path> files;
    const int count = FInstruments ? FInstruments->Count() : PairCount;
    for (int pair = 0; pair < count; ++pair)
        if (pair >= PairCount || (pairs >> pair & 1u) != 0)
            files.push_back(File(pair));
    return files;
}

bool TCsvSink::Sync(std::uint32_t pairs) const
{
    return SyncFiles(Files(pairs));
}

bool TCsvSink::SyncFiles(const std::vector<std::filesystem::path>& files) const
{
    // Side by side: each sync ends in a flush of the disk, and flushes asked for together are
    // done as one. The folder comes last, beside the files' last syncs: new pair files are
    // durable once it is, and the caller vouches for none before all are done.
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    const auto syncSome = [&] {
        for (std::size_t i; !failed && (i = next++) <= files.size();) {
            if (i == files.size()) {
                SyncFolder(FChartDir);
                continue;
            }
            TFd fd(::open(files[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.Get() >= 0 && SysCalls().Sync(fd.Get(), true) != 0)
                failed = true;
        }
    };
    constexpr std::size_t FilesEach = 3;
    constexpr std::size_t MostHelpers = 5;
    // A helper's exception comes out of its get(), as this thread's own would.
    std::vector<std::future<void>> helpers;
    try {
        while (helpers.size() < std::min(MostHelpers, files.size() / FilesEach))
            helpers.push_back(std::async(std::launch::async, [&syncSome] {
                BlockSignalsOnThisThread();
                syncSome();
            }));
    } catch (const std::system_error&) {
        // No more threads: this one does the rest.
    }
    syncSome();
    for (std::future<void>& helper : helpers)
        helper.get();
    return !failed;
}

} // namespace Vlt
