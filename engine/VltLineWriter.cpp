// SPDX-License-Identifier: MIT
#include "VltLineWriter.h"

#include "VltBars.h"
#include "VltInstruments.h"
#include "VltOutputStyle.h"
#include "VltText.h"

#include <array>
#include <vector>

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
// them ("CODE,YYYYMMDD,HHMMSS,...") are read in place; anything else goes the long way, a byte
// from 0x80 up too: as the first byte of a double-byte character it takes the byte after it, a
// comma or a blank included, into the item.
std::string_view TimeItem(std::string_view line, std::string& scratch)
{
    if (line.size() >= 20 && line[6] == ',' && line[15] == ',') {
        bool plain = true;
        for (std::size_t i = 0; i < 20 && plain; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            plain = i == 6 || i == 15 ? true : c > 0x20 && c < 0x80 && c != ',' && c != '"' && c != '\'';
        }
        std::size_t end = 16;
        while (plain && end < line.size() && static_cast<unsigned char>(line[end]) > 0x20 && line[end] != ',')
            plain = static_cast<unsigned char>(line[end++]) < 0x80;
        if (plain)
            return line.substr(16, end - 16);
    }
    scratch = CsvField(line, 3);
    return scratch;
}

// How many instruments a run has: the 18, and the others it takes.
int InstrumentCount(const TInstruments* instruments)
{
    return instruments ? instruments->Count() : PairCount;
}

std::string_view InstrumentCode(const TInstruments* instruments, int index)
{
    return instruments && index >= PairCount ? instruments->Code(index) : PairCodes[static_cast<std::size_t>(index)];
}

// The open bars of a run as one line: a word each, "_" for nothing open. Instruments after the 18
// with nothing open are left out, so the text does not depend on how many have joined yet.
std::string JoinStates(const std::vector<std::string>& words)
{
    std::size_t count = words.size();
    while (count > PairCount && words[count - 1] == "_")
        --count;
    std::string state;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            state += ' ';
        state += words[i];
    }
    return state;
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

    bool LinesStandAlone() const override { return true; }

private:
    int FChartIndex;
    std::string FScratch;
};

// True OHLC bars on the service's clock, one builder per pair from its first line on.
class TOhlcWriter final : public TLineWriter
{
public:
    TOhlcWriter(int chartIndex, const TInstruments* instruments)
        : FChartIndex(chartIndex)
        , FInstruments(instruments)
        , FBars(PairCount)
    {
    }

    void Add(int pair, const TDayLine& line, std::string& out) override
    {
        auto& builder = Slot(pair);
        if (!builder)
            builder = std::make_unique<TOhlcBuilder>(InstrumentCode(FInstruments, pair), FChartIndex);
        builder->Add(line.Text, out);
    }

    bool Finish(int pair, std::string& out) override
    {
        if (static_cast<std::size_t>(pair) >= FBars.size())
            return false;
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
        std::vector<std::string> words;
        for (const auto& builder : FBars)
            words.push_back(builder ? builder->State() : "_");
        return JoinStates(words);
    }

    void SetState(std::string_view state) override
    {
        FBars.clear();
        FBars.resize(PairCount);
        for (int pair = 0; pair < PairCount || (!state.empty() && pair < InstrumentCount(FInstruments)); ++pair) {
            const std::string_view item = NextWord(state);
            if (item.empty() || item == "_")
                continue;
            auto& builder = Slot(pair);
            builder = std::make_unique<TOhlcBuilder>(InstrumentCode(FInstruments, pair), FChartIndex);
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
    std::unique_ptr<TOhlcBuilder>& Slot(int pair)
    {
        if (static_cast<std::size_t>(pair) >= FBars.size())
            FBars.resize(static_cast<std::size_t>(pair) + 1);
        return FBars[static_cast<std::size_t>(pair)];
    }

    int FChartIndex;
    const TInstruments* FInstruments;
    std::vector<std::unique_ptr<TOhlcBuilder>> FBars;
};

// The command line's line formats and time zones.
class TStyleWriter final : public TLineWriter
{
public:
    TStyleWriter(TOutputStyle& style, int chartIndex, TBarMode bars, const TInstruments* instruments)
        : FStyle(style)
        , FBars(bars)
        , FInstruments(instruments)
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
        std::vector<std::string> words;
        for (int pair = 0; pair < InstrumentCount(FInstruments); ++pair)
            words.push_back(FStyle.State(pair));
        return JoinStates(words);
    }

    void SetState(std::string_view state) override
    {
        for (int pair = 0; pair < InstrumentCount(FInstruments); ++pair) {
            const std::string_view item = TOhlcWriter::NextWord(state);
            FStyle.SetState(pair, item == "_" ? std::string_view() : item);
        }
    }

private:
    TOutputStyle& FStyle;
    TBarMode FBars;
    const TInstruments* FInstruments;
};

} // namespace

std::unique_ptr<TLineWriter> MakeLineWriter(
    int chartIndex, TBarMode bars, TOutputStyle* style, const TInstruments* instruments)
{
    if (style != nullptr)
        return std::make_unique<TStyleWriter>(*style, chartIndex, bars, instruments);
    if (bars == TBarMode::Ohlc)
        return std::make_unique<TOhlcWriter>(chartIndex, instruments);
    return std::make_unique<TThinWriter>(chartIndex);
}

} // namespace Vlt
