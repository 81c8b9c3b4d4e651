#include "VltFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace Vlt {

std::int64_t GetFileSize(const std::filesystem::path& path)
{
    if (path.empty())
        return -1;
    struct stat st {};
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
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = other.Release();
    }
    return *this;
}

bool TFd::Close() noexcept
{
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PathExists(const std::filesystem::path& path) noexcept
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

} // namespace Vlt
