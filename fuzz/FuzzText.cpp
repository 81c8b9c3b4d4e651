// SPDX-License-Identifier: MIT
// The text utilities on arbitrary bytes. The first byte picks the quote and an item number, the
// rest is the text. Properties: items are parts of the line (or the quoted form of one), the trims
// are idempotent, and no result ends inside a double-byte character that the input had whole.
#include "FuzzSupport.h"
#include "VltText.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

using namespace Vlt;
using VltFuzz::CharacterStarts;
using VltFuzz::Expect;

namespace {

// Feeds one text to the trims, the CSV item readers and the quoted-run reader, and checks each
// result against the input it came from. The entry point takes the first byte as a selector and
// hands the rest to CheckTrims, CheckCsv and CheckQuoted in turn. All of them lean on
// CharacterStarts to tell a real quote, comma or blank from the second byte of a double-byte
// character. No state is kept between inputs.
constexpr std::size_t npos = std::string_view::npos;

// Where char is signed, bytes from 0x80 up are negative and would pass as blanks in a comparison
// with 0x20.
unsigned char U(char c)
{
    return static_cast<unsigned char>(c);
}

// The last character of a text that starts on a character start.
std::string_view LastCharacter(std::string_view s)
{
    const auto starts = CharacterStarts(s);
    std::size_t last = s.size();
    // The entry for the end is skipped by the decrement before the test. Entry 0 of a non-empty
    // text is true, so the walk stops there at the latest; an empty text gives an empty view.
    while (last > 0 && !starts[--last]) { }
    return s.substr(last);
}

// A blank is a single byte up to 0x20 or the ideographic space, 81 40 in code page 932. A lone
// 0x40 is '@' and does not count, which is why whole characters are passed in.
bool IsSpaceCharacter(std::string_view c)
{
    return (c.size() == 1 && U(c[0]) <= 0x20) || c == std::string_view("\x81\x40", 2);
}

void CheckTrims(std::string_view s)
{
    const auto starts = CharacterStarts(s);
    const std::string head = TrimHeadEx(s);
    const std::string tail = TrimTailEx(s);
    const std::string both = TrimEx(s);
    // The bytes the head trim took off, which is also where TrimEx's result has to begin. A text
    // of blanks alone gives s.size() here and empty results.
    const std::size_t from = s.size() - head.size();
    Expect(s.ends_with(head) && starts[from], "TrimHeadEx gives the text from a character start");
    Expect(s.starts_with(tail) && starts[tail.size()], "TrimTailEx gives the text up to a character end");
    Expect(s.substr(from, both.size()) == both && starts[from + both.size()],
        "TrimEx gives the head-trimmed text up to a character end");
    Expect(head.empty() || (U(head[0]) > 0x20 && !std::string_view(head).starts_with("\x81\x40")),
        "TrimHeadEx leaves no leading blank");
    Expect(both.empty() || (U(both[0]) > 0x20 && !std::string_view(both).starts_with("\x81\x40")),
        "TrimEx leaves no leading blank");
    Expect(tail.empty() || !IsSpaceCharacter(LastCharacter(tail)), "TrimTailEx leaves no trailing blank");
    Expect(both.empty() || !IsSpaceCharacter(LastCharacter(both)), "TrimEx leaves no trailing blank");
    Expect(TrimEx(both) == both, "TrimEx of its own result changes nothing");
    Expect(TrimHeadEx(head) == head, "TrimHeadEx of its own result changes nothing");
    Expect(TrimTailEx(tail) == tail, "TrimTailEx of its own result changes nothing");
}

// Quote characters inside a run come in doubled pairs.
bool QuotesDoubled(std::string_view run, char quote)
{
    const auto starts = CharacterStarts(run);
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!starts[i] || run[i] != quote)
            continue;
        if (i + 1 >= run.size() || run[i + 1] != quote)
            return false;
        // Steps over the second quote of the pair: two quotes pass, while of three the last has no
        // partner and fails.
        ++i;
    }
    return true;
}

// Checks one item against the line it was read from; `starts` must be the character starts of that
// same line.
void CheckItem(std::string_view line, const std::vector<bool>& starts, const std::string& item)
{
    if (!item.empty() && (item[0] == '"' || item[0] == '\'')) {
        const char quote = item[0];
        Expect(item.size() >= 2 && item.back() == quote, "a quoted item keeps both quotes");
        const std::string_view run = std::string_view(item).substr(1, item.size() - 2);
        bool placed = false;
        // The search begins at 1 because an opening quote has to stand before the run. The same
        // bytes can occur more than once, so later matches are tried until one fits.
        for (std::size_t at = line.find(run, 1); at != npos && !placed; at = line.find(run, at + 1)) {
            const std::size_t end = at + run.size();
            // The end of the line also serves as a closing quote: the line "ab with only its
            // opening quote may give the item "ab" with both.
            placed
                = line[at - 1] == quote && starts[at - 1] && starts[end] && (end == line.size() || line[end] == quote);
        }
        Expect(placed, "a quoted item is an opening quote, a part of the line and a closing quote");
        Expect(QuotesDoubled(run, quote), "a quoted item holds only doubled quotes");
        return;
    }
    bool placed = false;
    for (std::size_t at = line.find(item); at != npos && !placed; at = line.find(item, at + 1))
        placed = starts[at] && starts[at + item.size()];
    Expect(placed, "an item is a part of the line between character starts");
    const auto itemStarts = CharacterStarts(item);
    // Two starts in a row mark a character of one byte, so a comma or low byte that is the second
    // half of a pair is let through.
    for (std::size_t i = 0; i < item.size(); ++i)
        if (itemStarts[i] && itemStarts[i + 1] && (item[i] == ',' || U(item[i]) <= 0x20))
            VltFuzz::Fail("an unquoted item holds no comma or blank");
}

void CheckCsv(std::string_view input, int extraIndex)
{
    // Items are looked for only before the first zero byte, although the readers get the whole
    // input.
    const std::string_view line = input.substr(0, input.find('\0'));
    const auto starts = CharacterStarts(line);
    bool earlier = true;
    std::string item;
    auto check = [&](int index) {
        // The old content shows whether the call really replaces the string, also when the item is
        // missing.
        item = "stale";
        const bool exists = GetCsvItem(input, item, index);
        Expect(CsvField(input, index) == item, "CsvField gives what GetCsvItem gives");
        if (!exists) {
            Expect(item.empty(), "a missing item is empty");
            earlier = false;
            return;
        }
        Expect(earlier, "an item exists only when every item before it does");
        CheckItem(line, starts, item);
    };
    for (int index = 1; index <= 10; ++index)
        check(index);
    earlier = true;
    check(extraIndex);
    for (int index : { 0, -1 }) {
        item = "stale";
        Expect(!GetCsvItem(input, item, index) && item.empty(), "item numbers start at 1");
    }
}

void CheckQuoted(std::string_view input, char quote)
{
    // A buffer of exactly the text and its zero, so that any read past them is seen.
    const auto buffer = std::make_unique<char[]>(input.size() + 1);
    std::memcpy(buffer.get(), input.data(), input.size());
    buffer[input.size()] = '\0';
    const char* text = buffer.get();
    // Ends at the first zero in the input, so t can be shorter than the buffer.
    const std::string_view t(text, std::strlen(text));
    const auto starts = CharacterStarts(t);

    std::string run;
    int tried = 0;
    // The end position is included, to try a cursor on the zero. Only cursors on a quote count
    // towards the six, which bounds the work on texts full of quotes.
    for (std::size_t at = 0; at <= t.size() && tried < 6; ++at) {
        if (!starts[at])
            continue;
        const char* cursor = text + at;
        run = "stale";
        ExtractQuoted(cursor, quote, run);
        if (at == t.size() || t[at] != quote) {
            Expect(cursor == text + at && run.empty(), "a cursor not on the quote stays, with an empty run");
            continue;
        }
        ++tried;
        // Doubled quotes stay doubled in the run, so its size is the distance covered: for "a""b"
        // at 0 the run has 4 bytes, end is 5 and the cursor must be at 6.
        const std::size_t end = at + 1 + run.size();
        Expect(end <= t.size() && t.substr(at + 1, run.size()) == run, "the run is the text after the quote");
        Expect(starts[end], "the run ends on a character end");
        if (end == t.size())
            Expect(cursor == text + end, "an unclosed run leaves the cursor on the zero");
        else
            Expect(t[end] == quote && cursor == text + end + 1, "the cursor moves past the closing quote");
        Expect(QuotesDoubled(run, quote), "a run holds only doubled quotes");
    }
    const char* none = nullptr;
    run = "stale";
    ExtractQuoted(none, quote, run);
    Expect(none == nullptr && run.empty(), "no text gives an empty run");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned selector = data[0];
    // libFuzzer's copy of the input is exactly its size: reads past the text are caught.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckTrims(text);
    // The low bit picks the quote below; the other seven give an item number from 11 to 138, past
    // the ten that are tried anyway.
    CheckCsv(text, 11 + static_cast<int>(selector >> 1));
    CheckQuoted(text, (selector & 1) ? '\'' : '"');
    return 0;
}
