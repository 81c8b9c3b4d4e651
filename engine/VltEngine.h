// SPDX-License-Identifier: MIT
#pragma once
// The fetch engine: walks a date range day by day, fetching or reusing each day's archive,
// extracting its text file and appending the checked pairs' lines to their CSV files.

#include "VltHttp.h"
#include "VltProgress.h"

#include <QEvent>
#include <array>
#include <chrono>
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Vlt {

class TOhlcBuilder;
class TOutputStyle;
class TVltIniFile;

// What a run writes for each period: the one-minute line at its start, as the window does, or a
// true bar built from all of its lines.
enum class TBarMode { Thin, Ohlc };

// The time of day both ends of a run carry, that of the window's date pickers (23:06:16): with
// it a run covers its first day up to the day before its end.
inline constexpr double PickerTimeOfDay = (23 * 3600 + 6 * 60 + 16) / 86400.0;

// The file in a timeframe folder that a run holds locked while it writes there; no pair file can
// take its name.
inline constexpr std::string_view RunLockName = ".dizevidezo.lock";

// A run refused because another one is writing into the same timeframe folder.
class ERunLocked : public std::runtime_error
{
public:
    explicit ERunLocked(const std::filesystem::path& chartDir)
        : std::runtime_error(chartDir.string() + " is in use by another run")
        , ChartDir(chartDir)
    {
    }
    std::filesystem::path ChartDir;
};

// The stop request the progress dialog posts to the engine (WM_USER + 201).
inline constexpr QEvent::Type WM_VLT_ABORT = static_cast<QEvent::Type>(0x0400 + 201);

class TVarnoltEngine : public QObject
{
    Q_OBJECT

public:
    // `progress` is owned; without one the run shows nothing.
    explicit TVarnoltEngine(QObject* owner = nullptr, std::unique_ptr<IVltProgress> progress = nullptr);
    ~TVarnoltEngine() override;

    // Runs the range. Returns when it is done or a stop has been heard; a failed day never
    // raises out of it.
    void Execute();

    // Appends the checked pairs' kept lines of one day file to their CSV files in `chartDir`, then
    // deletes the day file, on every path. Raises on an I/O error; pairs before the failing one
    // keep what they appended, the failing one and those after it get nothing of the day.
    void SaveTicks(const std::filesystem::path& textPath, const std::filesystem::path& chartDir);
    // The same for a day's text held in memory.
    void SaveDayText(std::string_view text, const std::filesystem::path& chartDir);
    // Deletes the checked pairs' CSV files in `chartDir`; a file that cannot go stays.
    void ClearCsvFiles(const std::filesystem::path& chartDir);

    IVltProgress& Progress() const noexcept { return *ProgForm; }

    std::unique_ptr<THttpClient> Http;
    double StartDate = 0;
    double EndDate = 0;
    std::string SaveDir;
    int ChartIndex = 0;
    TVltIniFile* Settings = nullptr;
    std::unique_ptr<IVltProgress> ProgForm;
    bool Aborted = false;

    // Where the archives come from and where day files are extracted; the program's defaults
    // unless a test points them elsewhere.
    std::string BaseUrl;
    std::filesystem::path ScratchDir;

    // Further attempts at a download that failed on the network or with a 5xx answer, after
    // pauses of RetryPause, twice that, four times that ...; 0 is the single attempt of the window.
    int Retries = 0;
    std::chrono::milliseconds RetryPause{1000};
    TBarMode Bars = TBarMode::Thin;
    // Another line format or time zone, in a folder of its own; null writes the window's lines.
    std::unique_ptr<TOutputStyle> Style;

    // Hooks for a caller that carries on from an earlier run's files (dizevidezo-cli --update);
    // left unset, a run is the window's.
    // Called once the output folders exist, before the first day.
    std::function<void(const std::filesystem::path& chartDir)> BeforeDays;
    // Appends to the CSV files as they are: no ClearCsvFiles, and the open bars are those
    // RestoreBarState set.
    bool KeepCsvFiles = false;
    // True when the day is already in the CSV files (the callee put it there): nothing is fetched
    // or opened for it, and the progress hears nothing of it but the position.
    std::function<bool(double day)> SkipDay;
    // After each day told to the progress, once its CSV files are written.
    std::function<void(double day, TDayOutcome outcome)> AfterDay;
    // Whether this run has deleted the old CSV files yet (ClearCsvFiles ran).
    bool CsvCleared = false;
    // The bars the pairs have open, as one line of text, and back; "" in TBarMode::Thin.
    std::string BarState() const;
    void RestoreBarState(std::string_view state);

protected:
    bool event(QEvent* e) override;

private:
    struct TRun;
    enum class TDayEnd { Counted, Stopped };

    TDayEnd ProcessDay(TRun& run);
    void StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail);
    void PumpMessages();
    bool IsChecked(int pair) const;
    bool Download(const std::string& url, std::string& buffer);
    bool PauseBeforeRetry(int attempt);
    void FinishBars(const std::filesystem::path& chartDir);

    // The bar each pair has open, carried from one day to the next; only in TBarMode::Ohlc.
    std::array<std::unique_ptr<TOhlcBuilder>, 18> FBars;
    std::string FArchive;
    std::string FDayText;
};

} // namespace Vlt
