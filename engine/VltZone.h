// SPDX-License-Identifier: MIT
#pragma once
// Time zones of the command-line tool's output, through QTimeZone: the clock a zone shows at an
// instant, the instant a clock reading stands for, and where the periods of a bar length begin on
// that clock. Offsets are cached by the span between two transitions, so a quote line costs a lookup.

#include <QTimeZone>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

// An IANA name ("Europe/Athens", "UTC") or a fixed offset ("+02:00", "-0330", "+05", "UTC+05:30");
// nothing for a name QTimeZone does not know, an empty text or an offset beyond ±14:00.
std::optional<QTimeZone> ParseTimeZone(std::string_view text);

// A zone's name as a part of a file name: "Europe-Athens", "UTC+0530".
std::string ZoneFileTag(const QTimeZone& zone);

// The day a clock reading (or an instant) falls on, kept for the readings after it: most fall on
// the day of the one before and cost a comparison rather than a division.
class TDayCache
{
public:
    static constexpr std::int64_t Day = 86400;

    // Days since 1970-01-01, and the day's first reading.
    struct TDay
    {
        std::int64_t Number = 0;
        std::int64_t From = 0;
    };

    const TDay& operator()(std::int64_t wall)
    {
        if (static_cast<std::uint64_t>(wall) - static_cast<std::uint64_t>(FDay.From)
            >= static_cast<std::uint64_t>(Day)) {
            FDay.Number = wall >= 0 ? wall / Day : (wall + 1) / Day - 1;
            FDay.From = FDay.Number * Day;
        }
        return FDay;
    }

private:
    // None at first: no reading lies within a day after this From.
    TDay FDay { 0, std::numeric_limits<std::int64_t>::min() };
};

// Instants are seconds since 1970-01-01 00:00 UTC; clock readings ("wall" times) are seconds since
// 1970-01-01 00:00 on the zone's clock.
class TZoneClock
{
public:
    explicit TZoneClock(QTimeZone zone);

    // Seconds east of UTC in effect at the instant (from the instant of a change on, the new offset).
    int Offset(std::int64_t instant)
    {
        // Most instants fall in the span of the one before.
        if (instant >= FNearFrom && instant < FNearUntil)
            return FNearOffset;
        return Locate(instant).Offset;
    }
    std::int64_t Wall(std::int64_t instant) { return instant + Offset(instant); }
    // The instant at which the clock shows `wall`, not before `notBefore` when the reading occurs
    // twice (the hour the clocks go back) and that allows; a reading the clocks jump over is read
    // with the offset before the jump.
    std::int64_t FromWall(std::int64_t wall, std::int64_t notBefore)
    {
        // Most readings are far from a change of offset: one comparison, not four lookups.
        if (wall >= FPlainFrom && wall < FPlainUntil)
            return wall - FPlainOffset;
        return FromWallNear(wall, notBefore);
    }
    // The start of the period of `length` seconds (a divisor of a day, or the day) that `instant`
    // falls in: a period begins whenever the clock shows a multiple of `length` since midnight, and
    // at the first moment of each date. So across a change of offset a period may be longer or
    // shorter, and a clock reading may start two periods (the hour the clocks go back).
    std::int64_t PeriodStart(std::int64_t instant, std::int64_t length)
    {
        if (instant >= FNearFrom && instant < FNearUntil) {
            const std::int64_t start = StartOnClock(instant + FNearOffset, length) - FNearOffset;
            if (start >= FNearFrom)
                return start;
        }
        return PeriodStartAcross(instant, length);
    }

private:
    struct TSpan
    {
        std::int64_t From; // the change of offset that starts it; INT64_MIN for none
        std::int64_t Until;
        int Offset;
    };
    const TSpan& Locate(std::int64_t instant);
    const TSpan& Near(std::size_t index);
    std::int64_t FromWallNear(std::int64_t wall, std::int64_t notBefore);
    std::int64_t FromWallAcross(std::int64_t wall, std::int64_t notBefore);
    std::int64_t PeriodStartAcross(std::int64_t instant, std::int64_t length);
    // The last multiple of `length` since midnight that the clock showed at `wall`, as a reading.
    std::int64_t StartOnClock(std::int64_t wall, std::int64_t length)
    {
        constexpr std::int64_t Day = TDayCache::Day;
        const std::int64_t date = FDate(wall).From;
        const auto second = static_cast<std::uint64_t>(wall - date);
        if (length <= 0 || length >= Day * 2)
            return date + static_cast<std::int64_t>(second) / length * length;
        // A second of the day (below 2^17) times 2^40 / length rounded up, over 2^40, is its
        // quotient by `length` (below 2^17 too): the error stays below 2^-23, less than 1 / length.
        if (length != FLength) {
            FLength = length;
            FReciprocal = ((std::uint64_t { 1 } << 40) + static_cast<std::uint64_t>(length) - 1)
                / static_cast<std::uint64_t>(length);
        }
        return date + static_cast<std::int64_t>(second * FReciprocal >> 40) * length;
    }

    QTimeZone FZone;
    std::vector<TSpan> FSpans; // sorted, not overlapping
    std::size_t FLast = 0;
    // The span FLast names, at hand: empty until Locate has found one.
    std::int64_t FNearFrom = 0, FNearUntil = 0;
    int FNearOffset = 0;
    // Readings that stand for one instant only, each `FPlainOffset` behind it: a day either side
    // of them lies within one span. Empty until FromWall has met one.
    std::int64_t FPlainFrom = 0, FPlainUntil = 0;
    int FPlainOffset = 0;
    TDayCache FDate; // StartOnClock's
    // The period length StartOnClock had last, and its reciprocal.
    std::int64_t FLength = 0;
    std::uint64_t FReciprocal = 0;
};

} // namespace Vlt
