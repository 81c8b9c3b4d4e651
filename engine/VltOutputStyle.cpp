// SPDX-License-Identifier: MIT
#include "VltOutputStyle.h"

#include "VltBars.h"
#include "VltDate.h"
#include "VltTables.h"
#include "VltZone.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Vlt {

namespace {

// The serial day of 1970-01-01, where the zones' instants count from.
constexpr std::int64_t UnixEpochDay = 25569;

constexpr std::array<std::string_view, 4> FormatNames = { "forexite", "mt4", "mt5", "csv" };
// The folder kind of the service's lines built into bars.
constexpr std::string_view OhlcFolderKind = "ohlc";

// A clock reading taken apart: its serial day and the second of that day.
struct TWallTime
{
    std::int64_t Day = 0;
    unsigned Second = 0;
};

// A clock reading taken apart, its day kept for the readings after it.
class TDaySplit
{
public:
    TWallTime operator()(std::int64_t wall)
    {
        const TDayCache::TDay& day = FDay(wall);
        return { day.Number + UnixEpochDay, static_cast<unsigned>(wall - day.From) };
    }

private:
    TDayCache FDay;
};

// The separator of the format's dates.
char DateSeparator(TOutputFormat format)
{
    switch (format) {
    case TOutputFormat::Forexite:
        break;
    case TOutputFormat::Mt4:
    case TOutputFormat::Mt5:
        return '.';
    case TOutputFormat::Csv:
        return '-';
    }
    return 0;
}

} // namespace

std::optional<TOutputFormat> ParseOutputFormat(std::string_view name)
{
    for (std::size_t i = 0; i < FormatNames.size(); ++i)
        if (name == FormatNames[i])
            return static_cast<TOutputFormat>(i);
    return std::nullopt;
}

std::string_view OutputFormatName(TOutputFormat format)
{
    return FormatNames[static_cast<std::size_t>(format)];
}

struct TOutputStyle::TPair
{
    TPair(const QTimeZone& output, const QTimeZone& source, TOutputFormat format)
        : Output(output)
        , Source(source)
        , LocalDate(DateSeparator(format))
    {
    }

    TZoneClock Output;
    TZoneClock Source;
    std::int64_t LastInside = std::numeric_limits<std::int64_t>::min(); // within the pair's last line's minute

    std::string Code; // the open bar's
    TBarBuilder Bar; // its start the first instant of its period

    TQuoteReader Reader;
    TDaySplit LocalDay, UtcDay;
    TDateText LocalDate, UtcDate { '-' };
    // The csv format's "+HH:MM" of the last offset written.
    int SuffixOffset = std::numeric_limits<int>::min();
    char Suffix[8] = {};
};

std::string ChartFolderName(int chartIndex, TBarMode bars, const TOutputStyle* style)
{
    if (style != nullptr)
        return style->FolderName(chartIndex);
    std::string name(ChartName(chartIndex).value_or(""));
    // The service's stamps taken as they are, UTC, as "--time-zone UTC" names them.
    if (bars == TBarMode::Ohlc)
        name.append(1, '.').append(OhlcFolderKind).append(".UTC");
    return name;
}

TOutputStyle::TOutputStyle(TOutputFormat format, TBarMode bars, QTimeZone outputZone, QTimeZone sourceZone)
    : FFormat(format)
    , FBars(format == TOutputFormat::Forexite ? bars : TBarMode::Ohlc)
    , FOutputZone(std::move(outputZone))
    , FSourceZone(std::move(sourceZone))
    , FQuote(std::make_unique<TQuoteLine>())
{
}

TOutputStyle::~TOutputStyle() = default;

std::string TOutputStyle::FolderName(int chartIndex) const
{
    std::string name(ChartName(chartIndex).value_or(""));
    // The service's lines thinned keep the format's name; its lines built into bars are "ohlc".
    const std::string_view kind
        = FFormat == TOutputFormat::Forexite && FBars == TBarMode::Ohlc ? OhlcFolderKind : OutputFormatName(FFormat);
    name.append(1, '.').append(kind).append(1, '.').append(ZoneFileTag(FOutputZone));
    if (FSourceZone != QTimeZone::utc())
        name.append(".from-").append(ZoneFileTag(FSourceZone));
    return name;
}

void TOutputStyle::Reset(int chartIndex)
{
    FChartIndex = chartIndex;
    for (auto& pair : FPairs)
        pair.reset();
}

TOutputStyle::TPair& TOutputStyle::PairState(int pair)
{
    if (static_cast<std::size_t>(pair) >= FPairs.size())
        FPairs.resize(static_cast<std::size_t>(pair) + 1);
    auto& state = FPairs[static_cast<std::size_t>(pair)];
    if (!state)
        state = std::make_unique<TPair>(FOutputZone, FSourceZone, FFormat);
    return *state;
}

void TOutputStyle::Begin(int pair, bool emptyFile, std::string& out)
{
    PairState(pair);
    if (!emptyFile)
        return;
    if (FFormat == TOutputFormat::Mt5)
        out.append("<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\r\n");
    else if (FFormat == TOutputFormat::Csv)
        out.append("time,local,open,high,low,close,minutes\r\n");
}

void TOutputStyle::Add(int pair, std::string_view line, std::string& out)
{
    if (!IsChartIndex(FChartIndex))
        return;
    TQuoteLine& quote = *FQuote;
    auto& slot = FPairs[static_cast<std::size_t>(pair)];
    // A pair that has had no Begin gets its state only from a line that parses.
    if (slot ? !slot->Reader.Read(line, quote) : !ParseQuoteLine(line, quote))
        return;
    TPair& state = slot ? *slot : PairState(pair);
    // A stamp is the source clock at the end of its minute, read as that clock reads at an instant:
    // from a change of offset on, the new one. So the spring hour the clocks skip never occurs, and
    // the hour the clocks go back comes twice, the first pass on summer time and the second on
    // winter time, told apart by the pair's order: a reading that would step back is the second pass.
    const std::int64_t notBefore
        = state.LastInside == std::numeric_limits<std::int64_t>::max() ? state.LastInside : state.LastInside + 1;
    const std::int64_t end = state.Source.FromWall(quote.Time - UnixEpochDay * SecondsPerDay, notBefore);
    const std::int64_t inside = end - 1;
    state.LastInside = inside;
    const std::int64_t length = BarSeconds[static_cast<std::size_t>(FChartIndex)];

    if (FBars == TBarMode::Thin) {
        // The line that starts a period on the output clock is kept, written with that clock at its
        // own instant; a period the clock jumps over keeps nothing. Its minute decides, as the
        // window's thinning looks at the hour and minute only.
        const std::int64_t minute = FloorDiv(end, 60) * 60;
        if (state.Output.PeriodStart(minute, length) != minute)
            return;
        const TWallTime moved = state.LocalDay(state.Output.Wall(end));
        // The line as it came, with its date and time moved: from the comma before its open on.
        const std::string_view prices = line.substr(static_cast<std::size_t>(quote.Open.data() - line.data()) - 1);
        char* at = Room(out, quote.Code.size() + TDateText::Room + 10 + prices.size());
        at = PutText(at, quote.Code);
        *at++ = ',';
        at = state.LocalDate.Put(at, moved.Day);
        *at++ = ',';
        at = PutClock(at, moved.Second, 0);
        at = PutText(at, prices);
        *at++ = '\r';
        *at++ = '\n';
        EndOfRoom(out, at);
        return;
    }

    const std::int64_t start = state.Output.PeriodStart(inside, length);
    if (state.Bar.Take(start, quote, [&] { Emit(state, out); }) == TBarBuilder::TTook::Opened
        && !SameShortText(quote.Code, state.Code))
        state.Code = quote.Code;
}

bool TOutputStyle::Finish(int pair, std::string& out)
{
    if (static_cast<std::size_t>(pair) >= FPairs.size())
        return false;
    auto& state = FPairs[static_cast<std::size_t>(pair)];
    if (!state)
        return false;
    state->Bar.Finish([&] { Emit(*state, out); });
    return true;
}

std::string TOutputStyle::State(int pair) const
{
    if (static_cast<std::size_t>(pair) >= FPairs.size())
        return "_";
    const auto& state = FPairs[static_cast<std::size_t>(pair)];
    if (!state)
        return "_";
    std::string word = std::to_string(state->LastInside) + ';';
    const TBarBuilder& bar = state->Bar;
    if (!bar.Open)
        return word + '-';
    return word + std::to_string(bar.Start) + ';' + std::to_string(bar.Prices.Lines) + ';' + state->Code + ';'
        + bar.Prices.State();
}

void TOutputStyle::SetState(int pair, std::string_view state)
{
    if (static_cast<std::size_t>(pair) >= FPairs.size())
        FPairs.resize(static_cast<std::size_t>(pair) + 1);
    FPairs[static_cast<std::size_t>(pair)].reset();
    // lastInside;- or lastInside;start;lines;code;open;high;low;close
    std::string_view fields[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t semicolon = state.find(';');
        fields[i] = state.substr(0, semicolon);
        state = semicolon == std::string_view::npos ? std::string_view() : state.substr(semicolon + 1);
        if (i == 1 && fields[1] == "-" && state.empty())
            break;
    }
    std::int64_t lastInside = 0, start = 0, lines = 0;
    if (!ParseStateNumber(fields[0], lastInside))
        return;
    TPair& restored = PairState(pair);
    restored.LastInside = lastInside;
    if (fields[1] == "-")
        return;
    TBarBuilder& bar = restored.Bar;
    bar.Open = ParseStateNumber(fields[1], start) && ParseStateNumber(fields[2], lines) && lines > 0
        && lines <= std::numeric_limits<int>::max() && !fields[3].empty() && bar.Prices.SetState(state);
    if (!bar.Open) {
        FPairs[static_cast<std::size_t>(pair)].reset();
        return;
    }
    bar.Start = start;
    bar.Prices.Lines = static_cast<int>(lines);
    restored.Code = fields[3];
}

void TOutputStyle::Emit(TPair& pair, std::string& out)
{
    const int offset = pair.Output.Offset(pair.Bar.Start);
    const TWallTime at = pair.LocalDay(pair.Bar.Start + offset);
    const TBarPrices& prices = pair.Bar.Prices;
    // Two stamps, the prices, the count and the tail.
    char* p = Room(out, pair.Code.size() + 2 * TDateText::Room + NumberRoom + 48 + prices.Room());
    switch (FFormat) {
    case TOutputFormat::Forexite:
        p = PutText(p, pair.Code);
        *p++ = ',';
        p = pair.LocalDate.Put(p, at.Day);
        *p++ = ',';
        p = PutClock(p, at.Second, 0);
        *p++ = ',';
        break;
    case TOutputFormat::Mt4:
        p = pair.LocalDate.Put(p, at.Day);
        *p++ = ',';
        p = PutTwo(p, at.Second / 3600);
        *p++ = ':';
        p = PutTwo(p, at.Second / 60 % 60);
        *p++ = ',';
        break;
    case TOutputFormat::Mt5:
        p = pair.LocalDate.Put(p, at.Day);
        *p++ = '\t';
        p = PutClock(p, at.Second, ':');
        *p++ = '\t';
        break;
    case TOutputFormat::Csv: {
        // The instant in UTC, which every tool reads as one kind of time whatever the zone's offsets;
        // then the output zone's clock with its offset, as a trader reads it.
        const TWallTime utc = pair.UtcDay(pair.Bar.Start);
        p = pair.UtcDate.Put(p, utc.Day);
        *p++ = 'T';
        p = PutClock(p, utc.Second, ':');
        *p++ = 'Z';
        *p++ = ',';
        p = pair.LocalDate.Put(p, at.Day);
        *p++ = 'T';
        p = PutClock(p, at.Second, ':');
        if (offset != pair.SuffixOffset) {
            pair.SuffixOffset = offset;
            char* suffix = pair.Suffix;
            *suffix++ = offset < 0 ? '-' : '+';
            suffix = PutTwo(suffix, static_cast<unsigned>(std::abs(offset) / 3600));
            *suffix++ = ':';
            suffix = PutTwo(suffix, static_cast<unsigned>(std::abs(offset) / 60 % 60));
            *suffix = ',';
        }
        std::memcpy(p, pair.Suffix, sizeof pair.Suffix);
        p += 7;
        break;
    }
    }
    p = prices.Put(p, FFormat == TOutputFormat::Mt5 ? '\t' : ',');
    // The service gives no volume: the count of one-minute lines stands for MetaTrader's tick volume.
    switch (FFormat) {
    case TOutputFormat::Forexite:
        break;
    case TOutputFormat::Mt4:
    case TOutputFormat::Csv:
        *p++ = ',';
        p = PutNumber(p, prices.Lines);
        break;
    case TOutputFormat::Mt5:
        *p++ = '\t';
        p = PutNumber(p, prices.Lines);
        p = PutText(p, "\t0\t0");
        break;
    }
    *p++ = '\r';
    *p++ = '\n';
    EndOfRoom(out, p);
}

} // namespace Vlt
