#include "VltTables.h"

#include <QtTest>
#include <set>

using namespace Vlt;

class VltTablesTest : public QObject
{
    Q_OBJECT

private slots:
    void pairTables();
    void keepRule_data();
    void keepRule();
    void checkedLookups();
};

void VltTablesTest::pairTables()
{
    std::set<std::string_view> names(PairNames.begin(), PairNames.end());
    std::set<std::string_view> codes(PairCodes.begin(), PairCodes.end());
    std::set<std::string_view> charts(ChartNames.begin(), ChartNames.end());
    QCOMPARE(names.size(), std::size_t(PairCount));
    QCOMPARE(codes.size(), std::size_t(PairCount));
    QCOMPARE(charts.size(), std::size_t(ChartCount));
    for (std::size_t i = 0; i < PairNames.size(); ++i) {
        std::string code(PairNames[i]);
        QCOMPARE(code.size(), std::size_t(7));
        code.erase(3, 1);
        QCOMPARE(code, std::string(PairCodes[i]));
    }
    QCOMPARE(PairNames.front(), std::string_view("AUD/JPY"));
    QCOMPARE(PairNames.back(), std::string_view("XAU/USD"));
    QCOMPARE(ChartNames[4], std::string_view("1時間足"));
    QCOMPARE(ChartNames[7], std::string_view("日足"));
}

// Each timeframe's kept set over a whole day of minutes, described by its count and a few members.
void VltTablesTest::keepRule_data()
{
    QTest::addColumn<int>("chart");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QList<int>>("some");
    QTest::addColumn<QList<int>>("notSome");
    QTest::newRow("1m") << 0 << 1440 << QList<int>{0, 1301, 2359} << QList<int>{};
    QTest::newRow("5m") << 1 << 288 << QList<int>{5, 2355} << QList<int>{1, 2359};
    QTest::newRow("15m") << 2 << 96 << QList<int>{15, 2345} << QList<int>{5, 10};
    QTest::newRow("30m") << 3 << 48 << QList<int>{30, 1200} << QList<int>{15};
    QTest::newRow("1h") << 4 << 24 << QList<int>{100, 2300} << QList<int>{130};
    QTest::newRow("2h") << 5 << 12 << QList<int>{0, 200, 2200} << QList<int>{100, 2300};
    QTest::newRow("4h") << 6 << 6 << QList<int>{0, 400, 2000} << QList<int>{200, 2200};
    QTest::newRow("1d") << 7 << 1 << QList<int>{0} << QList<int>{100, 1200};
}

void VltTablesTest::keepRule()
{
    QFETCH(int, chart);
    QFETCH(int, kept);
    QFETCH(QList<int>, some);
    QFETCH(QList<int>, notSome);
    int count = 0;
    for (std::uint16_t h = 0; h < 24; ++h)
        for (std::uint16_t m = 0; m < 60; ++m)
            count += KeepLine(chart, h, m) ? 1 : 0;
    QCOMPARE(count, kept);
    // Times as hhmm numbers: 1301 is 13:01.
    auto keeps = [chart](int hhmm) {
        return KeepLine(chart, static_cast<std::uint16_t>(hhmm / 100), static_cast<std::uint16_t>(hhmm % 100));
    };
    for (int t : some)
        QVERIFY2(keeps(t), QByteArray::number(t).constData());
    for (int t : notSome)
        QVERIFY2(!keeps(t), QByteArray::number(t).constData());
}

void VltTablesTest::checkedLookups()
{
    QCOMPARE(ChartName(0), std::optional<std::string_view>("1分足"));
    QCOMPARE(ChartName(8), std::optional<std::string_view>());
    QCOMPARE(ChartName(-1), std::optional<std::string_view>());
    QCOMPARE(PairCode(17), std::optional<std::string_view>("XAUUSD"));
    QCOMPARE(PairName(18), std::optional<std::string_view>());
    for (std::uint16_t h : {0, 4})
        QVERIFY(!KeepLine(8, h, 0) && !KeepLine(-1, h, 0));
}

QTEST_APPLESS_MAIN(VltTablesTest)
#include "VltTablesTest.moc"
