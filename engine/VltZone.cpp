// SPDX-License-Identifier: MIT
#include "VltZone.h"

#include "VltBars.h"
#include "VltDate.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Vlt {

namespace {

constexpr std::int64_t NoChange = std::numeric_limits<std::int64_t>::min();
constexpr int MaxOffset = 14 * 3600;

bool AllDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view digits)
{
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// "+02:00", "-0330", "+5", "UTC+05:30" as seconds east of UTC.
std::optional<int> ParseOffset(std::string_view text)
{
    if (text.starts_with("UTC"))
        text.remove_prefix(3);
    if (text.empty() || (text[0] != '+' && text[0] != '-'))
        return std::nullopt;
    const int sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    std::string_view hours = text, minutes;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        hours = text.substr(0, colon);
        minutes = text.substr(colon + 1);
        if (minutes.size() != 2)
            return std::nullopt;
    } else if (text.size() == 4) {
        hours = text.substr(0, 2);
        minutes = text.substr(2);
    }
    if (hours.empty() || hours.size() > 2 || !AllDigits(hours) || (!minutes.empty() && !AllDigits(minutes)))
        return std::nullopt;
    const int m = minutes.empty() ? 0 : Number(minutes);
    const int seconds = Number(hours) * 3600 + m * 60;
    if (m > 59 || seconds > MaxOffset)
        return std::nullopt;
    return sign * seconds;
}

// A file of the system's zone database (tzdata) by that name, in its binary form.
bool IsZoneFile(const QByteArray& id)
{
    const char* dir = std::getenv("TZDIR");
    const std::string path
        = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + id.toStdString();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char magic[4] = {};
    const bool zone = std::fread(magic, 1, sizeof magic, file) == sizeof magic && std::memcmp(magic, "TZif", 4) == 0;
    std::fclose(file);
    return zone;
}

QDateTime AtInstant(std::int64_t instant)
{
    return QDateTime::fromSecsSinceEpoch(instant, QTimeZone::utc());
}

} // namespace

std::optional<QTimeZone> ParseTimeZone(std::string_view text)
{
    if (const std::optional<int> offset = ParseOffset(text))
        return *offset == 0 ? QTimeZone::utc() : QTimeZone(*offset);
    // An empty id would give the machine's own zone, whose name says nothing in a folder's name.
    if (text.empty() || text == "localtime" || text.find("..") != std::string_view::npos || text.front() == '/')
        return std::nullopt;
    // Qt also reads any text as a POSIX rule ("Foo" is UTC by that reading): a name counts only
    // when Qt lists it or the zone database has a file of it.
    const QByteArray id(text.data(), static_cast<qsizetype>(text.size()));
    if (!QTimeZone::isTimeZoneIdAvailable(id) && !IsZoneFile(id))
        return std::nullopt;
    QTimeZone zone(id);
    if (!zone.isValid())
        return std::nullopt;
    return zone;
}

std::string ZoneFileTag(const QTimeZone& zone)
{
    const QByteArray id = zone.id();
    // A fixed offset by its hours and minutes, which Qt's name leaves out when they are zero.
    if (id.startsWith("UTC") && id != "UTC" && !zone.hasTransitions()) {
        const int offset = zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
        char tag[16];
        std::snprintf(tag, sizeof tag, "UTC%c%02d%02d", offset < 0 ? '-' : '+', std::abs(offset) / 3600,
            std::abs(offset) / 60 % 60);
        return tag;
    }
    std::string tag;
    for (const char c : id.toStdString())
        tag += c == '/' ? '-' : c;
    return tag;
}

TZoneClock::TZoneClock(QTimeZone zone)
    : FZone(std::move(zone))
{
    if (!FZone.hasTransitions())
        FSpans.push_back({ NoChange, std::numeric_limits<std::int64_t>::max(), FZone.offsetFromUtc(AtInstant(0)) });
}

const TZoneClock::TSpan& TZoneClock::Locate(std::int64_t instant)
{
    auto inside = [instant](const TSpan& span) { return span.From <= instant && instant < span.Until; };
    if (FLast < FSpans.size() && inside(FSpans[FLast]))
        return Near(FLast);
    auto it = std::upper_bound(
        FSpans.begin(), FSpans.end(), instant, [](std::int64_t at, const TSpan& span) { return at < span.From; });
    if (it != FSpans.begin() && inside(*(it - 1)))
        return Near(static_cast<std::size_t>(it - 1 - FSpans.begin()));
    // Transitions are strictly before and strictly after the instant asked about.
    const QTimeZone::OffsetData before = FZone.previousTransition(AtInstant(instant + 1));
    const QTimeZone::OffsetData after = FZone.nextTransition(AtInstant(instant));
    TSpan span { before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : NoChange,
        after.atUtc.isValid() ? after.atUtc.toSecsSinceEpoch() : std::numeric_limits<std::int64_t>::max(),
        FZone.offsetFromUtc(AtInstant(instant)) };
    // Spans never overlap, whatever the zone's data says.
    span.From = std::clamp(span.From, it != FSpans.begin() ? (it - 1)->Until : NoChange, instant);
    span.Until = std::clamp(span.Until, instant + 1, it != FSpans.end() ? it->From : span.Until);
    it = FSpans.insert(it, span);
    return Near(static_cast<std::size_t>(it - FSpans.begin()));
}

const TZoneClock::TSpan& TZoneClock::Near(std::size_t index)
{
    FLast = index;
    const TSpan& span = FSpans[index];
    FNearFrom = span.From;
    FNearUntil = span.Until;
    FNearOffset = span.Offset;
    return span;
}

std::int64_t TZoneClock::FromWallNear(std::int64_t wall, std::int64_t notBefore)
{
    const std::int64_t instant = FromWallAcross(wall, notBefore);
    // A span that holds a day either side of the reading holds the readings near it too.
    const TSpan span = Locate(wall - SecondsPerDay);
    if (span.Until > wall + SecondsPerDay) {
        FPlainFrom = span.From == NoChange ? NoChange : span.From + SecondsPerDay;
        FPlainUntil = span.Until == std::numeric_limits<std::int64_t>::max() ? span.Until : span.Until - SecondsPerDay;
        FPlainOffset = span.Offset;
    }
    return instant;
}

std::int64_t TZoneClock::FromWallAcross(std::int64_t wall, std::int64_t notBefore)
{
    // Offsets change at most once within a day either side, so the offsets of a day before and a
    // day after give every instant the reading can stand for.
    const int early = Offset(wall - SecondsPerDay);
    const int late = Offset(wall + SecondsPerDay);
    const std::int64_t first = wall - std::max(early, late);
    const std::int64_t second = wall - std::min(early, late);
    const bool firstShows = Wall(first) == wall;
    const bool secondShows = Wall(second) == wall;
    if (firstShows && secondShows)
        return first >= notBefore ? first : second;
    if (firstShows)
        return first;
    if (secondShows)
        return second;
    return wall - early;
}

std::int64_t TZoneClock::PeriodStartAcross(std::int64_t instant, std::int64_t length)
{
    std::int64_t at = instant;
    // Each round steps back over one change of offset; a period spans a few at most.
    for (int round = 0; round < 8; ++round) {
        const TSpan& span = Locate(at);
        const std::int64_t wall = at + span.Offset;
        const std::int64_t date = FloorDiv(wall, SecondsPerDay) * SecondsPerDay;
        const std::int64_t start = StartOnClock(wall, length) - span.Offset;
        if (span.From == NoChange || start >= span.From)
            return start;
        // The clock changed inside the period without showing its start: the change begins a
        // period when it begins a date, else the period began before it.
        const std::int64_t change = span.From;
        if (FloorDiv(Wall(change - 1), SecondsPerDay) * SecondsPerDay != date)
            return change;
        at = change - 1;
    }
    return at;
}

} // namespace Vlt
