// SPDX-License-Identifier: MIT
// The day filter and the day's files: which lines of a day file reach which CSV file, and when.
#include "TestSupport.h"
#include "VltCsvSink.h"
#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltLineWriter.h"
#include "VltSysCalls.h"
#include "VltTables.h"
#include "VltText.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <random>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

// The filter as its rules read, one pair at a time from the first line: the yardstick for the
// engine's single pass.
std::map<std::string, std::string> ReferenceFilter(std::string text, int chart, const std::vector<int>& pairs)
{
    // Text ends at the first NUL, as in the "NUL ends the text" row: whatever follows it, line
    // ends included, never becomes a line.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    std::vector<std::string> lines;
    std::string current;
    // True while the current line has characters but no line end yet. It lets an unterminated last
    // line count, while text that ends in a line end gains no extra empty line.
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            open = false;
            // CR LF is one line end, so the LF is skipped. LF CR is not: the LF ends one line and
            // the CR then ends an empty one, which closes a block.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
            open = true;
        }
    }
    if (open)
        lines.push_back(current);
    // Two characters as a decimal number; anything that is not one (hex forms included) is 0.
    auto part = [](const std::string& item, std::size_t from) -> std::uint16_t {
        // substr throws when the start lies past the end, so short times are checked first. For
        // the time "1" the hour is "1" and the minute, from position 2, is empty and becomes 0.
        const std::string two = from < item.size() ? item.substr(from, 2) : std::string();
        if (two.empty() || !std::all_of(two.begin(), two.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        // At most two digits reach this point, so stoi cannot throw and the value, 99 at most,
        // fits.
        return static_cast<std::uint16_t>(std::stoi(two));
    };
    std::map<std::string, std::string> out;
    for (int pair : pairs) {
        const std::string code(PairCodes[static_cast<std::size_t>(pair)]);
        // Creates the entry before any line is looked at. A checked pair without lines therefore
        // still has an expectation: an empty file.
        std::string& file = out[code];
        bool found = false;
        for (const std::string& line : lines) {
            if (line.find(code) != std::string::npos) {
                // Set before the time is looked at, so a line the timeframe drops still opens the
                // block and the next line without the code still ends it.
                found = true;
                // CsvField and KeepLine are the program's own functions, so a mistake in either
                // would also be in this expectation. The fixed results in timeframes and lineRules
                // cover those two.
                const std::string time = CsvField(line, 3);
                if (KeepLine(chart, part(time, 0), part(time, 2)))
                    file += line + "\r\n";
            } else if (found) {
                // Only the first run of lines with the code counts. Lines without it before the
                // run, such as a header, are passed over; the first one after it stops the scan
                // for this pair.
                break;
            }
        }
    }
    return out;
}

std::string QuoteLine(const std::string& code, int hour, int minute)
{
    // snprintf cuts longer text without an error. A six-letter code gives 50 characters, well
    // inside the buffer; 9:05 is written as 090500.
    char line[96];
    std::snprintf(line, sizeof line, "%s,20110103,%02d%02d00,1.3345,1.3347,1.3344,1.3346", code.c_str(), hour, minute);
    return line;
}

std::string FullDay(const std::string& code)
{
    // One line a minute from 00:00 to 23:59: 1440 lines, or 74880 bytes with a six-letter code.
    std::string text;
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            text += QuoteLine(code, h, m) + "\r\n";
    return text;
}

} // namespace

// The tests share one pattern: mark pairs in the settings, write a day file, call SaveTicks, then
// read the CSV files in the chart folder. The last test drives the sink directly instead.
class VltSaveTicksTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. SaveTicks
    // appends, so without a new folder one row's CSV lines would show up in the next row's result.
    void init();
    void timeframes_data();
    void timeframes();
    void lineRules_data();
    void lineRules();
    void oneMinuteLines_data();
    void oneMinuteLines();
    void emptyDayCreatesCheckedFilesOnly();
    void appendsAcrossDays();
    void checkMarksAreReadOnEveryCall();
    void unwritableCsvStopsThatPairAndLaterOnes();
    void unreadableDayFileRaises();
    void clearCsvFiles();
    void singlePassMatchesPerPairScan();
    void writebackStartsWithEachDay();

private:
    void Check(const std::vector<int>& pairs);
    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::filesystem::path FChart;
    std::filesystem::path FText;
    // The engine gets a plain pointer to this object, so whoever replaces it must set
    // FEngine->Settings again. Being declared before the engine, it is also destroyed after it.
    std::unique_ptr<TVltIniFile> FIni;
    std::unique_ptr<TVarnoltEngine> FEngine;
};

void VltSaveTicksTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FRoot = VltTest::PathOf(*FDir);
    FChart = FRoot / "chart";
    std::filesystem::create_directory(FChart);
    FText = FRoot / "030111.txt";
    FIni = std::make_unique<TVltIniFile>(FRoot / "Varnolt.ini");
    FEngine = std::make_unique<TVarnoltEngine>();
    FEngine->Settings = FIni.get();
}

void VltSaveTicksTest::Check(const std::vector<int>& pairs)
{
    // Marks are stored under the pair's name, such as EUR/USD, while the CSV file carries its
    // code, EURUSD. This only sets marks and never clears one, so marks from an earlier call on
    // the same ini file remain.
    for (int pair : pairs)
        FIni->WriteBool("Env", PairNames[static_cast<std::size_t>(pair)], true);
}

void VltSaveTicksTest::timeframes_data()
{
    // The line count is 1440 divided by the timeframe's minutes, and the last time is one
    // timeframe before midnight. For 4h that is 1440 / 240 = 6 lines, the last at 20:00.
    QTest::addColumn<int>("chart");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("last");
    QTest::newRow("1m") << 0 << 1440 << QByteArray("000000") << QByteArray("235900");
    QTest::newRow("5m") << 1 << 288 << QByteArray("000000") << QByteArray("235500");
    QTest::newRow("15m") << 2 << 96 << QByteArray("000000") << QByteArray("234500");
    QTest::newRow("30m") << 3 << 48 << QByteArray("000000") << QByteArray("233000");
    QTest::newRow("1h") << 4 << 24 << QByteArray("000000") << QByteArray("230000");
    QTest::newRow("2h") << 5 << 12 << QByteArray("000000") << QByteArray("220000");
    QTest::newRow("4h") << 6 << 6 << QByteArray("000000") << QByteArray("200000");
    QTest::newRow("1d") << 7 << 1 << QByteArray("000000") << QByteArray("000000");
}

void VltSaveTicksTest::timeframes()
{
    QFETCH(int, chart);
    QFETCH(int, lines);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, last);
    Check({ 7 });
    // The header holds no pair code, so it stands before the EURUSD block without opening or
    // ending it. The GBPUSD block after it belongs to an unchecked pair.
    WriteFile(
        FText, "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n" + FullDay("EURUSD") + FullDay("GBPUSD"));
    FEngine->ChartIndex = chart;
    FEngine->SaveTicks(FText, FChart);
    const std::string csv = ReadFile(FChart / "EURUSD.csv");
    QCOMPARE(int(std::count(csv.begin(), csv.end(), '\n')), lines);
    QVERIFY(csv.starts_with("EURUSD,20110103," + first.toStdString() + ","));
    // Picks the last line. Position size - 3 is the character before the final CR LF, so rfind
    // finds the line end before that line. With a single line it finds nothing, and npos + 1 wraps
    // to 0, the start of the text.
    QCOMPARE(QByteArray::fromStdString(CsvField(csv.substr(csv.rfind('\n', csv.size() - 3) + 1), 3)),
        lines == 1 ? first : last);
    // The day file is deleted once its lines are saved, so a test that saves twice has to write it
    // twice.
    QVERIFY(!std::filesystem::exists(FText));
    QVERIFY(!std::filesystem::exists(FChart / "GBPUSD.csv"));
}

// One checked pair (EURUSD) under the 1-hour timeframe.
void VltSaveTicksTest::lineRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("second block not read")
        << QByteArray("EURUSD,d,000000\nGBPUSD,d,000000\nEURUSD,d,010000\n") << QByteArray("EURUSD,d,000000\r\n");
    // Both opening lines are dropped at 1 hour, yet they open the block. X ends it, so the 01:00
    // line, which the timeframe would keep, is not reached.
    QTest::newRow("thinned-away lines still end the block")
        << QByteArray("EURUSD,d,000100\nEURUSD,d,000200\nX\nEURUSD,d,010000\n") << QByteArray();
    QTest::newRow("empty line ends the block")
        << QByteArray("EURUSD,d,000000\n\nEURUSD,d,010000\n") << QByteArray("EURUSD,d,000000\r\n");
    // A missing or empty time counts as 00:00 and is kept. The last line has a real minute, 1, and
    // is dropped.
    QTest::newRow("short lines kept as 00:00") << QByteArray("EURUSD\nEURUSD,d\nEURUSD,d,\nEURUSD,d,0001\n")
                                               << QByteArray("EURUSD\r\nEURUSD,d\r\nEURUSD,d,\r\n");
    QTest::newRow("code anywhere in the line")
        << QByteArray("XEURUSDX,d,000000\nEURUSD,d,010000\nhello EURUSD\n")
        << QByteArray("XEURUSDX,d,000000\r\nEURUSD,d,010000\r\nhello EURUSD\r\n");
    QTest::newRow("case-sensitive") << QByteArray("eurusd,d,000000\n") << QByteArray();
    // The output ends lines with CR LF whatever the input used, and the unterminated last line
    // gets one too.
    QTest::newRow("mixed line ends")
        << QByteArray("EURUSD,a,000000\r\nEURUSD,b,010000\rEURUSD,c,020000\nEURUSD,d,030000")
        << QByteArray("EURUSD,a,000000\r\nEURUSD,b,010000\r\nEURUSD,c,020000\r\nEURUSD,d,030000\r\n");
    QTest::newRow("LF CR is two line ends")
        << QByteArray("EURUSD,a,000000\n\rEURUSD,b,010000\n") << QByteArray("EURUSD,a,000000\r\n");
    // The length is given because a QByteArray made from a plain literal would stop at the NUL,
    // and the bytes after it would never reach the day file.
    QTest::newRow("NUL ends the text") << QByteArray("EURUSD,a,000000\nEURUSD,b,010000\0\nEURUSD,c,020000\n", 48)
                                       << QByteArray("EURUSD,a,000000\r\nEURUSD,b,010000\r\n");
    // Spaces, quotes, tabs and bytes outside ASCII must come through unchanged; only the line end
    // is replaced.
    QTest::newRow("bytes written as read")
        << QByteArray("  EURUSD ,\"x\", 0000 \t, \x81\x40\n") << QByteArray("  EURUSD ,\"x\", 0000 \t, \x81\x40\r\n");
    // The item keeps its quotes, so the hour is '"0' (not a number) and the minute the next two.
    QTest::newRow("quoted time") << QByteArray("EURUSD,d,\"00\"\nEURUSD,d,\"0130\"\n")
                                 << QByteArray("EURUSD,d,\"00\"\r\n");
    // In the first line neither "$1" nor "x0" is a number, so it counts as 00:00. In the second
    // the minute is "-1", which is not 0, so the line is dropped like the one at 01:05.
    QTest::newRow("hour and minute read like integers")
        << QByteArray("EURUSD,d,$1x0\nEURUSD,d,01-1\nEURUSD,d,0105\n") << QByteArray("EURUSD,d,$1x0\r\n");
    // 0x85 starts a double-byte character, which takes the comma after it: the third item is the price.
    QTest::newRow("double-byte character before the time")
        << QByteArray("EURUSD,2011010\x85,000000,1.3345\nEURUSD,20110103,010000,1.3345\n")
        << QByteArray("EURUSD,20110103,010000,1.3345\r\n");
    // Read as hex, "$1" or "x1" would be minute 1 and the line would be dropped like the plain
    // 0001 below them. Kept lines show that they count as 0.
    QTest::newRow("hex forms are not numbers")
        << QByteArray("EURUSD,d,00$1\nEURUSD,d,00x1\nEURUSD,d,00X1\nEURUSD,d,0001\n")
        << QByteArray("EURUSD,d,00$1\r\nEURUSD,d,00x1\r\nEURUSD,d,00X1\r\n");
}

void VltSaveTicksTest::lineRules()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, csv);
    Check({ 7 });
    WriteFile(FText, text.toStdString());
    FEngine->ChartIndex = 4;
    FEngine->SaveTicks(FText, FChart);
    QCOMPARE(QByteArray::fromStdString(ReadFile(FChart / "EURUSD.csv")), csv);
}

// At 1 minute every line of a block is kept: EURUSD and GBPUSD checked, against the per-pair scan.
void VltSaveTicksTest::oneMinuteLines_data()
{
    QTest::addColumn<QByteArray>("text");
    const std::string eur = FullDay("EURUSD");
    const std::string gbp = FullDay("GBPUSD");
    const std::string digits(300, '7');
    QTest::newRow("whole days") << QByteArray::fromStdString(eur + gbp + eur);
    QTest::newRow("mixed line ends") << QByteArray(
        "EURUSD,1\r\nEURUSD,2\rEURUSD,3\nEURUSD,4\r\n\rEURUSD,5\r\nGBPUSD,6\r\nEURUSD,7\r\n");
    QTest::newRow("NUL and one byte after it") << QByteArray("EURUSD,1\r\nEURUSD,2\0X", 20);
    // The second line goes to both files. It is also the whole GBPUSD block, since EURUSD,3 ends
    // it before GBPUSD,4 is reached.
    QTest::newRow("a line with both codes") << QByteArray("EURUSD,1\r\nEURUSD,2GBPUSD\r\nEURUSD,3\r\nGBPUSD,4\r\n");
    // The code can stand hundreds of bytes into a line. The two lines ending in EURUSD continue
    // its block, the GBPUSD line without it ends the block, and EURUSD,2 is left out.
    QTest::newRow("codes far into long lines") << QByteArray::fromStdString("EURUSD,1\r\nGBPUSD," + digits.substr(0, 60)
        + "EURUSD\r\nGBPUSD," + digits + "EURUSD\r\nGBPUSD," + digits + "\r\nEURUSD,2\r\n");
    QTest::newRow("a long line last, no end") << QByteArray::fromStdString("EURUSD,1\r\nEURUSD," + digits);
    // More than a write's chunk in one block, so the buffer spills mid-block: four days of lines under one code.
    QTest::newRow("a block larger than a chunk") << QByteArray::fromStdString(eur + eur + eur + eur + gbp);
}

void VltSaveTicksTest::oneMinuteLines()
{
    QFETCH(QByteArray, text);
    Check({ 7, 10 });
    WriteFile(FText, text.toStdString());
    FEngine->ChartIndex = 0;
    FEngine->SaveTicks(FText, FChart);
    for (const auto& [code, expected] : ReferenceFilter(text.toStdString(), 0, { 7, 10 }))
        QCOMPARE(ReadFile(FChart / (code + ".csv")), expected);
}

void VltSaveTicksTest::emptyDayCreatesCheckedFilesOnly()
{
    Check({ 0, 17 });
    WriteFile(FText, "");
    FEngine->SaveTicks(FText, FChart);
    QVERIFY(std::filesystem::exists(FChart / "AUDJPY.csv"));
    QCOMPARE(std::filesystem::file_size(FChart / "XAUUSD.csv"), std::uintmax_t(0));
    // Exactly two entries: a checked pair gets its file even on an empty day, an unchecked one
    // gets none.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(FChart), {}), 2);
    QVERIFY(!std::filesystem::exists(FText));
}

void VltSaveTicksTest::appendsAcrossDays()
{
    Check({ 7 });
    WriteFile(FChart / "EURUSD.csv", "old\r\n");
    WriteFile(FText, QuoteLine("EURUSD", 0, 0) + "\n");
    FEngine->ChartIndex = 7;
    FEngine->SaveTicks(FText, FChart);
    // The first call deleted the day file. The second must add the same line again: nothing
    // filters out repeats, and the old content stays in front.
    WriteFile(FText, QuoteLine("EURUSD", 0, 0) + "\n");
    FEngine->SaveTicks(FText, FChart);
    QCOMPARE(ReadFile(FChart / "EURUSD.csv"),
        "old\r\n" + QuoteLine("EURUSD", 0, 0) + "\r\n" + QuoteLine("EURUSD", 0, 0) + "\r\n");
}

void VltSaveTicksTest::checkMarksAreReadOnEveryCall()
{
    const std::string day = QuoteLine("EURUSD", 0, 0) + "\n" + QuoteLine("USDJPY", 0, 0) + "\n";
    Check({ 7 });
    WriteFile(FText, day);
    FEngine->SaveTicks(FText, FChart);
    FIni->WriteBool("Env", "EUR/USD", false);
    // Any mark other than 1 is worth a test: "2" has to count as checked too.
    FIni->WriteString("Env", "USD/JPY", "2");
    WriteFile(FText, day);
    FEngine->SaveTicks(FText, FChart);
    QCOMPARE(ReadFile(FChart / "EURUSD.csv"), QuoteLine("EURUSD", 0, 0) + "\r\n");
    QCOMPARE(ReadFile(FChart / "USDJPY.csv"), QuoteLine("USDJPY", 0, 0) + "\r\n");
}

void VltSaveTicksTest::unwritableCsvStopsThatPairAndLaterOnes()
{
    Check({ 0, 7, 17 });
    std::filesystem::create_directory(FChart / "EURUSD.csv"); // cannot be opened as a file
    const std::string day
        = QuoteLine("AUDJPY", 0, 0) + "\n" + QuoteLine("EURUSD", 0, 0) + "\n" + QuoteLine("XAUUSD", 0, 0) + "\n";
    // The second round shows that a failed call leaves the engine usable and that AUDJPY, which
    // comes before the failing pair, is appended again.
    for (int round = 0; round < 2; ++round) {
        WriteFile(FText, day);
        QVERIFY_THROWS_EXCEPTION(std::exception, FEngine->SaveTicks(FText, FChart));
        // The day file is gone even though the call threw.
        QVERIFY(!std::filesystem::exists(FText));
    }
    QCOMPARE(ReadFile(FChart / "AUDJPY.csv"), QuoteLine("AUDJPY", 0, 0) + "\r\n" + QuoteLine("AUDJPY", 0, 0) + "\r\n");
    QVERIFY(!std::filesystem::exists(FChart / "XAUUSD.csv"));
}

void VltSaveTicksTest::unreadableDayFileRaises()
{
    Check({ 7 });
    QVERIFY_THROWS_EXCEPTION(std::exception, FEngine->SaveTicks(FRoot / "missing.txt", FChart));
    QVERIFY(!std::filesystem::exists(FChart / "EURUSD.csv"));
}

void VltSaveTicksTest::clearCsvFiles()
{
    Check({ 0, 7 });
    for (const char* name : { "AUDJPY.csv", "AUDUSD.csv", "notes.txt" })
        WriteFile(FChart / name, "x");
    // A folder with something in it stands where the CSV file would be. ClearCsvFiles has to pass
    // over it without throwing, as the call below is not guarded.
    std::filesystem::create_directories(FChart / "EURUSD.csv" / "inside"); // cannot be deleted
    const auto other = FRoot / "other";
    std::filesystem::create_directory(other);
    WriteFile(other / "AUDJPY.csv", "x");
    FEngine->ClearCsvFiles(FChart);
    QVERIFY(!std::filesystem::exists(FChart / "AUDJPY.csv"));
    QVERIFY(std::filesystem::exists(FChart / "AUDUSD.csv"));
    QVERIFY(std::filesystem::exists(FChart / "notes.txt"));
    QVERIFY(std::filesystem::exists(FChart / "EURUSD.csv" / "inside"));
    QVERIFY(std::filesystem::exists(other / "AUDJPY.csv"));
}

// Random day files built from the pieces that matter (pair lines, lines naming two codes, repeated
// blocks, empty lines, odd line ends, odd times) under every timeframe, against the per-pair scan.
void VltSaveTicksTest::singlePassMatchesPerPairScan()
{
    // The seed is fixed and the standard defines this generator's sequence, so a failing round
    // comes back the same on the next run.
    std::mt19937 random(20110103);
    const std::vector<std::string> pieces = { "EURUSD", "USDJPY", "EURJPY", "XAUUSD", "AUDJPY", "GBPUSD", "OTHER" };
    // No time here carries a sign: the reference reads "-1" as 0, while a lineRules row expects
    // such a minute to drop its line.
    const std::vector<std::string> times = { "000000", "013000", "020000", "040500", "1", "", "$A00", "0x" };
    const std::vector<std::string> ends = { "\r\n", "\n", "\r", "\n\r", "\r\n\r\n" };
    for (int round = 0; round < 300; ++round) {
        std::vector<int> pairs;
        for (int pair = 0; pair < PairCount; ++pair)
            if (random() % 3 == 0)
                pairs.push_back(pair);
        // Check cannot clear marks, so each round gets an ini file of its own. Assigning FIni
        // destroys the previous object, hence the new pointer for the engine on the next line.
        FIni = std::make_unique<TVltIniFile>(FRoot / ("Varnolt" + std::to_string(round) + ".ini"));
        FEngine->Settings = FIni.get();
        Check(pairs);
        std::string text;
        const int lines = static_cast<int>(random() % 60);
        for (int i = 0; i < lines; ++i) {
            std::string line = pieces[random() % pieces.size()];
            if (random() % 8 == 0)
                line += pieces[random() % pieces.size()];
            line += ",20110103," + times[random() % times.size()] + ",1.5";
            const int run = 1 + static_cast<int>(random() % 4);
            // Each repeat draws its own line end, and two of the ends add an empty line, so a run
            // may be cut into several blocks, of which only the first counts.
            for (int k = 0; k < run; ++k)
                text += line + ends[random() % ends.size()];
        }
        const int chart = static_cast<int>(random() % ChartCount);
        // SaveTicks appends, so lines from the previous round would otherwise stay in the files.
        std::filesystem::remove_all(FChart);
        std::filesystem::create_directory(FChart);
        WriteFile(FText, text);
        FEngine->ChartIndex = chart;
        FEngine->SaveTicks(FText, FChart);
        for (const auto& [code, expected] : ReferenceFilter(text, chart, pairs))
            QCOMPARE(ReadFile(FChart / (code + ".csv")), expected);
    }
}

namespace {

// Counts the writeback starts of the files it is given, and starts nothing; in place while it lives.
class TCountedWriteback : public TSysCalls
{
public:
    TCountedWriteback() { SetSysCalls(this); }
    ~TCountedWriteback() override { SetSysCalls(nullptr); }
    TCountedWriteback(const TCountedWriteback&) = delete;
    TCountedWriteback& operator=(const TCountedWriteback&) = delete;

    // Atomic because the sink's own thread adds to it while the test thread reads it.
    std::atomic<int> Started { 0 };
    int StartWriteback(int, off_t, off_t) override
    {
        ++Started;
        return 0;
    }
};

} // namespace

// A sink that pushes its days out on a thread of its own starts each day's pages once the day's
// files are written, not only when it ends.
void VltSaveTicksTest::writebackStartsWithEachDay()
{
    // Declared outside the inner block so that it outlives the sink, whose thread may still call
    // it until the sink is destroyed.
    TCountedWriteback calls;
    {
        TCsvSink sink;
        sink.PushOutWrites(true);
        const auto writer = MakeLineWriter(0, TBarMode::Thin, nullptr);
        sink.Start(FChart, *writer);
        for (int day = 1; day <= 2; ++day) {
            // One bit for each pair index: bits 0 and 1 open AUDJPY and AUDUSD.
            TDayFiles files = sink.OpenDay(0b11);
            files.Buffer(0).append(3 * 4096, 'a');
            files.Buffer(1).append(5 * 4096, 'b');
            sink.CloseDay(files);
            // Two files a day give 2 starts after the first day and 4 after the second. The check
            // waits because the starts come from another thread, and it sits inside the loop
            // because the sink must still be alive when they happen.
            QTRY_COMPARE(calls.Started.load(), 2 * day);
        }
    }
    // Five pages on each of two days. The size is read after the sink is gone, so its writes are
    // finished.
    QCOMPARE(std::filesystem::file_size(FChart / "AUDUSD.csv"), 10u * 4096);
}

QTEST_GUILESS_MAIN(VltSaveTicksTest)
#include "VltSaveTicksTest.moc"
