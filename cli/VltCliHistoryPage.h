// SPDX-License-Identifier: MIT
#pragma once
// The history page of an output folder: one self-contained HTML file with a calendar of every
// day of each instrument's history, a summary table and the faults found in the quotes. Nothing
// on it comes from the network; its calendars are drawn by a small script in the page itself,
// which keeps a 25-year history of 18 instruments to about a megabyte.

#include "VltCliFigureStore.h"
#include "VltDayFigures.h"

#include <optional>
#include <string>
#include <vector>

namespace Vlt {

enum class TCalendarState { Saved, NoArchive, Failed, NotFetched };

// "saved", "no-archive", "failed", "not-fetched": the cells' data-state.
std::string_view CalendarStateName(TCalendarState state);

// What the journal says of a day; the same for every instrument of the folder.
struct TCalendarDay
{
    TCalendarState State = TCalendarState::NotFetched;
    bool ThisRun = false; // fetched or redone by the run that made the page
    std::string Reason; // for a failed day
};

struct THistory
{
    int FirstDay = 0; // day serials (days since 1899-12-30)
    int LastDay = 0; // included
    std::string Folder; // the timeframe folder the history is in, as the page names it
    std::string MadeAt; // when the page was made, as the page shows it
    std::vector<TCalendarDay> Days; // from FirstDay on, one a day
    // The instruments' figures; the page shows those of saved days. It must outlive the history.
    const TFigureStore* Figures = nullptr;

    const std::vector<std::string>& Codes() const;
    // The figures of instrument `code` on the day at `index` from FirstDay, when it is saved and
    // measured. Inline: the page asks for every day of every instrument several times.
    std::optional<TFigureCell> Cell(std::size_t index, std::size_t code) const
    {
        if (Figures == nullptr || index >= Days.size() || Days[index].State != TCalendarState::Saved)
            return std::nullopt;
        return Figures->Cell(FirstDay + static_cast<int>(index), code);
    }
    // The figures of instrument `code` for the days from FirstDay on, whatever their state.
    TFigureStore::TRow Row(std::size_t code) const
    {
        return Figures != nullptr ? Figures->Row(code, FirstDay) : TFigureStore::TRow();
    }
};

// The figures of one instrument over its history, as the page's summary table shows them.
struct THistorySummary
{
    std::optional<int> FirstSaved, LastSaved;
    int DaysSaved = 0;
    int WeekdaysMissing = 0; // Monday to Friday between the first and last saved day, not saved
    int MinutesMissing = 0; // open minutes without a quote on the measured saved days
    int DaysNotMeasured = 0;
    std::array<int, FindingKindCount> Counts {};
    // Open minutes without a quote in a row: within a saved day, or weekdays not saved.
    struct TGap
    {
        int FirstDay = 0, LastDay = 0;
        int FirstMinute = 0, LastMinute = 0; // 1..1440, the minutes that end at those times
        int Minutes = 0;
    };
    std::vector<TGap> LongestGaps; // at most three, longest first
};
THistorySummary SummarizeHistory(const THistory& history, std::size_t code);

// The page; every text on it is escaped.
std::string FormatHistoryPage(const THistory& history);

} // namespace Vlt
