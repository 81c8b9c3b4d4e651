#include "VltCliHistory.h"

#include "VltArchive.h"
#include "VltCliReport.h"
#include "VltDate.h"
#include "VltFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <set>
#include <unistd.h>

namespace Vlt {

namespace {

constexpr std::string_view Magic = "dizevidezo-figures/1";
// Far above any history: a record is about 40 bytes a day and instrument.
constexpr off_t MaxFiguresBytes = 256 * 1024 * 1024;

std::uint32_t RecordSum(std::string_view payload)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : payload) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string Record(const std::string& payload)
{
    char sum[16];
    std::snprintf(sum, sizeof sum, " #%08x\n", static_cast<unsigned>(RecordSum(payload)));
    return payload + sum;
}

// "serial CODE word": the payload of a record whose checksum holds.
bool ParseRecord(std::string_view line, int& day, std::string_view& code, TDayFigures& figures)
{
    const std::size_t mark = line.rfind(" #");
    std::uint32_t sum = 0;
    if (mark == std::string_view::npos || line.size() != mark + 10)
        return false;
    const auto [sumEnd, sumError] = std::from_chars(line.data() + mark + 2, line.data() + line.size(), sum, 16);
    if (sumError != std::errc() || sumEnd != line.data() + line.size() || sum != RecordSum(line.substr(0, mark)))
        return false;
    const std::string_view payload = line.substr(0, mark);
    const std::size_t first = payload.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : payload.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    const auto [dayEnd, dayError] = std::from_chars(payload.data(), payload.data() + first, day);
    code = payload.substr(first + 1, second - first - 1);
    return dayError == std::errc() && dayEnd == payload.data() + first && !code.empty()
        && figures.Decode(payload.substr(second + 1));
}

bool IsFaultOf(const TCalendarDay& day)
{
    return day.State == TCalendarState::Failed || (day.Figures && day.Figures->FindingCount() > 0);
}

} // namespace

TFiguresByDay ReadFigures(const std::filesystem::path& file, std::string& problem)
{
    problem.clear();
    TFiguresByDay figures;
    // Never a FIFO or a device, never through a link, never without a bound.
    TFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno != ENOENT)
            problem = file.string() + ": " + std::strerror(errno);
        return figures;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFiguresBytes) {
        problem = file.string() + ": not a figures file";
        return figures;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    if (!text.starts_with(Magic)) {
        problem = file.string() + ": not a figures file";
        return figures;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t newline = text.find('\n', pos);
        if (newline == std::string::npos)
            break;
        const std::string_view line(text.data() + pos, newline - pos);
        pos = newline + 1;
        int day = 0;
        std::string_view code;
        TDayFigures dayFigures;
        if (ParseRecord(line, day, code, dayFigures))
            figures[day][std::string(code)] = std::move(dayFigures);
    }
    return figures;
}

bool WriteFigures(const std::filesystem::path& file, const TFiguresByDay& figures, std::string& problem)
{
    std::string text = std::string(Magic) + "\n";
    for (const auto& [day, codes] : figures)
        for (const auto& [code, dayFigures] : codes)
            text += Record(std::to_string(day) + " " + code + " " + dayFigures.Encode());
    std::string name = file.string() + ".XXXXXX";
    TFd fd(::mkstemp(name.data()));
    if (fd.Get() < 0) {
        problem = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), text.data(), text.size()) || ::fsync(fd.Get()) != 0
        || !fd.Close() || ::rename(name.c_str(), file.c_str()) != 0) {
        problem = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(name.c_str());
        return false;
    }
    SyncFolder(file.parent_path());
    return true;
}

bool TDayMeasurer::Measure(const std::filesystem::path& archive, int day, const std::vector<std::string>& codes,
    std::map<std::string, TDayFigures>& figures)
{
    std::string& bytes = FArchive;
    std::string& text = FText;
    if (!ReadArchiveFile(archive, bytes))
        return false;
    TZipImage zip(bytes);
    if (!zip.ReadFile(FormatDdMmYy(day) + ".txt", text))
        return false;
    const TCalendarDate date = DecodeDate(day);
    std::map<std::string_view, TDayFiguresBuilder> builders;
    std::set<std::string_view> done;
    for (const std::string& code : codes)
        builders.emplace(code, TDayFiguresBuilder(date.Year, date.Month, date.Day));
    // Lines come in blocks of one instrument: the code is looked up when it changes. Each
    // instrument's first block counts, as for its files, and the pass ends when all have.
    std::string_view blockCode;
    TDayFiguresBuilder* block = nullptr;
    std::size_t blocksLeft = builders.size();
    for (std::size_t pos = 0; pos < text.size() && (blocksLeft > 0 || block != nullptr);) {
        const char* newline = static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        const std::size_t end = newline == nullptr ? text.size() : static_cast<std::size_t>(newline - text.data());
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view code = line.substr(0, line.find(','));
        if (code != blockCode) {
            blockCode = code;
            const auto found = builders.find(code);
            block = found == builders.end() || done.count(code) != 0 ? nullptr : &found->second;
            if (block != nullptr) {
                done.insert(code);
                --blocksLeft;
            }
        }
        if (block != nullptr)
            block->Add(line);
    }
    figures.clear();
    for (auto& [code, builder] : builders)
        figures.emplace(std::string(code), builder.Finish());
    return true;
}

THistory BuildHistory(const TJournal& journal, int firstDay, int lastDay, const std::vector<std::string>& codes,
    const TFiguresByDay& figures, const std::vector<TDayRecord>& runDays)
{
    THistory history;
    history.FirstDay = firstDay;
    history.LastDay = std::max(firstDay, lastDay);
    const std::size_t count = static_cast<std::size_t>(history.LastDay - firstDay + 1);
    std::vector<TCalendarDay> days(count);
    for (std::size_t i = 0; i < count && i < journal.Days.size(); ++i) {
        const TDayOutcome outcome = journal.Days[i].Outcome;
        days[i].State = outcome == TDayOutcome::Saved ? TCalendarState::Saved
            : outcome == TDayOutcome::NoArchive       ? TCalendarState::NoArchive
                                                      : TCalendarState::Failed;
        days[i].Reason = OutcomeName(outcome);
    }
    for (const TDayRecord& record : runDays) {
        const int index = WholeDays(record.Day) - firstDay;
        if (index < 0 || index >= static_cast<int>(count))
            continue;
        TCalendarDay& day = days[static_cast<std::size_t>(index)];
        day.ThisRun = true;
        if (IsFailure(record.Outcome) || record.Outcome == TDayOutcome::NoDayFile)
            day.Reason = OutcomeName(record.Outcome) + ": " + record.Detail;
    }
    for (const std::string& code : codes) {
        TInstrumentHistory instrument { code, days };
        for (std::size_t i = 0; i < count; ++i) {
            if (instrument.Days[i].State != TCalendarState::Saved)
                continue;
            const auto byDay = figures.find(firstDay + static_cast<int>(i));
            if (byDay == figures.end())
                continue;
            const auto byCode = byDay->second.find(code);
            if (byCode != byDay->second.end())
                instrument.Days[i].Figures = byCode->second;
        }
        history.Instruments.push_back(std::move(instrument));
    }
    return history;
}

bool HistoryHasFaults(const THistory& history)
{
    for (const TInstrumentHistory& instrument : history.Instruments)
        for (const TCalendarDay& day : instrument.Days)
            if (IsFaultOf(day))
                return true;
    return false;
}

bool UpdateHistory(const THistoryRequest& request, bool& faults, std::string& problem)
{
    faults = false;
    TJournal journal;
    if (!ReadJournal(request.ChartDir / JournalFileName, journal, problem)) {
        problem = "no history to show in " + request.ChartDir.string() + ": " + problem;
        return false;
    }
    int firstDay = request.FirstDay;
    for (const auto& [name, value] : journal.Key) {
        int year = 0, month = 0, mday = 0;
        if (firstDay == 0 && name == "from" && std::sscanf(value.c_str(), "%d-%d-%d", &year, &month, &mday) == 3)
            firstDay = static_cast<int>(EncodeDate(year, month, mday));
    }
    if (firstDay == 0) {
        problem = "no history to show in " + request.ChartDir.string() + ": the journal names no first day";
        return false;
    }
    const int lastDay = request.LastDay != 0 ? request.LastDay : firstDay + static_cast<int>(journal.Days.size()) - 1;

    const std::filesystem::path figuresFile = request.ChartDir / FiguresFileName;
    std::string readProblem;
    TFiguresByDay figures = ReadFigures(figuresFile, readProblem);
    const bool measure = !request.Page.empty() || request.Rescan || PathExists(figuresFile);
    if (request.WholeRun)
        figures.clear();
    TDayMeasurer measurer;
    const auto measureDay = [&](int day) {
        std::map<std::string, TDayFigures> dayFigures;
        if (measurer.Measure(request.CacheDir / (FormatDdMmYy(day) + ".zip"), day, request.Codes, dayFigures))
            figures[day] = std::move(dayFigures);
    };
    for (const TDayRecord& record : request.RunDays) {
        const int day = WholeDays(record.Day);
        figures.erase(day);
        if (measure && record.Outcome == TDayOutcome::Saved)
            measureDay(day);
    }
    // Only the days the journal vouches for as saved keep figures.
    for (auto it = figures.begin(); it != figures.end();) {
        const int index = it->first - firstDay;
        const bool saved = index >= 0 && index < static_cast<int>(journal.Days.size())
            && journal.Days[static_cast<std::size_t>(index)].Outcome == TDayOutcome::Saved;
        it = saved ? std::next(it) : figures.erase(it);
    }
    if (request.Rescan) {
        for (std::size_t i = 0; i < journal.Days.size(); ++i) {
            const int day = firstDay + static_cast<int>(i);
            const auto known = figures.find(day);
            bool complete = known != figures.end();
            for (const std::string& code : request.Codes)
                complete = complete && known->second.count(code) != 0;
            if (journal.Days[i].Outcome == TDayOutcome::Saved && !complete)
                measureDay(day);
        }
    }
    if (measure && !WriteFigures(figuresFile, figures, problem))
        return false;

    THistory history = BuildHistory(journal, firstDay, lastDay, request.Codes, figures, request.RunDays);
    history.Folder = request.ChartDir.filename().string();
    history.MadeAt = request.MadeAt;
    faults = HistoryHasFaults(history);
    if (request.Page.empty())
        return true;
    const std::string page = FormatHistoryPage(history);
    std::FILE* file = std::fopen(request.Page.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        problem = "cannot write the history page " + request.Page.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace Vlt
