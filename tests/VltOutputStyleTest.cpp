// SPDX-License-Identifier: MIT
// Lines moved into another time zone, and bars built on that zone's clock, against stamps and
// minute counts worked out by hand from the zones' rules (daylight saving changes included).
#include "VltOutputStyle.h"
#include "VltZone.h"

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <ctime>
#include <map>

using namespace Vlt;

namespace {

constexpr int Pair = 15; // USDJPY
constexpr int Chart1h = 4, Chart2h = 5, Chart4h = 6, Chart1d = 7;

std::int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()).toSecsSinceEpoch();
}

// One-minute lines stamped in UTC at the end of each minute, (from, to]; the open and the close
// are 1.HHMM of the line's own stamp.
std::vector<std::string> Minutes(std::int64_t from, std::int64_t to)
{
    std::vector<std::string> lines;
    for (std::int64_t t = from + 60; t <= to; t += 60) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
        const std::string price = "1." + at.toString(QStringLiteral("HHmm")).toStdString();
        lines.push_back("USDJPY," + at.toString(QStringLiteral("yyyyMMdd,HHmmss")).toStdString() + "," + price
            + ",1.9,1.0," + price);
    }
    return lines;
}

std::string Run(TOutputFormat format, TBarMode bars, const char* zone, int chart, const std::vector<std::string>& lines,
    const char* source = "UTC")
{
    TOutputStyle style(format, bars, *ParseTimeZone(zone), *ParseTimeZone(source));
    style.Reset(chart);
    std::string out;
    style.Begin(Pair, true, out);
    for (const std::string& line : lines)
        style.Add(Pair, line, out);
    style.Finish(Pair, out);
    return out;
}

// The csv bars as "local stamp minutes", the header left out.
QStringList StampsAndMinutes(const std::string& csv)
{
    QStringList bars;
    const QStringList lines = QString::fromStdString(csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u',');
        bars << fields[1] + u' ' + fields.last();
    }
    return bars;
}

// "<date>T<hh>:00:00<offset> 60" for the hours from `first` to `last`.
QStringList Hours(const char* date, int first, int last, const char* offset)
{
    QStringList bars;
    for (int hour = first; hour <= last; ++hour)
        bars << QStringLiteral("%1T%2:00:00%3 60")
                    .arg(QLatin1String(date))
                    .arg(hour, 2, 10, QLatin1Char('0'))
                    .arg(QLatin1String(offset));
    return bars;
}

int SumOfMinutes(const QStringList& bars)
{
    int sum = 0;
    for (const QString& bar : bars)
        sum += bar.section(u' ', 1).toInt();
    return sum;
}

// A zone's clock by the C library's rules (TZ set to the zone, localtime_r), a second source of zone
// rules beside Qt's: the clock reading in seconds since 1970-01-01 00:00 on that clock, and the
// offset. TZ is set again only when the zone changes, and put back by the test's cleanup.
struct TLibcClock
{
    std::int64_t Wall = 0;
    long Offset = 0;
};

TLibcClock LibcClock(const char* zone, std::int64_t instant)
{
    static std::string current;
    if (current != zone) {
        current = zone;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    const std::time_t at = instant;
    std::tm local {};
    ::localtime_r(&at, &local);
    const long offset = local.tm_gmtoff;
    return { static_cast<std::int64_t>(::timegm(&local)), offset };
}

constexpr std::int64_t FloorDay(std::int64_t seconds)
{
    return (seconds >= 0 ? seconds : seconds - 86399) / 86400;
}

// A clock reading (or an instant, on UTC's clock) as strftime writes it.
std::string Format(std::int64_t wall, const char* format)
{
    const std::time_t at = wall;
    std::tm tm {};
    ::gmtime_r(&at, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Whether a period of `length` seconds begins at `instant` on the zone's clock: the clock shows a
// multiple of the length since its midnight, or a date begins there.
bool PeriodBegins(const char* zone, std::int64_t instant, std::int64_t length)
{
    const TLibcClock now = LibcClock(zone, instant);
    const TLibcClock before = LibcClock(zone, instant - 1);
    return (now.Wall - FloorDay(now.Wall) * 86400) % length == 0 || FloorDay(now.Wall) != FloorDay(before.Wall);
}

// A day pair a clock change falls on: the service's zone, the output zone, and the change's instant.
struct TChangeDays
{
    std::string Name;
    const char* Source;
    const char* Output;
    const char* Changing; // the zone whose clocks change on these days
    std::int64_t Change;
};

std::vector<TChangeDays> ChangeDays()
{
    struct TZoneChanges
    {
        const char* Name;
        const char* Zone;
        std::int64_t Spring, Autumn;
    };
    // The 2024 changes: summer time on both hemispheres, a 30-minute change, a 45-minute offset
    // and a change at midnight.
    const TZoneChanges zones[] = {
        { "Berlin", "Europe/Berlin", Utc(2024, 3, 31, 1), Utc(2024, 10, 27, 1) },
        { "New York", "America/New_York", Utc(2024, 3, 10, 7), Utc(2024, 11, 3, 6) },
        { "Sydney", "Australia/Sydney", Utc(2024, 10, 5, 16), Utc(2024, 4, 6, 16) },
        { "Lord Howe", "Australia/Lord_Howe", Utc(2024, 10, 5, 15, 30), Utc(2024, 4, 6, 15) },
        { "Chatham", "Pacific/Chatham", Utc(2024, 9, 28, 14), Utc(2024, 4, 6, 14) },
        { "Beirut", "Asia/Beirut", Utc(2024, 3, 30, 22), Utc(2024, 10, 26, 21) },
    };
    std::vector<TChangeDays> days;
    auto add = [&](std::string name, const char* source, const char* output, std::int64_t change) {
        days.push_back(
            { std::move(name), source, output, std::string_view(output) == "UTC" ? source : output, change });
    };
    for (const char* source : { "UTC", "Europe/Berlin" }) {
        const std::string from = std::string(source) == "UTC" ? "UTC stamps" : "Berlin stamps";
        for (const TZoneChanges& zone : zones) {
            add(from + " in " + zone.Name + ", spring", source, zone.Zone, zone.Spring);
            add(from + " in " + zone.Name + ", autumn", source, zone.Zone, zone.Autumn);
        }
    }
    // Berlin's stamps on Berlin's change days, written in UTC and in New York, which changes on other days.
    add("Berlin stamps in UTC, spring", "Europe/Berlin", "UTC", zones[0].Spring);
    add("Berlin stamps in UTC, autumn", "Europe/Berlin", "UTC", zones[0].Autumn);
    for (const std::int64_t change : { zones[0].Spring, zones[0].Autumn })
        days.push_back(
            { std::string("Berlin stamps in New York, Berlin's ") + (change == zones[0].Spring ? "spring" : "autumn"),
                "Europe/Berlin", "America/New_York", "Europe/Berlin", change });
    return days;
}

// Every minute of three UTC days around the change, stamped with the source clock at the end of
// the minute (the C library's reading): in a Berlin-stamped file the skipped hour is absent and
// the repeated one comes twice, in order. The prices number the lines: open and close 1.nnnnn,
// high 2.nnnnn, low 0.nnnnn.
struct TStampedMinutes
{
    std::vector<std::int64_t> Ends;
    std::vector<std::string> Lines;
};

TStampedMinutes StampedMinutes(const TChangeDays& days)
{
    TStampedMinutes minutes;
    const std::int64_t from = (FloorDay(days.Change) - 1) * 86400;
    for (std::int64_t end = from + 60; end <= from + 3 * 86400; end += 60) {
        const std::size_t n = minutes.Ends.size();
        char prices[64];
        std::snprintf(prices, sizeof prices, ",1.%05zu,2.%05zu,0.%05zu,1.%05zu", n, n, n, n);
        minutes.Ends.push_back(end);
        minutes.Lines.push_back("USDJPY," + Format(LibcClock(days.Source, end).Wall, "%Y%m%d,%H%M%S") + prices);
    }
    return minutes;
}

// The thinned file: each line whose end begins a period on the output clock, stamped with that
// clock at its end.
std::string ExpectedThin(const TChangeDays& days, const TStampedMinutes& minutes, std::int64_t length)
{
    std::string file;
    for (std::size_t i = 0; i < minutes.Ends.size(); ++i) {
        const std::int64_t end = minutes.Ends[i];
        if (!PeriodBegins(days.Output, end, length))
            continue;
        const std::string& line = minutes.Lines[i];
        file += "USDJPY," + Format(LibcClock(days.Output, end).Wall, "%Y%m%d,%H%M%S")
            + line.substr(line.find(',', line.find(',', 7) + 1)) + "\r\n";
    }
    return file;
}

// The csv bars: a minute belongs to the last period begun at or before its start; a bar is stamped
// with that start in UTC and on the output clock with its offset.
std::string ExpectedCsvBars(const TChangeDays& days, const TStampedMinutes& minutes, std::int64_t length)
{
    std::vector<std::int64_t> bars;
    std::int64_t begun = 0;
    std::int64_t scanned = minutes.Ends.front() - 60 - 2 * 86400;
    for (const std::int64_t end : minutes.Ends) {
        for (; scanned <= end - 60; scanned += 60)
            if (PeriodBegins(days.Output, scanned, length))
                begun = scanned;
        bars.push_back(begun);
    }
    std::string file = "time,local,open,high,low,close,minutes\r\n";
    for (std::size_t first = 0, last = 0; first < bars.size(); first = last + 1) {
        for (last = first; last + 1 < bars.size() && bars[last + 1] == bars[first];)
            ++last;
        const TLibcClock clock = LibcClock(days.Output, bars[first]);
        char tail[128];
        std::snprintf(tail, sizeof tail, "%c%02ld:%02ld,1.%05zu,2.%05zu,0.%05zu,1.%05zu,%zu\r\n",
            clock.Offset < 0 ? '-' : '+', std::labs(clock.Offset) / 3600, std::labs(clock.Offset) / 60 % 60, first,
            last, first, last, last - first + 1);
        file += Format(bars[first], "%Y-%m-%dT%H:%M:%SZ,") + Format(clock.Wall, "%Y-%m-%dT%H:%M:%S") + tail;
    }
    return file;
}

} // namespace

class VltOutputStyleTest : public QObject
{
    Q_OBJECT

private slots:
    void parseTimeZone_data();
    void parseTimeZone();
    void folderNames_data();
    void folderNames();
    void foldersWithoutAStyle();
    void dayBarsFollowTheZone_data();
    void dayBarsFollowTheZone();
    void hoursOfChangeDays_data();
    void hoursOfChangeDays();
    void barsAcrossAChange_data();
    void barsAcrossAChange();
    void thinGridFollowsMovedStamps_data();
    void thinGridFollowsMovedStamps();
    void thinInUtcKeepsTheWindowsLines();
    void repeatedSourceHourReadInOrder();
    void linesBackAcrossMidnight_data();
    void linesBackAcrossMidnight();
    void periodStartsOnAFixedClock_data();
    void periodStartsOnAFixedClock();
    void changeDays_data();
    void changeDays();
    void pandasReadsEveryCsv();
    void cleanupTestCase();
};

void VltOutputStyleTest::parseTimeZone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id"); // empty: refused
    QTest::newRow("IANA name") << QStringLiteral("Europe/Athens") << QStringLiteral("Europe/Athens");
    QTest::newRow("UTC") << QStringLiteral("UTC") << QStringLiteral("UTC");
    QTest::newRow("offset") << QStringLiteral("+02:00") << QStringLiteral("UTC+02");
    QTest::newRow("negative half hour") << QStringLiteral("-03:30") << QStringLiteral("UTC-03:30");
    QTest::newRow("no colon") << QStringLiteral("+0530") << QStringLiteral("UTC+05:30");
    QTest::newRow("hours only") << QStringLiteral("-5") << QStringLiteral("UTC-05");
    QTest::newRow("UTC and offset") << QStringLiteral("UTC+05:45") << QStringLiteral("UTC+05:45");
    QTest::newRow("zero offset") << QStringLiteral("+00:00") << QStringLiteral("UTC");
    QTest::newRow("largest") << QStringLiteral("+14:00") << QStringLiteral("UTC+14");
    QTest::newRow("too far east") << QStringLiteral("+14:30") << QString();
    QTest::newRow("minutes 60") << QStringLiteral("+02:60") << QString();
    QTest::newRow("one minute digit") << QStringLiteral("+02:3") << QString();
    QTest::newRow("link of the zone database") << QStringLiteral("CET") << QStringLiteral("CET");
    QTest::newRow("unknown name") << QStringLiteral("Europe/Atlantis") << QString();
    QTest::newRow("abbreviation") << QStringLiteral("CEST") << QString();
    QTest::newRow("POSIX rule") << QStringLiteral("JST-9") << QString();
    QTest::newRow("folder of the database") << QStringLiteral("Europe") << QString();
    QTest::newRow("wrong capitals") << QStringLiteral("europe/athens") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("the machine's zone") << QStringLiteral("localtime") << QString();
    QTest::newRow("path") << QStringLiteral("../../etc/passwd") << QString();
}

void VltOutputStyleTest::parseTimeZone()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    const std::optional<QTimeZone> zone = ParseTimeZone(text.toStdString());
    QCOMPARE(zone.has_value(), !id.isEmpty());
    if (zone)
        QCOMPARE(QString::fromLatin1(zone->id()), id);
}

void VltOutputStyleTest::folderNames_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("folder");
    // The forexite format's bars are told from its thinned lines, which keep the format's name.
    QTest::newRow("forexite bars") << int(TOutputFormat::Forexite) << QStringLiteral("America/New_York")
                                   << QStringLiteral("UTC") << QStringLiteral("1時間足.ohlc.America-New_York");
    QTest::newRow("mt4 in UTC") << int(TOutputFormat::Mt4) << QStringLiteral("UTC") << QStringLiteral("UTC")
                                << QStringLiteral("1時間足.mt4.UTC");
    QTest::newRow("zone name") << int(TOutputFormat::Forexite) << QStringLiteral("America/New_York")
                               << QStringLiteral("UTC") << QStringLiteral("1時間足.forexite.America-New_York");
    QTest::newRow("offset") << int(TOutputFormat::Csv) << QStringLiteral("+05:30") << QStringLiteral("UTC")
                            << QStringLiteral("1時間足.csv.UTC+0530");
    QTest::newRow("whole hours") << int(TOutputFormat::Csv) << QStringLiteral("-02:00") << QStringLiteral("UTC")
                                 << QStringLiteral("1時間足.csv.UTC-0200");
    QTest::newRow("source zone") << int(TOutputFormat::Mt5) << QStringLiteral("Europe/Athens")
                                 << QStringLiteral("Europe/Berlin")
                                 << QStringLiteral("1時間足.mt5.Europe-Athens.from-Europe-Berlin");
}

void VltOutputStyleTest::folderNames()
{
    QFETCH(int, format);
    QFETCH(QString, zone);
    QFETCH(QString, source);
    QFETCH(QString, folder);
    const bool bars = folder.contains(QStringLiteral(".ohlc."));
    const TOutputStyle style(static_cast<TOutputFormat>(format), bars ? TBarMode::Ohlc : TBarMode::Thin,
        *ParseTimeZone(zone.toStdString()), *ParseTimeZone(source.toStdString()));
    QCOMPARE(QString::fromStdString(style.FolderName(Chart1h)), folder);
    QCOMPARE(QString::fromStdString(ChartFolderName(Chart1h, bars ? TBarMode::Ohlc : TBarMode::Thin, &style)), folder);
}

// Without a format or zone the window's folder gets the thinned lines only, bars one of their own.
void VltOutputStyleTest::foldersWithoutAStyle()
{
    QCOMPARE(QString::fromStdString(ChartFolderName(Chart1h, TBarMode::Thin, nullptr)), QStringLiteral("1時間足"));
    QCOMPARE(
        QString::fromStdString(ChartFolderName(Chart1d, TBarMode::Ohlc, nullptr)), QStringLiteral("日足.ohlc.UTC"));
}

void VltOutputStyleTest::dayBarsFollowTheZone_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<std::int64_t>("from"); // two day files of minutes from here
    QTest::addColumn<QStringList>("bars");
    // Each zone's date runs from its midnight: the days of the two files are cut there.
    QTest::newRow("UTC") << QStringLiteral("UTC") << Utc(2011, 1, 3)
                         << QStringList { QStringLiteral("2011-01-03T00:00:00+00:00 1440"),
                                QStringLiteral("2011-01-04T00:00:00+00:00 1440") };
    QTest::newRow("fixed offset") << QStringLiteral("-03:30") << Utc(2011, 1, 3)
                                  << QStringList { QStringLiteral("2011-01-02T00:00:00-03:30 210"),
                                         QStringLiteral("2011-01-03T00:00:00-03:30 1440"),
                                         QStringLiteral("2011-01-04T00:00:00-03:30 1230") };
    QTest::newRow("half-hour zone") << QStringLiteral("Asia/Kolkata") << Utc(2011, 1, 3)
                                    << QStringList { QStringLiteral("2011-01-03T00:00:00+05:30 1110"),
                                           QStringLiteral("2011-01-04T00:00:00+05:30 1440"),
                                           QStringLiteral("2011-01-05T00:00:00+05:30 330") };
    // Clocks go forward at 01:00 UTC on 2024-03-31, back at 01:00 UTC on 2024-10-27.
    QTest::newRow("Athens, spring") << QStringLiteral("Europe/Athens") << Utc(2024, 3, 30)
                                    << QStringList { QStringLiteral("2024-03-30T00:00:00+02:00 1320"),
                                           QStringLiteral("2024-03-31T00:00:00+02:00 1380"),
                                           QStringLiteral("2024-04-01T00:00:00+03:00 180") };
    QTest::newRow("Athens, autumn") << QStringLiteral("Europe/Athens") << Utc(2024, 10, 26)
                                    << QStringList { QStringLiteral("2024-10-26T00:00:00+03:00 1260"),
                                           QStringLiteral("2024-10-27T00:00:00+03:00 1500"),
                                           QStringLiteral("2024-10-28T00:00:00+02:00 120") };
    // Clocks go forward at 07:00 UTC on 2024-03-10, back at 06:00 UTC on 2024-11-03.
    QTest::newRow("New York, spring") << QStringLiteral("America/New_York") << Utc(2024, 3, 10)
                                      << QStringList { QStringLiteral("2024-03-09T00:00:00-05:00 300"),
                                             QStringLiteral("2024-03-10T00:00:00-05:00 1380"),
                                             QStringLiteral("2024-03-11T00:00:00-04:00 1200") };
    QTest::newRow("New York, autumn") << QStringLiteral("America/New_York") << Utc(2024, 11, 3)
                                      << QStringList { QStringLiteral("2024-11-02T00:00:00-04:00 240"),
                                             QStringLiteral("2024-11-03T00:00:00-04:00 1500"),
                                             QStringLiteral("2024-11-04T00:00:00-05:00 1140") };
}

// Two day files of minutes: every minute in exactly one day bar, each day as long as the zone's.
void VltOutputStyleTest::dayBarsFollowTheZone()
{
    QFETCH(QString, zone);
    QFETCH(std::int64_t, from);
    QFETCH(QStringList, bars);
    const QStringList got = StampsAndMinutes(
        Run(TOutputFormat::Csv, TBarMode::Ohlc, zone.toLatin1().constData(), Chart1d, Minutes(from, from + 2 * 86400)));
    QCOMPARE(got, bars);
    QCOMPARE(SumOfMinutes(got), 2880);
}

void VltOutputStyleTest::hoursOfChangeDays_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<std::int64_t>("from");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("hours"); // the date's hour bars
    QTest::newRow("Athens, 23 hours") << QStringLiteral("Europe/Athens") << Utc(2024, 3, 30)
                                      << QStringLiteral("2024-03-31")
                                      << Hours("2024-03-31", 0, 2, "+02:00") + Hours("2024-03-31", 4, 23, "+03:00");
    QTest::newRow("Athens, 25 hours") << QStringLiteral("Europe/Athens") << Utc(2024, 10, 26)
                                      << QStringLiteral("2024-10-27")
                                      << Hours("2024-10-27", 0, 3, "+03:00") + Hours("2024-10-27", 3, 23, "+02:00");
    QTest::newRow("New York, 23 hours") << QStringLiteral("America/New_York") << Utc(2024, 3, 10)
                                        << QStringLiteral("2024-03-10")
                                        << Hours("2024-03-10", 0, 1, "-05:00") + Hours("2024-03-10", 3, 23, "-04:00");
    QTest::newRow("New York, 25 hours") << QStringLiteral("America/New_York") << Utc(2024, 11, 3)
                                        << QStringLiteral("2024-11-03")
                                        << Hours("2024-11-03", 0, 1, "-04:00") + Hours("2024-11-03", 1, 23, "-05:00");
    QTest::newRow("half-hour zone") << QStringLiteral("Asia/Kolkata") << Utc(2011, 1, 3) << QStringLiteral("2011-01-04")
                                    << Hours("2011-01-04", 0, 23, "+05:30");
}

// The hour bars of a date: 23 or 25 on a change day, an hour of minutes each; the hour the clocks
// go back gives two bars, told apart by their offsets.
void VltOutputStyleTest::hoursOfChangeDays()
{
    QFETCH(QString, zone);
    QFETCH(std::int64_t, from);
    QFETCH(QString, date);
    QFETCH(QStringList, hours);
    const QStringList got = StampsAndMinutes(
        Run(TOutputFormat::Csv, TBarMode::Ohlc, zone.toLatin1().constData(), Chart1h, Minutes(from, from + 2 * 86400)));
    QCOMPARE(got.filter(QRegularExpression(u'^' + date)), hours);
    QCOMPARE(SumOfMinutes(got), 2880);
}

void VltOutputStyleTest::barsAcrossAChange_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<std::int64_t>("from");
    QTest::addColumn<int>("chart");
    QTest::addColumn<QStringList>("bars"); // the bars of the change day's first eight hours
    // A bar begins when the clock shows its start; one the clock jumps past is not begun.
    QTest::newRow("Athens, spring, 4h") << QStringLiteral("Europe/Athens") << Utc(2024, 3, 30) << Chart4h
                                        << QStringList { QStringLiteral("2024-03-31T00:00:00+02:00 180"),
                                               QStringLiteral("2024-03-31T04:00:00+03:00 240") };
    QTest::newRow("Athens, autumn, 4h") << QStringLiteral("Europe/Athens") << Utc(2024, 10, 26) << Chart4h
                                        << QStringList { QStringLiteral("2024-10-27T00:00:00+03:00 300"),
                                               QStringLiteral("2024-10-27T04:00:00+02:00 240") };
    QTest::newRow("New York, spring, 2h")
        << QStringLiteral("America/New_York") << Utc(2024, 3, 10) << Chart2h
        << QStringList { QStringLiteral("2024-03-10T00:00:00-05:00 180"),
               QStringLiteral("2024-03-10T04:00:00-04:00 120"), QStringLiteral("2024-03-10T06:00:00-04:00 120") };
    QTest::newRow("New York, autumn, 2h")
        << QStringLiteral("America/New_York") << Utc(2024, 11, 3) << Chart2h
        << QStringList { QStringLiteral("2024-11-03T00:00:00-04:00 180"),
               QStringLiteral("2024-11-03T02:00:00-05:00 120"), QStringLiteral("2024-11-03T04:00:00-05:00 120"),
               QStringLiteral("2024-11-03T06:00:00-05:00 120") };
}

void VltOutputStyleTest::barsAcrossAChange()
{
    QFETCH(QString, zone);
    QFETCH(std::int64_t, from);
    QFETCH(int, chart);
    QFETCH(QStringList, bars);
    const QStringList got = StampsAndMinutes(
        Run(TOutputFormat::Csv, TBarMode::Ohlc, zone.toLatin1().constData(), chart, Minutes(from, from + 2 * 86400)));
    const QString date = bars.first().left(10);
    QCOMPARE(got.filter(QRegularExpression(QStringLiteral("^%1T0[0-7]").arg(date))), bars);
    QCOMPARE(SumOfMinutes(got), 2880);
}

void VltOutputStyleTest::thinGridFollowsMovedStamps_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<int>("chart");
    QTest::addColumn<QByteArray>("lines");
    // The lines stamped hh:30 UTC are on the hour in Kolkata; 22:00 UTC is midnight in Athens.
    QTest::newRow("Kolkata, 1h") << QStringLiteral("Asia/Kolkata") << Chart1h
                                 << QByteArray("USDJPY,20110104,030000,1.2130,1.9,1.0,1.2130\r\n"
                                               "USDJPY,20110104,040000,1.2230,1.9,1.0,1.2230\r\n"
                                               "USDJPY,20110104,050000,1.2330,1.9,1.0,1.2330\r\n"
                                               "USDJPY,20110104,060000,1.0030,1.9,1.0,1.0030\r\n"
                                               "USDJPY,20110104,070000,1.0130,1.9,1.0,1.0130\r\n");
    QTest::newRow("Athens, 1d") << QStringLiteral("Europe/Athens") << Chart1d
                                << QByteArray("USDJPY,20110104,000000,1.2200,1.9,1.0,1.2200\r\n");
}

// Thinned lines are kept by their moved stamp and written with it, prices as they came.
void VltOutputStyleTest::thinGridFollowsMovedStamps()
{
    QFETCH(QString, zone);
    QFETCH(int, chart);
    QFETCH(QByteArray, lines);
    const std::vector<std::string> minutes = Minutes(Utc(2011, 1, 3, 21, 0), Utc(2011, 1, 4, 2, 0));
    QCOMPARE(QByteArray::fromStdString(
                 Run(TOutputFormat::Forexite, TBarMode::Thin, zone.toLatin1().constData(), chart, minutes)),
        lines);
}

// In UTC a thinned file keeps the lines the window keeps, which looks at a stamp's hour and minute.
void VltOutputStyleTest::thinInUtcKeepsTheWindowsLines()
{
    const std::vector<std::string> lines { "USDJPY,20110104,010030,1.1,1.9,1.0,1.1",
        "USDJPY,20110104,013000,1.2,1.9,1.0,1.2", "USDJPY,20110104,020000,1.3,1.9,1.0,1.3" };
    QCOMPARE(QByteArray::fromStdString(Run(TOutputFormat::Forexite, TBarMode::Thin, "UTC", Chart1h, lines)),
        QByteArray("USDJPY,20110104,010030,1.1,1.9,1.0,1.1\r\nUSDJPY,20110104,020000,1.3,1.9,1.0,1.3\r\n"));
}

void VltOutputStyleTest::periodStartsOnAFixedClock_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<int>("offset");
    QTest::addColumn<qint64>("from");
    QTest::newRow("UTC") << QStringLiteral("UTC") << 0 << qint64(Utc(2024, 3, 9));
    QTest::newRow("+05:30") << QStringLiteral("+05:30") << 5 * 3600 + 30 * 60 << qint64(Utc(2024, 3, 9));
    QTest::newRow("-03:30, before 1970") << QStringLiteral("-03:30") << -(3 * 3600 + 30 * 60)
                                         << qint64(Utc(1969, 12, 31));
}

// On a clock without changes every second of two days falls in the period that starts at the last
// multiple of the length on that clock, for every length the bars have.
void VltOutputStyleTest::periodStartsOnAFixedClock()
{
    QFETCH(QString, zone);
    QFETCH(int, offset);
    QFETCH(qint64, from);
    const std::optional<QTimeZone> parsed = ParseTimeZone(zone.toStdString());
    QVERIFY(parsed);
    TZoneClock clock(*parsed);
    for (const std::int64_t length : { 60, 300, 900, 1800, 3600, 7200, 14400, 86400 }) {
        for (std::int64_t instant = from; instant < from + 2 * 86400; ++instant) {
            std::int64_t into = (instant + offset) % length;
            if (into < 0)
                into += length;
            if (clock.PeriodStart(instant, length) != instant - into)
                QFAIL(qPrintable(QStringLiteral("length %1, instant %2").arg(length).arg(instant)));
        }
    }
}

// The service's clock going back repeats an hour of stamps; read in order, they are two hours.
void VltOutputStyleTest::repeatedSourceHourReadInOrder()
{
    // Berlin's clocks go back from 03:00 to 02:00 at 01:00 UTC on 2024-10-27. A stamp is the clock
    // at the end of its minute, so the summer pass runs 02:01-02:59 (the minutes ending 00:01-00:59
    // UTC), the winter pass 02:00-02:59 (ending 01:00-01:59 UTC), and 03:00 ends 01:59-02:00 UTC.
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass)
        for (int minute = pass == 0 ? 1 : 0; minute < 60; ++minute)
            lines.push_back(QStringLiteral("USDJPY,20241027,02%1,1.%2,1.5,1.0,1.%2")
                                .arg(minute * 100, 4, 10, QLatin1Char('0'))
                                .arg(pass)
                                .toStdString());
    lines.emplace_back("USDJPY,20241027,030000,1.2,1.5,1.0,1.2");
    const QStringList got
        = StampsAndMinutes(Run(TOutputFormat::Csv, TBarMode::Ohlc, "UTC", Chart1h, lines, "Europe/Berlin"));
    QCOMPARE(got,
        (QStringList {
            QStringLiteral("2024-10-27T00:00:00+00:00 60"), QStringLiteral("2024-10-27T01:00:00+00:00 60") }));
    // Thinned to the minute, each line keeps a minute of its own, in order.
    const QStringList thin
        = QString::fromStdString(Run(TOutputFormat::Forexite, TBarMode::Thin, "UTC", 0, lines, "Europe/Berlin"))
              .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(thin.size(), 120);
    QCOMPARE(thin.first(), QStringLiteral("USDJPY,20241027,000100,1.0,1.5,1.0,1.0"));
    QCOMPARE(thin[58], QStringLiteral("USDJPY,20241027,005900,1.0,1.5,1.0,1.0"));
    QCOMPARE(thin[59], QStringLiteral("USDJPY,20241027,010000,1.1,1.5,1.0,1.1"));
    QCOMPARE(thin.last(), QStringLiteral("USDJPY,20241027,020000,1.2,1.5,1.0,1.2"));
}

void VltOutputStyleTest::linesBackAcrossMidnight_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("csv bars") << int(TOutputFormat::Csv) << int(TBarMode::Ohlc)
                              << QStringList { QStringLiteral("time,local,open,high,low,close,minutes"),
                                     QStringLiteral("2011-01-03T23:58:00Z,2011-01-03T18:58:00-05:00,1.1,1.9,1.0,1.1,1"),
                                     QStringLiteral("2011-01-04T00:00:00Z,2011-01-03T19:00:00-05:00,1.2,1.9,1.0,1.2,1"),
                                     QStringLiteral("2011-01-03T23:57:00Z,2011-01-03T18:57:00-05:00,1.3,1.9,1.0,1.3,1"),
                                     QStringLiteral("2011-01-04T04:58:00Z,2011-01-03T23:58:00-05:00,1.4,1.9,1.0,1.4,1"),
                                     QStringLiteral("2011-01-04T05:00:00Z,2011-01-04T00:00:00-05:00,1.5,1.9,1.0,1.5,1"),
                                     QStringLiteral(
                                         "2011-01-04T04:57:00Z,2011-01-03T23:57:00-05:00,1.6,1.9,1.0,1.6,1") };
    QTest::newRow("thinned") << int(TOutputFormat::Forexite) << int(TBarMode::Thin)
                             << QStringList { QStringLiteral("USDJPY,20110103,185900,1.1,1.9,1.0,1.1"),
                                    QStringLiteral("USDJPY,20110103,190100,1.2,1.9,1.0,1.2"),
                                    QStringLiteral("USDJPY,20110103,185800,1.3,1.9,1.0,1.3"),
                                    QStringLiteral("USDJPY,20110103,235900,1.4,1.9,1.0,1.4"),
                                    QStringLiteral("USDJPY,20110104,000100,1.5,1.9,1.0,1.5"),
                                    QStringLiteral("USDJPY,20110103,235800,1.6,1.9,1.0,1.6") };
}

// Lines out of order that step back over midnight, on the UTC clock and then on New York's (05:00
// UTC in winter): each bar or line carries its own date on both clocks.
void VltOutputStyleTest::linesBackAcrossMidnight()
{
    QFETCH(int, format);
    QFETCH(int, bars);
    QFETCH(QStringList, expected);
    const std::vector<std::string> lines { "USDJPY,20110103,235900,1.1,1.9,1.0,1.1",
        "USDJPY,20110104,000100,1.2,1.9,1.0,1.2", "USDJPY,20110103,235800,1.3,1.9,1.0,1.3",
        "USDJPY,20110104,045900,1.4,1.9,1.0,1.4", "USDJPY,20110104,050100,1.5,1.9,1.0,1.5",
        "USDJPY,20110104,045800,1.6,1.9,1.0,1.6" };
    QCOMPARE(QString::fromStdString(
                 Run(static_cast<TOutputFormat>(format), static_cast<TBarMode>(bars), "America/New_York", 0, lines))
                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
        expected);
}

void VltOutputStyleTest::changeDays_data()
{
    QTest::addColumn<int>("days"); // an index into ChangeDays()
    QTest::addColumn<int>("bars");
    QTest::addColumn<int>("chart");
    const std::vector<TChangeDays> all = ChangeDays();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto row = [&](const char* what, TBarMode bars, int chart) {
            QTest::addRow("%s, %s", all[i].Name.c_str(), what) << int(i) << int(bars) << chart;
        };
        row("thin 1m", TBarMode::Thin, 0);
        row("thin 1h", TBarMode::Thin, Chart1h);
        row("ohlc 1h", TBarMode::Ohlc, Chart1h);
        row("ohlc 1d", TBarMode::Ohlc, Chart1d);
    }
}

// Three days of minutes around a clock change, stamped on the service's clock: the thinned lines and
// the bars against the C library's reading of the same zones, every minute counted once.
void VltOutputStyleTest::changeDays()
{
    QFETCH(int, days);
    QFETCH(int, bars);
    QFETCH(int, chart);
    const TChangeDays row = ChangeDays()[static_cast<std::size_t>(days)];
    // The row's day pair is a change day of the zone it names.
    QVERIFY(LibcClock(row.Changing, row.Change - 1).Offset != LibcClock(row.Changing, row.Change).Offset);

    const TStampedMinutes minutes = StampedMinutes(row);
    const std::int64_t length = chart == 0 ? 60 : chart == Chart1h ? 3600 : 86400;
    const bool thin = static_cast<TBarMode>(bars) == TBarMode::Thin;
    const std::string got = Run(thin ? TOutputFormat::Forexite : TOutputFormat::Csv, static_cast<TBarMode>(bars),
        row.Output, chart, minutes.Lines, row.Source);
    const std::string expected = thin ? ExpectedThin(row, minutes, length) : ExpectedCsvBars(row, minutes, length);
    QCOMPARE(QByteArray::fromStdString(got).split('\n'), QByteArray::fromStdString(expected).split('\n'));
    if (chart == 0)
        QCOMPARE(std::size_t(std::count(got.begin(), got.end(), '\n')), minutes.Lines.size());
    if (!thin)
        QCOMPARE(std::size_t(SumOfMinutes(StampsAndMinutes(got))), minutes.Lines.size());
}

// Every csv file of the change days above, and of zones without summer time, read by pandas
// (Debian's python3-pandas): the time column parses as tz-aware UTC times, and the local column is
// the same instants on the zone's clock, as pandas' own zone rules give them.
void VltOutputStyleTest::pandasReadsEveryCsv()
{
    // Debian's own interpreter, whose modules python3-pandas installs; another python3 may come
    // first on PATH.
    const QString python = QStringLiteral("/usr/bin/python3");
    QVERIFY2(QFileInfo(python).isExecutable(), "Debian's python3-pandas is needed (scripts/install-deps installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList arguments { QStringLiteral("-c"), QStringLiteral(R"(
import sys
import pandas as pd
for argument in sys.argv[1:]:
    path, zone = argument.split("=")
    frame = pd.read_csv(path, parse_dates=["time"])
    time = frame["time"]
    assert isinstance(time.dtype, pd.DatetimeTZDtype) and str(time.dt.tz) == "UTC", (path, time.dtype)
    assert len(frame) > 0 and time.is_monotonic_increasing and time.is_unique, path
    local = pd.to_datetime(frame["local"], utc=True)
    assert (local == time).all(), path
    clock = time.dt.tz_convert(zone).dt.strftime("%Y-%m-%dT%H:%M:%S%z")
    written = frame["local"].str.replace(r":(\d\d)$", r"\1", regex=True)
    assert (clock == written).all(), (path, list(written[clock != written])[:3], list(clock[clock != written])[:3])
print(len(sys.argv) - 1)
)") };
    std::vector<TChangeDays> cases = ChangeDays();
    cases.push_back({ "Kolkata", "UTC", "Asia/Kolkata", "UTC", Utc(2024, 3, 31) });
    cases.push_back(
        { "Berlin stamps in Kolkata", "Europe/Berlin", "Asia/Kolkata", "Europe/Berlin", Utc(2024, 10, 27, 1) });
    int files = 0;
    for (const TChangeDays& row : cases) {
        const TStampedMinutes minutes = StampedMinutes(row);
        for (const int chart : { Chart1h, Chart1d }) {
            const QString path = dir.filePath(QStringLiteral("%1.csv").arg(files++));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(
                Run(TOutputFormat::Csv, TBarMode::Ohlc, row.Output, chart, minutes.Lines, row.Source)));
            file.close();
            arguments << path + u'=' + QLatin1String(row.Output);
        }
    }
    QProcess process;
    process.start(python, arguments);
    QVERIFY(process.waitForFinished(120000));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        process.readAllStandardError().constData());
    QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray::number(files));
}

void VltOutputStyleTest::cleanupTestCase()
{
    ::unsetenv("TZ");
    ::tzset();
}

QTEST_GUILESS_MAIN(VltOutputStyleTest)
#include "VltOutputStyleTest.moc"
