// SPDX-License-Identifier: MIT
#pragma once
// What one day file says about one instrument's history: how many of the market's minutes it has
// and what looks wrong in it. Made from the instrument's one-minute lines as the day file holds
// them, before any timeframe thins them, so every output of a run measures the same.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

// Faults of free one-minute data, in the order the report lists them.
enum class TFindingKind : std::uint8_t {
    HighBelowLow, // a bar whose high is below its low
    OutsideRange, // an open or close outside the bar's high and low
    BadPrice, // a price of zero or below
    Spike, // a one-minute move of more than SpikeFactor x the day's median move, taken back next minute
    Saturday, // a quote stamped on a Saturday, when the market is closed
    OutOfOrder, // a stamp earlier than the line before it
    Repeated, // a stamp equal to the line before it
};
inline constexpr int FindingKindCount = 7;
inline constexpr int SpikeFactor = 20;

// The word the report and the journal use for each kind: "high-below-low", "outside-range",
// "bad-price", "spike", "saturday", "out-of-order", "repeated".
std::string_view FindingName(TFindingKind kind);

struct TFinding
{
    TFindingKind Kind {};
    std::uint16_t Stamp = 0; // the line's time as HHMM, 0000 to 2400
    bool operator==(const TFinding&) const = default;
};

// The market's hours on the service's clock (Central European time, where it opens and closes at
// 17:00 New York time): Sunday 23:00 to Friday 23:00. Stamps label the end of their minute, so the
// day's open minutes are stamped 00:01 to 24:00 from Monday to Thursday, 00:01 to 23:00 on Friday
// and 23:01 to 24:00 on Sunday; 1,440, 1,380 and 60 of them.
int OpenMinutes(int weekday); // weekday as ISO: 1 Monday ... 7 Sunday
bool IsOpenMinute(int weekday, int minute); // minute 1..1440: the one that ends then

// Days since 1970-01-01 of a calendar date, and the ISO weekday of such a day.
std::int64_t CivilDays(int year, int month, int day);
int IsoWeekday(std::int64_t days);

// One instrument's figures for one day.
struct TDayFigures
{
    // Open minutes with a quote, and the day's open minutes.
    int Minutes = 0;
    int Expected = 0;
    // The longest run of open minutes without a quote: its first minute (1..1440) and length.
    int GapStart = 0;
    int GapLength = 0;
    std::array<int, FindingKindCount> Counts {};
    // The first findings of the day, at most KeptFindings of them.
    std::vector<TFinding> Findings;
    static constexpr std::size_t KeptFindings = 8;

    int FindingCount() const;
    bool operator==(const TDayFigures&) const = default;

    // One word without blanks or commas, for a journal record, and back; false for a word not so made.
    std::string Encode() const;
    bool Decode(std::string_view word);
    // The four figures of the common word, a day with nothing found ("M:E", or "M:E:S:L::"), each
    // of at most six digits, read without a whole TDayFigures: Minutes, Expected, GapStart and
    // GapLength. False for any other word, which Decode may still read.
    static bool DecodePlain(std::string_view word, std::array<int, 4>& values);
};

// Gathers one instrument's lines of the day file of one date. A line stamped 00:00 of the next
// date ends the day's last minute.
class TDayFiguresBuilder
{
public:
    TDayFiguresBuilder(int year, int month, int day);

    // One line "CODE,YYYYMMDD,HHMMSS,open,high,low,close" of the instrument; a line whose date,
    // time or prices do not read is left out.
    void Add(std::string_view line);
    // The day's figures; once, after the last line.
    TDayFigures Finish();

private:
    void Find(TFindingKind kind, int stamp);

    std::int64_t FDay; // days since 1970-01-01
    int FWeekday;
    TDayFigures FFigures;
    std::array<std::uint64_t, 23> FPresent {}; // minutes 1..1440 seen, a bit each
    std::int64_t FLastStamp = -1; // YYYYMMDDHHMMSS of the line before
    std::vector<std::int64_t> FCloses; // in 1e-8
    std::vector<std::uint16_t> FCloseStamps;
};

} // namespace Vlt
