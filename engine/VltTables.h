// SPDX-License-Identifier: MIT
#pragma once
// The instruments and timeframes every part of the program shares. A pair is known by its index
// 0..17 and a timeframe by its index 0..7 everywhere; these tables turn an index into text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Vlt {

inline constexpr int PairCount = 18;
inline constexpr int ChartCount = 8;

// Display names; also the settings keys of the pairs' check marks.
inline constexpr std::array<std::string_view, PairCount> PairNames = {
    "AUD/JPY",
    "AUD/USD",
    "CHF/JPY",
    "EUR/CAD",
    "EUR/CHF",
    "EUR/GBP",
    "EUR/JPY",
    "EUR/USD",
    "GBP/CHF",
    "GBP/JPY",
    "GBP/USD",
    "NZD/JPY",
    "NZD/USD",
    "USD/CAD",
    "USD/CHF",
    "USD/JPY",
    "XAG/USD",
    "XAU/USD",
};

// Codes as the quote lines write them; also the CSV file names.
inline constexpr std::array<std::string_view, PairCount> PairCodes = {
    "AUDJPY",
    "AUDUSD",
    "CHFJPY",
    "EURCAD",
    "EURCHF",
    "EURGBP",
    "EURJPY",
    "EURUSD",
    "GBPCHF",
    "GBPJPY",
    "GBPUSD",
    "NZDJPY",
    "NZDUSD",
    "USDCAD",
    "USDCHF",
    "USDJPY",
    "XAGUSD",
    "XAUUSD",
};

// One timeframe: its name (UTF-8), also the name of its folder; the command line's short name;
// and the length of its bars in seconds, the calendar day being one day from midnight.
struct TTimeframe
{
    std::string_view Name;
    std::string_view ShortName;
    std::int64_t BarSeconds;
};

inline constexpr std::array<TTimeframe, ChartCount> Timeframes = { {
    { "1分足", "1m", 60 },
    { "5分足", "5m", 300 },
    { "15分足", "15m", 900 },
    { "30分足", "30m", 1800 },
    { "1時間足", "1h", 3600 },
    { "2時間足", "2h", 7200 },
    { "4時間足", "4h", 14400 },
    { "日足", "1d", 86400 },
} };

// The columns of the table, by chart index.
inline constexpr std::array<std::string_view, ChartCount> ChartNames = [] {
    std::array<std::string_view, ChartCount> names {};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = Timeframes[i].Name;
    return names;
}();
inline constexpr std::array<std::string_view, ChartCount> ChartShortNames = [] {
    std::array<std::string_view, ChartCount> names {};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = Timeframes[i].ShortName;
    return names;
}();
inline constexpr std::array<std::int64_t, ChartCount> BarSeconds = [] {
    std::array<std::int64_t, ChartCount> seconds {};
    for (std::size_t i = 0; i < seconds.size(); ++i)
        seconds[i] = Timeframes[i].BarSeconds;
    return seconds;
}();

// What a run writes for each period: the one-minute line at its start, as the window does, or a
// true bar built from all of its lines.
enum class TBarMode { Thin, Ohlc };

// Which one-minute lines a timeframe keeps, by the hour and minute of the line's time:
//   0 1 minute  every line              4 1 hour   minute 0
//   1 5 minutes minute % 5 == 0         5 2 hours  minute 0, hour % 2 == 0
//   2 15 min.   minute % 15 == 0        6 4 hours  minute 0, hour % 4 == 0
//   3 30 min.   minute % 30 == 0        7 1 day    00:00 only
// An index outside 0..7 keeps nothing.
constexpr bool KeepLine(int chartIndex, std::uint16_t hour, std::uint16_t minute) noexcept
{
    switch (chartIndex) {
    case 0:
        return true;
    case 1:
        return minute % 5 == 0;
    case 2:
        return minute % 15 == 0;
    case 3:
        return minute % 30 == 0;
    case 4:
        return minute == 0;
    case 5:
        return minute == 0 && hour % 2 == 0;
    case 6:
        return minute == 0 && hour % 4 == 0;
    case 7:
        return hour == 0 && minute == 0;
    default:
        return false;
    }
}

constexpr bool IsChartIndex(int index) noexcept
{
    return index >= 0 && index < ChartCount;
}
constexpr bool IsPairIndex(int index) noexcept
{
    return index >= 0 && index < PairCount;
}

// The checked lookups: nothing for an index outside the table.
constexpr std::optional<std::string_view> ChartName(int index) noexcept
{
    if (!IsChartIndex(index))
        return std::nullopt;
    return ChartNames[static_cast<std::size_t>(index)];
}
constexpr std::optional<std::string_view> PairName(int index) noexcept
{
    if (!IsPairIndex(index))
        return std::nullopt;
    return PairNames[static_cast<std::size_t>(index)];
}
constexpr std::optional<std::string_view> PairCode(int index) noexcept
{
    if (!IsPairIndex(index))
        return std::nullopt;
    return PairCodes[static_cast<std::size_t>(index)];
}

// The settings section that holds every key of the program.
inline constexpr std::string_view SettingsSection = "Env";

} // namespace Vlt
