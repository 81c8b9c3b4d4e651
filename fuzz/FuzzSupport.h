// SPDX-License-Identifier: MIT
#pragma once
// What the harnesses share: a scratch folder of their own, whole-file reads and writes, and a
// property check that stops the fuzzer with a readable reason.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VltFuzz {

// A fresh folder below $TMPDIR (or /tmp), made on first use and removed when the program exits.
const std::filesystem::path& ScratchFolder();

// The bytes of a file; a file that cannot be read fails the run.
std::string ReadFile(const std::filesystem::path& path);
// Writes `bytes` to `path`, created or replaced; failing to write fails the run.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// A broken property: prints `what` and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what);
inline void Expect(bool holds, const char* what)
{
    if (!holds)
        Fail(what);
}

// Lines of a text split at CR LF, LF or CR, without their line ends; a last line without an end
// counts, an empty text has none.
std::vector<std::string_view> SplitLines(std::string_view text);

// The character starts of a code page 932 text, stepped as the text utilities step: a lead byte
// with a byte after it is a character of two bytes. Entry i is true when a character starts at i;
// entry size() (the end) is true as well.
std::vector<bool> CharacterStarts(std::string_view text);

} // namespace VltFuzz
