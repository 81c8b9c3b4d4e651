// dizevidezo-cli: the fetch run of the window from the command line, for scripts and cron.
#include "VltCliOptions.h"
#include "VltCliProgress.h"
#include "VltCliReport.h"
#include "VltCliSignals.h"
#include "VltEngine.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltPaths.h"
#include "VltTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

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
// everything in it when the run ends, whichever way it ends.
class TScratchDir
{
public:
    bool Create(std::string& error)
    {
        // Beside the program like the window's, or in the system's temporary folder where the
        // program's folder cannot be written (an installed program).
        const std::filesystem::path bases[] = { DefaultScratchDir() / "cli-XXXXXX",
            std::filesystem::path(QDir::tempPath().toStdString()) / "dizevidezo-cli-XXXXXX" };
        for (std::size_t i = 0; i < std::size(bases); ++i) {
            if (i == 0 && !ForceDirectories(DefaultScratchDir()))
                continue;
            std::string name = bases[i].string();
            if (::mkdtemp(name.data()) != nullptr) {
                FPath = name;
                return true;
            }
        }
        error = "cannot create a scratch folder in " + DefaultScratchDir().string() + " or "
            + QDir::tempPath().toStdString() + ": " + std::strerror(errno);
        return false;
    }
    ~TScratchDir()
    {
        if (FPath.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const noexcept { return FPath; }

private:
    std::filesystem::path FPath;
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

int Run(const QStringList& arguments)
{
    TCliOptions options;
    if (const std::string problem = ParseCliOptions(arguments, options); !problem.empty())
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

    if (!ForceDirectories(*options.OutDir))
        return Fail(ExitUsage, "cannot create the output folder " + *options.OutDir);
    // The report file is made at once, so that a name that cannot be written ends the run before it starts.
    TRunSummary summary { options.FromDay, options.ToDay, false, &progress.Days() };
    if (options.ReportFile && !WriteWholeFile(*options.ReportFile, FormatReportCsv(summary), error))
        return Fail(ExitUsage, "cannot write the report " + options.ReportFile->string() + ": " + error);

    TScratchDir scratch;
    if (!scratch.Create(error))
        return Fail(ExitFailedDays, error);
    // The engine reads the pairs from a settings object; this one is private to the run, so the
    // window's file is never written.
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return Fail(ExitFailedDays, "cannot create a temporary folder: " + settingsDir.errorString().toStdString());
    TVltIniFile settings(std::filesystem::path(settingsDir.path().toStdString()) / IniFileName);
    try {
        for (int i = 0; i < PairCount; ++i)
            if (options.Pairs->test(static_cast<std::size_t>(i)))
                settings.WriteBool(SettingsSection, PairNames[static_cast<std::size_t>(i)], true);
    } catch (const std::exception& e) {
        return Fail(ExitFailedDays, e.what());
    }

    engine.StartDate = options.FromDay + PickerTimeOfDay;
    engine.EndDate = options.ToDay + 1 + PickerTimeOfDay;
    engine.SaveDir = *options.OutDir;
    engine.ChartIndex = *options.Chart;
    engine.Settings = &settings;
    engine.BaseUrl = options.BaseUrl;
    engine.ScratchDir = scratch.Path();
    engine.Retries = options.Retries;
    engine.Bars = options.Bars;

    // A signal before the first day leaves the CSV files as they were.
    if (!TStopSignals::Heard()) {
        try {
            engine.Execute();
        } catch (const std::exception& e) {
            return Fail(ExitFailedDays, e.what());
        }
    }
    const auto& days = progress.Days();
    summary.Stopped = engine.Aborted || (TStopSignals::Heard() && static_cast<int>(days.size()) < dayTotal);
    progress.Finish(summary.Stopped);

    const std::string report = FormatReport(summary);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);

    int status = ExitSaved;
    for (const TDayRecord& day : days)
        if (IsFailure(day.Outcome))
            status = ExitFailedDays;
    if (options.ReportFile && !WriteWholeFile(*options.ReportFile, FormatReportCsv(summary), error)) {
        Fail(ExitFailedDays, "cannot write the report " + options.ReportFile->string() + ": " + error);
        status = ExitFailedDays;
    }
    return summary.Stopped ? ExitStopped : status;
}

} // namespace

} // namespace Vlt

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dizevidezo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DZ_VERSION));
    try {
        return Vlt::Run(QCoreApplication::arguments());
    } catch (const std::exception& e) {
        return Vlt::Fail(1, e.what());
    }
}
