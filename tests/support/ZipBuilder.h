// SPDX-License-Identifier: MIT
#pragma once
// Builds real ZIP archives for the tests with libzip's writing API.

#include <filesystem>
#include <string>
#include <vector>

namespace VltTest {

struct TZipEntry
{
    std::string Name;
    std::string Data;
    bool Stored = false; // stored without compression instead of deflated
    bool Symlink = false; // a symbolic link entry whose target is Data
};

// The bytes of a ZIP archive holding the entries, in order.
std::string MakeZip(const std::vector<TZipEntry>& entries);
// Writes MakeZip(entries) to `path`.
void WriteZip(const std::filesystem::path& path, const std::vector<TZipEntry>& entries);

} // namespace VltTest
