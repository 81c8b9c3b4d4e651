#pragma once
// File queries and folder creation shared by the Start checks and the fetch run.

#include <cstdint>
#include <filesystem>

namespace Vlt {

// Size in bytes of the file or folder entry at `path` (taken literally, relative to the current
// folder), or -1 when there is no such entry or it cannot be looked up.
std::int64_t GetFileSize(const std::filesystem::path& path);

// Creates `dir` with every missing parent; true when it is a folder afterwards. A trailing
// separator is ignored and the root counts as existing. Never throws.
bool ForceDirectories(const std::filesystem::path& dir);

// True when something (file, folder, or dangling link) stands at `path`.
bool PathExists(const std::filesystem::path& path) noexcept;

} // namespace Vlt
