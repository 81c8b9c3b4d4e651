// SPDX-License-Identifier: MIT
#pragma once
// File queries, whole-file reads, byte copies and folder creation shared by the Start checks,
// the fetch run and the command line's journal.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace Vlt {

// Size in bytes of the file or folder entry at `path` (taken literally, relative to the current
// folder), or -1 when there is no such entry or it cannot be looked up.
std::int64_t GetFileSize(const std::filesystem::path& path);

// Creates `dir` with every missing parent; true when it is a folder afterwards. A trailing
// separator is ignored and the root counts as existing. Never throws.
bool ForceDirectories(const std::filesystem::path& dir);

// An open file descriptor, closed when it goes out of scope.
class TFd
{
public:
    explicit TFd(int fd = -1) noexcept
        : FFd(fd)
    {
    }
    ~TFd();
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept
        : FFd(other.Release())
    {
    }
    TFd& operator=(TFd&& other) noexcept;

    int Get() const noexcept { return FFd; }
    int Release() noexcept
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() noexcept;

private:
    int FFd;
};

// Deletes a file when it goes out of scope, whatever the way out.
class TDeleteOnExit
{
public:
    explicit TDeleteOnExit(std::filesystem::path path)
        : FPath(std::move(path))
    {
    }
    ~TDeleteOnExit();
    TDeleteOnExit(const TDeleteOnExit&) = delete;
    // The file stays after all.
    void Keep() noexcept { FPath.clear(); }
    TDeleteOnExit& operator=(const TDeleteOnExit&) = delete;

private:
    std::filesystem::path FPath;
};

// Writes all `size` bytes, resuming after interruptions; false on any error (errno tells).
bool WriteAll(int fd, const void* data, std::size_t size);

// Removes `path` and, when it is a folder, everything below it, however deep, with two open files
// at most: links are removed, never followed. True when nothing is left at `path`.
bool RemoveTree(const std::filesystem::path& path) noexcept;

// Syncs a folder, so that a rename or a new file in it is durable; errors are not reported (the
// callers cannot do better than go on).
void SyncFolder(const std::filesystem::path& folder);

// True when something (file, folder, or dangling link) stands at `path`.
bool PathExists(const std::filesystem::path& path) noexcept;

// Raises std::runtime_error "<what> <path>: <errno's text>".
[[noreturn]] void ThrowIo(const std::string& what, const std::filesystem::path& path);

// The whole file's bytes, read to its end however long it grows meanwhile. Raises on an error.
std::string ReadWholeFile(const std::filesystem::path& path);

// Length of the regular file at `path` (links not followed), 0 when nothing is there, -1 when it
// is something else or cannot be looked at.
std::int64_t LengthOf(const std::filesystem::path& path);

// Writes bytes [begin, end) of `source` into the open file `target` at offset `at`, by the
// kernel's copy where it can; false on any error.
bool CopyRange(const std::filesystem::path& source, std::uint64_t begin, std::uint64_t end, int target, off_t at);

// Cuts the file (links not followed) back to `length` and makes that durable; nothing when it
// already is that long. Raises on an error.
void TruncateTo(const std::filesystem::path& path, std::uint64_t length);

} // namespace Vlt
