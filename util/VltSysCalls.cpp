// SPDX-License-Identifier: MIT
#include "VltSysCalls.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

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
};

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

void BlockSignalsOnThisThread() noexcept
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void RunAsBatchOnThisThread() noexcept
{
    // Needs no privilege; where it is refused, only the timing differs.
    const sched_param none {};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
}

} // namespace Vlt
