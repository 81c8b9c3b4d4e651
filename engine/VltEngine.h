#pragma once
// The fetch engine: walks a date range day by day, fetching or reusing each day's archive,
// extracting its text file and appending the checked pairs' lines to their CSV files.

#include "VltHttp.h"
#include "VltProgress.h"

#include <QEvent>
#include <QObject>
#include <filesystem>
#include <memory>
#include <string>

namespace Vlt {

class TVltIniFile;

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
    // keep what they appended.
    void SaveTicks(const std::filesystem::path& textPath, const std::filesystem::path& chartDir);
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

protected:
    bool event(QEvent* e) override;

private:
    struct TRun;
    enum class TDayEnd { Counted, Stopped };

    TDayEnd ProcessDay(TRun& run);
    void StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail);
    void PumpMessages();
    bool IsChecked(int pair) const;
};

} // namespace Vlt
