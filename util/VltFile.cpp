// SPDX-License-Identifier: MIT
#include "VltFile.h"

#include "VltSysCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Vlt {

// Follows links, unlike LengthOf, so a link gives its target's size and a dangling one gives -1.
std::int64_t GetFileSize(const std::filesystem::path& path)
{
    if (path.empty())
        return -1;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool ForceDirectories(const std::filesystem::path& dir)
{
    if (dir.empty())
        return false;
    std::error_code ec;
    std::filesystem::path target = dir;
    if (!target.has_filename() && target.has_parent_path() && target != target.root_path())
        target = target.parent_path(); // "a/b/" names the folder "a/b"
    // The return value is false for a folder that already existed, so it is ignored and the check
    // below decides.
    std::filesystem::create_directories(target, ec);
    return std::filesystem::is_directory(target, ec);
}

TFd::~TFd()
{
    if (FFd >= 0)
        ::close(FFd);
}

TFd& TFd::operator=(TFd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = other.Release();
    }
    return *this;
}

bool TFd::Close() noexcept
{
    // Ownership is given up before closing, even if the close fails: a second close by the
    // destructor could hit another file that has since received the same number. An empty holder
    // counts as success.
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

TDeleteOnExit::~TDeleteOnExit()
{
    // An empty path is the mark Keep leaves. A failed unlink is ignored, for instance when the
    // file is already gone.
    if (!FPath.empty())
        ::unlink(FPath.c_str());
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = SysCalls().Write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, since retrying it could loop for ever.
        if (n <= 0)
            return false;
        // A write may take only part: after 4 of 10 bytes the next round offers the remaining 6.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// Removes every entry of the open folder `fd` that is not a folder, and lists the folders in it.
// Reads through a duplicate, so `fd` itself stays usable for *at calls.
bool ClearFiles(int fd, std::vector<std::string>& folders)
{
    // closedir also closes the descriptor its stream was made from, hence the duplicate.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    // Only a successful fdopendir takes over the duplicate; otherwise it has to be closed here.
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    bool ok = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is zeroed before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st
        {
        };
        // Links are not followed, so a link to a folder is unlinked like a file. An entry that
        // vanished meanwhile counts as removed; any other failure is remembered while the rest is
        // still cleared.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            folders.emplace_back(name);
        else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT)
            ok = false;
        errno = 0;
    }
    // Read before closedir, which may change errno.
    ok = ok && errno == 0;
    ::closedir(dir);
    return ok;
}

} // namespace

bool RemoveTree(const std::filesystem::path& path) noexcept
{
    try {
        struct stat st
        {
        };
        // lstat looks at the link itself, so a link at `path` is unlinked and its target stays. A
        // missing path is already a success.
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(st.st_mode))
            return ::unlink(path.c_str()) == 0;
        // Down one folder at a time, holding only the current one open; the names and identities
        // of the folders above are kept in memory, to climb back through ".." and check each step.
        struct TLevel
        {
            // Empty for the top level, which is removed through `path` at the end.
            std::string Name;
            // Device and inode together identify the folder whatever its name is now.
            dev_t Device;
            ino_t Inode;
            std::vector<std::string> Folders; // still to remove
        };
        std::vector<TLevel> levels;
        // The flags make the open fail if a link has taken the folder's place since the lstat.
        TFd current(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (current.Get() < 0 || ::fstat(current.Get(), &st) != 0)
            return false;
        levels.push_back({ {}, st.st_dev, st.st_ino, {} });
        if (!ClearFiles(current.Get(), levels.back().Folders))
            return false;
        // Each pass goes down into one listed folder or climbs out of an emptied one. For path/a/b
        // the levels grow to three, b and then a are removed, and the loop ends with one level
        // left.
        for (;;) {
            TLevel& top = levels.back();
            if (!top.Folders.empty()) {
                // Moved out before the push_back below, which may reallocate `levels` and leave
                // `top` dangling.
                const std::string name = std::move(top.Folders.back());
                top.Folders.pop_back();
                // Opened relative to the current folder, so the depth is not bound by the limit on
                // path length.
                TFd next(::openat(current.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (next.Get() < 0 || ::fstat(next.Get(), &st) != 0)
                    return false;
                // The assignment closes the folder above, so the number of open files does not
                // grow with depth.
                current = std::move(next);
                levels.push_back({ name, st.st_dev, st.st_ino, {} });
                if (!ClearFiles(current.Get(), levels.back().Folders))
                    return false;
                continue;
            }
            // The folder is empty: back up and remove it, unless it is `path` itself.
            if (levels.size() == 1)
                break;
            const TLevel& parentLevel = levels[levels.size() - 2];
            TFd parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            // If the folder was moved, ".." leads to its new parent, where removing by name could
            // hit a stranger's folder. The identity recorded on the way down must therefore match.
            if (parent.Get() < 0 || ::fstat(parent.Get(), &st) != 0 || st.st_dev != parentLevel.Device
                || st.st_ino != parentLevel.Inode)
                return false; // moved meanwhile: nothing above it is touched
            // Fails if something new has appeared in the folder since it was cleared.
            if (::unlinkat(parent.Get(), top.Name.c_str(), AT_REMOVEDIR) != 0)
                return false;
            current = std::move(parent);
            // Last, because `top` and its name live in this level.
            levels.pop_back();
        }
        current.Close();
        return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    } catch (...) {
        return false; // no memory for the names above
    }
}

void SyncFolder(const std::filesystem::path& folder)
{
    TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0)
        SysCalls().Sync(fd.Get(), false);
}

bool PathExists(const std::filesystem::path& path) noexcept
{
    std::error_code ec;
    // A lookup that fails for another reason, such as a folder above that may not be searched,
    // sets `ec` and also gives false.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

void ThrowIo(const std::string& what, const std::filesystem::path& path)
{
    // Uses the current errno, so call it straight after the failing call.
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        ThrowIo("cannot open", path);
    struct stat st
    {
    };
    if (::fstat(fd.Get(), &st) != 0)
        ThrowIo("cannot read", path);
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read, because asking for zero bytes would return
        // 0 and look like the end. A 10-byte file is thus read in one go, grows to 65546, gets 0
        // and is cut back to 10.
        if (done == text.size())
            text.resize(text.size() + 65536); // the file grew, or stat gave no size
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowIo("cannot read", path);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Drops the unused room at the end.
    text.resize(done);
    return text;
}

std::int64_t LengthOf(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    // A link, folder or device gives -1.
    return S_ISREG(st.st_mode) ? st.st_size : -1;
}

bool CopyRange(const std::filesystem::path& source, std::uint64_t begin, std::uint64_t end, int target, off_t at)
{
    // An empty or reversed range succeeds without opening the source, and the unsigned subtraction
    // below cannot wrap.
    if (end <= begin)
        return true;
    // O_NONBLOCK keeps the open from waiting for a writer if the source is a FIFO.
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.Get() < 0)
        return false;
    auto from = static_cast<off_t>(begin);
    std::uint64_t left = end - begin;
    while (left > 0) {
        // The call itself is relied on to advance `from` and `at`; only `left` is counted here.
        const ssize_t n = SysCalls().CopyRange(in.Get(), &from, target, &at, static_cast<std::size_t>(left));
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the source ended before `end`, which is a failure. It is tested first because
        // errno says nothing in that case.
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        // Where the kernel cannot copy between these files, read and write.
        std::string buffer(std::min<std::uint64_t>(left, 1 << 20), '\0');
        const ssize_t got = ::pread(in.Get(), buffer.data(), buffer.size(), from);
        // WriteAll writes at the file position, so the position is moved to `at` first; this path
        // leaves the target's position changed. A short read is fine, as the loop continues with
        // what is left.
        if (got <= 0 || ::lseek(target, at, SEEK_SET) < 0
            || !WriteAll(target, buffer.data(), static_cast<std::size_t>(got)))
            return false;
        from += got;
        at += got;
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

void TruncateTo(const std::filesystem::path& path, std::uint64_t length)
{
    const std::int64_t now = LengthOf(path);
    // A missing file has length 0, so cutting it to 0 does nothing and does not raise.
    if (now == static_cast<std::int64_t>(length))
        return;
    TFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    // The sync comes after the cut, and a failure of either raises, so a normal return means both
    // succeeded.
    if (fd.Get() < 0 || SysCalls().Truncate(fd.Get(), static_cast<off_t>(length)) != 0
        || SysCalls().Sync(fd.Get(), true) != 0)
        ThrowIo("cannot cut back", path);
}

} // namespace Vlt
