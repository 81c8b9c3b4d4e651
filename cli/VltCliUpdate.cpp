// SPDX-License-Identifier: MIT
#include "VltCliUpdate.h"

#include "VltDate.h"
#include "VltFile.h"
#include "VltLineWriter.h"
#include "VltSysCalls.h"
#include "VltTables.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Vlt {

namespace {

constexpr auto SyncEvery = std::chrono::seconds(2);
constexpr int LateDays = 7;

// A day without an archive that an update asks for again: one of the LateDays before the range's
// newest, and not a Saturday (day serial 0, 1899-12-30, was one), when the market is closed
// throughout.
bool MayComeLate(int day, int newestDay)
{
    return newestDay - day <= LateDays && day % 7 != 0;
}

std::string NoBarsState(TBarMode bars)
{
    if (bars != TBarMode::Ohlc)
        return {};
    std::string state = "_";
    for (int i = 1; i < PairCount; ++i)
        state += " _";
    return state;
}

// A tail folder's name as an update makes it; any other name in a journal is not followed.
bool IsTailFolderName(const std::string& name)
{
    return name.starts_with(TailFolderPrefix) && name.size() == TailFolderPrefix.size() + 6
        && name.find('/') == std::string::npos;
}

} // namespace

std::vector<std::pair<std::string, std::string>> JournalKey(const TCliOptions& options)
{
    // The 18 in table order, then the others in theirs; with every, the files follow the days.
    std::string pairs;
    for (int i = 0; i < PairCount; ++i) {
        if (!options.Pairs->test(static_cast<std::size_t>(i)))
            continue;
        if (!pairs.empty())
            pairs += ',';
        pairs += PairCodes[static_cast<std::size_t>(i)];
    }
    for (const std::string& code : options.Instruments) {
        if (!pairs.empty())
            pairs += ',';
        pairs += code;
    }
    if (options.Every)
        pairs = "every";
    std::vector<std::pair<std::string, std::string>> key = { { "pairs", pairs },
        { "timeframe", std::to_string(*options.Chart) }, { "bars", options.Bars == TBarMode::Ohlc ? "ohlc" : "thin" },
        { "from", FormatIsoDate(options.FromDay) }, { "format", std::string(OutputFormatName(options.Format)) },
        { "time-zone", options.TimeZone.value_or("") }, { "source-zone", options.SourceZone.value_or("") } };
    // The lines of another format or zone as this version writes them (the source clock read at the
    // end of each minute, thinned lines on the output clock of their own instant, csv with a UTC
    // time and a local column): files an earlier version wrote are made again, not added to.
    if (options.Format != TOutputFormat::Forexite || options.TimeZone || options.SourceZone)
        key.emplace_back("line-form", "2");
    return key;
}

std::string CheckJournal(const TJournal& journal, const std::vector<std::pair<std::string, std::string>>& key,
    const std::vector<std::string>& codes, const std::vector<std::int64_t>& lengths)
{
    for (const auto& [name, value] : key) {
        std::string was = "(none)";
        for (const auto& [oldName, oldValue] : journal.Key)
            if (oldName == name)
                was = oldValue;
        if (was != value)
            return "the last run had " + name + " " + was + ", this one " + value;
    }
    const std::vector<std::uint64_t> ends
        = !journal.Days.HasDays() ? std::vector<std::uint64_t>() : journal.Days.End(journal.Days.CountDays() - 1);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const std::uint64_t last = k < ends.size() ? ends[k] : 0;
        // A run that ended left the files as long as it said; one that was killed may have
        // written more of its next day, never less.
        const bool matches = journal.Ended ? lengths[k] == static_cast<std::int64_t>(journal.EndLengths[k])
                                           : lengths[k] >= static_cast<std::int64_t>(last);
        if (!matches)
            return codes[k] + ".csv changed since the last run";
    }
    return {};
}

TUpdatePlan PlanUpdate(const TJournal& journal, const std::vector<std::int64_t>& tailLengths, int firstDay, int lastDay)
{
    const int dayCount = lastDay - firstDay + 1;
    // Settled days held by an earlier update's folder; a folder not as it was left is not used.
    bool tailUsable = !journal.TailDays.empty() && IsTailFolderName(journal.TailFolder);
    if (tailUsable) {
        const std::vector<std::uint64_t>& end = journal.TailDays.rbegin()->second.End;
        for (std::size_t k = 0; tailUsable && k < end.size(); ++k)
            tailUsable = k < tailLengths.size() && tailLengths[k] == static_cast<std::int64_t>(end[k]);
    }
    static const std::map<int, TJournalDay> NoTailDays;
    const std::map<int, TJournalDay>& tailDays = tailUsable ? journal.TailDays : NoTailDays;

    const int inFiles = static_cast<int>(journal.Days.CountDays());
    // A day's outcome, if the journal knows the day; the days in the files are read whole only
    // when they are copied.
    auto outcome = [&](int i) -> std::optional<TDayOutcome> {
        if (i < inFiles)
            return journal.Days.Outcome(static_cast<std::size_t>(i));
        const auto it = tailDays.find(i);
        return it == tailDays.end() ? std::nullopt : std::optional<TDayOutcome>(it->second.Outcome);
    };
    int lastSaved = -1;
    for (int i = 0; i < inFiles; ++i)
        if (journal.Days.Outcome(static_cast<std::size_t>(i)) == TDayOutcome::Saved)
            lastSaved = i;
    for (const auto& [i, day] : tailDays)
        if (day.Outcome == TDayOutcome::Saved)
            lastSaved = std::max(lastSaved, i);
    // Saved, or no archive before a day the service had: those days have had all there is to do;
    // but a weekday may be published late, so one of the last days before the range's newest is
    // asked for again.
    auto settled = [&](int i) {
        const std::optional<TDayOutcome> day = outcome(i);
        return day
            && (*day == TDayOutcome::Saved
                || (*day == TDayOutcome::NoArchive && i < lastSaved && !MayComeLate(firstDay + i, lastDay)));
    };
    TUpdatePlan plan;
    while (plan.FirstRedo < dayCount && plan.FirstRedo < inFiles && settled(plan.FirstRedo))
        ++plan.FirstRedo;
    bool allInOldTail = true;
    for (int i = plan.FirstRedo; i < dayCount; ++i) {
        if (!settled(i))
            continue;
        plan.Copy[i] = i < inFiles ? journal.Days[static_cast<std::size_t>(i)] : tailDays.at(i);
        allInOldTail = allInOldTail && plan.Copy[i].InTail;
    }

    const bool reuseTail = plan.FirstRedo == inFiles && allInOldTail && !journal.Cut;
    const bool compact = journal.Lines > 2 * inFiles + 64;
    plan.NewJournal = !((plan.Copy.empty() || reuseTail) && !journal.Cut && !compact);
    plan.KeepTail = !plan.NewJournal && !plan.Copy.empty();
    return plan;
}

TCliUpdate::TCliUpdate(
    const TCliOptions& options, TInstruments& instruments, std::function<void(const std::string&)> note)
    : FOptions(options)
    , FInstruments(instruments)
    , FNote(std::move(note))
    , FBackgroundSync(options.Jobs > 1)
{
    // The files are synced every few seconds: their bytes go to the disk as they are written.
    FFiles.PushOutWrites(FBackgroundSync);
    for (int i = 0; i < PairCount; ++i)
        if (options.Pairs->test(static_cast<std::size_t>(i))) {
            FPairs.push_back(i);
            FPairMask |= 1u << i;
        }
    for (int index = PairCount; index < instruments.Count(); ++index)
        FPairs.push_back(index);
    FFiles.SetInstruments(&instruments);
}

std::filesystem::path TCliUpdate::PairFile(std::size_t k) const
{
    return InstrumentFile(FChartDir, FPairs[k], &FInstruments);
}

std::vector<std::pair<std::string, std::string>> TCliUpdate::HeaderKey() const
{
    std::vector<std::pair<std::string, std::string>> key = JournalKey(FOptions);
    // With every, the files the records' lengths are of, up to the next instrument record.
    if (FOptions.Every) {
        std::string codes;
        for (const int index : FPairs)
            codes.append(codes.empty() ? "" : ",").append(FInstruments.Code(index));
        key.emplace_back("instruments", codes);
    }
    return key;
}

void TCliUpdate::TakeNewInstruments()
{
    // Those that joined during the day: the journal says so before it records their lengths.
    for (int index = FPairs.empty() ? PairCount : std::max(FPairs.back() + 1, static_cast<int>(PairCount));
         index < FInstruments.Count(); ++index) {
        FPairs.push_back(index);
        AppendRecords(InstrumentRecord(FInstruments.Code(index)));
    }
}

void TCliUpdate::Start(const std::filesystem::path& chartDir, TLineWriter& writer)
{
    FChartDir = chartDir;
    FFiles.Start(chartDir, writer);
    FStarted = true;
    FLastSync = std::chrono::steady_clock::now();
    if (!FOptions.Update || !CarryOn(writer))
        StartFull();
    RemoveStrays(FCopyFolder);
}

void TCliUpdate::StartFull()
{
    FFull = true;
    FCopy.clear();
    FCopyFolder.clear();
    // A FIFO, a device or a link in the journal's place is replaced by the new journal's rename
    // (never followed); a folder there is moved aside first, as a rename cannot replace it.
    const std::filesystem::path journal = FChartDir / JournalFileName;
    struct stat st
    {
    };
    if (::lstat(journal.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && SysCalls().Rename(journal.c_str(), (journal.string() + ".aside").c_str()) != 0)
        ThrowIo("cannot move aside", journal);
    const std::string id = NewJournalId();
    FWriter.Create(journal, id, HeaderRecord(HeaderKey(), id) + BootRecord() + SyncRecord());
    FJournalDays.clear();
    FJournalDaysKnown = true;
}

bool TCliUpdate::CarryOn(TLineWriter& writer)
{
    TJournal journal;
    std::string problem;
    auto fullRun = [this](const std::string& reason) {
        FNote("full run: " + reason);
        return false;
    };
    if (!ReadJournal(FChartDir / JournalFileName, journal, problem))
        return fullRun(problem);
    // The journal's files; with every, those of the instruments it has found so far.
    std::vector<std::string> codes;
    for (const int index : FPairs)
        codes.emplace_back(FInstruments.Code(index));
    if (FOptions.Every) {
        if (journal.Instruments.size() < PairCount
            || !std::equal(PairCodes.begin(), PairCodes.end(), journal.Instruments.begin()))
            return fullRun("the journal's instruments are not every one");
        codes = journal.Instruments;
        for (std::size_t k = PairCount; k < codes.size(); ++k)
            if (!IsInstrumentCode(codes[k]) || FInstruments.Find(codes[k]) >= 0)
                return fullRun("the journal's instruments are not every one");
    }
    std::vector<std::int64_t> lengths;
    for (const std::string& code : codes)
        lengths.push_back(LengthOf(FChartDir / (code + ".csv")));
    if (const std::string reason = CheckJournal(journal, JournalKey(FOptions), codes, lengths); !reason.empty())
        return fullRun(reason);
    if (FOptions.Every)
        for (std::size_t k = PairCount; k < codes.size(); ++k)
            FPairs.push_back(FInstruments.Add(codes[k]));
    std::vector<std::int64_t> tailLengths;
    if (!journal.TailDays.empty() && IsTailFolderName(journal.TailFolder))
        for (std::size_t k = 0; k < FPairs.size(); ++k)
            tailLengths.push_back(LengthOf(FChartDir / journal.TailFolder / PairFile(k).filename()));
    ApplyPlan(journal, PlanUpdate(journal, tailLengths, FOptions.FromDay, FOptions.ToDay), writer);
    return true;
}

void TCliUpdate::ApplyPlan(const TJournal& journal, TUpdatePlan plan, TLineWriter& writer)
{
    const std::filesystem::path file = FChartDir / JournalFileName;
    const std::filesystem::path oldTail = FChartDir / journal.TailFolder;
    const int firstRedo = plan.FirstRedo;
    std::map<int, TJournalDay>& copy = plan.Copy;
    // The journal may hold records of a killed run whose lines are not on the disk yet: they are,
    // before any record of this run's makes them durable.
    if (!FFiles.Sync(FPairMask))
        ThrowIo("cannot sync the files in", FChartDir);
    if (!plan.NewJournal) {
        // The days from firstRedo on are done again; the journal says so before the files are cut.
        FWriter.Open(file, journal.Id);
        if (!FWriter.Append(UpdateRecord(firstRedo) + SyncRecord()) || !FWriter.Sync())
            throw std::runtime_error(FWriter.Problem());
        FCopyFolder = plan.KeepTail ? oldTail : std::filesystem::path();
    } else {
        // The settled days after firstRedo go to a new folder first, then a new journal says
        // where they are; only then are the pair files cut.
        const std::string id = NewJournalId();
        std::string records = HeaderRecord(HeaderKey(), id) + BootRecord();
        for (int i = 0; i < firstRedo; ++i) {
            const auto k = static_cast<std::size_t>(i);
            records += DayRecord(i, journal.Days.Outcome(k), journal.Days.End(k), journal.Days.StateAfter(k));
        }
        if (!copy.empty()) {
            std::string name = (FChartDir / (std::string(TailFolderPrefix) + "XXXXXX")).string();
            if (::mkdtemp(name.data()) == nullptr)
                ThrowIo("cannot create", name);
            FCopyFolder = name;
            for (std::size_t k = 0; k < FPairs.size(); ++k) {
                const std::filesystem::path target = FCopyFolder / PairFile(k).filename();
                TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
                if (out.Get() < 0)
                    ThrowIo("cannot create", target);
                std::uint64_t at = 0;
                for (auto& [i, day] : copy) {
                    const std::filesystem::path source = day.InTail ? oldTail / PairFile(k).filename() : PairFile(k);
                    if (!CopyRange(source, day.Begin[k], day.End[k], out.Get(), static_cast<off_t>(at)))
                        ThrowIo("cannot copy to", target);
                    const std::uint64_t length = day.End[k] - day.Begin[k];
                    day.Begin[k] = at;
                    day.End[k] = at + length;
                    at += length;
                }
                if (SysCalls().Sync(out.Get(), false) != 0 || !out.Close())
                    ThrowIo("cannot write", target);
            }
            SyncFolder(FCopyFolder);
            records += TailFolderRecord(FCopyFolder.filename().string());
            for (auto& [i, day] : copy) {
                day.InTail = true;
                records += TailRecord(i, day);
            }
        }
        FWriter.Create(file, id, records + SyncRecord());
    }

    const std::vector<std::uint64_t> kept = firstRedo > 0 ? journal.Days.End(static_cast<std::size_t>(firstRedo - 1))
                                                          : std::vector<std::uint64_t>(FPairs.size(), 0);
    for (std::size_t k = 0; k < FPairs.size(); ++k)
        FFiles.CutBack(FPairs[k], k < kept.size() ? kept[k] : 0);
    if (FOptions.Bars == TBarMode::Ohlc)
        writer.SetState(firstRedo > 0 ? journal.Days.StateAfter(static_cast<std::size_t>(firstRedo - 1)) : "");
    FFiles.KeepFiles();
    // Whichever journal goes on, its days are the kept ones before firstRedo.
    FJournalDays.clear();
    for (int i = 0; i < firstRedo; ++i)
        FJournalDays.push_back(journal.Days.Outcome(static_cast<std::size_t>(i)));
    FJournalDaysKnown = true;
    FFull = false;
    FFirstRedo = firstRedo;
    FLastRecorded = firstRedo - 1;
    FCopy = std::move(copy);
}

TCliUpdate::~TCliUpdate()
{
    if (FSyncing.valid())
        FSyncing.wait();
}

bool TCliUpdate::MaySettle(double day) const
{
    const int index = WholeDays(day) - FOptions.FromDay;
    return !FFull && (index < FFirstRedo || FCopy.count(index) != 0);
}

bool TCliUpdate::SettlesNone() const
{
    return !FOptions.Update;
}

bool TCliUpdate::IsSettled(double day, TLineWriter& writer)
{
    if (FFull)
        return false;
    const int index = WholeDays(day) - FOptions.FromDay;
    if (index < FFirstRedo) {
        ++FSkipped;
        return true;
    }
    const auto it = FCopy.find(index);
    if (it == FCopy.end())
        return false;
    const TJournalDay& settled = it->second;
    // A day redone before this one may have left other bars open than the last run had here:
    // then this day's first bar differs too, and it is done again.
    const std::string before = writer.State();
    if (FOptions.Bars == TBarMode::Ohlc && before != settled.StateBefore
        && !(settled.StateBefore.empty() && before == NoBarsState(FOptions.Bars)))
        return false;
    const std::vector<std::uint64_t> lengths = Lengths();
    for (std::size_t k = 0; k < FPairs.size(); ++k) {
        if (!FFiles.CopyIn(
                FPairs[k], FCopyFolder / PairFile(k).filename(), settled.Begin[k], settled.End[k], lengths[k])) {
            // The day is done again from its archive instead; the files go back to where it began.
            for (std::size_t j = 0; j <= k; ++j)
                FFiles.TryCutBack(FPairs[j], lengths[j]);
            return false;
        }
    }
    if (FOptions.Bars == TBarMode::Ohlc)
        writer.SetState(settled.StateAfter);
    RecordDay(index, settled.Outcome, writer);
    ++FSkipped;
    return true;
}

void TCliUpdate::DayDone(double day, TDayOutcome outcome, const TLineWriter& writer)
{
    TakeNewInstruments();
    RecordDay(WholeDays(day) - FOptions.FromDay, outcome, writer);
}

std::vector<std::uint64_t> TCliUpdate::Lengths() const
{
    std::vector<std::uint64_t> lengths(FPairs.size(), 0);
    // Until a whole run has deleted the old files, none of their bytes are its own.
    if (FFull && !FFiles.Cleared())
        return lengths;
    for (std::size_t k = 0; k < FPairs.size(); ++k)
        lengths[k] = static_cast<std::uint64_t>(std::max<std::int64_t>(LengthOf(PairFile(k)), 0));
    return lengths;
}

void TCliUpdate::RecordDay(int index, TDayOutcome outcome, const TLineWriter& writer)
{
    AppendRecords(DayRecord(index, outcome, Lengths(), writer.State()));
    // As ReadJournal takes a day record: it drops the days from its index on; one past the end
    // would make the journal unreadable.
    if (index < 0 || index > static_cast<int>(FJournalDays.size()))
        FJournalDaysKnown = false;
    else {
        FJournalDays.resize(static_cast<std::size_t>(index));
        FJournalDays.push_back(outcome);
    }
    FLastRecorded = index;
    if (std::chrono::steady_clock::now() - FLastSync >= SyncEvery)
        StartSync();
}

void TCliUpdate::AppendRecords(const std::string& records)
{
    if (FSyncing.valid() && FSyncing.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        EndSync();
    if (FSyncing.valid())
        FHeldRecords += records;
    else
        FWriter.Append(records);
}

void TCliUpdate::EndSync()
{
    if (!FSyncing.valid())
        return;
    FSyncing.get();
    if (!FHeldRecords.empty())
        FWriter.Append(FHeldRecords);
    FHeldRecords.clear();
}

void TCliUpdate::StartSync()
{
    if (!FBackgroundSync) {
        SyncAll();
        return;
    }
    if (FSyncing.valid())
        return; // the one under way is still at it; the next day asks again
    // The thread alone uses the journal until it is done; the run holds its records meanwhile.
    FLastSync = std::chrono::steady_clock::now();
    // The files are named here: the run may add instruments while the thread syncs.
    FSyncing = std::async(std::launch::async, [this, files = FFiles.Files(FPairMask)] {
        BlockSignalsOnThisThread();
        SyncAll(files);
    });
}

void TCliUpdate::SyncAll()
{
    SyncAll(FFiles.Files(FPairMask));
}

void TCliUpdate::SyncAll(const std::vector<std::filesystem::path>& files)
{
    // The pair files first: a sync record vouches for every length recorded before it.
    if (!FFiles.SyncFiles(files))
        return;
    if (FWriter.Append(SyncRecord()))
        FWriter.Sync();
    if (!FBackgroundSync)
        FLastSync = std::chrono::steady_clock::now();
}

void TCliUpdate::Finish(TLineWriter& writer)
{
    FFiles.Finish(writer);
    CloseJournal();
}

void TCliUpdate::CloseJournal()
{
    if (!FStarted || FClosed)
        return;
    FClosed = true;
    // A run ended by an error may leave a day being written: the end's lengths come after it. Its
    // failure is no day's outcome, as the run never counted the day; the lengths tell what it left.
    try {
        FFiles.WaitDay();
    } catch (const std::exception&) {
    }
    EndSync();
    // The end's own sync record vouches for the days before it too: the journal is synced once,
    // after the pair files. Where they cannot be synced, the disk may not hold what the journal
    // would vouch for: it ends without, the next update goes on from the last sync that held,
    // and the kept days' copies stay for it.
    const bool synced = FFiles.SyncFiles(FFiles.Files(FPairMask));
    TakeNewInstruments();
    if (!synced) {
        FUnsynced = true;
        return;
    }
    if (FWriter.Append(EndRecord(Lengths()) + SyncRecord()))
        FWriter.Sync();
    if (!FCopy.empty() && FLastRecorded >= FCopy.rbegin()->first) {
        RemoveTree(FCopyFolder);
    }
}

bool TCliUpdate::Close(std::string& problem)
{
    if (!FStarted)
        return true;
    CloseJournal();
    if (FWriter.Failed()) {
        problem = FWriter.Problem();
        return false;
    }
    if (FUnsynced) {
        problem = "cannot sync the files in " + FChartDir.string();
        return false;
    }
    return true;
}

const std::vector<TDayOutcome>* TCliUpdate::JournalDays() const
{
    return FStarted && FJournalDaysKnown && !FWriter.Failed() ? &FJournalDays : nullptr;
}

void TCliUpdate::RemoveStrays(const std::filesystem::path& keep) const
{
    // What killed runs left: journals never renamed into place, folders no journal names. The
    // run holds its folder, so nobody else is using them.
    const std::string journalTemp = std::string(JournalFileName) + ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(FChartDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code removeError;
        if (name.starts_with(journalTemp) && name.size() == journalTemp.size() + 6 && !it->is_directory(removeError))
            ::unlink(it->path().c_str());
        else if (name.starts_with(TailFolderPrefix) && name.size() == TailFolderPrefix.size() + 6 && it->path() != keep
            && !it->is_symlink(removeError))
            RemoveTree(it->path());
    }
}

} // namespace Vlt
