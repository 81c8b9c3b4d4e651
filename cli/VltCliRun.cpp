// SPDX-License-Identifier: MIT
#include "VltCliRun.h"

#include "VltCliHistory.h"
#include "VltCliInstruments.h"
#include "VltCliOptions.h"
#include "VltCliProgress.h"
#include "VltCliReport.h"
#include "VltCliSignals.h"
#include "VltCliUpdate.h"
#include "VltDate.h"
#include "VltEngine.h"
#include "VltFile.h"
#include "VltInstruments.h"
#include "VltPaths.h"
#include "VltTables.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vlt {

namespace {

constexpr int ExitSaved = 0;
constexpr int ExitFailedDays = 1;
constexpr int ExitUsage = 2;
constexpr int ExitStopped = 130;

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "dizevidezo-cli: %s\n", message.c_str());
    return status;
}

// A scratch folder of this run's own, so that two runs never share a day file; removed with
// everything in it when the run ends, whichever way it ends. A lock file inside, held for the
// run, tells a live run's folder from one that a killed run left behind.
class TScratchDir
{
public:
    bool Create(std::string& error)
    {
        // Beside the program like the window's, or in the system's temporary folder where the
        // program's folder cannot be written (an installed program).
        const std::filesystem::path bases[] = { DefaultScratchDir() / "cli-XXXXXX",
            std::filesystem::path(QDir::tempPath().toStdString()) / "dizevidezo-cli-XXXXXX" };
        // What killed runs left goes from both places, whichever this run uses.
        for (const std::filesystem::path& base : bases)
            RemoveLeftovers(base.parent_path(), base.filename().string());
        for (std::size_t i = 0; i < std::size(bases); ++i) {
            if (i == 0 && !ForceDirectories(DefaultScratchDir()))
                continue;
            std::string name = bases[i].string();
            if (::mkdtemp(name.data()) == nullptr)
                continue;
            FPath = name;
            FLock = TFd(::open((FPath / LockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (FLock.Get() >= 0 && ::flock(FLock.Get(), LOCK_EX | LOCK_NB) == 0)
                return true;
            RemoveTree(FPath);
            FPath.clear();
        }
        error = "cannot create a scratch folder in " + DefaultScratchDir().string() + " or "
            + QDir::tempPath().toStdString() + ": " + std::strerror(errno);
        return false;
    }
    ~TScratchDir()
    {
        if (!FPath.empty())
            RemoveTree(FPath);
    }
    const std::filesystem::path& Path() const noexcept { return FPath; }

private:
    static constexpr const char* LockName = ".lock";

    // Removes the scratch folders of runs that died without cleaning up: those whose lock no
    // live run holds. A folder without a lock file may be one being made this instant, so it
    // goes only when it is older than a minute.
    static void RemoveLeftovers(const std::filesystem::path& base, const std::string& pattern)
    {
        const std::string prefix = pattern.substr(0, pattern.size() - 6);
        std::error_code ec;
        for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) || !it->is_directory(ec)
                || it->is_symlink(ec))
                continue;
            TFd lock(::open((it->path() / LockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            bool dead = false;
            if (lock.Get() >= 0) {
                dead = ::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0;
            } else {
                struct stat st
                {
                };
                dead
                    = errno == ENOENT && ::lstat(it->path().c_str(), &st) == 0 && st.st_mtime + 60 < std::time(nullptr);
            }
            if (dead)
                RemoveTree(it->path());
        }
    }

    std::filesystem::path FPath;
    TFd FLock;
};

bool WriteWholeFile(const std::filesystem::path& path, const std::string& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? errno : writeError);
        return false;
    }
    return true;
}

// The timeframe folder a run of these options writes into.
std::filesystem::path ChartFolder(const TCliOptions& options)
{
    const std::unique_ptr<TOutputStyle> style = MakeOutputStyle(options);
    return std::filesystem::path(*options.OutDir) / ChartFolderName(*options.Chart, options.Bars, style.get());
}

std::string LocalTimeNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

// The codes of the run's files: `instruments` are the run's others, as far as it knows them.
std::vector<std::string> HistoryCodes(const TCliOptions& options, const TInstruments& instruments)
{
    std::vector<std::string> codes;
    for (int i = 0; i < PairCount; ++i)
        if (options.Pairs->test(static_cast<std::size_t>(i)))
            codes.emplace_back(PairCodes[static_cast<std::size_t>(i)]);
    for (const std::string& code : instruments.Extras())
        codes.push_back(code);
    return codes;
}

// The history of the run's files.
THistoryRequest HistoryRequest(const TCliOptions& options, const TInstruments& instruments)
{
    THistoryRequest request;
    request.ChartDir = ChartFolder(options);
    request.CacheDir = std::filesystem::path(*options.OutDir) / "Zip";
    request.Codes = HistoryCodes(options, instruments);
    request.Rescan = options.Rescan;
    if (options.ReportFile && IsHtmlReport(*options.ReportFile))
        request.Page = *options.ReportFile;
    request.MadeAt = LocalTimeNow();
    return request;
}

} // namespace

int RunCli(const std::vector<std::string>& arguments)
{
    TCliOptions options;
    const int today = static_cast<int>(
        EncodeDate(QDate::currentDate().year(), QDate::currentDate().month(), QDate::currentDate().day()));
    if (const std::string problem = ParseCliOptions(arguments, options, today); !problem.empty())
        return Fail(ExitUsage, problem);
    if (options.Help) {
        std::fputs(CliHelpText().c_str(), stdout);
        return ExitSaved;
    }
    if (options.Version) {
        std::printf("dizevidezo-cli %s\n", DZ_VERSION);
        return ExitSaved;
    }
    if (const std::string problem = ApplySettingsDefaults(options, GetIniFileName()); !problem.empty())
        return Fail(ExitUsage, problem);

    // The run's instruments beyond the 18: those named, or with every those found in the days.
    TInstruments instruments(options.Every);
    for (const std::string& code : options.Instruments)
        instruments.Add(code);
    if (options.ListInstruments) {
        TScratchDir scratch;
        std::string error;
        if (!scratch.Create(error))
            return Fail(ExitFailedDays, error);
        return ListCachedInstruments(options, scratch.Path());
    }

    if (options.NoFetch) {
        // The page of the files as they are: nothing is fetched and no pair file is touched. With
        // every, the instruments are those the journal has found.
        if (options.Every) {
            TJournal journal;
            std::string unused;
            if (ReadJournal(ChartFolder(options) / JournalFileName, journal, unused))
                for (std::size_t k = PairCount; k < journal.Instruments.size(); ++k)
                    if (IsInstrumentCode(journal.Instruments[k]) && instruments.Find(journal.Instruments[k]) < 0)
                        instruments.Add(journal.Instruments[k]);
        }
        bool faults = false;
        std::string problem;
        if (!UpdateHistory(HistoryRequest(options, instruments), faults, problem))
            return Fail(ExitFailedDays, problem);
        return faults ? ExitFailedDays : ExitSaved;
    }
    const bool htmlReport = options.ReportFile && IsHtmlReport(*options.ReportFile);

    const int dayTotal = options.ToDay - options.FromDay + 1;
    const char* term = std::getenv("TERM");
    const bool terminal = ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    auto progressOwned = std::make_unique<TCliProgress>(options.FromDay, stderr, terminal);
    TCliProgress& progress = *progressOwned;
    TVarnoltEngine engine(nullptr, std::move(progressOwned));

    // From here on a signal stops the run instead of ending the program at once.
    TStopSignals stopSignals(&engine);
    std::string error;
    if (!stopSignals.Install(error))
        return Fail(ExitFailedDays, error);

    // A report that cannot be written ends the run before anything is made; its folder must exist,
    // unless it is the output folder, which the run makes.
    if (options.ReportFile) {
        const std::filesystem::path folder = options.ReportFile->parent_path();
        const bool isOutDir = folder.lexically_normal() == std::filesystem::path(*options.OutDir).lexically_normal()
            || folder.lexically_normal() == (std::filesystem::path(*options.OutDir) / "").lexically_normal();
        struct stat st
        {
        };
        if (!folder.empty() && !isOutDir && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return Fail(ExitUsage,
                "cannot write the report " + options.ReportFile->string() + ": no folder " + folder.string());
    }
    if (!ForceDirectories(*options.OutDir))
        return Fail(ExitUsage, "cannot create the output folder " + *options.OutDir);
    // The report file is made at once, so that a name that cannot be written ends the run before it starts.
    TRunSummary summary { options.FromDay, options.ToDay, false, &progress.Days() };
    const std::string reportStart = htmlReport
        ? std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Dizevidezo</title></head>"
                      "<body><p>A run is making this page.</p></body></html>\n")
        : FormatReportCsv(summary);
    if (options.ReportFile && !WriteWholeFile(*options.ReportFile, reportStart, error))
        return Fail(ExitUsage, "cannot write the report " + options.ReportFile->string() + ": " + error);

    TScratchDir scratch;
    if (!scratch.Create(error))
        return Fail(ExitFailedDays, error);
    engine.StartDate = options.FromDay + PickerTimeOfDay;
    engine.EndDate = options.ToDay + 1 + PickerTimeOfDay;
    engine.SaveDir = *options.OutDir;
    engine.ChartIndex = *options.Chart;
    engine.Pairs = *options.Pairs;
    engine.BaseUrl = options.BaseUrl;
    engine.ScratchDir = scratch.Path();
    engine.Retries = options.Retries;
    engine.Jobs = options.Jobs;
    engine.Bars = options.Bars;
    // A stop signal ends a download at once instead of after it; the check is safe on any thread.
    engine.Http->StopRequested = [] { return TStopSignals::Heard(); };
    engine.Http->StopBeforeRequest = [] { return TStopSignals::HeardOrPending(); };
    engine.Style = MakeOutputStyle(options);
    engine.Instruments = &instruments;

    // Every run keeps the journal of its timeframe folder; --update carries on from it.
    TCliUpdate update(options, instruments, [&progress](const std::string& line) { progress.Note(line); });
    engine.Sink = &update;
    // The history's figures are kept up to date once a page has been asked for in the folder
    // (only the history writes the figures file, after the run): then each day is measured as it
    // is written, not read from its archive again afterwards.
    const bool keepsFigures = htmlReport || options.Rescan || PathExists(ChartFolder(options) / FiguresFileName);
    TMeasuringSink measuring(update, [&options, &instruments] { return HistoryCodes(options, instruments); });
    if (keepsFigures)
        engine.Sink = &measuring;
    summary.Update = options.Update;
    bool journalFailed = false;

    // A signal before the first day leaves the CSV files as they were.
    if (!TStopSignals::Heard()) {
        try {
            engine.Execute();
        } catch (const ERunLocked& e) {
            return Fail(ExitFailedDays, "another run is writing into " + e.ChartDir.string() + "; nothing was done");
        } catch (const std::exception& e) {
            return Fail(ExitFailedDays, e.what());
        }
    }
    if (std::string problem; !update.Close(problem)) {
        Fail(ExitFailedDays, problem);
        journalFailed = true;
    }
    summary.Settled = update.SettledDays();
    const auto& days = progress.Days();
    summary.Stopped
        = engine.Aborted || (TStopSignals::Heard() && static_cast<int>(days.size()) + summary.Settled < dayTotal);
    progress.Finish(summary.Stopped);

    const std::string report = FormatReport(summary);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);

    int status = journalFailed ? ExitFailedDays : ExitSaved;
    for (const TDayRecord& day : days)
        if (IsFailure(day.Outcome))
            status = ExitFailedDays;
    // More than a week without a single archive is a moved or dead service, not a holiday.
    const bool noArchiveAtAll = !days.empty() && std::all_of(days.begin(), days.end(), [](const TDayRecord& day) {
        return day.Outcome == TDayOutcome::NoArchive;
    });
    if (!summary.Stopped && dayTotal > 7 && noArchiveAtAll) {
        Fail(ExitFailedDays, "no day of the range had an archive: check --base-url");
        status = ExitFailedDays;
    }
    if (keepsFigures) {
        THistoryRequest request = HistoryRequest(options, instruments);
        request.FirstDay = options.FromDay;
        request.LastDay = options.ToDay;
        request.RunDays = days;
        request.Measured = &measuring.Measured();
        request.JournalDays = update.JournalDays();
        request.WholeRun = summary.Settled == 0;
        bool faults = false;
        if (std::string problem; !UpdateHistory(request, faults, problem)) {
            Fail(ExitFailedDays, problem);
            status = ExitFailedDays;
        }
    }
    if (options.ReportFile && !htmlReport && !WriteWholeFile(*options.ReportFile, FormatReportCsv(summary), error)) {
        Fail(ExitFailedDays, "cannot write the report " + options.ReportFile->string() + ": " + error);
        status = ExitFailedDays;
    }
    return summary.Stopped ? ExitStopped : status;
}

} // namespace Vlt
