// SPDX-License-Identifier: MIT
#pragma once
// The file operations whose order decides what a power cut leaves behind: the writes,
// truncations, renames and syncs of the CSV files, the journal and the cache go through here, and
// so does the machine's boot id. A test puts its own implementation in place to record them and
// to play a restart, as fmt's posix-mock swaps the system calls; the program uses the system's.

#include <cstddef>
#include <sched.h>
#include <string>
#include <sys/types.h>

namespace Vlt {

class TSysCalls
{
public:
    virtual ~TSysCalls() = default;
    virtual ssize_t Write(int fd, const void* data, std::size_t size);
    virtual ssize_t CopyRange(int in, off_t* inAt, int out, off_t* outAt, std::size_t size);
    virtual int Truncate(int fd, off_t length);
    virtual int Rename(const char* from, const char* to);
    // fsync, or fdatasync when `dataOnly`; of a file or of a folder.
    virtual int Sync(int fd, bool dataOnly);
    // An fsync of `fd` that the caller need not wait for: FinishSync waits for it and returns
    // what Sync(fd, false) would have. The descriptor stays open in between. The system's hands
    // it to the kernel, which syncs while the caller goes on; a test's, put in place with
    // SetSysCalls, has its own Sync called at once.
    virtual void StartSync(int fd);
    virtual int FinishSync(int fd);
    // Starts writing bytes [offset, offset + length) of the file to the disk without waiting for
    // it, so that a later sync finds little left to do.
    virtual int StartWriteback(int fd, off_t offset, off_t length);
    // The id of this boot of the machine, "unknown" when it cannot be read.
    virtual std::string BootId();
};

// The implementation in use.
TSysCalls& SysCalls();
// Puts `calls` in place (owned by the caller, alive while in place); null puts the system's back.
// A test's implementation is called one call at a time, whichever thread of a run makes it.
void SetSysCalls(TSysCalls* calls) noexcept;

// Makes room for `size` bytes in a buffer that lives on from day to day and holds megabytes, with
// some to spare for a larger day: the kernel backs it with 2 MB pages where it can, so that its
// first use faults a few pages in, not a thousand, and its reading misses the TLB less.
void ReserveLarge(std::string& buffer, std::size_t size);

// Writes the bytes back to memory out of every core's caches, for a buffer that another core is to
// fill next: it then finds each line in memory, rather than taking it back from the caches of the
// core that last read it, which costs the filling about half as much again where the two cores
// share no cache. Nothing where the processor has no instruction for it.
void EvictFromCaches(const void* data, std::size_t size) noexcept;

// For a worker thread: every signal is left for the run's main thread to hear.
void BlockSignalsOnThisThread() noexcept;

// For a worker thread that computes in long stretches: when woken, it waits for a free core
// rather than take the core of the thread that woke it, so the downloads, which wake it and must
// send their next request at once, are not held up behind it.
void RunAsBatchOnThisThread() noexcept;

// Keeps the calling thread on the processor it is on until destroyed, when the processors it
// could run on before are its again. For a wait on the network: the thread woken by an answer
// over loopback, or by a network card's interrupt, is otherwise moved to the processor that took
// the answer in, and the work after the wait finds its caches there cold.
class TProcessorHold
{
public:
    TProcessorHold() noexcept;
    ~TProcessorHold();
    TProcessorHold(const TProcessorHold&) = delete;
    TProcessorHold& operator=(const TProcessorHold&) = delete;

private:
    cpu_set_t FBefore;
    bool FHeld = false;
};

} // namespace Vlt
