// SPDX-License-Identifier: MIT
#pragma once
// What a fetch run tells the one who watches it: the progress dialog in the program, a terminal
// line in the command-line tool, nothing at all in tests and benchmarks.

#include <QString>
#include <string>

namespace Vlt {

// How one day of a run ended.
enum class TDayOutcome {
    Saved, // the day file was filtered into the CSV files
    NoArchive, // the service has no archive for the day (404)
    DownloadFailed, // any other failed download: status, network error, time-out
    NotZip, // the archive is empty or not a ZIP archive
    NoDayFile, // the archive holds no ddmmyy.txt
    SaveFailed, // the day file could not be read or a CSV file could not be written
};

// What a run is doing: preparing, then for each day downloading, extracting and saving.
enum class TRunStage { Prepare, Download, Extract, Save };

// The stage as the progress dialog words it.
inline QString StageText(TRunStage stage)
{
    switch (stage) {
    case TRunStage::Prepare:
        return QStringLiteral("準備中です");
    case TRunStage::Download:
        return QStringLiteral("ダウンロード中です");
    case TRunStage::Extract:
        return QStringLiteral("解凍中です");
    case TRunStage::Save:
        return QStringLiteral("保存中です");
    }
    return {};
}

class IVltProgress
{
public:
    virtual ~IVltProgress() = default;

    // The run's stage; shown as its text unless the watcher reads the stage itself.
    virtual void SetStage(TRunStage stage) { SetMessageText(StageText(stage)); }
    virtual void SetMessageText(const QString& text) = 0;
    virtual void SetMax(int max) = 0;
    // Sets the bar's position and repaints it at once.
    virtual void SetPosition(int position) = 0;
    virtual void SetCountText(const QString& text) = 0;
    // Makes the dialog visible, modeless, in front.
    virtual void Show() = 0;
    // Paints everything pending now, without the event loop.
    virtual void Update() = 0;
    // Hides the dialog; it lives on for the next run.
    virtual void Close() = 0;

    // Called once for every counted day, before it is counted; `detail` says why a day failed.
    virtual void DayFinished(double day, TDayOutcome outcome, const std::string& detail)
    {
        (void)day;
        (void)outcome;
        (void)detail;
    }
};

// Shows nothing: the engine's progress when nobody watches.
class TSilentProgress : public IVltProgress
{
public:
    void SetMessageText(const QString&) override { }
    void SetMax(int) override { }
    void SetPosition(int) override { }
    void SetCountText(const QString&) override { }
    void Show() override { }
    void Update() override { }
    void Close() override { }
};

} // namespace Vlt
