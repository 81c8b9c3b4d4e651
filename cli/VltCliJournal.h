// SPDX-License-Identifier: MIT
#pragma once
// The journal dizevidezo-cli keeps in each timeframe folder: the options of the last run, what
// became of each day it did and how long each pair file was after it, so that a later --update
// knows where every day begins. One text line per record, each with its own checksum, which also
// covers the random id in the journal's header, so that a record belongs to one journal only;
// records are only appended, or the whole file is replaced by a new one (temporary file, then
// rename).

#include "VltFile.h"
#include "VltProgress.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

// Names no pair file (CODE.csv) can take.
inline constexpr std::string_view JournalFileName = ".dizevidezo-journal";
// No journal is read beyond this: today's records take about 100 bytes a day.
inline constexpr std::uint64_t MaxJournalBytes = std::uint64_t(64) << 20;
// Folders of an update's settled days that follow a day it redoes: prefix + six characters.
inline constexpr std::string_view TailFolderPrefix = ".dizevidezo-update.";

// One day as the journal knows it.
struct TJournalDay
{
    TDayOutcome Outcome = TDayOutcome::Saved;
    bool InTail = false; // its lines are in the tail folder, not (yet) in the pair files
    std::vector<std::uint64_t> Begin; // per pair: where its lines begin in the pair or tail file
    std::vector<std::uint64_t> End; // and end
    std::string StateBefore; // the open bars before and after the day (OHLC)
    std::string StateAfter;
};

// The days of a journal's pair files, as compact as its records: a history of thousands of days
// is read on every update, and only a few of its days are wanted whole. Each day's lengths and
// state stay as text, checked when read, until they are asked for.
class TJournalDays
{
public:
    std::size_t CountDays() const noexcept { return FEntries.size(); }
    bool HasDays() const noexcept { return !FEntries.empty(); }
    TDayOutcome Outcome(std::size_t i) const { return FEntries[i].Outcome; }
    // Per pair: where the day's lines end; records before an instrument joined have 0 for it.
    std::vector<std::uint64_t> End(std::size_t i) const;
    // The open bars after the day.
    std::string StateAfter(std::size_t i) const;
    // The day whole: its lines begin where the day before ended, with the bars it left open.
    TJournalDay operator[](std::size_t i) const;
    void AddDay(const TJournalDay& day);
    // Keeps the first `count` days.
    void KeepFirst(std::size_t count);
    void ReserveDays(std::size_t count) { FEntries.reserve(count); }

    // For the reader: the days it adds, by their offsets into the journal's text, which it hands
    // over after them; and how many pairs every day has a length for.
    void Adopt(std::shared_ptr<const char[]> text, std::size_t size);
    void AddRead(TDayOutcome outcome, std::size_t lengths, std::size_t lengthsSize, std::size_t count,
        std::size_t state, std::size_t stateSize);
    void SetPairs(std::size_t pairs) { FPairs = pairs; }

private:
    struct TEntry
    {
        std::uint32_t Lengths = 0, LengthsSize = 0, State = 0, StateSize = 0, Count = 0;
        TDayOutcome Outcome = TDayOutcome::Saved;
        bool Read = false; // in the journal's text; else in the text of the days added whole
    };
    std::string_view Text(const TEntry& entry) const;
    // Shared by copies: it never changes.
    std::shared_ptr<const char[]> FRead;
    std::size_t FReadSize = 0;
    std::string FText;
    std::vector<TEntry> FEntries;
    std::size_t FPairs = 0;
};

struct TJournal
{
    std::string Id; // the journal's own, from its header
    std::vector<std::pair<std::string, std::string>> Key; // the options the files were made with
    // The codes of the files, in the order of the records' lengths: those the header names, then
    // those that joined a run of every instrument. Every day's lengths have one for each, an
    // instrument's file being empty before it joined.
    std::vector<std::string> Instruments;
    TJournalDays Days; // the run's first day on, in the pair files
    std::string TailFolder; // name of the tail folder, if any
    std::map<int, TJournalDay> TailDays; // by day index: settled days in the tail folder
    bool Ended = false; // the last run ended: the files are EndLengths long
    std::vector<std::uint64_t> EndLengths;
    int Lines = 0;
    bool Cut = false; // the machine restarted since: records after the last sync were left out
};

// A new journal's id: random, so that no two journals share one.
std::string NewJournalId();
// The records, as lines; the writer adds each one's checksum. `day` is the day's index from the
// run's first day.
std::string HeaderRecord(const std::vector<std::pair<std::string, std::string>>& key, const std::string& id);
std::string BootRecord();
std::string SyncRecord();
std::string DayRecord(
    int day, TDayOutcome outcome, const std::vector<std::uint64_t>& lengths, const std::string& state);
std::string TailRecord(int day, const TJournalDay& tailDay);
std::string TailFolderRecord(const std::string& name);
std::string UpdateRecord(int day);
std::string EndRecord(const std::vector<std::uint64_t>& lengths);
// An instrument that joined the run: the records after it have a length for it too.
std::string InstrumentRecord(std::string_view code);

// Reads the journal; its records have a length for each pair its header names ("pairs", or
// "instruments" when the pairs are every) and each instrument that joined before it. A record cut
// short or of another journal (its checksum fails), or one after it, is not read; after
// a restart of the machine only what the last sync record vouches for is. Returns false when there
// is no journal or the file is not one, with the reason in `problem`.
bool ReadJournal(const std::filesystem::path& file, TJournal& journal, std::string& problem);

// Appends records to a journal, or replaces it by a new one.
class TJournalWriter
{
public:
    // Writes `records` (a header with `id` first) as a new journal under a temporary name, syncs
    // it and renames it into place; records are appended to it afterwards. Raises when it cannot.
    void Create(const std::filesystem::path& file, const std::string& id, const std::string& records);
    // Opens the existing journal of `id`, a plain file, to append to it. Raises when it cannot.
    void Open(const std::filesystem::path& file, const std::string& id);
    // Appends one or more records; after a failure the file is cut back to its length before it
    // and nothing more is written. False when the journal is not written.
    bool Append(const std::string& records);
    // Makes what was appended durable.
    bool Sync();
    bool Failed() const noexcept { return FFailed; }
    const std::string& Problem() const noexcept { return FProblem; }

private:
    void SetFailed(const std::string& what);

    std::filesystem::path FFile;
    std::string FId;
    TFd FFd;
    bool FFailed = false;
    std::string FProblem;
};

} // namespace Vlt
