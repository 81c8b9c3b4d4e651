// SPDX-License-Identifier: MIT
#pragma once
// Where a run's lines go: the pairs' CSV files in a timeframe folder. The plain sink is the
// window's; the command line's journal is a sink that wraps it. Nothing else writes the files.

#include "VltFile.h"
#include "VltProgress.h"
#include "VltTables.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Vlt {

class TLineWriter;
class TInstruments;

// The file in a timeframe folder that a run holds locked while it writes there; no pair file can
// take its name.
inline constexpr std::string_view RunLockName = ".dizevidezo.lock";

// A run refused because another one is writing into the same timeframe folder.
class ERunLocked : public std::runtime_error
{
public:
    explicit ERunLocked(const std::filesystem::path& chartDir)
        : std::runtime_error(chartDir.string() + " is in use by another run")
        , ChartDir(chartDir)
    {
    }
    std::filesystem::path ChartDir;
};

// The run's lock on its timeframe folder: a second run on the same folder, in this process or
// another, is refused with ERunLocked while the returned descriptor lives. The kernel lets go
// when the process dies. A folder that cannot be written gives no lock; its days fail on their own.
TFd LockChartDir(const std::filesystem::path& chartDir);

// The CSV file of a pair in a timeframe folder.
std::filesystem::path PairFile(const std::filesystem::path& chartDir, int pair);
// The CSV file of any instrument of a run: CODE.csv; without `instruments`, the pair's.
std::filesystem::path InstrumentFile(const std::filesystem::path& chartDir, int index, const TInstruments* instruments);

// Starts the disk writing ranges the run appended to its files, on a thread of its own, so that
// the run never waits on the device's queue: each range comes with a duplicate of its file's
// descriptor. A range handed over while the thread is far behind is started at once instead.
// Without a thread each range is started at once, and the disk's flushes are the kernel's.
class TWriteback
{
public:
    explicit TWriteback(bool ownThread);
    // Starts the ranges still waiting, then ends the thread; without one, waits for the flush
    // under way.
    ~TWriteback();
    TWriteback(const TWriteback&) = delete;
    TWriteback& operator=(const TWriteback&) = delete;

    void Start(int fd, off_t offset, off_t length) noexcept;
    // Wakes the thread for the ranges started since it last was: once a day's files are written.
    void Kick() noexcept;
    // Whether the ranges are started on a thread of their own, not the run's.
    bool HasThread() const noexcept { return FThread.joinable(); }
    // Where the writeback started for a file ends, by the file's identity, carried from one day's
    // opening of it to the next (a day may be written on another thread while the next is
    // opened); -1 for a file it does not know.
    off_t Pushed(dev_t device, ino_t inode) const noexcept;
    void SetPushed(dev_t device, ino_t inode, off_t end) noexcept;

private:
    struct TRange
    {
        int Fd;
        off_t Offset;
        off_t Length;
    };
    void Work();
    // Counts the range in; past FlushEvery, flushes the disk through the file.
    void Started(int fd, off_t length) noexcept;

    static constexpr off_t FlushEvery = off_t(32) << 20;

    struct TPushed
    {
        dev_t Device;
        ino_t Inode;
        off_t End;
    };
    mutable std::mutex FPushedLock;
    std::vector<TPushed> FPushedFiles;

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TRange> FRanges;
    bool FEnding = false;
    off_t FUnflushed = 0; // bytes started since the disk was last flushed; the thread's own
    TFd FFlushing; // without a thread: the file whose sync the kernel runs
    std::thread FThread;
};

// A pair's CSV file during one day: lines gather in a buffer that is written out whenever it
// holds a chunk, so memory stays bounded whatever the day file holds. The file's length before
// the day is kept, so that a day that fails can be cut back to it.
class TCsvOut
{
public:
    static constexpr std::size_t ChunkBytes = 256 * 1024;
    static constexpr std::size_t PageBytes = 4096;
    // The least a run's writeback is started for at once on the run's own thread.
    static constexpr off_t PushBytes = 256 * 1024;

    // Opens the file at its end, creating it empty when missing; never through a link, and never
    // waiting on a FIFO standing in its place. With `pushOut`, the disk starts writing the whole
    // pages written, so that a later sync has little left to wait for: through `writeback`, when
    // one is given, PushBytes or more at a time if it has no thread of its own, else each day's as
    // soon as they are written.
    bool Open(const std::filesystem::path& path, bool pushOut = false, TWriteback* writeback = nullptr);
    // Takes the file's length anew as where the day starts, for a day opened while the day before
    // was still being written; false when the file cannot tell.
    bool TakeLength();
    std::string& Buffer() noexcept { return FBuffer; }
    std::string_view Buffered() const noexcept { return FBuffer; }
    bool IsEmpty() const noexcept { return FStart == 0; }
    // Writes the buffer out once it holds a chunk; false on a write error.
    bool Spill() { return FBuffer.size() < ChunkBytes || Flush(); }
    bool Flush();
    bool Close();
    // Takes back everything written since Open; the file never ends in half a day.
    void CutBack() noexcept;
    const std::string& Error() const noexcept { return FError; }

private:
    bool Fail(const char* what);

    std::filesystem::path FPath;
    TFd FFd;
    off_t FStart = 0;
    off_t FEnd = 0; // the file's length with what was written since Open
    off_t FPushed = 0; // where the writeback started so far ends
    dev_t FDevice = 0;
    ino_t FInode = 0;
    bool FPushOut = false;
    TWriteback* FWriteback = nullptr;
    std::string FBuffer;
    std::string FError;
};

// The pairs' files open for one day, in table order, then those of the run's other instruments.
// A pair whose file fails (to open or to take its lines) ends the day for itself and every
// instrument after it, as a per-pair pass in table order would: they get nothing of the day, and
// Close raises with the first failure.
class TDayFiles
{
public:
    // Opens the files of `pairs` (bit i for pair i) in `chartDir`, and of every instrument in
    // `instruments` beyond the 18 (none without it); `pushOut` and `writeback` as for TCsvOut. The
    // files' buffers are `buffers`, emptied, as far as they go: those of an earlier day, already
    // grown to a day.
    TDayFiles(const std::filesystem::path& chartDir, std::uint32_t pairs, TInstruments* instruments = nullptr,
        bool pushOut = false, TWriteback* writeback = nullptr, std::vector<std::string> buffers = {});

    // The pairs whose files still take the day's lines.
    std::uint32_t Live() const noexcept { return FLive; }
    // The run's instruments beyond the 18, or null.
    TInstruments* Instruments() const noexcept { return FInstruments; }
    // Whether an instrument beyond the 18 still takes the day's lines.
    bool IsLiveExtra(int index) const noexcept
    {
        return index < FFailed && static_cast<std::size_t>(index) < FOut.size();
    }
    // An instrument found in the day's text that joins the run (`every`): it gets an index and a
    // file of its own, started afresh. Its index, also when its file failed.
    int AddInstrument(std::string_view code);
    std::string& Buffer(int pair) noexcept { return FOut[static_cast<std::size_t>(pair)].Buffer(); }
    bool IsEmpty(int pair) const noexcept { return FOut[static_cast<std::size_t>(pair)].IsEmpty(); }
    // Writes the pair's buffer out once it holds a chunk.
    void Spill(int pair)
    {
        TCsvOut& out = FOut[static_cast<std::size_t>(pair)];
        if (FHold && out.Buffer().size() >= TCsvOut::ChunkBytes)
            EndHold();
        if (!FHold && !out.Spill())
            Fail(pair);
    }
    // For a day filtered while the day before is still being written: nothing is written, the
    // lines stay in the buffers, until one of them holds a chunk or EndHold is called. Then
    // `beforeWriting` is called, and each file's length is taken anew as where the day starts.
    void HoldDay(std::function<void()> beforeWriting) { FHold = std::move(beforeWriting); }
    void EndHold();
    // The lines each file's buffer holds, not yet written.
    std::vector<std::string_view> Unwritten() const;
    // Writes out the rest; the failing pair and those after it are cut back, and the first
    // failure raised.
    void Close();
    // The files' buffers, emptied, for the next day's files.
    std::vector<std::string> TakeBuffers();

private:
    void Fail(int pair);
    // `step` on each file that still takes the day's lines, in table order; a file it fails on fails.
    void EachLive(bool (TCsvOut::*step)());

    std::filesystem::path FChartDir;
    TInstruments* FInstruments = nullptr;
    std::vector<TCsvOut> FOut; // the 18, then the other instruments
    bool FPushOut = false;
    TWriteback* FWriteback = nullptr;
    std::uint32_t FLive = 0;
    int FFailed = 1 << 30; // the first instrument whose file failed
    std::function<void()> FHold; // while the day is held: what to do before its first write
    std::string FError;
};

// Appends `bytes` to the CSV file, creating it empty when missing; a failed write is cut back to
// the file's length before it, so the file never ends in half a line. Raises on an error.
void AppendToCsv(const std::filesystem::path& path, const std::string& bytes);

// Deletes the CSV files of `pairs` in `chartDir`, and of the instruments beyond the 18 in
// `instruments`; a file that cannot go stays.
void RemoveCsvFiles(
    const std::filesystem::path& chartDir, std::uint32_t pairs, const TInstruments* instruments = nullptr);

// Where the run loop puts each day. `pairs` (bit i for pair i) are the pairs the run writes, as
// the run reads them for the day.
class IVltDaySink
{
public:
    virtual ~IVltDaySink() = default;

    // Before the first day, once the timeframe folder exists and the run holds its lock. A sink
    // that carries on from an earlier run gives `writer` the bars that run left open.
    virtual void Start(const std::filesystem::path& chartDir, TLineWriter& writer) = 0;
    // True when the day is in the files already (the sink put it there now): nothing is fetched
    // for it. `writer` holds the bars open before it, and after it when it is settled.
    virtual bool IsSettled(double day, TLineWriter& writer) = 0;
    // False when IsSettled is sure to say no for the day, so a source may fetch it ahead. Asked
    // after Start, for every day of the run, before the first one.
    virtual bool MaySettle(double) const { return true; }
    // True when MaySettle is false for every day, known before Start: the days may be fetched
    // ahead while the sink starts.
    virtual bool SettlesNone() const { return false; }
    // The day's text, as its lines are about to be written: for a sink that reads more of it
    // than the files take, while it is at hand.
    virtual void DayText(double day, std::string_view text)
    {
        (void)day;
        (void)text;
    }
    // The files of one day's lines. Raises when the old files cannot make way.
    virtual TDayFiles OpenDay(std::uint32_t pairs) = 0;
    // Writes out what the day's lines left in the files; raises with the first failure.
    virtual void CloseDay(TDayFiles& files) = 0;
    // As CloseDay, for files held (TDayFiles::HoldDay) while the day before may still have been
    // written: the writes may go on on a thread of the sink's own after it returns, while the run
    // filters the next day. WaitDay waits for them, and is called before anything else of the
    // sink's but OpenDay, DayText, MaySettle and IsSettled for a day MaySettle says no to, and
    // before the next CloseDayBehind.
    virtual void CloseDayBehind(TDayFiles& files) { CloseDay(files); }
    // Waits for the writes CloseDayBehind left going, if any; raises with their first failure, as
    // CloseDay would have.
    virtual void WaitDay() { }
    // After each day the run counted, once its files are written.
    virtual void DayDone(double day, TDayOutcome outcome, const TLineWriter& writer) = 0;
    // At the run's end, stopped or not: the bars still open are appended to their files.
    virtual void Finish(TLineWriter& writer) = 0;
};

// The window's sink: the old files of the pairs are deleted once the run has its first day to
// write, then every day is appended.
class TCsvSink final : public IVltDaySink
{
public:
    TCsvSink() = default;
    // Waits for a day still being written.
    ~TCsvSink() override;
    TCsvSink(const TCsvSink&) = delete;
    TCsvSink& operator=(const TCsvSink&) = delete;

    void Start(const std::filesystem::path& chartDir, TLineWriter& writer) override;
    bool IsSettled(double, TLineWriter&) override { return false; }
    bool MaySettle(double) const override { return false; }
    bool SettlesNone() const override { return true; }
    TDayFiles OpenDay(std::uint32_t pairs) override;
    void CloseDay(TDayFiles& files) override;
    // With a writeback of a thread of its own (PushOutWrites), the day is written on a thread of
    // the sink's, which then writes its buffers back out of the caches: the next day's lines fill
    // another set of buffers meanwhile, and the set after them these.
    void CloseDayBehind(TDayFiles& files) override;
    void WaitDay() override;
    void DayDone(double, TDayOutcome, const TLineWriter&) override { }
    void Finish(TLineWriter& writer) override;

    // For a sink that carries on from an earlier run's files: they are neither deleted nor
    // started afresh.
    void KeepFiles() noexcept { FCleared = true; }
    // The run's instruments beyond the 18: their files are opened, cut, copied and synced with
    // the pairs'. Not owned.
    void SetInstruments(TInstruments* instruments) noexcept { FInstruments = instruments; }
    // For a sink that syncs the files while the run goes on: each day's bytes start for the disk as
    // they are written; with `ownThread`, on a thread of its own.
    void PushOutWrites(bool ownThread);
    // Whether the files hold only this run's bytes yet (the old ones are gone, or kept on purpose).
    bool Cleared() const noexcept { return FCleared; }

    // What a wrapping sink does to the files, and only through here.
    // Cuts the pair's file back to `length`, durably; raises on an error.
    void CutBack(int pair, std::uint64_t length) const;
    // Cuts it back, ignoring errors (the caller records the length it then finds).
    void TryCutBack(int pair, std::uint64_t length) const noexcept;
    // Writes bytes [begin, end) of `source` into the pair's file at `at`, creating it when missing;
    // false on any error.
    bool CopyIn(
        int pair, const std::filesystem::path& source, std::uint64_t begin, std::uint64_t end, std::uint64_t at) const;
    // Makes the pairs' files durable (and the other instruments'), and the folder that holds
    // them; false at the first file that cannot be synced.
    bool Sync(std::uint32_t pairs) const;
    // The files Sync syncs; SyncFiles syncs them and the folder, and may run on another thread
    // while the run writes (it reads nothing the run changes).
    std::vector<std::filesystem::path> Files(std::uint32_t pairs) const;
    bool SyncFiles(const std::vector<std::filesystem::path>& files) const;

private:
    std::filesystem::path File(int index) const { return InstrumentFile(FChartDir, index, FInstruments); }

    std::filesystem::path FChartDir;
    TInstruments* FInstruments = nullptr;
    bool FCleared = false;
    bool FPushOut = false;
    std::unique_ptr<TWriteback> FWriteback;
    std::vector<std::string> FBuffers; // the last day's, kept for the next

    // The day written behind the run, and the thread that writes it.
    void WriteBehind();
    std::mutex FBehindLock;
    std::condition_variable FBehindChanged;
    std::optional<TDayFiles> FBehind; // the day to write, or being written
    bool FBehindDone = true; // FBehind's writes are over (or there is none)
    bool FBehindEnding = false;
    std::exception_ptr FBehindError; // of the day written, for WaitDay
    std::vector<std::string> FBehindBuffers; // the buffers of the day written, for the day after next
    std::thread FBehindThread;
};

} // namespace Vlt
