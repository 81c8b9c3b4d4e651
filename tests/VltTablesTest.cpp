// SPDX-License-Identifier: MIT
#include "VltTables.h"

#include <QtTest>

using namespace Vlt;

// Checks the pair and timeframe tables and the minute filter against expected values written out
// here a second time, so that a reordered, renamed or added entry fails. Each function ending in
// _data fills rows that Qt Test hands, one by one, to the function of the same name, where QFETCH
// reads them by column name and type; both must match the addColumn calls. The index is what ties
// a row to the tables, and the remaining tests cover table sizes and out-of-range indexes.
class VltTablesTest : public QObject
{
    Q_OBJECT

private slots:
    void pairTables_data();
    void pairTables();
    void chartNames_data();
    void chartNames();
    void tablesHaveNoOtherEntries();
    void keepRule_data();
    void keepRule();
    void checkedLookups();
};

// Every pair: list item, settings key and CSV file name belong to the index of this table.
void VltTablesTest::pairTables_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("code");
    // The position of a row is the index it is expected at: "AUD/JPY" is 0, "USD/JPY" 15 and
    // "XAU/USD" 17. A row put in the middle shifts the expected index of those after it.
    const char* table[][2] = {
        { "AUD/JPY", "AUDJPY" },
        { "AUD/USD", "AUDUSD" },
        { "CHF/JPY", "CHFJPY" },
        { "EUR/CAD", "EURCAD" },
        { "EUR/CHF", "EURCHF" },
        { "EUR/GBP", "EURGBP" },
        { "EUR/JPY", "EURJPY" },
        { "EUR/USD", "EURUSD" },
        { "GBP/CHF", "GBPCHF" },
        { "GBP/JPY", "GBPJPY" },
        { "GBP/USD", "GBPUSD" },
        { "NZD/JPY", "NZDJPY" },
        { "NZD/USD", "NZDUSD" },
        { "USD/CAD", "USDCAD" },
        { "USD/CHF", "USDCHF" },
        { "USD/JPY", "USDJPY" },
        { "XAG/USD", "XAGUSD" },
        { "XAU/USD", "XAUUSD" },
    };
    int index = 0;
    for (const auto& row : table) {
        // The row is tagged with the code, so a failure names the pair.
        QTest::newRow(row[1]) << index << QByteArray(row[0]) << QByteArray(row[1]);
        ++index;
    }
}

void VltTablesTest::pairTables()
{
    QFETCH(int, index);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, code);
    const auto i = static_cast<std::size_t>(index);
    // Pointer and length go in together, so the whole entry is compared and no terminating NUL is
    // relied on.
    QCOMPARE(QByteArray(PairNames[i].data(), static_cast<qsizetype>(PairNames[i].size())), name);
    QCOMPARE(QByteArray(PairCodes[i].data(), static_cast<qsizetype>(PairCodes[i].size())), code);
}

// The timeframe folders' names, byte for byte (UTF-8): users have folders of these names on disk.
void VltTablesTest::chartNames_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("bytes");
    // Hex bytes keep the expectation independent of how the compiler encodes literals; fromHex
    // skips the blanks. Here 31 is the digit, followed by two characters of three bytes, seven
    // bytes in all.
    QTest::newRow("1分足") << 0 << QByteArray::fromHex("31 e5 88 86 e8 b6 b3");
    QTest::newRow("5分足") << 1 << QByteArray::fromHex("35 e5 88 86 e8 b6 b3");
    QTest::newRow("15分足") << 2 << QByteArray::fromHex("31 35 e5 88 86 e8 b6 b3");
    QTest::newRow("30分足") << 3 << QByteArray::fromHex("33 30 e5 88 86 e8 b6 b3");
    QTest::newRow("1時間足") << 4 << QByteArray::fromHex("31 e6 99 82 e9 96 93 e8 b6 b3");
    QTest::newRow("2時間足") << 5 << QByteArray::fromHex("32 e6 99 82 e9 96 93 e8 b6 b3");
    QTest::newRow("4時間足") << 6 << QByteArray::fromHex("34 e6 99 82 e9 96 93 e8 b6 b3");
    QTest::newRow("日足") << 7 << QByteArray::fromHex("e6 97 a5 e8 b6 b3");
}

void VltTablesTest::chartNames()
{
    QFETCH(int, index);
    QFETCH(QByteArray, bytes);
    const std::string_view name = ChartNames[static_cast<std::size_t>(index)];
    QCOMPARE(QByteArray(name.data(), static_cast<qsizetype>(name.size())), bytes);
}

void VltTablesTest::tablesHaveNoOtherEntries()
{
    // The row tests look only at the indexes they list, so an entry appended to a table would pass
    // them unseen.
    QCOMPARE(PairCount, 18);
    QCOMPARE(ChartCount, 8);
    QCOMPARE(PairNames.size(), std::size_t(18));
    QCOMPARE(PairCodes.size(), std::size_t(18));
    QCOMPARE(ChartNames.size(), std::size_t(8));
}

// Each timeframe's kept set over a whole day of minutes, described by its count and a few members.
void VltTablesTest::keepRule_data()
{
    QTest::addColumn<int>("chart");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QList<int>>("some");
    QTest::addColumn<QList<int>>("notSome");
    QTest::newRow("1m") << 0 << 1440 << QList<int> { 0, 1301, 2359 } << QList<int> {};
    // The count is the day's 1440 minutes divided by the length of the timeframe: 1440 / 5 = 288
    // here, 1440 / 240 = 6 for four hours.
    QTest::newRow("5m") << 1 << 288 << QList<int> { 5, 2355 } << QList<int> { 1, 2359 };
    QTest::newRow("15m") << 2 << 96 << QList<int> { 15, 2345 } << QList<int> { 5, 10 };
    QTest::newRow("30m") << 3 << 48 << QList<int> { 30, 1200 } << QList<int> { 15 };
    QTest::newRow("1h") << 4 << 24 << QList<int> { 100, 2300 } << QList<int> { 130 };
    QTest::newRow("2h") << 5 << 12 << QList<int> { 0, 200, 2200 } << QList<int> { 100, 2300 };
    QTest::newRow("4h") << 6 << 6 << QList<int> { 0, 400, 2000 } << QList<int> { 200, 2200 };
    QTest::newRow("1d") << 7 << 1 << QList<int> { 0 } << QList<int> { 100, 1200 };
}

void VltTablesTest::keepRule()
{
    QFETCH(int, chart);
    QFETCH(int, kept);
    QFETCH(QList<int>, some);
    QFETCH(QList<int>, notSome);
    int count = 0;
    // The count finds minutes kept in excess or missed, and the samples below find a set of the
    // right size at the wrong times.
    for (std::uint16_t h = 0; h < 24; ++h)
        for (std::uint16_t m = 0; m < 60; ++m)
            count += KeepLine(chart, h, m) ? 1 : 0;
    QCOMPARE(count, kept);
    // Times as hhmm numbers: 1301 is 13:01.
    auto keeps = [chart](int hhmm) {
        // 2345 gives hour 23 and minute 45; 5 gives hour 0 and minute 5.
        return KeepLine(chart, static_cast<std::uint16_t>(hhmm / 100), static_cast<std::uint16_t>(hhmm % 100));
    };
    for (int t : some)
        QVERIFY2(keeps(t), QByteArray::number(t).constData());
    for (int t : notSome)
        QVERIFY2(!keeps(t), QByteArray::number(t).constData());
}

void VltTablesTest::checkedLookups()
{
    // The lookups are tried at both sides of their range: -1 and one past the last index give an
    // empty optional, while 0 and 17 are still valid.
    QCOMPARE(ChartName(0), std::optional<std::string_view>("1分足"));
    QCOMPARE(ChartName(8), std::optional<std::string_view>());
    QCOMPARE(ChartName(-1), std::optional<std::string_view>());
    QCOMPARE(PairCode(17), std::optional<std::string_view>("XAUUSD"));
    QCOMPARE(PairName(18), std::optional<std::string_view>());
    // The rows above expect 00:00 from the daily timeframe and 04:00 from the four-hour one, so a
    // refusal here comes from the chart number and not from the time.
    for (std::uint16_t h : { 0, 4 })
        QVERIFY(!KeepLine(8, h, 0) && !KeepLine(-1, h, 0));
}

// The main function comes without an application object, as nothing here needs an event loop. The
// .moc include has to follow because the Q_OBJECT class is declared in a source file.
QTEST_APPLESS_MAIN(VltTablesTest)
#include "VltTablesTest.moc"
