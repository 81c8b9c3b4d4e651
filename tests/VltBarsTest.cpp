// SPDX-License-Identifier: MIT
// OHLC bars from one-minute lines, against bars worked out by hand.
#include "VltBars.h"

#include <QtTest>

using Vlt::TOhlcBuilder;

namespace {

// A small day of USDJPY around 100, so that the text order of the prices ("99.95" > "100.05") is
// not their numeric order. Times label the end of their minute.
const char* const SmallDay[] = {
    "USDJPY,20110103,000100,99.90,99.95,99.85,99.93", // first minute of the hour
    "USDJPY,20110103,000500,99.93,100.05,99.9,100.00", // last minute of the first 5 minutes
    "USDJPY,20110103,010000,100.00,100.01,99.80,99.81", // last minute of the first hour
    "USDJPY,20110103,013100,99.81,99.82,99.79,99.82", // alone in its hour; 02:00-23:58 have no line
    "USDJPY,20110103,235900,101.2,101.25,101.1,101.20", //
    "USDJPY,20110104,000000,101.20,101.3,99.7,101.25", // the next day's 00:00 ends the day's last bar
};

std::string Build(int chart, const std::vector<std::string>& lines)
{
    TOhlcBuilder builder("USDJPY", chart);
    std::string out;
    for (const std::string& line : lines)
        builder.Add(line, out);
    builder.Finish(out);
    return out;
}

std::vector<std::string> SmallDayLines()
{
    return { std::begin(SmallDay), std::end(SmallDay) };
}

QByteArray Bars(std::initializer_list<const char*> bars)
{
    QByteArray text;
    for (const char* bar : bars)
        text += QByteArray("USDJPY,") + bar + "\r\n";
    return text;
}

} // namespace

class VltBarsTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTimeframe_data();
    void everyTimeframe();
    void barStaysOpenUntilLaterPeriod();
    void earlierPeriodStartsItsOwnBar();
    void unparsableLinesArePassedOver_data();
    void unparsableLinesArePassedOver();
    void chartOutsideTableBuildsNothing();
    void pricesKeptAsWritten_data();
    void pricesKeptAsWritten();
};

void VltBarsTest::everyTimeframe_data()
{
    QTest::addColumn<int>("chart");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1m") << 0
                        << Bars({ "20110103,000000,99.90,99.95,99.85,99.93", "20110103,000400,99.93,100.05,99.9,100.00",
                               "20110103,005900,100.00,100.01,99.80,99.81", "20110103,013000,99.81,99.82,99.79,99.82",
                               "20110103,235800,101.2,101.25,101.1,101.20",
                               "20110103,235900,101.20,101.3,99.7,101.25" });
    QTest::newRow("5m") << 1
                        << Bars({ "20110103,000000,99.90,100.05,99.85,100.00",
                               "20110103,005500,100.00,100.01,99.80,99.81", "20110103,013000,99.81,99.82,99.79,99.82",
                               "20110103,235500,101.2,101.3,99.7,101.25" });
    QTest::newRow("15m") << 2
                         << Bars({ "20110103,000000,99.90,100.05,99.85,100.00",
                                "20110103,004500,100.00,100.01,99.80,99.81", "20110103,013000,99.81,99.82,99.79,99.82",
                                "20110103,234500,101.2,101.3,99.7,101.25" });
    QTest::newRow("30m") << 3
                         << Bars({ "20110103,000000,99.90,100.05,99.85,100.00",
                                "20110103,003000,100.00,100.01,99.80,99.81", "20110103,013000,99.81,99.82,99.79,99.82",
                                "20110103,233000,101.2,101.3,99.7,101.25" });
    QTest::newRow("1h") << 4
                        << Bars({ "20110103,000000,99.90,100.05,99.80,99.81", "20110103,010000,99.81,99.82,99.79,99.82",
                               "20110103,230000,101.2,101.3,99.7,101.25" });
    QTest::newRow("2h") << 5
                        << Bars({ "20110103,000000,99.90,100.05,99.79,99.82",
                               "20110103,220000,101.2,101.3,99.7,101.25" });
    QTest::newRow("4h") << 6
                        << Bars({ "20110103,000000,99.90,100.05,99.79,99.82",
                               "20110103,200000,101.2,101.3,99.7,101.25" });
    QTest::newRow("1d") << 7 << Bars({ "20110103,000000,99.90,101.3,99.7,101.25" });
}

void VltBarsTest::everyTimeframe()
{
    QFETCH(int, chart);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(Build(chart, SmallDayLines())), expected);
}

// A day's last bar waits for the next day's file; Finish gives it, and only once.
void VltBarsTest::barStaysOpenUntilLaterPeriod()
{
    TOhlcBuilder builder("USDJPY", 7);
    std::string out;
    for (const char* line : SmallDay)
        builder.Add(line, out);
    QCOMPARE(out, std::string());
    builder.Add("USDJPY,20110104,000100,101.25,101.26,101.24,101.26", out);
    QCOMPARE(QByteArray::fromStdString(out), Bars({ "20110103,000000,99.90,101.3,99.7,101.25" }));
    out.clear();
    builder.Finish(out);
    builder.Finish(out);
    QCOMPARE(QByteArray::fromStdString(out), Bars({ "20110104,000000,101.25,101.26,101.24,101.26" }));
}

void VltBarsTest::earlierPeriodStartsItsOwnBar()
{
    const std::string bars = Build(4,
        { "USDJPY,20110103,103000,81.2,81.3,81.1,81.2", "USDJPY,20110103,093000,81.0,81.0,81.0,81.0",
            "USDJPY,20110103,104500,81.4,81.5,81.3,81.4" });
    QCOMPARE(QByteArray::fromStdString(bars),
        Bars({ "20110103,100000,81.2,81.3,81.1,81.2", "20110103,090000,81.0,81.0,81.0,81.0",
            "20110103,100000,81.4,81.5,81.3,81.4" }));
}

void VltBarsTest::unparsableLinesArePassedOver_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("header") << QByteArray("<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>");
    QTest::newRow("short date") << QByteArray("USDJPY,2011013,003000,1,200,0.5,1");
    QTest::newRow("impossible date") << QByteArray("USDJPY,20110229,003000,1,200,0.5,1");
    QTest::newRow("hour 24") << QByteArray("USDJPY,20110103,240000,1,200,0.5,1");
    QTest::newRow("minute 60") << QByteArray("USDJPY,20110103,006000,1,200,0.5,1");
    QTest::newRow("price not a number") << QByteArray("USDJPY,20110103,003000,1,2x0,0.5,1");
    QTest::newRow("empty price") << QByteArray("USDJPY,20110103,003000,1,200,,1");
    QTest::newRow("missing close") << QByteArray("USDJPY,20110103,003000,1,200,0.5");
    QTest::newRow("not finite") << QByteArray("USDJPY,20110103,003000,1,inf,0.5,1");
    QTest::newRow("second 60") << QByteArray("USDJPY,20110103,003060,1,200,0.5,1");
    QTest::newRow("plus sign") << QByteArray("USDJPY,20110103,003000,1,+200,0.5,1");
    QTest::newRow("blank after price") << QByteArray("USDJPY,20110103,003000,1,200 ,0.5,1");
    QTest::newRow("two points") << QByteArray("USDJPY,20110103,003000,1,2.0.0,0.5,1");
    QTest::newRow("comma in code") << QByteArray("USD,PY,20110103,003000,1,200,0.5,1");
    QTest::newRow("time of five digits") << QByteArray("USDJPY,20110103,03000,,1,200,0.5,1");
    QTest::newRow("blank after close") << QByteArray("USDJPY,20110103,003000,1,200,0.5,1 ");
    QTest::newRow("point ends close") << QByteArray("USDJPY,20110103,003000,1,200,0.5,1.5.");
    QTest::newRow("year 0") << QByteArray("USDJPY,00000103,003000,1,200,0.5,1");
    // Of the open's shape but for the byte in its point's place.
    QTest::newRow("letter for the point") << QByteArray("USDJPY,20110103,003000,100.00,101x50,99.85,99.93");
    // Of the open's shape but for a letter, in a low that would be the hour's.
    QTest::newRow("letter in a low") << QByteArray("USDJPY,20110103,003000,99.90,99.95,0x.50,99.93");
}

// A bad line inside the first hour changes nothing.
void VltBarsTest::unparsableLinesArePassedOver()
{
    QFETCH(QByteArray, line);
    std::vector<std::string> lines = SmallDayLines();
    lines.insert(lines.begin() + 1, line.toStdString());
    QCOMPARE(Build(4, lines), Build(4, SmallDayLines()));
}

void VltBarsTest::chartOutsideTableBuildsNothing()
{
    for (int chart : { -1, 8 })
        QCOMPARE(Build(chart, SmallDayLines()), std::string());
}

// Prices of every form that parses are written as they came, the service's plain ones and others
// alike; the high and low are chosen by value. Each row is the lines of one hour and its bar.
void VltBarsTest::pricesKeptAsWritten_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("bar");
    QTest::newRow("plain") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.85,99.93" }
                           << Bars({ "20110103,000000,99.90,99.95,99.85,99.93" });
    QTest::newRow("leading zeros") << QByteArrayList { "USDJPY,20110103,000100,099.90,0100.05,0.5,00" }
                                   << Bars({ "20110103,000000,099.90,0100.05,0.5,00" });
    QTest::newRow("exponent and sign") << QByteArrayList { "USDJPY,20110103,000100,1e2,1.5E2,-1.5,-0" }
                                       << Bars({ "20110103,000000,1e2,1.5E2,-1.5,-0" });
    QTest::newRow("long close") << QByteArrayList { "USDJPY,20110103,000100,1,1,1,1.23456789012" }
                                << Bars({ "20110103,000000,1,1,1,1.23456789012" });
    QTest::newRow("field after the close") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.85,99.93,12" }
                                           << Bars({ "20110103,000000,99.90,99.95,99.85,99.93" });
    // 100.05 > 99.95 although "1" < "9"; sixteen digits and more are read in full, and a value
    // written again with other digits is not a new high or low.
    QTest::newRow("high and low by value") << QByteArrayList {
        "USDJPY,20110103,000100,99.90,99.95,99.85,99.93", "USDJPY,20110103,000200,99.93,100.05,99.9,99.94",
        "USDJPY,20110103,000300,99.94,100.0500000000001,99.8499999999999,99.95",
        "USDJPY,20110103,000400,99.95,100.050000000000,99.84999999999990,99.96"
    } << Bars({ "20110103,000000,99.90,100.0500000000001,99.8499999999999,99.96" });
    // Short prices of one shape as the service writes them, beside the same values in others.
    QTest::newRow("short prices") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.85,99.93",
        "USDJPY,20110103,000200,99.93,99.96,99.84,99.94", "USDJPY,20110103,000300,99.94,99.960,99.840,99.95",
        "USDJPY,20110103,000400,99.95,99.9,99.9,99.96", "USDJPY,20110103,000500,99.96,99.961,99.839,99.97",
        "USDJPY,20110103,000600,99.97,99.97,99.83,99.98" }
                                  << Bars({ "20110103,000000,99.90,99.97,99.83,99.98" });
    // Prices of another shape than the open's, read in full.
    QTest::newRow("shapes other than the open's") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.85,99.93",
        "USDJPY,20110103,000200,99.93,99995,9.985,99.9" }
                                                  << Bars({ "20110103,000000,99.90,99995,9.985,99.9" });
    // Prices of one shape whose last digits run the other way from their first.
    QTest::newRow("first digits decide") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.96,99.84,99.94",
        "USDJPY,20110103,000200,99.94,99.87,99.93,99.95" }
                                         << Bars({ "20110103,000000,99.90,99.96,99.84,99.95" });
    // The same value written with more digits is not higher: the first text stays.
    QTest::newRow("equal values") << QByteArrayList { "USDJPY,20110103,000100,1,1.00000000000001,0.99999999999999,1",
        "USDJPY,20110103,000200,1,1.000000000000010,0.999999999999990,1",
        "USDJPY,20110103,000300,1,1.0000000000000100,0.9999999999999900,1" }
                                  << Bars({ "20110103,000000,1,1.00000000000001,0.99999999999999,1" });
    // Fifteen digits tell 1 + 1e-14 from 1 + 2e-14; the sixteenth-digit forms come in between.
    QTest::newRow("fifteen digits apart") << QByteArrayList { "USDJPY,20110103,000100,1,1.00000000000001,1,1",
        "USDJPY,20110103,000200,1,1.000000000000015,1,1", "USDJPY,20110103,000300,1,1.00000000000002,1,1",
        "USDJPY,20110103,000400,1,1.000000000000019,1,1" }
                                          << Bars({ "20110103,000000,1,1.00000000000002,1,1" });
    // Four prices alike, of the fewest and the most bytes told at once: values compared across lines.
    QTest::newRow("alike, two bytes") << QByteArrayList { "USDJPY,20110103,000100,12,15,11,13",
        "USDJPY,20110103,000200,13,16,10,14" }
                                      << Bars({ "20110103,000000,12,16,10,14" });
    QTest::newRow("alike, three bytes") << QByteArrayList { "USDJPY,20110103,000100,1.5,1.6,1.4,1.5",
        "USDJPY,20110103,000200,1.5,1.7,1.3,1.6" }
                                        << Bars({ "20110103,000000,1.5,1.7,1.3,1.6" });
    QTest::newRow("alike, seven bytes") << QByteArrayList { "USDJPY,20110103,000100,1405.50,1406.00,1404.25,1405.75",
        "USDJPY,20110103,000200,1405.75,1407.00,1403.00,1406.00" }
                                        << Bars({ "20110103,000000,1405.50,1407.00,1403.00,1406.00" });
    // As long together as four alike, but not alike: a comma, or a point, elsewhere.
    QTest::newRow("a comma elsewhere") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.8,599.93" }
                                       << Bars({ "20110103,000000,99.90,99.95,99.8,599.93" });
    QTest::newRow("a point elsewhere") << QByteArrayList { "USDJPY,20110103,000100,99.90,99.95,99.85,99.93",
        "USDJPY,20110103,000200,99.93,100.5,99.86,99.94" }
                                       << Bars({ "20110103,000000,99.90,100.5,99.85,99.94" });
    // A day before 0001-01-01 00:01 is written with the years as they are.
    QTest::newRow("first minute of year 1")
        << QByteArrayList { "USDJPY,00010101,000000,1.5,1.5,1.5,1.5" } << Bars({ "00001231,230000,1.5,1.5,1.5,1.5" });
}

void VltBarsTest::pricesKeptAsWritten()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, bar);
    std::vector<std::string> text;
    for (const QByteArray& line : lines)
        text.push_back(line.toStdString());
    QCOMPARE(QByteArray::fromStdString(Build(4, text)), bar);
}

QTEST_GUILESS_MAIN(VltBarsTest)
#include "VltBarsTest.moc"
