// Lines moved into another time zone, and bars built on that zone's clock, against stamps and
// minute counts worked out by hand from the zones' rules (daylight saving changes included).
#include "VltOutputStyle.h"
#include "VltZone.h"

#include <QDateTime>
#include <QtTest>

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

// The csv bars as "stamp minutes", the header left out.
QStringList StampsAndMinutes(const std::string& csv)
{
    QStringList bars;
    const QStringList lines = QString::fromStdString(csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u',');
        bars << fields.first() + u' ' + fields.last();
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

} // namespace

class VltOutputStyleTest : public QObject
{
    Q_OBJECT

private slots:
    void parseTimeZone_data();
    void parseTimeZone();
    void folderNames_data();
    void folderNames();
    void dayBarsFollowTheZone_data();
    void dayBarsFollowTheZone();
    void hoursOfChangeDays_data();
    void hoursOfChangeDays();
    void barsAcrossAChange_data();
    void barsAcrossAChange();
    void thinGridFollowsMovedStamps_data();
    void thinGridFollowsMovedStamps();
    void repeatedSourceHourReadInOrder();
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
    const TOutputStyle style(static_cast<TOutputFormat>(format), TBarMode::Ohlc, *ParseTimeZone(zone.toStdString()),
        *ParseTimeZone(source.toStdString()));
    QCOMPARE(QString::fromStdString(style.FolderName(Chart1h)), folder);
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

// The service's clock going back repeats an hour of stamps; read in order, they are two hours.
void VltOutputStyleTest::repeatedSourceHourReadInOrder()
{
    // Berlin's clocks go back from 03:00 to 02:00 at 01:00 UTC on 2024-10-27.
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass)
        for (int minute = 1; minute <= 60; ++minute)
            lines.push_back(QStringLiteral("USDJPY,20241027,%1,1.%2,1.5,1.0,1.%2")
                                .arg(minute == 60 ? QStringLiteral("030000")
                                                  : QStringLiteral("02%1").arg(minute * 100, 4, 10, QLatin1Char('0')))
                                .arg(pass)
                                .toStdString());
    const QStringList got
        = StampsAndMinutes(Run(TOutputFormat::Csv, TBarMode::Ohlc, "UTC", Chart1h, lines, "Europe/Berlin"));
    QCOMPARE(got,
        (QStringList {
            QStringLiteral("2024-10-27T00:00:00+00:00 60"), QStringLiteral("2024-10-27T01:00:00+00:00 60") }));
}

QTEST_GUILESS_MAIN(VltOutputStyleTest)
#include "VltOutputStyleTest.moc"
