// SPDX-License-Identifier: MIT
// The day filter on arbitrary day text. The first three bytes pick the checked pairs (18 bits) and
// the timeframe (0-8, 8 being outside the table); the rest is the day file. Properties: only the
// checked pairs get a file; every line in a pair's file is a line of the day that holds the pair's
// code, in the day's order; and the file equals a plain per-pair scan of the day.
#include "FuzzSupport.h"
#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltTables.h"
#include "VltText.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace Vlt;
using VltFuzz::Expect;

namespace {

// Hour or minute of a time item as the rules read it: two characters as a decimal integer (blanks
// before it and a sign allowed), 0 when they are none.
std::uint16_t Part(const std::string& item, std::size_t from)
{
    std::string_view two = from < item.size() ? std::string_view(item).substr(from, 2) : std::string_view();
    while (!two.empty() && (two[0] == ' ' || two[0] == '\t'))
        two.remove_prefix(1);
    int sign = 1;
    if (!two.empty() && (two[0] == '-' || two[0] == '+')) {
        sign = two[0] == '-' ? -1 : 1;
        two.remove_prefix(1);
    }
    if (two.empty())
        return 0;
    int v = 0;
    for (const char c : two) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return static_cast<std::uint16_t>(sign * v);
}

// The filter as its rules read, one pair at a time from the first line: the pair's first block of
// lines that hold its code, thinned to the timeframe.
std::string ReferenceFilter(const std::vector<std::string_view>& lines, int chart, std::string_view code)
{
    std::string file;
    bool found = false;
    for (const std::string_view line : lines) {
        if (line.find(code) != std::string_view::npos) {
            found = true;
            const std::string time = CsvField(line, 3);
            if (KeepLine(chart, Part(time, 0), Part(time, 2)))
                file.append(line).append("\r\n");
        } else if (found) {
            break;
        }
    }
    return file;
}

// Every line of the file is a line of the day holding the code, taken in the day's order.
bool IsOrderedPartOfDay(std::string_view file, const std::vector<std::string_view>& lines, std::string_view code)
{
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const std::size_t end = file.find("\r\n", pos);
        if (end == std::string_view::npos)
            return false;
        const std::string_view got = file.substr(pos, end - pos);
        if (got.find(code) == std::string_view::npos)
            return false;
        while (next < lines.size() && lines[next] != got)
            ++next;
        if (next == lines.size())
            return false;
        ++next;
        pos = end + 2;
    }
    return true;
}

struct TSetup
{
    TSetup()
        : Root(VltFuzz::ScratchFolder())
        , Chart(Root / "chart")
        , Day(Root / "030111.txt")
        , Ini(Root / "Varnolt.ini")
    {
        std::filesystem::create_directory(Chart);
        Engine.Settings = &Ini;
    }
    std::filesystem::path Root;
    std::filesystem::path Chart;
    std::filesystem::path Day;
    TVltIniFile Ini;
    TVarnoltEngine Engine;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static TSetup setup;
    const std::uint32_t checked = (data[0] | data[1] << 8 | (data[2] & 3u) << 16);
    const int chart = (data[2] >> 2) % (ChartCount + 1);
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    // The check marks as the window writes them, with unchecked pairs present as 0.
    std::string settings = "[Env]\r\n";
    for (int pair = 0; pair < PairCount; ++pair)
        settings.append(PairNames[static_cast<std::size_t>(pair)]).append((checked >> pair & 1u) ? "=1\r\n" : "=0\r\n");
    VltFuzz::WriteFile(setup.Ini.FileName(), settings);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(setup.Chart))
        std::filesystem::remove(entry.path(), ec);
    VltFuzz::WriteFile(setup.Day, text);

    setup.Engine.ChartIndex = chart;
    setup.Engine.SaveTicks(setup.Day, setup.Chart);
    Expect(!std::filesystem::exists(setup.Day), "the day file is deleted");

    const std::vector<std::string_view> lines = VltFuzz::SplitLines(text.substr(0, text.find('\0')));
    for (int pair = 0; pair < PairCount; ++pair) {
        const std::string_view code = PairCodes[static_cast<std::size_t>(pair)];
        const auto csv = setup.Chart / (std::string(code) + ".csv");
        if ((checked >> pair & 1u) == 0) {
            Expect(!std::filesystem::exists(csv), "an unchecked pair gets no file");
            continue;
        }
        const std::string file = VltFuzz::ReadFile(csv);
        Expect(IsOrderedPartOfDay(file, lines, code), "a pair's file holds lines of the day with its code, in order");
        Expect(file == ReferenceFilter(lines, chart, code), "a pair's file equals the per-pair scan");
    }
    return 0;
}
