// SPDX-License-Identifier: MIT
#include "VltSysCalls.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Vlt {

namespace {

// A test's implementation behind a lock: it records what it sees, and a run's second thread
// must not interleave with the first inside it.
class TSerialCalls final : public TSysCalls
{
public:
    TSysCalls* Inner = nullptr;

    ssize_t Write(int fd, const void* data, std::size_t size) override
    {
        const std::lock_guard lock(FLock);
        return Inner->Write(fd, data, size);
    }
    ssize_t CopyRange(int in, off_t* inAt, int out, off_t* outAt, std::size_t size) override
    {
        const std::lock_guard lock(FLock);
        return Inner->CopyRange(in, inAt, out, outAt, size);
    }
    int Truncate(int fd, off_t length) override
    {
        const std::lock_guard lock(FLock);
        return Inner->Truncate(fd, length);
    }
    int Rename(const char* from, const char* to) override
    {
        const std::lock_guard lock(FLock);
        return Inner->Rename(from, to);
    }
    int Sync(int fd, bool dataOnly) override
    {
        const std::lock_guard lock(FLock);
        return Inner->Sync(fd, dataOnly);
    }
    // A test's syncs happen at once, through its own Sync, in the order they are started.
    void StartSync(int fd) override
    {
        const std::lock_guard lock(FLock);
        FSynced[fd] = Inner->Sync(fd, false);
    }
    int FinishSync(int fd) override
    {
        const std::lock_guard lock(FLock);
        const auto synced = FSynced.find(fd);
        if (synced == FSynced.end())
            return Inner->Sync(fd, false);
        const int result = synced->second;
        FSynced.erase(synced);
        return result;
    }
    int StartWriteback(int fd, off_t offset, off_t length) override
    {
        const std::lock_guard lock(FLock);
        return Inner->StartWriteback(fd, offset, length);
    }
    std::string BootId() override
    {
        const std::lock_guard lock(FLock);
        return Inner->BootId();
    }

private:
    std::recursive_mutex FLock;
    std::map<int, int> FSynced; // StartSync's results, by descriptor, until FinishSync
};

// The kernel's asynchronous fsync (Linux 4.18 on): a worker of the kernel's syncs while the
// caller goes on. Where the kernel refuses one, it is synced at once.
class TKernelSyncs
{
public:
    void Start(int fd)
    {
        const std::lock_guard lock(FLock);
        if (FContext == 0 && !FRefused && ::syscall(SYS_io_setup, 64, &FContext) != 0) {
            FContext = 0;
            FRefused = true;
        }
        iocb request {};
        request.aio_fildes = static_cast<std::uint32_t>(fd);
        request.aio_lio_opcode = IOCB_CMD_FSYNC;
        request.aio_data = static_cast<std::uint64_t>(fd);
        iocb* requests[] = { &request };
        if (FRefused || FPending.count(fd) != 0 || FDone.count(fd) != 0
            || ::syscall(SYS_io_submit, FContext, 1, requests) != 1) {
            FDone[fd] = FsyncNow(fd);
            return;
        }
        FPending.insert(fd);
    }

    int Finish(int fd)
    {
        const std::lock_guard lock(FLock);
        while (FPending.count(fd) != 0) {
            io_event events[16];
            const long n = ::syscall(SYS_io_getevents, FContext, 1, 16, events, nullptr);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The kernel lost track of them: each is synced again, which is always sound.
                for (const int pending : FPending)
                    FDone[pending] = FsyncNow(pending);
                FPending.clear();
                break;
            }
            for (long i = 0; i < n; ++i) {
                const int done = static_cast<int>(events[i].data);
                FPending.erase(done);
                FDone[done] = static_cast<int>(events[i].res);
            }
        }
        const auto done = FDone.find(fd);
        const int result = done == FDone.end() ? FsyncNow(fd) : done->second; // or never started
        if (done != FDone.end())
            FDone.erase(done);
        if (result >= 0)
            return 0;
        errno = -result;
        return -1;
    }

private:
    // An fsync on this thread, its outcome as the kernel gives one: 0 or the negated errno.
    static int FsyncNow(int fd) { return ::fsync(fd) == 0 ? 0 : -errno; }

    std::mutex FLock;
    aio_context_t FContext = 0;
    bool FRefused = false;
    std::set<int> FPending;
    std::map<int, int> FDone; // 0, or the negated errno
};

TKernelSyncs KernelSyncs;
TSysCalls SystemCalls;
TSerialCalls SerialCalls;
TSysCalls* Current = &SystemCalls;

} // namespace

ssize_t TSysCalls::Write(int fd, const void* data, std::size_t size)
{
    return ::write(fd, data, size);
}

ssize_t TSysCalls::CopyRange(int in, off_t* inAt, int out, off_t* outAt, std::size_t size)
{
    return ::copy_file_range(in, inAt, out, outAt, size, 0);
}

int TSysCalls::Truncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

int TSysCalls::Rename(const char* from, const char* to)
{
    return ::rename(from, to);
}

int TSysCalls::Sync(int fd, bool dataOnly)
{
    return dataOnly ? ::fdatasync(fd) : ::fsync(fd);
}

void TSysCalls::StartSync(int fd)
{
    KernelSyncs.Start(fd);
}

int TSysCalls::FinishSync(int fd)
{
    return KernelSyncs.Finish(fd);
}

int TSysCalls::StartWriteback(int fd, off_t offset, off_t length)
{
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

std::string TSysCalls::BootId()
{
    std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re");
    if (file == nullptr)
        return "unknown";
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    std::string id = read ? std::string(text) : std::string();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id.empty() ? "unknown" : id;
}

TSysCalls& SysCalls()
{
    return *Current;
}

void SetSysCalls(TSysCalls* calls) noexcept
{
    SerialCalls.Inner = calls;
    Current = calls != nullptr ? static_cast<TSysCalls*>(&SerialCalls) : &SystemCalls;
}

void ReserveLarge(std::string& buffer, std::size_t size)
{
    if (buffer.capacity() >= size)
        return;
    constexpr std::uintptr_t HugePage = std::uintptr_t(2) << 20;
    buffer.reserve(size + HugePage / 2);
    // Only the whole huge pages inside the allocation, which no other allocation shares.
    const auto data = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t begin = (data + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t end = (data + buffer.capacity()) & ~(HugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void BlockSignalsOnThisThread() noexcept
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

#if defined(__x86_64__)
namespace {

bool HasFlushOpt() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_CLFLUSHOPT) != 0;
}

__attribute__((target("clflushopt"))) void FlushLines(const char* data, std::size_t size) noexcept
{
    constexpr std::uintptr_t Line = 64;
    const char* const end = data + size;
    for (auto* p = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(data) & ~(Line - 1)); p < end; p += Line)
        _mm_clflushopt(p);
    _mm_sfence();
}

} // namespace
#endif

void EvictFromCaches(const void* data, std::size_t size) noexcept
{
#if defined(__x86_64__)
    static const bool flushOpt = HasFlushOpt();
    if (flushOpt && size > 0)
        FlushLines(static_cast<const char*>(data), size);
#else
    (void)data;
    (void)size;
#endif
}

void RunAsBatchOnThisThread() noexcept
{
    // Needs no privilege; where it is refused, only the timing differs.
    const sched_param none {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

TProcessorHold::TProcessorHold() noexcept
{
    // Needs no privilege either; where the processor cannot be had, the thread simply moves.
    CPU_ZERO(&FBefore);
    const int processor = ::sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof FBefore, &FBefore) != 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    FHeld = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

TProcessorHold::~TProcessorHold()
{
    if (!FHeld || ::sched_setaffinity(0, sizeof FBefore, &FBefore) == 0)
        return;
    // The processors it had were taken from the process meanwhile: it gets every one it may have.
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        CPU_SET(processor, &every);
    if (::sched_setaffinity(0, sizeof every, &every) != 0) {
        // Nothing else can be done; the thread keeps the one processor.
    }
}

} // namespace Vlt
