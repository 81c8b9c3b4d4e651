// SPDX-License-Identifier: MIT
#pragma once
// Byte-string helpers over code page 932 text: trims that know the ideographic space and
// never split a double-byte character, and the comma-separated item reader of the quote lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Vlt {

// True for the lead bytes of code page 932 (0x81-0x9F, 0xE0-0xFC).
constexpr bool IsLeadByte(unsigned char c) noexcept
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The text without leading and trailing blank bytes (0x00-0x20) and ideographic spaces (0x81 0x40).
std::string TrimEx(std::string_view s);
// The text without its leading blank bytes and ideographic spaces.
std::string TrimHeadEx(std::string_view s);
// The text without its trailing blank bytes and ideographic spaces; a double-byte character
// whose second byte looks like part of a space is kept whole.
std::string TrimTailEx(std::string_view s);

// Item number `index` (1-based) of a comma-separated line into `item`; false and an empty item
// when there is no such item. Quoted items keep their quotes; a 0x00 byte ends the line.
bool GetCsvItem(std::string_view line, std::string& item, int index);
// The item that GetCsvItem gives, empty when there is none.
std::string CsvField(std::string_view line, int index);
// With `cursor` on an opening `quote` inside a zero-terminated text: `run` gets the bytes up to
// the closing quote (doubled quotes kept doubled) and `cursor` moves past it, or onto the
// terminating zero when the quote is never closed. A cursor not on `quote` is left alone.
void ExtractQuoted(const char*& cursor, char quote, std::string& run);

// The text without leading and trailing spaces and tabs (the blanks of settings and arguments).
std::string_view TrimBlanks(std::string_view s) noexcept;
// 'A'-'Z' as 'a'-'z', any other byte as it is.
constexpr char AsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal but for ASCII case, as the Windows profile functions compare names.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept;
constexpr bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}
// Eight bytes at a time, for the day filter's scans.
constexpr std::uint64_t EveryByte(std::uint8_t b) noexcept
{
    return 0x0101010101010101ull * b;
}
inline std::uint64_t Load8(const char* p) noexcept
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
// True when all eight bytes are decimal digits: no byte borrows or overflows into a flag unless
// it is out of range itself.
constexpr bool AllDigits8(std::uint64_t x) noexcept
{
    return (((x - EveryByte('0')) | (x + EveryByte(0x7F - '9'))) & EveryByte(0x80)) == 0;
}

// Exactly `count` decimal digits read as a number; false for any other text.
bool ParseDigits(std::string_view text, std::size_t count, int& value) noexcept;

// UTF-8 text as code page 932 bytes; characters the code page lacks become '?'.
std::string Utf8ToCp932(std::string_view utf8);
// Code page 932 bytes as UTF-8 text; a byte that starts no character of the code page becomes
// '?', and a lead byte cut off at the end is dropped.
std::string Cp932ToUtf8(std::string_view cp932);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view s) noexcept;

// The first `c` in `text` from `from` on, or npos: looked for a byte at a time, which for the few
// bytes between the separators of a figures word costs less than the call string_view::find makes.
constexpr std::size_t FindByte(std::string_view text, char c, std::size_t from = 0) noexcept
{
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == c)
            return i;
    return std::string_view::npos;
}

// The 32-bit FNV-1a hash of the bytes: the checksum of the tool's journal and figures records.
// `hash` carries on from the hash of bytes before them, so that parts need not be joined first.
inline constexpr std::uint32_t Fnv1aStart = 2166136261u;
std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash = Fnv1aStart);
// Four hashes at once, each carrying on from its own as Fnv1a does: each byte waits on the one
// before it, so four chains side by side keep the multiplier busy.
void Fnv1aFour(const std::array<std::string_view, 4>& parts, std::array<std::uint32_t, 4>& hashes);
// A record line as the journal and the figures file write them, "payload #xxxxxxxx": the payload
// and the checksum it carries in eight hex digits. False for a line not so made.
bool SplitSealedLine(std::string_view line, std::string_view& payload, std::uint32_t& sum);

} // namespace Vlt
