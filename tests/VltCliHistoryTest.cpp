// SPDX-License-Identifier: MIT
// A timeframe folder's history: the lengths of the journal's day records as they read back, and
// each day whole (where it begins and ends, the bars open before and after it); the
// figures file beside it, written and read back (what is read is what was written, whatever the
// file's length, and a record cut short is left out), a later record of a day standing for an
// earlier one; and the longest gaps of its summary.
#include "VltCliHistory.h"
#include "VltCliReport.h"
#include "VltDate.h"
#include "VltText.h"

#include <charconv>

#include <QDate>
#include <QtTest>
#include <algorithm>

using namespace Vlt;

namespace {

// A journal of the pairs EURUSD,USDJPY with `records` after its header, written and read back.
bool ReadBack(const std::string& records, TJournal& journal, std::string& problem)
{
    // The directory removes itself with the journal when the function returns, so `journal` has to
    // hold all that a test looks at later. Every call gets its own directory and journal.
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/journal";
    const std::string id = NewJournalId();
    TJournalWriter writer;
    // The same id goes to the writer and into the header record. The whole text is handed over in
    // this one call, and the file is read while the writer is still in scope, so it must be
    // readable by then.
    writer.Create(file, id,
        HeaderRecord({ { "pairs", "EURUSD,USDJPY" }, { "from", "2011-01-03" } }, id) + BootRecord() + records);
    return ReadJournal(file, journal, problem);
}

} // namespace

// Qt Test finds the private slots through the meta-object and calls each `_data` slot before the
// slot it is named for, which then runs once per row. QFETCH takes a column by its name and type,
// so both must match the addColumn call. A failed QCOMPARE or QVERIFY returns from the slot it
// stands in, leaving the rest of that row unchecked.
class TVltCliHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void journalDayLengths_data();
    void journalDayLengths();
    void journalDaysWhole_data();
    void journalDaysWhole();
    void readBackAsWritten_data();
    void readBackAsWritten();
    void laterRecordsStand_data();
    void laterRecordsStand();
    void longestGaps_data();
    void longestGaps();
};

// The digit counts lie around eight, and no word may be judged by its length alone: many digits
// can still be a small number, and twenty digits may or may not fit 64 bits.
void TVltCliHistoryTest::journalDayLengths_data()
{
    // The two lengths of a day record of two pairs, as written; a readable journal has each word's
    // number, any other is damaged.
    QTest::addColumn<QString>("lengths");
    QTest::addColumn<bool>("readable");
    QTest::newRow("small") << QStringLiteral("0 1") << true;
    QTest::newRow("of seven and eight digits") << QStringLiteral("1234567 12345678") << true;
    QTest::newRow("of eight and nine digits") << QStringLiteral("12345678 123456789") << true;
    QTest::newRow("of three and eight digits") << QStringLiteral("907 10000000") << true;
    // The second length is 2^64 - 1, the last value a std::uint64_t holds. The row "too large" is
    // one more and must be refused, not wrapped round to 0.
    QTest::newRow("the largest") << QStringLiteral("1234567890123456789 18446744073709551615") << true;
    // More than twenty digits, yet the values are 1 and 2: leading zeros must not count as
    // overflow.
    QTest::newRow("leading zeros") << QStringLiteral("000000000000000000000000000001 00000002") << true;
    QTest::newRow("two blanks between") << QStringLiteral("52  208000") << true;
    QTest::newRow("a blank after") << QStringLiteral("52 208000 ") << true;
    QTest::newRow("too large") << QStringLiteral("18446744073709551616 1") << false;
    QTest::newRow("a letter in a number") << QStringLiteral("12345a78 1") << false;
    // In ASCII the colon comes directly after '9', so a digit test whose upper bound is one too
    // high would let it through.
    QTest::newRow("a colon in a number") << QStringLiteral("123:5678 1") << false;
    QTest::newRow("a sign") << QStringLiteral("+1 2") << false;
    QTest::newRow("negative") << QStringLiteral("-1 2") << false;
    // The header names two pairs, so one length or three make the record damaged, even though each
    // word is a number.
    QTest::newRow("one missing") << QStringLiteral("1") << false;
    QTest::newRow("one more") << QStringLiteral("1 2 3") << false;
}

// Puts the row's lengths into a single day record and checks how the journal reads. The expected
// values are parsed here from the same text, so a row needs only its lengths and whether they are
// readable.
void TVltCliHistoryTest::journalDayLengths()
{
    QFETCH(QString, lengths);
    QFETCH(bool, readable);
    TJournal journal;
    std::string problem;
    QCOMPARE(ReadBack("D 0 saved " + lengths.toStdString() + "\n", journal, problem), readable);
    if (!readable) {
        // Every unreadable row must fail with this same text. There is no day to compare after
        // that, hence the early return.
        QCOMPARE(problem, std::string("journal unreadable: a damaged record"));
        return;
    }
    std::vector<std::uint64_t> expected;
    // Skipping the empty parts makes two blanks, or one at the end, count as a single separator,
    // which is what the reader is expected to do.
    for (const QString& word : lengths.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::string digits = word.toStdString();
        std::uint64_t value = 0;
        QVERIFY(std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc());
        expected.push_back(value);
    }
    QCOMPARE(journal.Days.CountDays(), std::size_t(1));
    QCOMPARE(journal.Days[0].End, expected);
}

void TVltCliHistoryTest::journalDaysWhole_data()
{
    // The day, instrument and update ("U day", of this boot) records after the header of pairs
    // EURUSD,USDJPY, and the days as they read back: "outcome:end,end:state" each, the state of
    // the bars open after the day.
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QByteArrayList>("days");
    QTest::newRow("thin lines") << QByteArrayList { "D 0 saved 52 60", "D 1 no-archive 52 60", "D 2 saved 104 120" }
                                << QByteArrayList { "saved:52,60:", "no-archive:52,60:", "saved:104,120:" };
    // What follows the bar sign is the state after the day. The last record has the sign with
    // nothing behind it and reads back as an empty state, the same as a record without the sign.
    QTest::newRow("open bars") << QByteArrayList {
        "D 0 saved 52 60 | 1 2 3 4 _", "D 1 saved 104 120 | _ 5 6 7 8", "D 2 saved 156 180 |"
    } << QByteArrayList { "saved:52,60:1 2 3 4 _", "saved:104,120:_ 5 6 7 8", "saved:156,180:" };
    // Day 0 was written with two lengths but reads back with three: the instrument that joined
    // later has length 0 there. Day 1 therefore begins at 52,60,0.
    QTest::newRow("an instrument joins") << QByteArrayList { "D 0 saved 52 60", "I USDCHF", "D 1 saved 104 120 7",
        "D 2 saved 156 180 14" } << QByteArrayList { "saved:52,60,0:", "saved:104,120,7:", "saved:156,180,14:" };
    // After the update record for day 1, days 1 and 2 are written again and replace the first
    // ones, while day 0 stays. Five day records thus read back as three days, and the new day 2
    // begins at 52,60, where the failed day 1 ended.
    QTest::newRow("days redone") << QByteArrayList { "D 0 saved 52 60", "D 1 saved 104 120", "D 2 saved 156 180", "U 1",
        "D 1 download-failed 52 60", "D 2 saved 104 120" }
                                 << QByteArrayList { "saved:52,60:", "download-failed:52,60:", "saved:104,120:" };
    QTest::newRow("lengths of many digits") << QByteArrayList { "D 0 saved 12345678901 0000000000000000000000000042" }
                                            << QByteArrayList { "saved:12345678901,42:" };
}

// Walks the days in order, carrying the end and state of each into the next. Every day is asked
// for twice, whole through the index operator and piece by piece through Outcome, End and
// StateAfter, and the answers must agree.
void TVltCliHistoryTest::journalDaysWhole()
{
    // Each day begins where the one before ended, with the bars it left open.
    QFETCH(QByteArrayList, records);
    QFETCH(QByteArrayList, days);
    std::string text;
    // An update record belongs to the running boot, so a row can give only its day and
    // UpdateRecord makes the text. No newline is added to that one, unlike the others.
    for (const QByteArray& record : records)
        text += record.startsWith("U ") ? UpdateRecord(record.mid(2).toInt()) : record.toStdString() + "\n";
    TJournal journal;
    std::string problem;
    QVERIFY2(ReadBack(text, journal, problem), problem.c_str());
    QCOMPARE(journal.Days.CountDays(), static_cast<std::size_t>(days.size()));
    std::vector<std::uint64_t> before;
    std::string stateBefore;
    for (qsizetype i = 0; i < days.size(); ++i) {
        const QByteArrayList parts = days[i].split(':');
        std::vector<std::uint64_t> end;
        for (const QByteArray& length : parts[1].split(','))
            end.push_back(length.toULongLong());
        // Empty only on the first day, which begins at zero for every instrument. The number of
        // zeros comes from the row's lengths, since an instrument that joins makes it three.
        if (before.empty())
            before.assign(end.size(), 0);
        const TJournalDay day = journal.Days[static_cast<std::size_t>(i)];
        QCOMPARE(QByteArray::fromStdString(OutcomeName(day.Outcome)), parts[0]);
        QCOMPARE(journal.Days.Outcome(static_cast<std::size_t>(i)), day.Outcome);
        QCOMPARE(day.End, end);
        QCOMPARE(journal.Days.End(static_cast<std::size_t>(i)), end);
        QCOMPARE(day.Begin, before);
        QCOMPARE(day.StateBefore, stateBefore);
        QCOMPARE(QByteArray::fromStdString(day.StateAfter), parts[2]);
        QCOMPARE(journal.Days.StateAfter(static_cast<std::size_t>(i)), day.StateAfter);
        before = end;
        stateBefore = day.StateAfter;
    }
}

// At 5000 codes a line runs to more than 45,000 bytes, as each item takes at least nine for its
// blank, code and equals sign.
void TVltCliHistoryTest::readBackAsWritten_data()
{
    // Lengths that end inside the first piece read and far past it, with lines of every length
    // from a few bytes to longer than a piece.
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("codes");
    QTest::addColumn<bool>("cutShort");
    QTest::newRow("a few days") << 3 << 2 << false;
    QTest::newRow("thousands of days") << 4000 << 3 << false;
    QTest::newRow("lines longer than a piece") << 20 << 5000 << false;
    QTest::newRow("the last record cut short") << 4000 << 3 << true;
}

// Fills the figures by formula, so that neighbouring days and codes differ and a misplaced item
// shows, then compares the whole store with what was written.
void TVltCliHistoryTest::readBackAsWritten()
{
    QFETCH(int, days);
    QFETCH(int, codes);
    QFETCH(bool, cutShort);
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/figures";
    constexpr int FirstDay = 40546;
    std::vector<std::string> names;
    for (int k = 0; k < codes; ++k)
        names.push_back("X" + std::to_string(100000 + k));
    TFiguresByDay written;
    for (int d = 0; d < days; ++d) {
        for (int k = 0; k < codes; ++k) {
            TDayFigures figures;
            // Runs from 0 to 1440 and so never exceeds Expected: day 1 with code 2 gives 9, day
            // 206 with code 0 gives 1442 % 1441 = 1. It is not matched to the gap below, as only
            // the round trip matters here.
            figures.Minutes = (d * 7 + k) % 1441;
            figures.Expected = 1440;
            // A gap starts at minute 1 to 600 and lasts 1 to 800, so it ends at 1399 at the
            // latest, within the day. The other two thirds of the items keep the default gap.
            if ((d + k) % 3 == 0) {
                figures.GapStart = 1 + d % 600;
                figures.GapLength = 1 + k % 800;
            }
            // The count and the list of findings are set together, one Saturday finding with a
            // count of 1, so the two agree.
            if ((d + k) % 5 == 0) {
                figures.Counts[4] = 1;
                figures.Findings.push_back({ TFindingKind::Saturday, static_cast<std::uint16_t>(100 + d % 1000) });
            }
            written[FirstDay + d][names[static_cast<std::size_t>(k)]] = figures;
        }
    }
    std::string problem;
    QVERIFY2(WriteFigures(file, written, problem), problem.c_str());
    // A record ends in a blank, a hash sign, eight checksum digits and a newline. Five bytes less
    // take the newline and four of the digits, so the last day must drop out of the expected
    // figures too.
    if (cutShort) {
        std::filesystem::resize_file(file, std::filesystem::file_size(file) - 5);
        written.erase(std::prev(written.end()));
    }

    TFigureStore store(FirstDay, FirstDay + days - 1, names);
    TFiguresFile shape;
    // A file cut short is no problem to the reader: the text stays empty and the file usable, and
    // only EndsWhole tells. Records then counts 3999 of the 4000 days.
    ReadFigures(file, store, problem, &shape);
    QVERIFY2(problem.empty(), problem.c_str());
    QVERIFY(shape.Usable);
    QCOMPARE(shape.Records, written.size());
    QCOMPARE(shape.EndsWhole, !cutShort);
    QVERIFY(store.All() == written);
}

void TVltCliHistoryTest::laterRecordsStand_data()
{
    // Records of the days 0 to 9 of a history of the instruments A, B, A2 and a long code L, as
    // "day CODE=word ...", each sealed with its checksum.
    QTest::addColumn<QByteArrayList>("records");
    QTest::newRow("a record on many days") << QByteArrayList { "0 A=1440:1440 B=1440:1440", "1 A=1440:1440 B=1440:1440",
        "2 A=1380:1380 B=1380:1380", "3 A=1440:1440 B=1440:1440", "4 A=60:60 B=60:60", "5 A=1440:1440 B=1440:1440",
        "6 A=1380:1380 B=1380:1380" };
    // Day 1 comes back with A alone. The B of its first record must go, since a later record
    // replaces the day and is not merged into it.
    QTest::newRow("a day again with other items") << QByteArrayList { "0 A=1:2 B=3:4", "1 A=1:2 B=3:4", "0 A=5:6 B=7:8",
        "2 A=1:2 B=3:4", "3 A=5:6 B=7:8", "1 A=5:6", "4 A=1:2 B=3:4" };
    QTest::newRow("a day again with the same items")
        << QByteArrayList { "0 A=1:2", "1 A=3:4", "0 A=1:2", "2 A=3:4", "1 A=3:4", "3 A=1:2" };
    QTest::newRow("a day again with another day's items, of another length")
        << QByteArrayList { "0 A=1:2", "1 A=3:4 B=5:6", "0 A=3:4 B=5:6", "2 A=1:2" };
    QTest::newRow("the words of gaps") << QByteArrayList {
        "0 A=1:1440:601:840:: B=1:1440:601:840:: A2=1:1440:601:840::",
        "1 A=1:1440:601:840:: B=1:1440:601:840:: A2=1:1440:601:840::", "2 A=1:1440:601:840:: B=2:1440:601:839::"
    };
    QTest::newRow("findings, the same and others")
        << QByteArrayList { "0 A=0:0:0:0:0.0.0.0.1.0.0:41000 B=0:0:0:0:0.0.0.0.1.0.0:41000",
               "1 A=0:0:0:0:0.0.0.0.2.0.0:41000.41001 B=0:0:0:0:0.0.0.0.1.0.0:41000",
               "2 A=0:0:0:0:0.0.0.0.1.0.0:41000 B=1440:1440", "3 A=0:0:0:0:0.0.0.0.1.0.0:41000" };
    // X is not a code of the store and is passed over. Day 1 has A twice, and the later 5:6
    // stands.
    QTest::newRow("codes out of order, unknown or twice")
        << QByteArrayList { "0 B=1:2 X=3:4 A=5:6 A2=9:10", "1 A2=1:2 A=3:4 A=5:6 B=7:8", "2 A=1:2 A=1:2:" };
    QTest::newRow("items without a word") << QByteArrayList { "0 A 1:2 B=3:4", "1 A=1:2 =3:4 B", "2 =1:2", "3 A=" };
    QTest::newRow("words that do not decode")
        << QByteArrayList { "0 A=1:2: B=1:2:3 A2=1234567:1 L=1:2:3:4:", "1 A=0000001:1440 B=1:2:3:4::5",
               "2 A=1:2::: B=:1:2 A2=1:2:3:4:: L=1:2 x" };
    // These values do not fit 16 bits: 70000 cut to that width would read back as 4464.
    QTest::newRow("large values, kept whole")
        << QByteArrayList { "0 A=70000:100000 B=100000:100000:1:70000::", "1 A=70000:100000 B=1:100001" };
    QTest::newRow("blanks between and after")
        << QByteArrayList { "0  A=1:2  B=3:4 ", "1 A=1:2  B=3:4", "2 A=1:2 B=3:4  ", "3   L=1440:1440" };
    QTest::newRow("a long code") << QByteArrayList { "0 L=1440:1440 A=1:2", "1 L=1440:1440 A=1:2",
        "2 A=1:2 L=1:1440:601:840::" };
    // The store spans days 0 to 9, so -1, 10 and 11 lie just outside at either end. Their records
    // are well formed and must be left out without a problem being reported.
    QTest::newRow("days outside the history")
        << QByteArrayList { "0 A=1:2", "10 A=1:2", "-1 A=1:2", "1 A=1:2", "11 A=1:2", "2 A=3:4" };
}

void TVltCliHistoryTest::laterRecordsStand()
{
    // Against the records read here, each word decoded alone: the last record of a day stands
    // whole, and of its items the last of each code whose word decodes.
    QFETCH(QByteArrayList, records);
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/figures";
    constexpr int FirstDay = 40546, Days = 10;
    const std::string longCode = "LONGCODEOFMORETHANTWENTYFOURBYTES";
    const std::vector<std::string> codes = { "A", "B", "A2", longCode };
    std::string text = "dizevidezo-figures/1\n";
    std::map<int, std::map<std::string, TDayFigures>> expected;
    for (const QByteArray& record : records) {
        // Empty parts are kept here, unlike in a split that skips them: each gives back one blank
        // when the payload is joined, so the file has the row's blanks exactly and the checksum
        // covers them.
        const QByteArrayList items = record.split(' ');
        const int day = FirstDay + items[0].toInt();
        std::string payload = std::to_string(day);
        std::map<std::string, TDayFigures> dayFigures;
        for (qsizetype i = 1; i < items.size(); ++i) {
            std::string item = items[i].toStdString();
            if (item.starts_with("L="))
                item = longCode + item.substr(1);
            payload += " " + item;
            const std::size_t equals = item.find('=');
            const std::string code = item.substr(0, equals);
            TDayFigures figures;
            // Each word decodes into fresh figures and is stored only on success, so a later word
            // that fails leaves the earlier one of its code standing.
            if (equals != std::string::npos && std::find(codes.begin(), codes.end(), code) != codes.end()
                && figures.Decode(item.substr(equals + 1)))
                dayFigures[code] = figures;
        }
        char sum[16];
        // The checksum is taken over the payload alone, without the blank before the hash sign or
        // the newline. The text is 11 characters and its terminator, which fits the 16 bytes.
        std::snprintf(sum, sizeof sum, " #%08x\n", static_cast<unsigned>(Fnv1a(payload)));
        text += payload + sum;
        if (day >= FirstDay && day < FirstDay + Days) {
            // The day is erased even when none of the new record's items decode. It then has no
            // entry at all, just as a day never recorded.
            expected.erase(day);
            if (!dayFigures.empty())
                expected[day] = dayFigures;
        }
    }
    {
        // Binary mode keeps each newline a single byte. The file is closed before it is read, and
        // the result of fclose is checked because buffered bytes may be written only then.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        QVERIFY(out != nullptr);
        QCOMPARE(std::fwrite(text.data(), 1, text.size(), out), text.size());
        QCOMPARE(std::fclose(out), 0);
    }
    TFigureStore store(FirstDay, FirstDay + Days - 1, codes);
    std::string problem;
    ReadFigures(file, store, problem);
    QVERIFY2(problem.empty(), problem.c_str());
    const TFiguresByDay read = store.All();
    QCOMPARE(read.size(), expected.size());
    for (const auto& [day, dayFigures] : expected) {
        // With the sizes equal, finding every expected day means there are no others. The count
        // also comes before `at`, which would throw for an absent day.
        QVERIFY(read.count(day) == 1);
        QCOMPARE(read.at(day).size(), dayFigures.size());
        for (const auto& [code, figures] : dayFigures)
            QVERIFY2(read.at(day).count(code) == 1 && read.at(day).at(code) == figures,
                (std::to_string(day - FirstDay) + " " + code).c_str());
    }
    // Replaced items must leave the store's count as well. In the row "a day again with other
    // items" 13 items are written, but days 0 to 4 end with 2, 1, 2, 2 and 2, so 9 are known.
    std::size_t known = 0;
    for (const auto& [day, dayFigures] : expected)
        known += dayFigures.size();
    QCOMPARE(store.Known(), known);
}

void TVltCliHistoryTest::longestGaps_data()
{
    // Every how many days one is not saved (0: none), and how many gap lengths the days share.
    QTest::addColumn<int>("unsavedEvery");
    QTest::addColumn<int>("lengths");
    // Ties decide this row: the lengths come out as 120 and 180 only, and the first three of 180
    // are on days 2, 5 and 8.
    QTest::newRow("gaps within days, many of a length") << 0 << 3;
    QTest::newRow("gaps within days, all of one length") << 0 << 1;
    QTest::newRow("and weekdays not saved") << 11 << 4;
    QTest::newRow("mostly weekdays not saved") << 2 << 2;
}

// Builds the history, works out its gaps the plain way by listing and sorting them all, and
// compares that with SummarizeHistory. Ties go to the earlier gap, so the order of the list
// matters as much as the lengths.
void TVltCliHistoryTest::longestGaps()
{
    // Against every gap of the history in its order, stably sorted longest first: the first three;
    // and the weekdays not saved.
    QFETCH(int, unsavedEvery);
    QFETCH(int, lengths);
    constexpr int FirstDay = 40546, Days = 700;
    TFigureStore store(FirstDay, FirstDay + Days - 1, { "EURUSD" });
    THistory history;
    history.FirstDay = FirstDay;
    history.LastDay = FirstDay + Days - 1;
    history.Days.resize(Days);
    // The history only points to the store, which must outlive it.
    history.Figures = &store;
    for (int i = 0; i < Days; ++i) {
        // The last day is forced to be saved because a run of missing days is listed only when a
        // saved day follows. With every second day unsaved, day 699 would otherwise leave its run
        // open.
        const bool saved = unsavedEvery == 0 || i % unsavedEvery != 1 || i == Days - 1;
        history.Days[static_cast<std::size_t>(i)].State = saved ? TCalendarState::Saved : TCalendarState::NoArchive;
        TDayFigures figures;
        figures.Expected = 1440;
        // With four lengths, day 4 gets 60 * (1 + 28 % 4) = 60 minutes from minute 5, ending at
        // minute 64, and 1380 minutes present. Every third day has no gap.
        figures.GapLength = i % 3 == 0 ? 0 : 60 * (1 + (i * 7) % lengths);
        figures.GapStart = figures.GapLength > 0 ? 1 + i % 100 : 0;
        figures.Minutes = 1440 - figures.GapLength;
        // Unsaved days get figures too, gaps included, but the expected list below ignores them:
        // such a day counts only as missing.
        store.Set(FirstDay + i, "EURUSD", figures);
    }
    std::vector<THistorySummary::TGap> all;
    THistorySummary::TGap run;
    int weekdaysMissing = 0;
    for (int i = 0; i < Days; ++i) {
        const int serial = FirstDay + i;
        const TCalendarDate date = DecodeDate(serial);
        const int weekday = QDate(date.Year, date.Month, date.Day).dayOfWeek();
        // A saved day first closes the run before it and then adds its own gap, which keeps the
        // list in order of time. An unsaved weekend day does neither, so it would not split a run.
        if (history.Days[static_cast<std::size_t>(i)].State == TCalendarState::Saved) {
            if (run.Minutes > 0)
                all.push_back(run);
            run = {};
            const std::optional<TFigureCell> cell = store.Cell(serial, 0);
            if (cell->GapLength > 0)
                all.push_back(
                    { serial, serial, cell->GapStart, cell->GapStart + cell->GapLength - 1, cell->GapLength });
        } else if (weekday <= 5) {
            ++weekdaysMissing; // the first and last days are saved
            // Minutes still at 0 marks a new run, so only its first missing weekday sets FirstDay.
            // A Friday adds 1380 minutes and the other weekdays 1440.
            run.FirstDay = run.Minutes == 0 ? serial : run.FirstDay;
            run.LastDay = serial;
            run.Minutes += weekday == 5 ? 1380 : 1440;
        }
    }
    // The sort must be stable: gaps of equal length stay in order of time, and the cut to three
    // then keeps the earliest of them.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Minutes > b.Minutes; });
    all.resize(std::min<std::size_t>(all.size(), 3));

    const THistorySummary summary = SummarizeHistory(history, 0);
    QCOMPARE(summary.WeekdaysMissing, weekdaysMissing);
    QCOMPARE(summary.LongestGaps.size(), all.size());
    for (std::size_t g = 0; g < all.size(); ++g) {
        const THistorySummary::TGap& got = summary.LongestGaps[g];
        QCOMPARE(got.FirstDay, all[g].FirstDay);
        QCOMPARE(got.LastDay, all[g].LastDay);
        QCOMPARE(got.FirstMinute, all[g].FirstMinute);
        QCOMPARE(got.LastMinute, all[g].LastMinute);
        QCOMPARE(got.Minutes, all[g].Minutes);
    }
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TVltCliHistoryTest)
#include "VltCliHistoryTest.moc"
