// SPDX-License-Identifier: MIT
#pragma once
// What kind of drive a folder lives on: the folder dialog refuses folders on drives that come and
// go (removable, optical, network) or vanish at shutdown (RAM).

#include <filesystem>
#include <string>
#include <string_view>

namespace Vlt {

enum class TDriveKind { Fixed, Removable, Optical, Network, Ram };

// The kind of the drive that holds `path`, from the mount table in `mountInfo` (the format of
// /proc/self/mountinfo) and the block devices' flags under `sysRoot` (normally "/sys").
TDriveKind DriveKindOf(
    const std::filesystem::path& path, std::string_view mountInfo, const std::filesystem::path& sysRoot);
// The same for this system's mount table.
TDriveKind DriveKindOf(const std::filesystem::path& path);

// True for the kinds whose folders the folder dialog will not confirm.
constexpr bool IsUnsteadyDrive(TDriveKind kind) noexcept
{
    return kind != TDriveKind::Fixed;
}

} // namespace Vlt
