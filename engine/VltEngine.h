// SPDX-License-Identifier: MIT
#pragma once
// The fetch engine: walks a date range day by day. For each day the sink has not settled, the
// day source gives the day's text, the day filter the checked pairs' lines, the line writer what
// becomes of them, and the sink takes it into the CSV files.

#include "VltCsvSink.h"
#include "VltDayFilter.h"
#include "VltHttp.h"
#include "VltLineWriter.h"
#include "VltProgress.h"
#include "VltTables.h"

#include <QEvent>
#include <QObject>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vlt {

class TInstruments;
class TOutputStyle;
class TVltIniFile;

// The time of day both ends of a run carry, that of the window's date pickers (23:06:16): with
// it a run covers its first day up to the day before its end.
inline constexpr double PickerTimeOfDay = (23 * 3600 + 6 * 60 + 16) / 86400.0;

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
    // The pairs a run writes. Left unset, the pairs checked in Settings (the window's list), read
    // from the file afresh at every use.
    std::optional<std::bitset<PairCount>> Pairs;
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
    std::chrono::milliseconds RetryPause { 1000 };
    TBarMode Bars = TBarMode::Thin;
    // Another line format or time zone, in a folder of its own; null writes the window's lines.
    std::unique_ptr<TOutputStyle> Style;

    // Where the days go; null for the window's plain CSV files. Not owned.
    IVltDaySink* Sink = nullptr;
    // The instruments the run writes besides the Pairs (the command line's), or null; a given
    // Sink is told of them by its owner. Not owned.
    TInstruments* Instruments = nullptr;
    // 2 or more: the days are fetched and inflated ahead on a second thread, which then alone
    // uses Http (its stop check must be safe to call there). Filtering and writing stay on this
    // thread, in day order. The window's run keeps 1: everything on the thread of its events.
    int Jobs = 1;

protected:
    bool event(QEvent* e) override;

private:
    struct TRun;
    enum class TDayEnd { Counted, Stopped };

    TDayEnd ProcessDay(TRun& run);
    // Counts the day: the progress and the sink are told its outcome.
    void CountDay(TRun& run, double day, TDayOutcome outcome, const std::string& detail);
    // Counts the current day and goes on to the next.
    void StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail);
    // Waits for the day the sink writes behind the run, if any, and counts it.
    void CountDayBehind(TRun& run);
    void PumpMessages();
    bool IsChecked(int pair) const;
    // The checked pairs, bit i for pair i, read afresh.
    std::uint32_t CheckedPairs() const;
    // The writer of the current timeframe, bar mode and style; a new one when they changed.
    TLineWriter& Writer();

    TDayFilter FFilter;
    std::unique_ptr<TLineWriter> FWriter;
    struct TWriterKey
    {
        int ChartIndex;
        TBarMode Bars;
        const TOutputStyle* Style;
        const TInstruments* Instruments;
        bool operator==(const TWriterKey&) const = default;
    } FWriterKey {};
};

} // namespace Vlt
