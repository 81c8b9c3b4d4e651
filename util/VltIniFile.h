// SPDX-License-Identifier: MIT
#pragma once
// The settings object: an INI accessor bound to one file. It keeps no copy of the file: every
// read opens the file, every write rewrites it at once, so a value just written is seen next.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vlt {

// A settings write that failed; the message is "<path> に書き込めません".
class EIniFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TVltIniFile
{
public:
    // Binding to a file does not touch the disk.
    explicit TVltIniFile(std::filesystem::path fileName);

    const std::filesystem::path& FileName() const noexcept { return FFileName; }

    // The stored value without the blanks at its ends and one pair of matching quotes around it,
    // cut to 2047 bytes, as UTF-8 (a value that is not UTF-8 is read as code page 932); `def` when
    // the key or the file is missing. A key that is present with an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // The stored value, read as ReadString reads it, as a 32-bit integer (decimal, or hexadecimal
    // after 0x, x or $, with an optional sign); `def` when missing or not a number as a whole.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
    // An integer read whose default is 1 or 0; any value but 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Writes put "key=value" in place of the key's line, or add it at the end of its section (the
    // section at the end of the file); nothing else in the file changes. The file is replaced
    // atomically, or rewritten in place where its folder takes no new file; a symbolic link is
    // written through to its target. Throw EIniFileError when the file cannot be written, or is
    // marked read-only.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Asks the system to put the file on disk; failures are ignored.
    void UpdateFile() noexcept;

private:
    std::filesystem::path FFileName;
};

// Converts an INI integer value by the rules of ReadInteger; false when it is not one.
bool TryParseIniInteger(std::string_view text, std::int32_t& value);

} // namespace Vlt
