// SPDX-License-Identifier: MIT
#include "VltDayFigures.h"

#include "VltText.h"

#include <algorithm>
#include <cstdio>

namespace Vlt {

namespace {

// Judges one day of minute quotes and turns the result into a short text word and back. A builder
// made for a date takes the day's lines one by one through Add, which marks the minutes present
// and notes faults in prices and order; Finish then needs the whole day to find the longest gap
// and the spikes, and hands the figures over. Encode writes them as a colon-separated word, Decode
// reads such a word in full, and DecodePlain reads just the four leading numbers of a word without
// findings. The order of these names is that of the finding kinds, whose numbers also go into the
// word.
constexpr std::string_view FindingNames[FindingKindCount]
    = { "high-below-low", "outside-range", "bad-price", "spike", "saturday", "out-of-order", "repeated" };

// Unsigned decimal digits only: an empty text, a sign or a blank gives false, and value may then
// hold a partial result.
bool ReadDigits(std::string_view text, std::int64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A price as a whole number of 1e-8: the service writes up to six decimals. False for anything
// but digits with at most one point, or a value too large to hold.
bool ReadPrice(std::string_view text, std::int64_t& value)
{
    std::int64_t whole = 0;
    // -1 until the point is seen, then the number of digits after it. A second point falls through
    // to the digit test and is refused, as is a ninth decimal.
    int decimals = -1;
    if (text.empty() || text.size() > 17)
        return false;
    for (const char c : text) {
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9' || decimals >= 8)
            return false;
        whole = whole * 10 + (c - '0');
        decimals += decimals >= 0 ? 1 : 0;
    }
    // Pads to eight decimals so that prices of different precision compare as integers: "1.0842"
    // gives 10842 with four decimals, and four more zeros make 108420000.
    for (int d = std::max(decimals, 0); d < 8; ++d)
        whole *= 10;
    value = whole;
    return true;
}

// The first N comma-separated fields of a line, in one pass; false when it has fewer. The last
// field ends at the next comma or blank.
template <std::size_t N> bool SplitFields(std::string_view line, std::array<std::string_view, N>& fields)
{
    std::size_t field = 0, start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != ',' && !(field + 1 == N && (c == ' ' || c == '\t')))
            continue;
        fields[field++] = line.substr(start, i - start);
        if (field == N)
            return true;
        start = i + 1;
    }
    // The line ran out before the last field was closed; that is fine only if the last field is
    // the one still open, which then takes the rest.
    if (field + 1 != N)
        return false;
    fields[field] = line.substr(start);
    return true;
}

// Minutes run up to 1440, which is bit 32 of word 22, hence 23 words rather than the 22.5 that
// 1440 bits would fill.
bool Bit(const std::array<std::uint64_t, 23>& bits, int minute)
{
    return (bits[static_cast<std::size_t>(minute / 64)] >> (minute % 64) & 1u) != 0;
}

} // namespace

std::string_view FindingName(TFindingKind kind)
{
    return FindingNames[static_cast<int>(kind)];
}

// Has to equal the number of minutes IsOpenMinute accepts for the same weekday (1 is Monday), or a
// complete day would show minutes missing.
int OpenMinutes(int weekday)
{
    switch (weekday) {
    case 5:
        return 23 * 60;
    case 6:
        return 0;
    case 7:
        return 60;
    default:
        return 24 * 60;
    }
}

// A minute is numbered by its end: 1 ends at 00:01 and 1440 at the next midnight, so 0 belongs to
// the day before. Friday is open through 1380 and Sunday from 1381.
bool IsOpenMinute(int weekday, int minute)
{
    if (minute < 1 || minute > 24 * 60)
        return false;
    switch (weekday) {
    case 5:
        return minute <= 23 * 60;
    case 6:
        return false;
    case 7:
        return minute > 23 * 60;
    default:
        return true;
    }
}

// Days since 1970-01-01, negative before it. The day is not checked against the month's length: 31
// April gives the same number as 1 May.
std::int64_t CivilDays(int year, int month, int day)
{
    // Howard Hinnant's days_from_civil.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The year is counted from March, so the leap day comes last and cannot shift the months
    // before it. For 1970-01-01 this gives 306, and the whole sum comes to 0.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The added 7 keeps the remainder positive for days before 1970: day 0 gives 4, Thursday, and day
// -1 gives 3, Wednesday.
int IsoWeekday(std::int64_t days)
{
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7 + 7 + 3) % 7) + 1);
}

// Can be more than Findings.size(), since the list stops growing at KeptFindings while the counts
// go on.
int TDayFigures::FindingCount() const
{
    int total = 0;
    for (const int count : Counts)
        total += count;
    return total;
}

std::string TDayFigures::Encode() const
{
    // Most days are whole and clean: their word is only the minutes.
    if (GapLength == 0 && GapStart == 0 && FindingCount() == 0 && Findings.empty())
        return std::to_string(Minutes) + ':' + std::to_string(Expected);
    // The long form has six parts. Ten minutes missing from 10:00 on, with nothing found, read
    // "1430:1440:600:10::"; DecodePlain relies on that empty "::" ending.
    std::string word = std::to_string(Minutes) + ':' + std::to_string(Expected) + ':' + std::to_string(GapStart) + ':'
        + std::to_string(GapLength) + ':';
    // Counts that are all zero are left out: a day with a gap and nothing found is common.
    if (FindingCount() > 0)
        for (int k = 0; k < FindingKindCount; ++k)
            word.append(k == 0 ? "" : ".").append(std::to_string(Counts[static_cast<std::size_t>(k)]));
    word += ':';
    for (std::size_t i = 0; i < Findings.size(); ++i) {
        // A finding is one digit for the kind and four for the stamp, so "31405" is kind 3 at
        // 14:05. With the dot and the closing zero it takes seven bytes; a kind of two digits
        // would break Decode's fixed width of five.
        char item[8];
        const int n = std::snprintf(item, sizeof item, "%s%d%04d", i == 0 ? "" : ".",
            static_cast<int>(Findings[i].Kind), static_cast<int>(Findings[i].Stamp));
        word.append(item, static_cast<std::size_t>(n));
    }
    return word;
}

// Takes both forms that Encode writes. The object changes only once the whole word has been read,
// so a refused word leaves the old figures in place.
bool TDayFigures::Decode(std::string_view word)
{
    if (const std::size_t colon = FindByte(word, ':');
        colon != std::string_view::npos && FindByte(word, ':', colon + 1) == std::string_view::npos) {
        std::int64_t minutes = 0, expected = 0;
        if (!ReadDigits(word.substr(0, colon), minutes) || !ReadDigits(word.substr(colon + 1), expected)
            || minutes > 100000 || expected > 100000)
            return false;
        *this = {};
        Minutes = static_cast<int>(minutes);
        Expected = static_cast<int>(expected);
        return true;
    }
    std::array<std::string_view, 6> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The sixth part takes all that is left, so a surplus colon ends up in it and is refused
        // after the loop.
        const std::size_t colon = i + 1 < parts.size() ? FindByte(word, ':', from) : word.size();
        if (colon == std::string_view::npos)
            return false;
        parts[i] = word.substr(from, colon - from);
        from = colon + 1;
    }
    if (FindByte(word.substr(parts[5].data() - word.data()), ':') != std::string_view::npos)
        return false;
    TDayFigures figures;
    std::int64_t values[4];
    for (int i = 0; i < 4; ++i)
        if (!ReadDigits(parts[static_cast<std::size_t>(i)], values[i]) || values[i] > 100000)
            return false;
    figures.Minutes = static_cast<int>(values[0]);
    figures.Expected = static_cast<int>(values[1]);
    figures.GapStart = static_cast<int>(values[2]);
    figures.GapLength = static_cast<int>(values[3]);
    std::array<std::string_view, FindingKindCount> counts;
    std::string_view countText = parts[4];
    for (int k = 0; k < FindingKindCount && !parts[4].empty(); ++k) {
        const std::size_t dot = FindByte(countText, '.');
        counts[static_cast<std::size_t>(k)] = countText.substr(0, dot);
        // A dot must follow each count but the last, so too few or too many counts are refused. An
        // empty part skips the loop and leaves the counts at zero.
        if ((dot == std::string_view::npos) != (k + 1 == FindingKindCount))
            return false;
        countText = dot == std::string_view::npos ? std::string_view() : countText.substr(dot + 1);
        std::int64_t count = 0;
        if (!ReadDigits(counts[static_cast<std::size_t>(k)], count) || count > 10000000)
            return false;
        figures.Counts[static_cast<std::size_t>(k)] = static_cast<int>(count);
    }
    for (std::string_view rest = parts[5]; !rest.empty();) {
        const std::size_t dot = FindByte(rest, '.');
        const std::string_view item = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        std::int64_t stamp = 0;
        // The last condition refuses a dot with nothing after it, which would otherwise pass as
        // the end of the list.
        if (item.size() != 5 || item[0] < '0' || item[0] >= '0' + FindingKindCount || !ReadDigits(item.substr(1), stamp)
            || figures.Findings.size() >= KeptFindings || (dot != std::string_view::npos && rest.empty()))
            return false;
        figures.Findings.push_back({ static_cast<TFindingKind>(item[0] - '0'), static_cast<std::uint16_t>(stamp) });
    }
    *this = std::move(figures);
    return true;
}

// Reads the numbers in place, without building a findings list. False does not mean a bad word:
// one with counts or findings needs Decode. The values may be partly filled by then.
bool TDayFigures::DecodePlain(std::string_view word, std::array<int, 4>& values)
{
    for (std::size_t at = 0, count = 0;;) {
        const std::size_t first = at;
        int value = 0;
        // Stops at a seventh digit, which is enough to refuse the number below and keeps the int
        // from overflowing.
        while (at < word.size() && at - first < 7 && word[at] >= '0' && word[at] <= '9')
            value = value * 10 + (word[at++] - '0');
        if (at == first || at - first > 6 || value > 100000)
            return false;
        values[count++] = value;
        if (count == 2 && at == word.size()) {
            values[2] = values[3] = 0;
            return true;
        }
        if (count == 4)
            return word.substr(at) == "::"; // no counts, no findings
        if (at == word.size() || word[at++] != ':')
            return false;
    }
}

// FWeekday is worked out from FDay, so FDay must be declared before it in the class.
TDayFiguresBuilder::TDayFiguresBuilder(int year, int month, int day)
    : FDay(CivilDays(year, month, day))
    , FWeekday(IsoWeekday(FDay))
{
    FFigures.Expected = OpenMinutes(FWeekday);
}

void TDayFiguresBuilder::Find(TFindingKind kind, int stamp)
{
    FFigures.Counts[static_cast<std::size_t>(kind)] += 1;
    if (FFigures.Findings.size() < TDayFigures::KeptFindings)
        FFigures.Findings.push_back({ kind, static_cast<std::uint16_t>(stamp) });
}

// A line that does not parse is passed over without a finding and without touching any state. The
// first field and the seconds are not checked.
void TDayFiguresBuilder::Add(std::string_view line)
{
    std::array<std::string_view, 7> field;
    std::int64_t date = 0, time = 0;
    std::int64_t open = 0, high = 0, low = 0, close = 0;
    if (!SplitFields(line, field) || field[1].size() != 8 || field[2].size() != 6 || !ReadDigits(field[1], date)
        || !ReadDigits(field[2], time) || !ReadPrice(field[3], open) || !ReadPrice(field[4], high)
        || !ReadPrice(field[5], low) || !ReadPrice(field[6], close))
        return;
    const int year = static_cast<int>(date / 10000), month = static_cast<int>(date / 100 % 100),
              mday = static_cast<int>(date % 100);
    const int hour = static_cast<int>(time / 10000), minute = static_cast<int>(time / 100 % 100);
    if (month < 1 || month > 12 || mday < 1 || mday > 31 || hour > 24 || minute > 59)
        return;
    const int stamp = hour * 100 + minute;

    const std::int64_t full = date * 1000000 + time;
    // Compared with the latest stamp so far, not the previous line's: after a jump ahead, lines
    // count as out of order until they catch up. Repeating an older stamp is therefore out of
    // order, not repeated.
    if (FLastStamp >= 0 && full < FLastStamp)
        Find(TFindingKind::OutOfOrder, stamp);
    else if (full == FLastStamp)
        Find(TFindingKind::Repeated, stamp);
    FLastStamp = std::max(FLastStamp, full);

    if (high < low)
        Find(TFindingKind::HighBelowLow, stamp);
    else if (open > high || open < low || close > high || close < low)
        Find(TFindingKind::OutsideRange, stamp);
    if (open <= 0 || high <= 0 || low <= 0 || close <= 0)
        Find(TFindingKind::BadPrice, stamp);

    // The minute the stamp ends, counted from this day's midnight.
    const std::int64_t endMinute = (CivilDays(year, month, mday) - FDay) * 1440 + hour * 60 + minute;
    // A stamp of 000000 ends the last minute of the day before, so Saturday's belongs to Friday
    // and is not counted, while Sunday's is.
    if (IsoWeekday(CivilDays(year, month, mday) + (endMinute % 1440 == 0 ? -1 : 0)) == 6)
        Find(TFindingKind::Saturday, stamp);
    // The next day's 000000 comes out as 1440 and still belongs here; this day's own 000000 is 0
    // and does not.
    if (endMinute >= 1 && endMinute <= 1440) {
        const int m = static_cast<int>(endMinute);
        auto& word = FPresent[static_cast<std::size_t>(m / 64)];
        const std::uint64_t bit = 1ull << (m % 64);
        // Testing the bit first counts a repeated minute once, so Minutes cannot exceed Expected.
        if ((word & bit) == 0 && IsOpenMinute(FWeekday, m))
            FFigures.Minutes += 1;
        word |= bit;
    }
    // The two lists share an index and keep the order of arrival, also for lines whose minute lies
    // outside the day.
    FCloses.push_back(close);
    FCloseStamps.push_back(static_cast<std::uint16_t>(stamp));
}

// To be called once, after the last line: the figures are moved out of the builder.
TDayFigures TDayFiguresBuilder::Finish()
{
    // The longest run of open minutes without a quote.
    int run = 0;
    // One step past the day, so that a gap lasting until midnight is closed too. A closed minute
    // also ends a gap, and of equal gaps the first is kept.
    for (int m = 1; m <= 1440 + 1; ++m) {
        if (m <= 1440 && IsOpenMinute(FWeekday, m) && !Bit(FPresent, m)) {
            ++run;
            continue;
        }
        if (run > FFigures.GapLength) {
            FFigures.GapLength = run;
            FFigures.GapStart = m - run;
        }
        run = 0;
    }

    // Spikes: a move far beyond the day's usual one that the next minute takes back.
    if (FCloses.size() >= 3) {
        std::vector<std::int64_t> moves;
        moves.reserve(FCloses.size() - 1);
        for (std::size_t i = 1; i < FCloses.size(); ++i)
            moves.push_back(std::abs(FCloses[i] - FCloses[i - 1]));
        std::nth_element(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(moves.size() / 2), moves.end());
        const std::int64_t median = moves[moves.size() / 2];
        // A median of zero would make any move a spike, so such a day is not searched. The first
        // and last closes lack a neighbour and cannot be spikes.
        for (std::size_t i = 1; median > 0 && i + 1 < FCloses.size(); ++i) {
            const std::int64_t move = FCloses[i] - FCloses[i - 1];
            const std::int64_t back = FCloses[i + 1] - FCloses[i];
            if (std::abs(move) > SpikeFactor * median && (move > 0) != (back > 0)
                && 2 * std::abs(back) >= std::abs(move))
                Find(TFindingKind::Spike, FCloseStamps[i]);
        }
    }
    return std::move(FFigures);
}

} // namespace Vlt
