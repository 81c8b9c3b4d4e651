// SPDX-License-Identifier: MIT
#pragma once
// dizevidezo-cli's journal and --update. Every run writes the journal of its timeframe folder; an
// update reads it, keeps the days already settled (a prefix in place, later ones copied as bytes)
// and has the run redo only the others, so the files come out as a whole run would make them.
// The journal is the run's sink: it wraps the plain CSV sink and owns the files' lengths, the
// kept days and the open bars recorded after each day.

#include "VltCliJournal.h"
#include "VltCliOptions.h"
#include "VltCsvSink.h"
#include "VltInstruments.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace Vlt {

// The options that decide the files' bytes, as the journal keeps them: an update carries on only
// from a journal of the same ones.
std::vector<std::pair<std::string, std::string>> JournalKey(const TCliOptions& options);

// Whether the journal's files can be carried on from: "" when they can, else the reason. `key` is
// this run's, `lengths` the lengths of the files of `codes` now (-1 for one that cannot be looked at).
std::string CheckJournal(const TJournal& journal, const std::vector<std::pair<std::string, std::string>>& key,
    const std::vector<std::string>& codes, const std::vector<std::int64_t>& lengths);

// What an update does with a sound journal.
struct TUpdatePlan
{
    int FirstRedo = 0; // days before it stay in place in the pair files
    std::map<int, TJournalDay> Copy; // settled days after it, copied back as bytes
    bool KeepTail = false; // they are all in the journal's tail folder already
    bool NewJournal = false; // a new journal is written (else records are appended)
};

// The plan for the range `firstDay`..`lastDay` (day serials) from a checked journal; pure.
// `tailLengths` are the lengths of the tail folder's pair files, by pair (-1 for one that is
// missing or not a file).
TUpdatePlan PlanUpdate(
    const TJournal& journal, const std::vector<std::int64_t>& tailLengths, int firstDay, int lastDay);

class TCliUpdate final : public IVltDaySink
{
public:
    // `note` gets the one-line reason why an update makes a whole run. `instruments` are the
    // run's others beyond the 18 (with every, an update adds those its journal knows).
    TCliUpdate(const TCliOptions& options, TInstruments& instruments, std::function<void(const std::string&)> note);
    // Waits for a sync still under way.
    ~TCliUpdate() override;
    TCliUpdate(const TCliUpdate&) = delete;
    TCliUpdate& operator=(const TCliUpdate&) = delete;

    void Start(const std::filesystem::path& chartDir, TLineWriter& writer) override;
    bool IsSettled(double day, TLineWriter& writer) override;
    bool MaySettle(double day) const override;
    // A run without --update starts its files afresh.
    bool SettlesNone() const override;
    TDayFiles OpenDay(std::uint32_t pairs) override { return FFiles.OpenDay(pairs); }
    void CloseDay(TDayFiles& files) override { FFiles.CloseDay(files); }
    void CloseDayBehind(TDayFiles& files) override { FFiles.CloseDayBehind(files); }
    void WaitDay() override { FFiles.WaitDay(); }
    void DayDone(double day, TDayOutcome outcome, const TLineWriter& writer) override;
    // The run's end: the files' lengths close the journal.
    void Finish(TLineWriter& writer) override;

    // After the run: closes the journal if the run did not get to its end. False, with the
    // problem, when the journal could not be written (the next update then redoes more, never less).
    bool Close(std::string& problem);

    // The days the run kept as they were, without reading them again.
    int SettledDays() const noexcept { return FSkipped; }
    // After Close: each day's outcome as the journal now has it, the same that reading it back
    // would give; null when the file may say otherwise (the run never started, or a record was
    // not written), and then only the file tells.
    const std::vector<TDayOutcome>* JournalDays() const;

private:
    bool CarryOn(TLineWriter& writer);
    void StartFull();
    void ApplyPlan(const TJournal& journal, TUpdatePlan plan, TLineWriter& writer);
    void RecordDay(int index, TDayOutcome outcome, const TLineWriter& writer);
    std::vector<std::uint64_t> Lengths() const;
    void SyncAll();
    void SyncAll(const std::vector<std::filesystem::path>& files);
    // The periodic sync: on a thread of its own with --jobs 2 or more, else here.
    void StartSync();
    // Appends records to the journal, or holds them while a sync is under way: a sync record
    // vouches only for the records before it, and those must all be on the disk.
    void AppendRecords(const std::string& records);
    void EndSync();
    void RemoveStrays(const std::filesystem::path& keep) const;
    std::filesystem::path PairFile(std::size_t k) const;
    std::vector<std::pair<std::string, std::string>> HeaderKey() const;
    void TakeNewInstruments();
    // The last syncs and the journal's end record, once.
    void CloseJournal();

    const TCliOptions& FOptions;
    TInstruments& FInstruments;
    std::function<void(const std::string&)> FNote;
    TCsvSink FFiles;
    std::vector<int> FPairs;
    std::uint32_t FPairMask = 0;
    std::filesystem::path FChartDir;
    TJournalWriter FWriter;
    bool FStarted = false;
    bool FClosed = false; // the journal has its end record
    bool FUnsynced = false; // the pair files could not be synced at the end: nothing vouches for it
    bool FFull = true;
    int FFirstRedo = 0; // days before it stay in place
    std::map<int, TJournalDay> FCopy; // settled days after it, in the tail folder
    std::filesystem::path FCopyFolder;
    int FLastRecorded = -1;
    std::vector<TDayOutcome> FJournalDays; // as the journal's day records have them
    bool FJournalDaysKnown = false;
    int FSkipped = 0;
    std::chrono::steady_clock::time_point FLastSync;
    bool FBackgroundSync = false;
    std::future<void> FSyncing; // the sync under way, if any
    std::string FHeldRecords; // records that come after the sync under way
};

} // namespace Vlt
