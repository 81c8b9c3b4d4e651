// SPDX-License-Identifier: MIT
#include "VltDrive.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace Vlt {

namespace {

// Tells what kind of drive holds a path from the text of the kernel's mount table. The table is
// parsed into TMount records, the deepest mount point containing the path is chosen, and its file
// system type decides between RAM, optical and network. Other types are looked up by device number
// under the sys folder to tell removable from fixed. Without a matching mount or a readable flag
// the answer is Fixed.
struct TMount
{
    std::string Point;
    std::string Device; // "major:minor"
    std::string Type;
};

// Mount points escape blanks and a few other bytes as \ooo.
std::string Unescape(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
        // Three characters must follow the backslash; a shorter or non-octal sequence is copied as
        // it stands.
        if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<TMount> ParseMountInfo(std::string_view text)
{
    std::vector<TMount> mounts;
    std::istringstream in { std::string(text) };
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f { std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>() };
        // id parent major:minor root point options [optional...] - type source superoptions
        std::size_t dash = 6;
        // The number of optional fields varies, so the type is found from the lone dash and not by
        // a fixed position.
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 1 >= f.size())
            continue;
        // In "40 35 8:1 / /data rw shared:1 - ext4 /dev/sda1 rw" the dash is field 7, giving
        // /data, 8:1 and ext4. Unescaping waits until the line is split, or a blank in a mount
        // point would break it in two.
        mounts.push_back({ Unescape(f[4]), f[2], f[dash + 1] });
    }
    return mounts;
}

bool IsBelow(const std::string& path, const std::string& point)
{
    if (point == "/")
        return true;
    // The next character must be a slash: /home holds /home/a but not /homework. The root already
    // ends in one, hence its own case above.
    return path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/');
}

bool IsOneOf(std::string_view type, std::initializer_list<std::string_view> types)
{
    for (std::string_view t : types)
        if (type == t)
            return true;
    return false;
}

bool ReadsOne(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string value;
    return in >> value && value == "1";
}

bool IsRemovableDevice(const std::string& device, const std::filesystem::path& sysRoot)
{
    std::error_code ec;
    // The entry is a link; resolving it leads to the device's real folder, whose parent is the
    // disk when the device is a partition.
    const auto dir = std::filesystem::canonical(sysRoot / "dev" / "block" / device, ec);
    if (ec)
        return false;
    // A partition's flag is kept on its disk, one folder up.
    if (std::filesystem::exists(dir / "removable", ec))
        return ReadsOne(dir / "removable");
    return ReadsOne(dir.parent_path() / "removable");
}

} // namespace

TDriveKind DriveKindOf(
    const std::filesystem::path& path, std::string_view mountInfo, const std::filesystem::path& sysRoot)
{
    std::error_code ec;
    // Links are resolved so that a folder linked from elsewhere counts for the drive it is really
    // on. The weak form also accepts a path whose last parts do not exist.
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    const std::string target = full.empty() ? path.string() : full.string();

    const TMount* best = nullptr;
    const std::vector<TMount> mounts = ParseMountInfo(mountInfo);
    for (const TMount& m : mounts) {
        // A later mount on the same point hides the earlier one.
        if (IsBelow(target, m.Point) && (!best || m.Point.size() >= best->Point.size()))
            best = &m;
    }
    if (!best)
        return TDriveKind::Fixed;
    const std::string& type = best->Type;
    if (IsOneOf(type, { "tmpfs", "ramfs" }))
        return TDriveKind::Ram;
    if (IsOneOf(type, { "iso9660", "udf" }))
        return TDriveKind::Optical;
    if (IsOneOf(type,
            { "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "fuse.sshfs",
                "fuse.davfs", "davfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs" }))
        return TDriveKind::Network;
    if (IsRemovableDevice(best->Device, sysRoot))
        return TDriveKind::Removable;
    return TDriveKind::Fixed;
}

// If the table cannot be opened, the text is empty, no mount matches and the result is Fixed.
TDriveKind DriveKindOf(const std::filesystem::path& path)
{
    std::ifstream in("/proc/self/mountinfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DriveKindOf(path, text, "/sys");
}

} // namespace Vlt
