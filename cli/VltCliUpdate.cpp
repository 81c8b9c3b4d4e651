// SPDX-License-Identifier: MIT
#include "VltCliUpdate.h"

#include "VltDate.h"
#include "VltEngine.h"
#include "VltSysCalls.h"
#include "VltTables.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Vlt {

namespace {

constexpr auto SyncEvery = std::chrono::seconds(2);
constexpr int LateDays = 7;

[[noreturn]] void ThrowIo(const std::string& what, const std::filesystem::path& path)
{
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Length of a file, 0 when it is missing, -1 when it cannot be looked at.
std::int64_t LengthOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -1;
    return S_ISREG(st.st_mode) ? st.st_size : -1;
}

// Appends bytes [begin, end) of `source` to the open file `target` at `at`; false on any error.
bool CopyBytes(const std::filesystem::path& source, std::uint64_t begin, std::uint64_t end, int target, off_t at)
{
    if (end <= begin)
        return true;
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.Get() < 0)
        return false;
    auto from = static_cast<off_t>(begin);
    std::uint64_t left = end - begin;
    while (left > 0) {
        const ssize_t n = SysCalls().CopyRange(in.Get(), &from, target, &at, static_cast<std::size_t>(left));
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        // Where the kernel cannot copy between these files, read and write.
        std::string buffer(std::min<std::uint64_t>(left, 1 << 20), '\0');
        const ssize_t got = ::pread(in.Get(), buffer.data(), buffer.size(), from);
        if (got <= 0 || ::lseek(target, at, SEEK_SET) < 0 || !WriteAll(target, buffer.data(), static_cast<std::size_t>(got)))
            return false;
        from += got;
        at += got;
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

void TruncateTo(const std::filesystem::path& path, std::uint64_t length)
{
    const std::int64_t now = LengthOf(path);
    if (now == static_cast<std::int64_t>(length))
        return;
    TFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0 || SysCalls().Truncate(fd.Get(), static_cast<off_t>(length)) != 0
        || SysCalls().Sync(fd.Get(), true) != 0)
        ThrowIo("cannot cut back", path);
}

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

} // namespace

std::vector<std::pair<std::string, std::string>> JournalKey(const TCliOptions& options)
{
    std::string pairs;
    for (int i = 0; i < PairCount; ++i) {
        if (!options.Pairs->test(static_cast<std::size_t>(i)))
            continue;
        if (!pairs.empty())
            pairs += ',';
        pairs += PairCodes[static_cast<std::size_t>(i)];
    }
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

TCliUpdate::TCliUpdate(const TCliOptions& options, TVarnoltEngine& engine, std::function<void(const std::string&)> note)
    : FOptions(options)
    , FEngine(engine)
    , FNote(std::move(note))
{
    for (int i = 0; i < PairCount; ++i)
        if (options.Pairs->test(static_cast<std::size_t>(i)))
            FPairs.push_back(i);
}

void TCliUpdate::Attach()
{
    FEngine.BeforeDays = [this](const std::filesystem::path& chartDir) { BeforeDays(chartDir); };
    FEngine.SkipDay = [this](double day) { return SkipDay(day); };
    FEngine.AfterDay = [this](double day, TDayOutcome outcome) { RecordDay(WholeDays(day) - FOptions.FromDay, outcome); };
}

std::filesystem::path TCliUpdate::PairFile(std::size_t k) const
{
    return FChartDir / (std::string(PairCodes[static_cast<std::size_t>(FPairs[k])]) + ".csv");
}

void TCliUpdate::BeforeDays(const std::filesystem::path& chartDir)
{
    FChartDir = chartDir;
    FStarted = true;
    FLastSync = std::chrono::steady_clock::now();
    if (!FOptions.Update || !PlanUpdate())
        StartFull();
    RemoveStrays(FCopyFolder);
}

void TCliUpdate::StartFull()
{
    FFull = true;
    FCopy.clear();
    FCopyFolder.clear();
    FEngine.KeepCsvFiles = false;
    // A FIFO, a device or a link in the journal's place is replaced by the new journal's rename
    // (never followed); a folder there is moved aside first, as a rename cannot replace it.
    const std::filesystem::path journal = FChartDir / JournalFileName;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && SysCalls().Rename(journal.c_str(), (journal.string() + ".aside").c_str()) != 0)
        ThrowIo("cannot move aside", journal);
    const std::string id = NewJournalId();
    FWriter.Create(journal, id, HeaderRecord(JournalKey(FOptions), id) + BootRecord() + SyncRecord());
}

bool TCliUpdate::PlanUpdate()
{
    const std::filesystem::path file = FChartDir / JournalFileName;
    TJournal journal;
    std::string problem;
    auto fullRun = [this](const std::string& reason) {
        FNote("full run: " + reason);
        return false;
    };
    if (!ReadJournal(file, journal, problem))
        return fullRun(problem);
    for (const auto& [name, value] : JournalKey(FOptions)) {
        std::string was = "(none)";
        for (const auto& [oldName, oldValue] : journal.Key)
            if (oldName == name)
                was = oldValue;
        if (was != value)
            return fullRun("the last run had " + name + " " + was + ", this one " + value);
    }
    for (std::size_t k = 0; k < FPairs.size(); ++k) {
        const std::int64_t length = LengthOf(PairFile(k));
        const std::uint64_t last = journal.Days.empty() ? 0 : journal.Days.back().End[k];
        // A run that ended left the files as long as it said; one that was killed may have
        // written more of its next day, never less.
        const bool matches = journal.Ended ? length == static_cast<std::int64_t>(journal.EndLengths[k])
                                           : length >= static_cast<std::int64_t>(last);
        if (!matches)
            return fullRun(PairFile(k).filename().string() + " changed since the last run");
    }
    // Settled days held by an earlier update's folder; a folder not as it was left is not used.
    const std::filesystem::path oldTail = FChartDir / journal.TailFolder;
    if (!journal.TailDays.empty()) {
        const std::string& name = journal.TailFolder;
        bool usable = name.starts_with(TailFolderPrefix) && name.size() == TailFolderPrefix.size() + 6
            && name.find('/') == std::string::npos;
        for (std::size_t k = 0; usable && k < FPairs.size(); ++k)
            usable = LengthOf(oldTail / PairFile(k).filename())
                == static_cast<std::int64_t>(journal.TailDays.rbegin()->second.End[k]);
        if (!usable)
            journal.TailDays.clear();
    }

    const int dayCount = FOptions.ToDay - FOptions.FromDay + 1;
    const int inFiles = static_cast<int>(journal.Days.size());
    auto known = [&](int i) -> const TJournalDay* {
        if (i < inFiles)
            return &journal.Days[static_cast<std::size_t>(i)];
        const auto it = journal.TailDays.find(i);
        return it == journal.TailDays.end() ? nullptr : &it->second;
    };
    int lastSaved = -1;
    for (int i = 0; i < inFiles; ++i)
        if (journal.Days[static_cast<std::size_t>(i)].Outcome == TDayOutcome::Saved)
            lastSaved = i;
    for (const auto& [i, day] : journal.TailDays)
        if (day.Outcome == TDayOutcome::Saved)
            lastSaved = std::max(lastSaved, i);
    // Saved, or no archive before a day the service had: those days have had all there is to do;
    // but a weekday may be published late, so one of the last days before the range's newest is
    // asked for again.
    auto settled = [&](int i) {
        const TJournalDay* day = known(i);
        return day != nullptr
            && (day->Outcome == TDayOutcome::Saved
                || (day->Outcome == TDayOutcome::NoArchive && i < lastSaved
                    && !MayComeLate(FOptions.FromDay + i, FOptions.ToDay)));
    };
    int firstRedo = 0;
    while (firstRedo < dayCount && firstRedo < inFiles && settled(firstRedo))
        ++firstRedo;
    std::map<int, TJournalDay> copy;
    bool allInOldTail = true;
    for (int i = firstRedo; i < dayCount; ++i) {
        if (!settled(i))
            continue;
        copy[i] = *known(i);
        allInOldTail = allInOldTail && known(i)->InTail;
    }

    // The journal may hold records of a killed run whose lines are not on the disk yet: they are,
    // before any record of this run's makes them durable.
    if (!SyncPairFiles())
        ThrowIo("cannot sync the files in", FChartDir);

    const bool reuseTail = firstRedo == inFiles && allInOldTail && !journal.Cut;
    const bool compact = journal.Lines > 2 * inFiles + 64;
    if ((copy.empty() || reuseTail) && !journal.Cut && !compact) {
        // The days from firstRedo on are done again; the journal says so before the files are cut.
        FWriter.Open(file, journal.Id);
        if (!FWriter.Append(UpdateRecord(firstRedo) + SyncRecord()) || !FWriter.Sync())
            throw std::runtime_error(FWriter.Problem());
        FCopyFolder = copy.empty() ? std::filesystem::path() : oldTail;
    } else {
        // The settled days after firstRedo go to a new folder first, then a new journal says
        // where they are; only then are the pair files cut.
        const std::string id = NewJournalId();
        std::string records = HeaderRecord(JournalKey(FOptions), id) + BootRecord();
        for (int i = 0; i < firstRedo; ++i) {
            const TJournalDay& day = journal.Days[static_cast<std::size_t>(i)];
            records += DayRecord(i, day.Outcome, day.End, day.StateAfter);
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
                    if (!CopyBytes(source, day.Begin[k], day.End[k], out.Get(), static_cast<off_t>(at)))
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

    for (std::size_t k = 0; k < FPairs.size(); ++k)
        TruncateTo(PairFile(k), firstRedo > 0 ? journal.Days[static_cast<std::size_t>(firstRedo - 1)].End[k] : 0);
    if (FOptions.Bars == TBarMode::Ohlc)
        FEngine.RestoreBarState(firstRedo > 0 ? journal.Days[static_cast<std::size_t>(firstRedo - 1)].StateAfter : "");
    FEngine.KeepCsvFiles = true;
    FFull = false;
    FFirstRedo = firstRedo;
    FLastRecorded = firstRedo - 1;
    FCopy = std::move(copy);
    return true;
}

bool TCliUpdate::SkipDay(double day)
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
    const std::string before = FEngine.BarState();
    if (FOptions.Bars == TBarMode::Ohlc && before != settled.StateBefore
        && !(settled.StateBefore.empty() && before == NoBarsState(FOptions.Bars)))
        return false;
    std::vector<std::uint64_t> lengths = Lengths();
    for (std::size_t k = 0; k < FPairs.size(); ++k) {
        TFd out(::open(PairFile(k).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.Get() < 0
            || !CopyBytes(FCopyFolder / PairFile(k).filename(), settled.Begin[k], settled.End[k], out.Get(),
                static_cast<off_t>(lengths[k]))) {
            // The day is done again from its archive instead; the files go back to where it began.
            for (std::size_t j = 0; j <= k; ++j) {
                TFd back(::open(PairFile(j).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (back.Get() < 0 || SysCalls().Truncate(back.Get(), static_cast<off_t>(lengths[j])) != 0) {
                    // The journal records the length found after the day, whatever it is.
                }
            }
            return false;
        }
    }
    if (FOptions.Bars == TBarMode::Ohlc)
        FEngine.RestoreBarState(settled.StateAfter);
    RecordDay(index, settled.Outcome);
    ++FSkipped;
    return true;
}

std::vector<std::uint64_t> TCliUpdate::Lengths() const
{
    std::vector<std::uint64_t> lengths(FPairs.size(), 0);
    // Until a whole run has deleted the old files, none of their bytes are its own.
    if (FFull && !FEngine.CsvCleared)
        return lengths;
    for (std::size_t k = 0; k < FPairs.size(); ++k)
        lengths[k] = static_cast<std::uint64_t>(std::max<std::int64_t>(LengthOf(PairFile(k)), 0));
    return lengths;
}

void TCliUpdate::RecordDay(int index, TDayOutcome outcome)
{
    FWriter.Append(DayRecord(index, outcome, Lengths(), FEngine.BarState()));
    FLastRecorded = index;
    if (std::chrono::steady_clock::now() - FLastSync >= SyncEvery)
        SyncAll();
}

bool TCliUpdate::SyncPairFiles() const
{
    for (std::size_t k = 0; k < FPairs.size(); ++k) {
        TFd fd(::open(PairFile(k).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() >= 0 && SysCalls().Sync(fd.Get(), true) != 0)
            return false;
    }
    // New pair files are durable once their folder is.
    SyncFolder(FChartDir);
    return true;
}

void TCliUpdate::SyncAll()
{
    // The pair files first: a sync record vouches for every length recorded before it.
    if (!SyncPairFiles())
        return;
    if (FWriter.Append(SyncRecord()))
        FWriter.Sync();
    FLastSync = std::chrono::steady_clock::now();
}

bool TCliUpdate::Finish(std::string& problem)
{
    if (!FStarted)
        return true;
    SyncAll();
    if (FWriter.Append(EndRecord(Lengths()) + SyncRecord()))
        FWriter.Sync();
    if (!FCopy.empty() && FLastRecorded >= FCopy.rbegin()->first) {
        RemoveTree(FCopyFolder);
    }
    if (FWriter.Failed()) {
        problem = FWriter.Problem();
        return false;
    }
    return true;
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
        else if (name.starts_with(TailFolderPrefix) && name.size() == TailFolderPrefix.size() + 6
            && it->path() != keep && !it->is_symlink(removeError))
            RemoveTree(it->path());
    }
}

} // namespace Vlt
