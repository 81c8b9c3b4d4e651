// SPDX-License-Identifier: MIT
// The run's instruments beyond the 18: which codes name one, their indices, and how the day
// filter gives each file its lines when one line counts for two instruments.
#include "VltInstruments.h"
#include "TestSupport.h"
#include "VltCsvSink.h"
#include "VltDayFilter.h"
#include "VltLineWriter.h"

#include <QtTest>

using namespace Vlt;

class VltInstrumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void codes_data();
    void codes();
    void indicesStayAsTheTableGrows();
    void lineOfTwoInstrumentsGoesToBoth();
    void everyTakesEachCodeOnce();
};

void VltInstrumentsTest::codes_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<bool>("valid");
    QTest::newRow("a pair") << QByteArray("USDNOK") << true;
    QTest::newRow("with digits") << QByteArray("US30") << true;
    QTest::newRow("one letter") << QByteArray("X") << true;
    QTest::newRow("16 characters") << QByteArray("ABCDEFGHIJKLMNOP") << true;
    QTest::newRow("17 characters") << QByteArray("ABCDEFGHIJKLMNOPQ") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("small letters") << QByteArray("usdnok") << false;
    QTest::newRow("a digit first") << QByteArray("1USD") << false;
    QTest::newRow("the header's") << QByteArray("<TICKER>") << false;
    QTest::newRow("a dot") << QByteArray("US.30") << false;
    QTest::newRow("a slash") << QByteArray("USD/NOK") << false;
    QTest::newRow("a blank") << QByteArray("USD NOK") << false;
    QTest::newRow("a NUL") << QByteArray("USD\0NOK", 7) << false;
    QTest::newRow("a byte above ASCII") << QByteArray("USD\xC3\x84") << false;
}

void VltInstrumentsTest::codes()
{
    QFETCH(QByteArray, code);
    QFETCH(bool, valid);
    QCOMPARE(IsInstrumentCode(std::string_view(code.constData(), static_cast<std::size_t>(code.size()))), valid);
}

void VltInstrumentsTest::indicesStayAsTheTableGrows()
{
    TInstruments instruments(true);
    QCOMPARE(instruments.Count(), PairCount);
    for (int pair = 0; pair < PairCount; ++pair)
        QCOMPARE(instruments.Find(PairCodes[static_cast<std::size_t>(pair)]), pair);
    // Far more than the first table holds, so that it grows several times.
    std::vector<std::string> codes;
    for (int i = 0; i < 300; ++i)
        codes.push_back("C" + std::to_string(i * 7919));
    for (std::size_t i = 0; i < codes.size(); ++i)
        QCOMPARE(instruments.Add(codes[i]), PairCount + static_cast<int>(i));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        QCOMPARE(instruments.Find(codes[i]), PairCount + static_cast<int>(i));
        QCOMPARE(instruments.Code(PairCount + static_cast<int>(i)), std::string_view(codes[i]));
    }
    for (int pair = 0; pair < PairCount; ++pair)
        QCOMPARE(instruments.Find(PairCodes[static_cast<std::size_t>(pair)]), pair);
    QCOMPARE(instruments.Find("C1"), -1);
    QCOMPARE(instruments.Find("EURUS"), -1);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, instruments.Add(codes[5]));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, instruments.Add("EURUSD"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, instruments.Add("bad"));
}

// XAUUSDX's block right after XAUUSD's: by the 18's rule its lines are in XAUUSD's first block
// (they hold its code), and by its own rule they are XAUUSDX's. Each file gets what its rule takes,
// so asking for XAUUSDX changes nothing in XAUUSD.csv.
void VltInstrumentsTest::lineOfTwoInstrumentsGoesToBoth()
{
    const std::string gold = "XAUUSD,20110103,000100,1,1,1,1\r\nXAUUSD,20110103,000200,2,2,2,2\r\n";
    const std::string goldX = "XAUUSDX,20110103,000100,3,3,3,3\r\nXAUUSDX,20110103,000200,4,4,4,4\r\n";
    const std::string later = "USDNOK,20110103,000100,5,5,5,5\r\nXAUUSD,20110103,000300,6,6,6,6\r\n";
    const std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n" + gold + goldX + later;
    const int xauUsd = 17;
    QCOMPARE(PairCodes[xauUsd], std::string_view("XAUUSD"));

    std::map<std::string, std::string> alone, together;
    for (const bool withGoldX : { false, true }) {
        QTemporaryDir dir;
        const std::filesystem::path folder = VltTest::PathOf(dir);
        TInstruments instruments;
        if (withGoldX)
            instruments.Add("XAUUSDX");
        instruments.Add("USDNOK");
        const auto writer = MakeLineWriter(0, TBarMode::Thin, nullptr, &instruments);
        TDayFiles files(folder, 1u << xauUsd, &instruments);
        TDayFilter().Run(text, files, *writer);
        files.Close();
        auto& result = withGoldX ? together : alone;
        for (const char* code : { "XAUUSD", "XAUUSDX", "USDNOK" })
            result[code] = VltTest::ReadFile(folder / (std::string(code) + ".csv"));
    }
    QCOMPARE(alone["XAUUSD"], gold + goldX);
    QCOMPARE(together["XAUUSD"], alone["XAUUSD"]);
    QCOMPARE(together["XAUUSDX"], goldX);
    QCOMPARE(together["USDNOK"], std::string("USDNOK,20110103,000100,5,5,5,5\r\n"));
}

// With every, a code joins at its first line and its file starts afresh; a code that returns in a
// later block keeps its one index; lines whose first field is no code go nowhere.
void VltInstrumentsTest::everyTakesEachCodeOnce()
{
    QTemporaryDir dir;
    const std::filesystem::path folder = VltTest::PathOf(dir);
    VltTest::WriteFile(folder / "USDNOK.csv", "an old file of another run\r\n");
    const std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n"
                             "USDNOK,20110103,000100,1,1,1,1\r\n"
                             "US30,20110103,000100,2,2,2,2\r\n"
                             "usdsek,20110103,000100,3,3,3,3\r\n"
                             "USDNOK,20110103,000200,4,4,4,4\r\n"
                             "NOCOMMA\r\n"
                             ",20110103,000100,5,5,5,5\r\n";
    TInstruments instruments(true);
    const auto writer = MakeLineWriter(0, TBarMode::Thin, nullptr, &instruments);
    TDayFiles files(folder, 0, &instruments);
    TDayFilter().Run(text, files, *writer);
    files.Close();
    QCOMPARE(instruments.Extras(), (std::vector<std::string> { "USDNOK", "US30" }));
    QCOMPARE(VltTest::ReadFile(folder / "USDNOK.csv"),
        std::string("USDNOK,20110103,000100,1,1,1,1\r\nUSDNOK,20110103,000200,4,4,4,4\r\n"));
    QCOMPARE(VltTest::ReadFile(folder / "US30.csv"), std::string("US30,20110103,000100,2,2,2,2\r\n"));
    QVERIFY(!std::filesystem::exists(folder / "usdsek.csv"));
}

QTEST_GUILESS_MAIN(VltInstrumentsTest)
#include "VltInstrumentsTest.moc"
