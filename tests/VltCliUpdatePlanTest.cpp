// SPDX-License-Identifier: MIT
// The update's plan from a journal, in-process: which days stay in place, which are copied back
// and whether the journal is written anew, each row worked out by hand from the update's rules.
#include "VltCliUpdate.h"

#include <QtTest>

using namespace Vlt;

namespace {

// The range's first day: 2024-01-05, a Friday, so that its second day is a Saturday (day serial 0,
// 1899-12-30, was one).
constexpr int FirstDay = 45296;

// A journal of one pair: `days` in the pair file, one letter a day (S saved, F failed download,
// N no archive, D no day file), each day 100 bytes.
TJournal Journal(const char* days)
{
    TJournal journal;
    // End of the last day written so far. Each day begins where the one before it ended, so the
    // journal has no gaps.
    std::uint64_t at = 0;
    for (const char* c = days; *c != '\0'; ++c) {
        TJournalDay day;
        // A letter other than S, N or D counts as a failed download.
        day.Outcome = *c == 'S' ? TDayOutcome::Saved
            : *c == 'N'         ? TDayOutcome::NoArchive
            : *c == 'D'         ? TDayOutcome::NoDayFile
                                : TDayOutcome::DownloadFailed;
        day.Begin = { at };
        // Moves the offset on as well: in "SFS" the days take bytes 0 to 100, 100 to 200 and 200
        // to 300, so the failed day has a length too.
        day.End = { at += 100 };
        journal.Days.AddDay(day);
    }
    journal.Lines = static_cast<int>(journal.Days.CountDays()) + 3;
    return journal;
}

// Gives the journal a settled day `index` kept in its tail folder, 100 bytes there.
void AddTailDay(TJournal& journal, int index)
{
    TJournalDay day;
    day.InTail = true;
    // The tail folder's offsets start at 0 on their own, apart from those of the pair file.
    const std::uint64_t at = journal.TailDays.empty() ? 0 : journal.TailDays.rbegin()->second.End[0];
    day.Begin = { at };
    day.End = { at + 100 };
    journal.TailDays[index] = day;
    journal.TailFolder = std::string(TailFolderPrefix) + "Ab12Cd";
}

// The indexes of the days to copy back, joined by spaces so that a row can state them as text;
// empty when there are none.
QString Copied(const TUpdatePlan& plan)
{
    QStringList days;
    for (const auto& [index, day] : plan.Copy)
        days << QString::number(index);
    return days.join(QLatin1Char(' '));
}

} // namespace

class TVltCliUpdatePlanTest : public QObject
{
    Q_OBJECT

private slots:
    void Plan_data()
    {
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("tailDay"); // -1: no tail folder
        QTest::addColumn<int>("tailLength"); // what the tail folder's file is found to hold
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("extraLines");
        QTest::addColumn<int>("dayCount");
        QTest::addColumn<int>("firstRedo");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<bool>("newJournal");
        QTest::addColumn<bool>("keepTail");

        // The journal knows days 0 to 2 of five, so the redoing starts at day 3. No kept day lies
        // behind it, and the old journal can go on.
        QTest::newRow("all saved, two days more") << "SSS" << -1 << 0 << false << 0 << 5 << 3 << "" << false << false;
        // Day 2 lies behind the redone day 1, so it has to be copied back, and the journal is
        // written anew.
        QTest::newRow("a failed day between saved ones")
            << "SFS" << -1 << 0 << false << 0 << 3 << 1 << "2" << true << false;
        QTest::newRow("no archive on a Saturday before a saved day")
            << "SNS" << -1 << 0 << false << 0 << 4 << 3 << "" << false << false;
        // Day 2 is Sunday 2024-01-07, one day before the range's newest; unlike the Saturday
        // above, it is not settled by the saved day after it.
        QTest::newRow("no archive on a late weekday is asked again")
            << "SSNS" << -1 << 0 << false << 0 << 4 << 2 << "3" << true << false;
        // The same day 2, now nine days before the newest, day 11. A first redo of 12, the day
        // count, means that nothing is redone.
        QTest::newRow("no archive on a weekday long before stays settled")
            << "SSNSSSSSSSSS" << -1 << 0 << false << 0 << 12 << 12 << "" << false << false;
        QTest::newRow("no archive at the end is asked again")
            << "SSN" << -1 << 0 << false << 0 << 3 << 2 << "" << false << false;
        QTest::newRow("no day file is asked again") << "SD" << -1 << 0 << false << 0 << 3 << 1 << "" << false << false;
        // The range ends before the journal does: the first redo is the day count, 2, and days 2
        // and 3 call for no copying.
        QTest::newRow("a shorter range") << "SSSS" << -1 << 0 << false << 0 << 2 << 2 << "" << false << false;
        QTest::newRow("after a restart, a new journal")
            << "SFS" << -1 << 0 << true << 0 << 3 << 1 << "2" << true << false;
        // The pair file holds day 0 only. Day 2 waits in the tail folder at its full 100 bytes, so
        // only day 1 is missing between them.
        QTest::newRow("tail folder kept as it is") << "S" << 2 << 100 << false << 0 << 3 << 1 << "2" << false << true;
        // One byte short of the 100 recorded: day 2 is no longer copied, and the folder is not
        // kept.
        QTest::newRow("tail folder not as it was left")
            << "S" << 2 << 99 << false << 0 << 3 << 1 << "" << false << false;
        // 106 lines for three days. Nothing is copied here, so the length alone brings the new
        // journal.
        QTest::newRow("a long journal is compacted")
            << "SSS" << -1 << 0 << false << 100 << 4 << 3 << "" << true << false;
    }

    void Plan()
    {
        QFETCH(QString, days);
        QFETCH(int, tailDay);
        QFETCH(int, tailLength);
        QFETCH(bool, cut);
        QFETCH(int, extraLines);
        QFETCH(int, dayCount);
        TJournal journal = Journal(days.toLatin1().constData());
        journal.Cut = cut;
        journal.Lines += extraLines;
        std::vector<std::int64_t> tailLengths;
        // One length for the single pair; it stays empty when the row has no tail folder.
        if (tailDay >= 0) {
            AddTailDay(journal, tailDay);
            tailLengths = { tailLength };
        }
        // The last day is inclusive, hence the minus one: five days run from FirstDay to FirstDay
        // + 4.
        const TUpdatePlan plan = PlanUpdate(journal, tailLengths, FirstDay, FirstDay + dayCount - 1);
        QTEST(plan.FirstRedo, "firstRedo");
        QTEST(Copied(plan), "copied");
        QTEST(plan.NewJournal, "newJournal");
        QTEST(plan.KeepTail, "keepTail");
    }

    void Check_data()
    {
        QTest::addColumn<QString>("lastFormat");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("reason");
        QTest::newRow("ended, as long as it said") << "forexite" << true << qint64(300) << QString();
        QTest::newRow("ended, shorter") << "forexite" << true << qint64(299)
                                        << QStringLiteral("EURUSD.csv changed since the last run");
        // After a kill, bytes past the last recorded day's end at 300 are accepted; an ended run
        // must match its length.
        QTest::newRow("killed, a part of the next day written") << "forexite" << false << qint64(350) << QString();
        QTest::newRow("killed, shorter than its last day")
            << "forexite" << false << qint64(250) << QStringLiteral("EURUSD.csv changed since the last run");
        // The length fits, so the reason can only come from the options.
        QTest::newRow("other options") << "mt4" << true << qint64(300)
                                       << QStringLiteral("the last run had format mt4, this one forexite");
    }

    void Check()
    {
        QFETCH(QString, lastFormat);
        QFETCH(bool, ended);
        QFETCH(qint64, length);
        TJournal journal = Journal("SSS");
        journal.Key = { { "format", lastFormat.toStdString() } };
        journal.Ended = ended;
        journal.EndLengths = { 300 };
        const int eurUsd = 7;
        // The expected reasons name EURUSD.csv, so the index must stand for that pair.
        QCOMPARE(PairCodes[eurUsd], std::string_view("EURUSD"));
        const std::string reason
            = CheckJournal(journal, { { "format", "forexite" } }, { std::string(PairCodes[eurUsd]) }, { length });
        QTEST(QString::fromStdString(reason), "reason");
    }
};

QTEST_GUILESS_MAIN(TVltCliUpdatePlanTest)
#include "VltCliUpdatePlanTest.moc"
