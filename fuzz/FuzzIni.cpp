// SPDX-License-Identifier: MIT
// The settings reader and writer on arbitrary file contents. The input is "section\nkey\nvalue\n"
// followed by the file. Properties: reads take any file; a write either is refused (a name or
// value that the file cannot hold, file untouched) or reads back as written, less the blanks at its
// ends and one pair of quotes around it, up to the 2047-byte cut (a value that is not UTF-8 reads
// as code page 932 text: UTF-8 without U+FFFD), with every other line of the file still there; a
// second write replaces the line in place.
#include "FuzzSupport.h"
#include "VltIniFile.h"
#include "VltText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace Vlt;
using VltFuzz::Expect;

namespace {

constexpr std::size_t MaxValueBytes = 2047;

struct TLine
{
    std::string_view Text;
    std::string_view Ending;
};

std::vector<TLine> LinesOf(std::string_view text)
{
    std::vector<TLine> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        const std::size_t ending = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        lines.push_back({ text.substr(start, i - start), text.substr(i, ending) });
        i += ending - 1;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back({ text.substr(start), {} });
    return lines;
}

std::string_view TakeLine(std::string_view& input)
{
    const std::size_t lf = input.find('\n');
    const std::string_view part = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    return part;
}

bool HasLineEnd(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// What a read gives back of a written value: without its blanks and one pair of matching quotes,
// all of it or its first 2047 bytes less at most the three bytes of a UTF-8 character cut in half.
void ExpectReadBack(const std::string& got, std::string_view value)
{
    std::string_view written = TrimBlanks(value);
    if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') && written.back() == written.front())
        written = written.substr(1, written.size() - 2);
    if (!IsUtf8(written))
        Expect(IsUtf8(got) && got.find("\xef\xbf\xbd") == std::string::npos,
            "a value that is not UTF-8 reads as code page 932 text");
    else if (written.size() <= MaxValueBytes)
        Expect(got == written, "a written value reads back as written");
    else
        Expect(written.starts_with(got) && got.size() <= MaxValueBytes && got.size() + 3 >= MaxValueBytes,
            "a long value reads back cut near 2047 bytes");
}

// The file after the write against the file before it: one line replaced by its key and the value,
// one key line added, or a section header and its key line added at the end; nothing else differs.
void ExpectOtherLinesKept(std::string_view before, std::string_view after, std::string_view section,
    std::string_view key, std::string_view value)
{
    const std::vector<TLine> a = LinesOf(before);
    const std::vector<TLine> b = LinesOf(after);
    // A last line without a line end is given one.
    auto same = [&a](std::size_t i, const TLine& other) {
        return a[i].Text == other.Text && (a[i].Ending == other.Ending || (i + 1 == a.size() && a[i].Ending.empty()));
    };
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    if (b.size() == a.size()) {
        int differing = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (same(i, b[i]))
                continue;
            ++differing;
            const std::string_view old = a[i].Text;
            const std::size_t eq = old.find('=');
            Expect(eq != std::string_view::npos
                    && b[i].Text == std::string(TrimBlanks(old.substr(0, eq))) + "=" + std::string(value),
                "a replaced key line keeps its key and takes the new value");
        }
        Expect(differing <= 1, "a write replaces one line at most");
        return;
    }
    if (b.size() == a.size() + 1) {
        std::vector<bool> tailSame(a.size() + 1, true); // a[i..] equals b[i+1..]
        for (std::size_t i = a.size(); i-- > 0;)
            tailSame[i] = tailSame[i + 1] && same(i, b[i + 1]);
        bool placed = false;
        for (std::size_t k = 0; k <= a.size() && !placed; ++k) {
            placed = b[k].Text == keyLine && tailSame[k];
            if (k < a.size() && !same(k, b[k]))
                break;
        }
        Expect(placed, "an added key line is the only new line");
        return;
    }
    Expect(b.size() == a.size() + 2, "a write adds two lines at most");
    for (std::size_t i = 0; i < a.size(); ++i)
        Expect(same(i, b[i]), "a new section leaves the lines before it alone");
    Expect(b[a.size()].Text == "[" + std::string(section) + "]" && b[a.size() + 1].Text == keyLine,
        "a new section goes at the end with its key line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view section = TakeLine(input);
    const std::string_view key = TakeLine(input);
    const std::string_view value = TakeLine(input);
    const std::string_view content = input;

    const auto path = VltFuzz::ScratchFolder() / "Varnolt.ini";
    VltFuzz::WriteFile(path, content);
    TVltIniFile ini(path);
    (void)ini.ReadInteger(section, key, 7);
    (void)ini.ReadBool(section, key, true);
    (void)ini.ReadString(section, key, "def");

    bool refused = false;
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileError&) {
        refused = true;
    }
    const std::string after = VltFuzz::ReadFile(path);
    if (HasLineEnd(section) || HasLineEnd(key) || HasLineEnd(value))
        Expect(refused, "names and values with line ends are refused");
    if (refused) {
        Expect(after == content, "a refused write leaves the file alone");
        return 0;
    }
    ExpectOtherLinesKept(content, after, section, key, value);
    ExpectReadBack(ini.ReadString(section, key, "\x01missing"), value);

    // The key is found again: a second write replaces its line instead of adding one.
    const std::string second = std::string(value.substr(0, 40)) + "#2";
    ini.WriteString(section, key, second);
    const std::string again = VltFuzz::ReadFile(path);
    Expect(LinesOf(again).size() == LinesOf(after).size(), "a second write of a key replaces its line");
    ExpectReadBack(ini.ReadString(section, key, "\x01missing"), second);
    return 0;
}
