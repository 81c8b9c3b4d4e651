// SPDX-License-Identifier: MIT
#include "VltSysCalls.h"

#include <cstdio>
#include <unistd.h>

namespace Vlt {

namespace {

TSysCalls SystemCalls;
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
    Current = calls != nullptr ? calls : &SystemCalls;
}

} // namespace Vlt
