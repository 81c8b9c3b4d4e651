// SPDX-License-Identifier: MIT
#include "VltCliHistory.h"

#include "VltArchive.h"
#include "VltCliReport.h"
#include "VltDate.h"
#include "VltFile.h"
#include "VltText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Vlt {

namespace {

// Keeps the measured figures of a chart's days in a text file and builds the history page from
// them and the journal. UpdateHistory drives it: it takes the outcomes from the request or the
// journal, loads the file into a TFigureStore, replaces the figures of the days just run, saves
// them and then formats the page. The file is a magic line followed by checksummed records of one
// day each. A later record of a day replaces an earlier one, so new figures can be appended, and a
// damaged line costs only its own record.
constexpr std::string_view Magic = "dizevidezo-figures/1";
// Far above any history: a record is about 15 bytes a day and instrument.
constexpr off_t MaxFiguresBytes = 256 * 1024 * 1024;

std::string Record(const std::string& payload)
{
    // The seal takes two characters, eight hex digits and a newline, eleven in all with the
    // terminator as the twelfth, so sixteen bytes suffice. The sum covers the payload alone.
    char sum[16];
    std::snprintf(sum, sizeof sum, " #%08x\n", static_cast<unsigned>(Fnv1a(payload)));
    return payload + sum;
}

// "serial CODE=word CODE=word ...": one day's figures, the payload of a record whose checksum held.
bool ParseRecord(std::string_view payload, TFigureStore& store)
{
    // "45000 AB=480:480" gives day 45000 and the items "AB=480:480". Without a space the position
    // is npos, and the min below keeps the parse inside the payload.
    const std::size_t first = payload.find(' ');
    int day = 0;
    const auto [dayEnd, dayError]
        = std::from_chars(payload.data(), payload.data() + std::min(first, payload.size()), day);
    // The number must end exactly at the space, so "45000x AB=..." is refused rather than read as
    // day 45000.
    if (first == std::string_view::npos || dayError != std::errc() || dayEnd != payload.data() + first)
        return false;
    // Items that do not decode, and days outside the store, are left out there. The record still
    // counts as read, since it takes up room in the file.
    store.SetRecord(day, payload.substr(first + 1));
    return true;
}

} // namespace

// Loads each record that is whole and whose checksum matches. A missing file is no problem:
// problem stays empty, and shape, when given, stays at its defaults. Records read before a read
// error or an early end remain in the store.
void ReadFigures(const std::filesystem::path& file, TFigureStore& store, std::string& problem, TFiguresFile* shape)
{
    problem.clear();
    TFigureStore& figures = store;
    if (shape != nullptr)
        *shape = {};
    // Never a FIFO or a device, never through a link, never without a bound.
    TFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno != ENOENT)
            problem = file.string() + ": " + std::strerror(errno);
        return;
    }
    struct stat st
    {
    };
    // Checks the open descriptor rather than the path, so what is checked is what gets read.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFiguresBytes) {
        problem = file.string() + ": not a figures file";
        return;
    }
    // Read a piece at a time into one buffer, each whole line taken as it comes: the file grows
    // with every day of the history, and none of it needs to stay in memory. No more is read than
    // fstat saw.
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string buffer(std::min<std::size_t>(size, 64 * 1024), '\0');
    std::size_t held = 0, total = 0, records = 0;
    bool magic = false;
    char last = '\0';
    // An empty file never enters the loop, so magic stays false and it is reported as not a
    // figures file.
    while (total < size) {
        if (held == buffer.size())
            buffer.resize(2 * buffer.size()); // a line longer than the buffer
        const ssize_t n = ::read(fd.Get(), buffer.data() + held, std::min(buffer.size() - held, size - total));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the file has become shorter since fstat; without this the loop would
        // never reach size.
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        const std::size_t filled = held + static_cast<std::size_t>(n);
        last = buffer[filled - 1];
        const std::string_view text(buffer.data(), filled);
        // The first piece may be too short to hold the magic line and its newline, so more is read
        // before judging it.
        if (!magic && text.size() <= Magic.size() && total < size) {
            held = filled;
            continue;
        }
        // The newline is part of the test, so a longer first line that merely begins with the
        // magic is refused.
        if (!magic && !(text.starts_with(Magic) && text.size() > Magic.size() && text[Magic.size()] == '\n'))
            break;
        magic = true;
        // Four records at a time, their checksums computed side by side, then read in order.
        std::array<std::string_view, 4> payloads;
        std::array<std::uint32_t, 4> sums {};
        std::size_t count = 0;
        const auto take = [&] {
            std::array<std::uint32_t, 4> hashes { Fnv1aStart, Fnv1aStart, Fnv1aStart, Fnv1aStart };
            if (count == 4)
                Fnv1aFour(payloads, hashes);
            else
                for (std::size_t i = 0; i < count; ++i)
                    hashes[i] = Fnv1a(payloads[i]);
            // The order matters: when two records of one day are in the same group, the later must
            // be read last to win.
            for (std::size_t i = 0; i < count; ++i)
                if (hashes[i] == sums[i] && ParseRecord(payloads[i], figures))
                    ++records;
            count = 0;
        };
        std::size_t pos = 0;
        // A line that does not split leaves count alone, so the next line uses the same place in
        // the arrays.
        for (std::size_t newline; (newline = text.find('\n', pos)) != std::string_view::npos; pos = newline + 1)
            if (SplitSealedLine(text.substr(pos, newline - pos), payloads[count], sums[count]) && ++count == 4)
                take();
        // Takes the remaining one to three records now, as their payloads are views into the
        // buffer that the move below overwrites.
        take();
        // The unfinished line goes to the front and the next read continues it: with 65536 bytes
        // filled and the last line starting at 65500, 36 are held. A last line without a newline
        // is therefore never taken as a record.
        held = filled - pos;
        std::memmove(buffer.data(), buffer.data() + pos, held);
    }
    if (!magic) {
        problem = file.string() + ": not a figures file";
        return;
    }
    if (shape != nullptr) {
        shape->Usable = true;
        shape->Records = records;
        // Tells AppendFigures whether it must first end a line that was cut short.
        shape->EndsWhole = last == '\n';
    }
}

namespace {

// A record a day; a later one of the same day stands for it whole.
std::string Records(const TFiguresByDay& figures)
{
    std::string text;
    // The maps give the days in ascending order and the codes in string order, which is the order
    // SetRecord expects when it guesses the next instrument.
    for (const auto& [day, codes] : figures) {
        std::string payload = std::to_string(day);
        for (const auto& [code, dayFigures] : codes)
            payload.append(" ").append(code).append("=").append(dayFigures.Encode());
        text += Record(payload);
    }
    return text;
}

} // namespace

bool AppendFigures(
    const std::filesystem::path& file, const TFiguresByDay& figures, bool endsWhole, std::string& problem)
{
    // A record cut short by a crash is skipped when read; the next one starts on a line of its own.
    std::string text = endsWhole ? std::string() : std::string("\n");
    text += Records(figures);
    // Without O_CREAT the file must exist already; UpdateHistory appends only to one that
    // ReadFigures found usable.
    TFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    // Each step runs only when those before it succeeded. The close counts too, as it can still
    // report a failed write.
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)
        || !WriteAll(fd.Get(), text.data(), text.size()) || ::fdatasync(fd.Get()) != 0 || !fd.Close()) {
        problem = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Writes a new file beside the old one and renames it into place, so a reader finds either the old
// contents or the new, never a part.
bool WriteFigures(const std::filesystem::path& file, const TFiguresByDay& figures, std::string& problem)
{
    const std::string text = std::string(Magic) + "\n" + Records(figures);
    // The temporary file must be in the same folder, because rename does not work across file
    // systems.
    std::string name = file.string() + ".XXXXXX";
    TFd fd(::mkstemp(name.data()));
    if (fd.Get() < 0) {
        problem = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file readable by its owner only, so the mode is widened first. The fsync
    // comes before the rename, so that after a crash the name does not stand for data that never
    // reached the disk.
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), text.data(), text.size()) || ::fsync(fd.Get()) != 0
        || !fd.Close() || ::rename(name.c_str(), file.c_str()) != 0) {
        problem = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(name.c_str());
        return false;
    }
    // The rename changes the folder, which the fsync of the file itself does not cover.
    SyncFolder(file.parent_path());
    return true;
}

// Unpacks the day's text file from its archive and measures it. When either step fails it returns
// false and leaves figures as it was.
bool TDayMeasurer::Measure(const std::filesystem::path& archive, int day, const std::vector<std::string>& codes,
    std::map<std::string, TDayFigures>& figures)
{
    // The buffers belong to the measurer and outlive the call, so one measurer used for many days
    // can reuse their memory.
    std::string& bytes = FArchive;
    std::string& text = FText;
    if (!ReadArchiveFile(archive, bytes))
        return false;
    TZipImage zip(bytes);
    if (!zip.ReadFile(FormatDdMmYy(day) + ".txt", text))
        return false;
    MeasureText(text, day, codes, figures);
    return true;
}

void TDayMeasurer::MeasureText(
    std::string_view text, int day, const std::vector<std::string>& codes, std::map<std::string, TDayFigures>& figures)
{
    const TCalendarDate date = DecodeDate(day);
    // The keys are views, of codes here and of the text in done, so both must outlive the loop.
    std::map<std::string_view, TDayFiguresBuilder> builders;
    std::set<std::string_view> done;
    // Each code has a builder from the start, so an instrument without a line in the text still
    // gets an entry in the result.
    for (const std::string& code : codes)
        builders.emplace(code, TDayFiguresBuilder(date.Year, date.Month, date.Day));
    // Lines come in blocks of one instrument: the code is looked up when it changes. Each
    // instrument's first block counts, as for its files, and the pass ends when all have.
    std::string_view blockCode;
    TDayFiguresBuilder* block = nullptr;
    // Counted from the builders rather than from codes, as a code listed twice has only one
    // builder and would otherwise leave the count above zero.
    std::size_t blocksLeft = builders.size();
    // Once no block is left to find, the pass still goes on to the end of the current one. With
    // codes A and B and lines A, B, B, A, it stops at the last A.
    for (std::size_t pos = 0; pos < text.size() && (blocksLeft > 0 || block != nullptr);) {
        const char* newline = static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        const std::size_t end = newline == nullptr ? text.size() : static_cast<std::size_t>(newline - text.data());
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A line without a comma counts as a code in whole, since substr accepts npos as the
        // length.
        const std::string_view code = line.substr(0, line.find(','));
        if (code != blockCode) {
            blockCode = code;
            const auto found = builders.find(code);
            // Lines of an unknown instrument, or of one whose block has passed, are skipped until
            // the code changes again.
            block = found == builders.end() || done.count(code) != 0 ? nullptr : &found->second;
            if (block != nullptr) {
                done.insert(code);
                --blocksLeft;
            }
        }
        if (block != nullptr)
            block->Add(line);
    }
    // Clears what the caller had, so the map ends up with exactly the instruments asked for.
    figures.clear();
    for (auto& [code, builder] : builders)
        figures.emplace(std::string(code), builder.Finish());
}

void TMeasuringSink::DayText(double day, std::string_view text)
{
    const int serial = WholeDays(day);
    // Indexing makes the day's entry when there is none. A day delivered twice keeps only its last
    // figures, as MeasureText clears the map first.
    TDayMeasurer::MeasureText(text, serial, FCodes(), FMeasured[serial]);
}

THistory BuildHistory(const std::vector<TDayOutcome>& journalDays, int firstDay, int lastDay,
    const TFigureStore& figures, const std::vector<TDayRecord>& runDays)
{
    THistory history;
    history.FirstDay = firstDay;
    // The history has at least one day, even when lastDay lies before firstDay.
    history.LastDay = std::max(firstDay, lastDay);
    const std::size_t count = static_cast<std::size_t>(history.LastDay - firstDay + 1);
    history.Days.resize(count);
    // The journal may be shorter or longer than the range: days it does not reach keep their
    // default state, and those past the range are ignored.
    for (std::size_t i = 0; i < count && i < journalDays.size(); ++i) {
        const TDayOutcome outcome = journalDays[i];
        TCalendarDay& day = history.Days[i];
        // Any outcome other than Saved and NoArchive shows as failed, and the outcome's name
        // becomes the reason.
        day.State = outcome == TDayOutcome::Saved ? TCalendarState::Saved
            : outcome == TDayOutcome::NoArchive   ? TCalendarState::NoArchive
                                                  : TCalendarState::Failed;
        if (day.State == TCalendarState::Failed)
            day.Reason = OutcomeName(outcome);
    }
    for (const TDayRecord& record : runDays) {
        const int index = WholeDays(record.Day) - firstDay;
        if (index < 0 || index >= static_cast<int>(count))
            continue;
        TCalendarDay& day = history.Days[static_cast<std::size_t>(index)];
        day.ThisRun = true;
        // Replaces the reason taken from the journal, as the run's own record also has the detail.
        if (IsFailure(record.Outcome) || record.Outcome == TDayOutcome::NoDayFile)
            day.Reason = OutcomeName(record.Outcome) + ": " + record.Detail;
    }
    // Only the address is kept, so the store must outlive the history.
    history.Figures = &figures;
    return history;
}

bool HistoryHasFaults(const THistory& history)
{
    for (std::size_t i = 0; i < history.Days.size(); ++i) {
        if (history.Days[i].State == TCalendarState::Failed)
            return true;
        // Cells are looked at for saved days only. Details alone do not mean a finding, as a day
        // whose numbers are too large for a slot has them too, hence the count.
        for (std::size_t k = 0; history.Days[i].State == TCalendarState::Saved && k < history.Codes().size(); ++k)
            if (const auto cell = history.Cell(i, k); cell && cell->Details && cell->Details->FindingCount() > 0)
                return true;
    }
    return false;
}

// Returns false with problem set when the journal cannot be used or a file cannot be written. The
// figures are saved before the page, so a failed page does not lose them.
bool UpdateHistory(const THistoryRequest& request, bool& faults, std::string& problem)
{
    faults = false;
    int firstDay = request.FirstDay;
    std::vector<TDayOutcome> readDays;
    // The outcomes and the first day belong together: when the request lacks either, the outcomes
    // are read from the journal, while a first day that was given is kept.
    if (request.JournalDays == nullptr || firstDay == 0) {
        TJournal journal;
        if (!ReadJournal(request.ChartDir / JournalFileName, journal, problem)) {
            problem = "no history to show in " + request.ChartDir.string() + ": " + problem;
            return false;
        }
        for (const auto& [name, value] : journal.Key) {
            int year = 0, month = 0, mday = 0;
            // Runs only while no first day is known, so a day from the request has precedence over
            // the journal's.
            if (firstDay == 0 && name == "from" && std::sscanf(value.c_str(), "%d-%d-%d", &year, &month, &mday) == 3)
                firstDay = static_cast<int>(EncodeDate(year, month, mday));
        }
        if (firstDay == 0) {
            problem = "no history to show in " + request.ChartDir.string() + ": the journal names no first day";
            return false;
        }
        readDays.reserve(journal.Days.CountDays());
        for (std::size_t i = 0; i < journal.Days.CountDays(); ++i)
            readDays.push_back(journal.Days.Outcome(i));
    }
    const std::vector<TDayOutcome>& days
        = request.JournalDays != nullptr && request.FirstDay != 0 ? *request.JournalDays : readDays;
    // Without a last day the range ends with the outcomes: 30 of them from day 1000 end at day
    // 1029.
    const int lastDay = request.LastDay != 0 ? request.LastDay : firstDay + static_cast<int>(days.size()) - 1;

    const std::filesystem::path figuresFile = request.ChartDir / FiguresFileName;
    std::string readProblem;
    TFiguresFile shape;
    // Covers the longer of the two ranges. Records outside the store are dropped on reading, and a
    // rewrite would then lose them from the file.
    TFigureStore figures(firstDay, std::max(lastDay, firstDay + static_cast<int>(days.size()) - 1), request.Codes);
    // Without a page or a rescan, figures are kept up only where a file of them exists already.
    const bool measure = !request.Page.empty() || request.Rescan || PathExists(figuresFile);
    // A whole run starts from an empty store. Otherwise a file that cannot be used is no error
    // here: it leaves shape unusable, and the file is written anew below.
    if (!request.WholeRun)
        ReadFigures(figuresFile, figures, readProblem, &shape);
    // What this run measured: appended to the file, where a later record of a day stands for it.
    TFiguresByDay measured;
    TDayMeasurer measurer;
    const auto measureDay = [&](int day) {
        std::map<std::string, TDayFigures> dayFigures;
        // An archive that cannot be read leaves the day as it was in the store and out of
        // measured.
        if (measurer.Measure(request.CacheDir / (FormatDdMmYy(day) + ".zip"), day, request.Codes, dayFigures)) {
            for (const auto& [code, one] : dayFigures)
                figures.Set(day, code, one);
            measured[day] = std::move(dayFigures);
        }
    };
    // A day measured as the run wrote it that lacks an instrument (one that joined later) is
    // measured again from its archive.
    const auto measuredInRun = [&](int day) -> std::map<std::string, TDayFigures>* {
        if (request.Measured == nullptr)
            return nullptr;
        const auto found = request.Measured->find(day);
        if (found == request.Measured->end())
            return nullptr;
        for (const std::string& code : request.Codes)
            if (found->second.count(code) == 0)
                return nullptr;
        return &found->second;
    };
    for (const TDayRecord& record : request.RunDays) {
        const int day = WholeDays(record.Day);
        // Forgotten whatever the outcome, so that figures from before the run do not show for a
        // day it has changed.
        figures.Forget(day);
        if (!measure || record.Outcome != TDayOutcome::Saved)
            continue;
        if (auto* dayFigures = measuredInRun(day)) {
            for (const auto& [code, one] : *dayFigures)
                figures.Set(day, code, one);
            // Moves the figures out of the request's map, so they must be set in the store first.
            measured[day] = std::move(*dayFigures);
        } else {
            measureDay(day);
        }
    }
    if (request.Rescan) {
        for (std::size_t i = 0; i < days.size(); ++i) {
            const int day = firstDay + static_cast<int>(i);
            // A day lacking even one instrument is measured again whole, as its new record must
            // stand for the old one.
            if (days[i] == TDayOutcome::Saved && !figures.HasDay(day))
                measureDay(day);
        }
    }
    // The file is written anew after a whole run, or once superseded records outnumber the rest;
    // otherwise the new records are appended, at the cost of the days measured.
    const bool rewrite = request.WholeRun || !shape.Usable
        || shape.Records * std::max<std::size_t>(request.Codes.size(), 1) > 2 * figures.Known() + 1000;
    // Records are multiplied by the number of codes to compare them with Known, which counts
    // single slots. With 2 codes and 500 known slots the limit is 2000, so the file is rewritten
    // from 1001 records on.
    if (measure && rewrite && !WriteFigures(figuresFile, figures.All(), problem))
        return false;
    if (measure && !rewrite && !measured.empty() && !AppendFigures(figuresFile, measured, shape.EndsWhole, problem))
        return false;

    THistory history = BuildHistory(days, firstDay, lastDay, figures, request.RunDays);
    history.Folder = request.ChartDir.filename().string();
    history.MadeAt = request.MadeAt;
    // Set before the page is written, so the caller has the answer even when that fails.
    faults = HistoryHasFaults(history);
    if (request.Page.empty())
        return true;
    const std::string page = FormatHistoryPage(history);
    std::FILE* file = std::fopen(request.Page.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size();
    // fclose writes out what is still buffered, so its result counts as well. It is tested before
    // written, so the file is closed even after a short write.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        problem = "cannot write the history page " + request.Page.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace Vlt
