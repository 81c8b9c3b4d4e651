// SPDX-License-Identifier: MIT
#include "VltText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iconv.h>

namespace Vlt {

namespace {

// The two bytes of the full-width space in code page 932. They count as a blank only together and
// at a character boundary.
constexpr unsigned char IdeoSpace1 = 0x81;
constexpr unsigned char IdeoSpace2 = 0x40;

constexpr bool IsTrimBlank(unsigned char c) noexcept
{
    return c <= 0x20;
}
// Unlike IsTrimBlank this leaves out 0, which TCursor::Byte gives at the end; were 0 a blank,
// SkipBlanks would never stop there.
constexpr bool IsItemBlank(unsigned char c) noexcept
{
    return c >= 0x01 && c <= 0x20;
}

unsigned char At(std::string_view s, std::size_t i) noexcept
{
    return static_cast<unsigned char>(s[i]);
}

bool IsIdeoSpaceAt(std::string_view s, std::size_t i) noexcept
{
    return i + 1 < s.size() && At(s, i) == IdeoSpace1 && At(s, i + 1) == IdeoSpace2;
}

// The item reader works on [p, end) as on a zero-terminated text: `end` stands for the zero.
struct TCursor
{
    const char* p;
    const char* end;

    unsigned char Byte() const noexcept { return p == end ? 0 : static_cast<unsigned char>(*p); }
    // One character forward, never past the end.
    void Next() noexcept
    {
        if (p == end)
            return;
        // A two-byte character is stepped over whole, so a second byte that equals a quote or a
        // comma is not taken for one. A lead byte that is last, or stands before a zero, counts as
        // one byte.
        if (IsLeadByte(static_cast<unsigned char>(*p)) && p + 1 != end && p[1] != '\0')
            p += 2;
        else
            p += 1;
    }
    void SkipBlanks() noexcept
    {
        while (IsItemBlank(Byte()))
            Next();
    }
};

// Leaves the text between the quotes in `run` and the cursor after the closing quote. Doubled
// quotes are kept doubled: "a""b" gives a""b. Without a closing quote the run goes to the end;
// when the cursor is not on `quote`, the run is empty and the cursor stays.
void ExtractQuotedIn(TCursor& c, char quote, std::string& run)
{
    run.clear();
    if (c.p == nullptr || c.p == c.end || *c.p != quote)
        return;
    const char* start = c.p + 1;
    c.p = start;
    for (;;) {
        // Find the next quote byte that stands as a character of its own.
        while (c.p != c.end && *c.p != quote)
            c.Next();
        if (c.p == c.end) {
            run.assign(start, c.end);
            return;
        }
        ++c.p;
        if (c.p != c.end && *c.p == quote) {
            ++c.p; // a doubled quote stays in the run
            continue;
        }
        run.assign(start, c.p - 1);
        return;
    }
}

} // namespace

std::string TrimHeadEx(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (IsTrimBlank(At(s, i)))
            i += 1;
        else if (IsIdeoSpaceAt(s, i))
            i += 2;
        else
            break;
    }
    return std::string(s.substr(i));
}

// Scans forward, since from the back a second byte cannot be told from a character of its own. In
// the bytes 83 81 40 the first two are one character and 40 is '@'; a backward scan would see 81
// 40 and cut a full-width space that is not there.
std::string TrimTailEx(std::string_view s)
{
    std::size_t i = 0;
    std::size_t keep = 0; // bytes up to and including the last character to keep
    while (i < s.size()) {
        if (IsTrimBlank(At(s, i))) {
            i += 1;
        } else if (IsIdeoSpaceAt(s, i)) {
            i += 2;
        } else if (i + 1 < s.size() && IsLeadByte(At(s, i))) {
            keep = i + 2;
            i += 2;
        } else {
            keep = i + 1;
            i += 1;
        }
    }
    return std::string(s.substr(0, keep));
}

std::string TrimEx(std::string_view s)
{
    std::string head = TrimHeadEx(s);
    if (head.empty())
        return head;
    return TrimTailEx(head);
}

// The same for a zero-terminated text: `cursor` is moved past what was read. A null cursor stays
// null and gives an empty run.
void ExtractQuoted(const char*& cursor, char quote, std::string& run)
{
    if (cursor == nullptr) {
        run.clear();
        return;
    }
    TCursor c { cursor, cursor + std::char_traits<char>::length(cursor) };
    ExtractQuotedIn(c, quote, run);
    cursor = c.p;
}

// Items count from 1 and are split by commas; a quoted item keeps its quotes and may hold commas.
// In `a, "b,c" ,d` item 2 is "b,c" with its quotes. In `a,,b` item 2 is found and empty, while in
// `a,` there is no item 2 and the result is false.
bool GetCsvItem(std::string_view line, std::string& item, int index)
{
    item.clear();
    if (index < 1)
        return false;
    // The text ends at its first zero byte, so that Byte() gives 0 at the end alone.
    const std::size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);
    TCursor c { line.data(), line.data() + line.size() };
    c.SkipBlanks();
    int count = 0;
    std::string run;
    while (c.p != c.end) {
        const char* start = c.p;
        const char quote = *c.p;
        const bool quoted = quote == '"' || quote == '\'';
        if (quoted) {
            ExtractQuotedIn(c, quote, run);
        } else {
            // IsTrimBlank is true for the 0 at the end, so it must be tested before *c.p is read.
            while (!IsTrimBlank(c.Byte()) && *c.p != ',')
                c.Next();
        }
        if (++count == index) {
            if (quoted) {
                // Room for the run and the two quotes. The closing one is added even when the line
                // had none.
                item.reserve(run.size() + 2);
                item += quote;
                item += run;
                item += quote;
            } else {
                item.assign(start, c.p);
            }
            return true;
        }
        c.SkipBlanks();
        // What follows an item up to the comma is passed over: in `a b,c` item 1 is a and item 2
        // is c.
        if (c.Byte() != ',') {
            while (c.Byte() > 0x20 && *c.p != ',')
                c.Next();
        }
        if (c.Byte() == ',') {
            ++c.p;
            c.SkipBlanks();
        }
    }
    return false;
}

// A missing item and an empty one both give ""; GetCsvItem tells them apart.
std::string CsvField(std::string_view line, int index)
{
    std::string item;
    GetCsvItem(line, item, index);
    return item;
}

namespace {

// Converts with iconv. At a sequence it cannot convert, `skipped(in, inLeft, error)` gives how many
// bytes to pass over after writing one '?', or 0 to stop there without the '?'.
template <typename F> std::string Recode(std::string_view text, const char* to, const char* from, F&& skipped)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text); // no converter: ASCII is the same in both, which the trims need most
    std::string out;
    // A first guess only, for two-byte characters that become three bytes in UTF-8; the string
    // grows when it needs more.
    out.reserve(text.size() * 3 / 2);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr);
        // iconv has moved `in` and `inLeft` past what it converted, so a full buffer (E2BIG) just
        // means another turn with the buffer emptied.
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // Clamped to what is left, as a cut-off character may claim more bytes than there are and
        // `inLeft` would wrap round.
        const std::size_t skip = std::min(skipped(in, inLeft, errno), inLeft);
        if (skip == 0)
            break;
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string Utf8ToCp932(std::string_view utf8)
{
    // An invalid or unmappable sequence: one '?' for the character, then go on.
    return Recode(utf8, "CP932", "UTF-8", [](const char* in, std::size_t inLeft, int error) -> std::size_t {
        std::size_t skip = 1;
        const auto lead = static_cast<unsigned char>(*in);
        if (lead >= 0xF0)
            skip = 4;
        else if (lead >= 0xE0)
            skip = 3;
        else if (lead >= 0xC0)
            skip = 2;
        // For E3 81 41 the lead byte claims three bytes, but 41 is no continuation byte: two are
        // skipped and the 'A' is kept. A sequence cut off by the end (EINVAL) keeps its full
        // length, which Recode clamps.
        if (error == EILSEQ && skip > 1) {
            // Only skip as far as the sequence's continuation bytes really go.
            std::size_t k = 1;
            while (k < skip && k < inLeft && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80)
                ++k;
            skip = k;
        }
        return skip;
    });
}

std::string Cp932ToUtf8(std::string_view cp932)
{
    // A lead byte without its second byte at the end is dropped; any other bad byte is one '?'.
    return Recode(cp932, "UTF-8", "CP932",
        [](const char*, std::size_t, int error) -> std::size_t { return error == EINVAL ? 0 : 1; });
}

bool IsUtf8(std::string_view s) noexcept
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = At(s, i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Narrowed below for four lead bytes: E0 and F0 would allow overlong forms, ED surrogates,
        // and F4 values above U+10FFFF. C0 and C1, which could only start overlong forms, are
        // refused as lead bytes.
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so that the second byte is read only when it exists.
        if (s.size() - i < length || At(s, i + 1) < low || At(s, i + 1) > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((At(s, i + k) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The result is a view into the caller's text and lives no longer than it.
std::string_view TrimBlanks(std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Exactly `count` digits, without sign or blanks. Keep `count` at nine or less, which a 32-bit int
// holds. On a false result `value` is not to be used: "12x4" leaves 12 in it.
bool ParseDigits(std::string_view text, std::size_t count, int& value) noexcept
{
    if (text.size() != count)
        return false;
    value = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// `hash` is the state to go on from: hashing "ab" and then "c" from its result equals hashing
// "abc" at once. Fnv1aFour relies on this for its tails.
std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t hash)
{
    // Four bytes a turn: the loop's own steps are shared by four.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    for (; end - p >= 4; p += 4) {
        hash = (hash ^ p[0]) * 16777619u;
        hash = (hash ^ p[1]) * 16777619u;
        hash = (hash ^ p[2]) * 16777619u;
        hash = (hash ^ p[3]) * 16777619u;
    }
    for (; p != end; ++p)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// Splits "ab #0000002a" into the payload "ab" and the sum 42. The last " #" counts, so the payload
// may hold others. The sum is not compared with the payload here; that is left to the caller.
bool SplitSealedLine(std::string_view line, std::string_view& payload, std::uint32_t& sum)
{
    const std::size_t mark = line.rfind(" #");
    // Two bytes of mark and exactly eight hexadecimal digits must end the line.
    if (mark == std::string_view::npos || line.size() != mark + 10)
        return false;
    const auto [end, error] = std::from_chars(line.data() + mark + 2, line.data() + line.size(), sum, 16);
    if (error != std::errc() || end != line.data() + line.size())
        return false;
    payload = line.substr(0, mark);
    return true;
}

// Gives what four Fnv1a calls would, each going on from its own entry in `hashes`. The four chains
// do not depend on each other, so the processor can overlap their multiplications.
void Fnv1aFour(const std::array<std::string_view, 4>& parts, std::array<std::uint32_t, 4>& hashes)
{
    const std::size_t all = std::min({ parts[0].size(), parts[1].size(), parts[2].size(), parts[3].size() });
    std::array<const unsigned char*, 4> bytes {};
    for (std::size_t k = 0; k < 4; ++k)
        bytes[k] = reinterpret_cast<const unsigned char*>(parts[k].data());
    // Locals, because the byte pointers may alias `hashes`, which would then have to be stored and
    // read again at each step.
    std::uint32_t a = hashes[0], b = hashes[1], c = hashes[2], d = hashes[3];
    for (std::size_t i = 0; i < all; ++i) {
        a = (a ^ bytes[0][i]) * 16777619u;
        b = (b ^ bytes[1][i]) * 16777619u;
        c = (c ^ bytes[2][i]) * 16777619u;
        d = (d ^ bytes[3][i]) * 16777619u;
    }
    hashes = { a, b, c, d };
    // The bytes beyond the shortest part: with sizes 5, 3, 4 and 3, three rounds run together and
    // 2, 0, 1 and 0 bytes remain.
    for (std::size_t k = 0; k < 4; ++k)
        hashes[k] = Fnv1a(parts[k].substr(all), hashes[k]);
}

} // namespace Vlt
