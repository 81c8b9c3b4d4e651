// SPDX-License-Identifier: MIT
#include "VltIniFile.h"

#include "VltFile.h"
#include "VltText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vlt {

namespace {

constexpr std::size_t MaxValueBytes = 2047;

struct TLine
{
    std::string Text; // without its line end
    std::string Ending; // "\r\n", "\n", "\r" or "" for a last line without one
};

// The section name of a header line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionOf(std::string_view line)
{
    line = TrimBlanks(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(line.substr(1, close - 1));
}

// The key of a "key=value" line; nothing for comments and lines without "=".
std::optional<std::string_view> KeyOf(std::string_view line)
{
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return TrimBlanks(line.substr(0, eq));
}

std::vector<TLine> SplitLines(const std::string& content)
{
    std::vector<TLine> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({ content.substr(pos), "" });
            break;
        }
        const std::size_t endLength = content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({ content.substr(pos, end - pos), content.substr(end, endLength) });
        pos = end + endLength;
    }
    return lines;
}

std::optional<std::string> ReadSettingsText(const std::filesystem::path& path)
{
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        // A settings file that cannot be read reads as no file, a folder in its place included.
        return std::nullopt;
    }
}

struct TKeyPlace
{
    std::optional<std::size_t> Section; // index of the section header line
    std::optional<std::size_t> Key; // index of the key line
    std::size_t InsertAt = 0; // where a new key of the section goes
};

TKeyPlace FindKey(const std::vector<TLine>& lines, std::string_view section, std::string_view key)
{
    TKeyPlace place;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i].Text)) {
            if (place.Section && inSection)
                break; // the section's end; a later section of the same name is not ours
            inSection = EqualsNoCase(*name, section);
            if (inSection) {
                place.Section = i;
                place.InsertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!TrimBlanks(lines[i].Text).empty())
            place.InsertAt = i + 1;
        if (const auto k = KeyOf(lines[i].Text); k && EqualsNoCase(*k, key)) {
            place.Key = i;
            return place;
        }
    }
    return place;
}

// A value as the profile functions give it: without the blanks at its ends, and without one
// pair of matching quotes around it.
std::string_view Unquote(std::string_view value)
{
    value = TrimBlanks(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::string> FindValue(const std::filesystem::path& path, std::string_view section, std::string_view key)
{
    const auto content = ReadSettingsText(path);
    if (!content)
        return std::nullopt;
    const std::vector<TLine> lines = SplitLines(*content);
    const TKeyPlace place = FindKey(lines, section, key);
    if (!place.Key)
        return std::nullopt;
    const std::string_view text = lines[*place.Key].Text;
    return std::string(Unquote(text.substr(text.find('=') + 1)));
}

// A stored value as UTF-8 text cut to the byte limit. UTF-8 is cut at a character's start; any
// other value is code page 932 text from the original platform, cut at the limit and converted.
std::string CutValue(std::string value)
{
    if (!IsUtf8(value)) {
        if (value.size() > MaxValueBytes)
            value.resize(MaxValueBytes);
        return Cp932ToUtf8(value);
    }
    if (value.size() <= MaxValueBytes)
        return value;
    std::size_t cut = MaxValueBytes;
    while ((static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        --cut;
    value.resize(cut);
    return value;
}

[[noreturn]] void ThrowCannotWrite(const std::filesystem::path& path)
{
    throw EIniFileError(std::filesystem::absolute(path).string() + " に書き込めません");
}

// The file a write has to change: the target of a symbolic link (followed to its end), so that
// the link stays a link; the path itself otherwise.
std::filesystem::path WriteTarget(const std::filesystem::path& path)
{
    std::filesystem::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error)
            return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target; // a loop: the write then fails on it
}

bool WriteAll(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

enum class TReplace { Done, NoTemporaryFile, Failed };

// Writes the whole content to a fresh file beside `path` and renames it into place.
TReplace ReplaceFile(const std::filesystem::path& path, const std::string& content, mode_t mode)
{
    std::string tmpl = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return TReplace::NoTemporaryFile;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content, 0);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmpl.c_str());
    return ok ? TReplace::Done : TReplace::Failed;
}

// Rewrites an existing file in place, for a folder that takes no new file. Only the bytes from
// the first change on are written, and a longer file gets its room first, so that a full disk
// fails before anything has changed.
bool RewriteInPlace(const std::filesystem::path& path, const std::string& before, const std::string& after)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto [mismatch, unused] = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    const auto from = static_cast<std::size_t>(mismatch - before.begin());
    const auto newSize = static_cast<off_t>(after.size());
    bool ok = true;
    if (after.size() > before.size() && ::posix_fallocate(fd, 0, newSize) != 0) {
        ok = false;
        // A failed reservation may have grown the file; if the cut fails too, the write below fails.
        if (::ftruncate(fd, static_cast<off_t>(before.size())) != 0) { }
    }
    ok = ok && WriteAll(fd, std::string_view(after).substr(from), static_cast<off_t>(from));
    ok = ok && ::ftruncate(fd, newSize) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace

bool TryParseIniInteger(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X' || text[i] == '$')) {
        base = 16;
        i += 1;
    }
    if (i == text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (base == 10) {
        if (magnitude > (negative ? 2147483648ull : 2147483647ull))
            return false;
    }
    // A hexadecimal value takes all 32 bits, so $FFFFFFFF is -1.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative)
        bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
}

TVltIniFile::TVltIniFile(std::filesystem::path fileName)
    : FFileName(std::move(fileName))
{
}

std::string TVltIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    if (auto value = FindValue(FFileName, section, key))
        return CutValue(std::move(*value));
    return std::string(def);
}

std::int32_t TVltIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const
{
    const auto text = FindValue(FFileName, section, key);
    std::int32_t value = 0;
    if (text && TryParseIniInteger(*text, value))
        return value;
    return def;
}

bool TVltIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TVltIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    // A line end inside a name or value would split it into other lines of the file. A name with
    // blanks around it, or a key that starts like a comment or a section header, would never be
    // found again by the reader.
    if (section.find_first_of("\r\n]") != std::string_view::npos || key.find_first_of("\r\n=") != std::string_view::npos
        || value.find_first_of("\r\n") != std::string_view::npos || TrimBlanks(key).empty() || TrimBlanks(key) != key
        || TrimBlanks(section) != section || key.front() == ';' || key.front() == '[')
        ThrowCannotWrite(FFileName);

    const std::filesystem::path target = WriteTarget(FFileName);
    mode_t mode = 0644;
    std::string content;
    bool exists = false;
    struct stat st
    {
    };
    if (::stat(target.c_str(), &st) == 0) {
        // A file without any write permission is read-only to us, as it is to its owner.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            ThrowCannotWrite(FFileName);
        mode = st.st_mode & 07777;
        auto existing = ReadSettingsText(target);
        if (!existing)
            ThrowCannotWrite(FFileName);
        content = std::move(*existing);
        exists = true;
    } else if (errno != ENOENT) {
        ThrowCannotWrite(FFileName);
    }

    std::vector<TLine> lines = SplitLines(content);
    // New lines take the line end the file already uses.
    const std::string newline = !lines.empty() && !lines.front().Ending.empty() ? lines.front().Ending : "\n";
    if (!lines.empty() && lines.back().Ending.empty())
        lines.back().Ending = newline;

    std::string keyLine;
    keyLine.reserve(key.size() + value.size() + 1);
    keyLine.append(key).append("=").append(value);

    const TKeyPlace place = FindKey(lines, section, key);
    if (place.Key) {
        // The line keeps its own key spelling, without the blanks a hand edit may have put around it.
        std::string& text = lines[*place.Key].Text;
        text = std::string(TrimBlanks(std::string_view(text).substr(0, text.find('=')))).append("=").append(value);
    } else if (place.Section) {
        // The line end of the line before it: a lone CR there cannot join the LF of an empty line after it.
        const std::string ending = lines[place.InsertAt - 1].Ending;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.InsertAt), TLine { keyLine, ending });
    } else {
        std::string header = "[";
        header.append(section).append("]");
        lines.push_back({ std::move(header), newline });
        lines.push_back({ keyLine, newline });
    }

    std::string out;
    out.reserve(content.size() + keyLine.size() + section.size() + 8);
    for (const TLine& line : lines)
        out.append(line.Text).append(line.Ending);
    const TReplace replaced = ReplaceFile(target, out, mode);
    if (replaced == TReplace::Done)
        return;
    if (replaced == TReplace::Failed || !exists || !RewriteInPlace(target, content, out))
        ThrowCannotWrite(FFileName);
}

void TVltIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TVltIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TVltIniFile::UpdateFile() noexcept
{
    // Writes are already whole files on disk; make their renames durable too.
    const std::filesystem::path target = WriteTarget(FFileName);
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace Vlt
