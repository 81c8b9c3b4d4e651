// SPDX-License-Identifier: MIT
#include "VltLineWriter.h"

#include "VltBars.h"
#include "VltOutputStyle.h"
#include "VltText.h"

#include <array>

namespace Vlt {

namespace {

// Hour or minute of a quote line's time: two characters read as a decimal integer (blanks before
// it and a sign allowed), 0 when they are not one; held in 16 bits like the rest of the filter.
std::uint16_t TimePart(std::string_view item, std::size_t from)
{
    if (from >= item.size())
        return 0;
    std::string_view two = item.substr(from, 2);
    while (!two.empty() && (two.front() == ' ' || two.front() == '\t'))
        two.remove_prefix(1);
    bool negative = false;
    if (!two.empty() && (two.front() == '-' || two.front() == '+')) {
        negative = two.front() == '-';
        two.remove_prefix(1);
    }
    if (two.empty())
        return 0;
    int value = 0;
    for (const char c : two) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return static_cast<std::uint16_t>(negative ? -value : value);
}

// The third item of a quote line, the time, as CsvField gives it. Lines as the service writes
// them ("CODE,YYYYMMDD,HHMMSS,...") are read in place; anything else goes the long way.
std::string_view TimeItem(std::string_view line, std::string& scratch)
{
    if (line.size() >= 20 && line[6] == ',' && line[15] == ',') {
        bool plain = true;
        for (std::size_t i = 0; i < 20 && plain; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            plain = i == 6 || i == 15 ? true : c > 0x20 && c != ',' && c != '"' && c != '\'';
        }
        if (plain) {
            std::size_t end = 16;
            while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20 && line[end] != ',')
                ++end;
            return line.substr(16, end - 16);
        }
    }
    scratch = CsvField(line, 3);
    return scratch;
}

// The window's lines: the one-minute line at the start of each period, as it came.
class TThinWriter final : public TLineWriter
{
public:
    explicit TThinWriter(int chartIndex)
        : FChartIndex(chartIndex)
    {
    }

    void Add(int, const TDayLine& day, std::string& out) override
    {
        const std::string_view line = day.Text;
        std::uint16_t hour, minute;
        if (day.ServiceShaped && line.size() >= 20 && line[15] == ',' && AllDigits8(Load8(line.data() + 7))
            && IsDigit(line[16]) && IsDigit(line[17]) && IsDigit(line[18]) && IsDigit(line[19])) {
            // "CODE,YYYYMMDD,HHMM...": the time item starts at byte 16.
            hour = static_cast<std::uint16_t>((line[16] - '0') * 10 + (line[17] - '0'));
            minute = static_cast<std::uint16_t>((line[18] - '0') * 10 + (line[19] - '0'));
        } else if (const std::string_view time = TimeItem(line, FScratch);
                   time.size() >= 4 && IsDigit(time[0]) && IsDigit(time[1]) && IsDigit(time[2]) && IsDigit(time[3])) {
            hour = static_cast<std::uint16_t>((time[0] - '0') * 10 + (time[1] - '0'));
            minute = static_cast<std::uint16_t>((time[2] - '0') * 10 + (time[3] - '0'));
        } else {
            hour = TimePart(time, 0);
            minute = TimePart(time, 2);
        }
        if (KeepLine(FChartIndex, hour, minute))
            out.append(line).append("\r\n", 2);
    }

private:
    int FChartIndex;
    std::string FScratch;
};

// True OHLC bars on the service's clock, one builder per pair from its first line on.
class TOhlcWriter final : public TLineWriter
{
public:
    explicit TOhlcWriter(int chartIndex)
        : FChartIndex(chartIndex)
    {
    }

    void Add(int pair, const TDayLine& line, std::string& out) override
    {
        auto& builder = FBars[static_cast<std::size_t>(pair)];
        if (!builder)
            builder = std::make_unique<TOhlcBuilder>(PairCodes[static_cast<std::size_t>(pair)], FChartIndex);
        builder->Add(line.Text, out);
    }

    bool Finish(int pair, std::string& out) override
    {
        auto& builder = FBars[static_cast<std::size_t>(pair)];
        if (!builder)
            return false;
        builder->Finish(out);
        builder.reset();
        return true;
    }

    // One word a pair, "_" for a pair without a builder.
    std::string State() const override
    {
        std::string state;
        for (const auto& builder : FBars) {
            if (!state.empty())
                state += ' ';
            state += builder ? builder->State() : "_";
        }
        return state;
    }

    void SetState(std::string_view state) override
    {
        for (int pair = 0; pair < PairCount; ++pair) {
            const std::string_view item = NextWord(state);
            auto& builder = FBars[static_cast<std::size_t>(pair)];
            builder.reset();
            if (item.empty() || item == "_")
                continue;
            builder = std::make_unique<TOhlcBuilder>(PairCodes[static_cast<std::size_t>(pair)], FChartIndex);
            builder->SetState(item);
        }
    }

    // The first word of `state`, taken off it.
    static std::string_view NextWord(std::string_view& state)
    {
        const std::size_t space = state.find(' ');
        const std::string_view item = state.substr(0, space);
        state = space == std::string_view::npos ? std::string_view() : state.substr(space + 1);
        return item;
    }

private:
    int FChartIndex;
    std::array<std::unique_ptr<TOhlcBuilder>, PairCount> FBars;
};

// The command line's line formats and time zones.
class TStyleWriter final : public TLineWriter
{
public:
    TStyleWriter(TOutputStyle& style, int chartIndex, TBarMode bars)
        : FStyle(style)
        , FBars(bars)
    {
        FStyle.Reset(chartIndex);
    }

    void Begin(int pair, bool emptyFile, std::string& out) override { FStyle.Begin(pair, emptyFile, out); }
    void Add(int pair, const TDayLine& line, std::string& out) override { FStyle.Add(pair, line.Text, out); }
    bool Finish(int pair, std::string& out) override { return FStyle.Finish(pair, out); }

    // Carried only where bars are built.
    std::string State() const override
    {
        if (FBars != TBarMode::Ohlc)
            return {};
        std::string state;
        for (int pair = 0; pair < PairCount; ++pair) {
            if (!state.empty())
                state += ' ';
            state += FStyle.State(pair);
        }
        return state;
    }

    void SetState(std::string_view state) override
    {
        for (int pair = 0; pair < PairCount; ++pair) {
            const std::string_view item = TOhlcWriter::NextWord(state);
            FStyle.SetState(pair, item == "_" ? std::string_view() : item);
        }
    }

private:
    TOutputStyle& FStyle;
    TBarMode FBars;
};

} // namespace

std::unique_ptr<TLineWriter> MakeLineWriter(int chartIndex, TBarMode bars, TOutputStyle* style)
{
    if (style != nullptr)
        return std::make_unique<TStyleWriter>(*style, chartIndex, bars);
    if (bars == TBarMode::Ohlc)
        return std::make_unique<TOhlcWriter>(chartIndex);
    return std::make_unique<TThinWriter>(chartIndex);
}

} // namespace Vlt
