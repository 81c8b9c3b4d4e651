#pragma once
// Small helpers shared by the test programs.

#include <QTemporaryDir>
#include <filesystem>
#include <string>

namespace VltTest {

// The bytes of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes `bytes` to `path` (created or replaced); fails the test program loudly when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The folder of a temporary directory as a path.
std::filesystem::path PathOf(const QTemporaryDir& dir);

} // namespace VltTest
