// SPDX-License-Identifier: MIT
#pragma once
// The figures of a timeframe folder's history, kept beside its journal so that the history page
// of an update costs what its new days cost: for every saved day and instrument, the open minutes
// present and the faults found (see VltDayFigures.h). Each record stands alone with its checksum;
// the file is only ever replaced whole (temporary file, sync, rename).

#include "VltCliFigureStore.h"
#include "VltCliHistoryPage.h"
#include "VltCliJournal.h"
#include "VltCliProgress.h"
#include "VltCsvSink.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

inline constexpr std::string_view FiguresFileName = ".dizevidezo-figures";

// How a figures file was found.
struct TFiguresFile
{
    bool Usable = false; // a figures file, readable
    std::size_t Records = 0; // day records whose checksum holds, superseded ones included
    bool EndsWhole = true; // its last line is whole
};

// The records of a figures file whose checksum holds; a later record of a day and instrument
// stands for an earlier one. A file that is missing, not a regular file or larger than any history
// needs gives none; `problem` then says why (empty when missing).
void ReadFigures(
    const std::filesystem::path& file, TFigureStore& store, std::string& problem, TFiguresFile* shape = nullptr);
// Replaces the file by the figures. False, with the reason, when it cannot.
bool WriteFigures(const std::filesystem::path& file, const TFiguresByDay& figures, std::string& problem);
// Appends the figures to the file and syncs them. False, with the reason, when it cannot.
bool AppendFigures(
    const std::filesystem::path& file, const TFiguresByDay& figures, bool endsWhole, std::string& problem);

// Measures days from their cached archives; its buffers live from one day to the next.
class TDayMeasurer
{
public:
    // The figures of the instruments `codes` in the day file of the archive: each one's lines are
    // those of its first block whose first field is the code. False when the archive or its day
    // file cannot be read.
    bool Measure(const std::filesystem::path& archive, int day, const std::vector<std::string>& codes,
        std::map<std::string, TDayFigures>& figures);
    // The same from the day file's text.
    static void MeasureText(std::string_view text, int day, const std::vector<std::string>& codes,
        std::map<std::string, TDayFigures>& figures);

private:
    std::string FArchive;
    std::string FText;
};

// The page's history from `firstDay` to `lastDay`: the days' states from the journal's days
// (they begin at `firstDay`), the reasons and marks of the days `runDays` did, the figures kept.
THistory BuildHistory(const std::vector<TDayOutcome>& journalDays, int firstDay, int lastDay,
    const TFigureStore& figures, const std::vector<TDayRecord>& runDays);

// True when the history shows a fault: a failed day or a finding in the quotes.
bool HistoryHasFaults(const THistory& history);

// What a run (or --no-fetch alone) asks of the history of its timeframe folder.
struct THistoryRequest
{
    std::filesystem::path ChartDir;
    std::filesystem::path CacheDir;
    int FirstDay = 0; // 0: the journal's first day
    int LastDay = 0; // 0: the journal's last day
    std::vector<std::string> Codes;
    std::vector<TDayRecord> RunDays; // the days the run did
    // Days the run measured as it wrote them, by day serial; one that has every code of Codes is
    // not measured again, and its figures are taken from here.
    TFiguresByDay* Measured = nullptr;
    // The journal's days as the run left them, when it knows them: the journal is not read again.
    const std::vector<TDayOutcome>* JournalDays = nullptr;
    bool WholeRun = false; // the run rewrote the files: no figure of before it is kept
    bool Rescan = false; // measures every saved day that has no figures yet
    std::filesystem::path Page; // where the page goes; empty for none
    std::string MadeAt;
};

// A run's sink that measures each day it writes, from the text at hand, so that the history need
// not read the day's archive again; all else is the inner sink's. `codes` gives the instruments
// of the run as it knows them at the day.
class TMeasuringSink final : public IVltDaySink
{
public:
    TMeasuringSink(IVltDaySink& inner, std::function<std::vector<std::string>()> codes)
        : FInner(inner)
        , FCodes(std::move(codes))
    {
    }

    void Start(const std::filesystem::path& chartDir, TLineWriter& writer) override { FInner.Start(chartDir, writer); }
    bool IsSettled(double day, TLineWriter& writer) override { return FInner.IsSettled(day, writer); }
    bool MaySettle(double day) const override { return FInner.MaySettle(day); }
    bool SettlesNone() const override { return FInner.SettlesNone(); }
    void DayText(double day, std::string_view text) override;
    TDayFiles OpenDay(std::uint32_t pairs) override { return FInner.OpenDay(pairs); }
    void CloseDay(TDayFiles& files) override { FInner.CloseDay(files); }
    void CloseDayBehind(TDayFiles& files) override { FInner.CloseDayBehind(files); }
    void WaitDay() override { FInner.WaitDay(); }
    void DayDone(double day, TDayOutcome outcome, const TLineWriter& writer) override
    {
        FInner.DayDone(day, outcome, writer);
    }
    void Finish(TLineWriter& writer) override { FInner.Finish(writer); }

    TFiguresByDay& Measured() noexcept { return FMeasured; }

private:
    IVltDaySink& FInner;
    std::function<std::vector<std::string>()> FCodes;
    TFiguresByDay FMeasured;
};

// Brings the figures file up to date (when a page is asked for, on --rescan, or when the folder
// keeps figures already) and writes the page. `faults` tells whether the history shows one.
// False, with the problem, when the journal cannot be read or a file cannot be written.
bool UpdateHistory(const THistoryRequest& request, bool& faults, std::string& problem);

} // namespace Vlt
