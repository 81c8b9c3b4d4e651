// SPDX-License-Identifier: MIT
#include "VltCliReport.h"

#include "VltCliOptions.h"
#include "VltDate.h"

namespace Vlt {

namespace {

// Quotes a field only if it holds a comma, quote or line break, and doubles the quotes inside: a
// "b" becomes "a ""b""".
std::string CsvQuoted(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// "update: N days settled, M redone: day, day to day, ..." with runs of days as ranges.
std::string UpdateLine(const TRunSummary& run)
{
    const auto& days = *run.Days;
    std::string text = "update: " + std::to_string(run.Settled) + " days settled, ";
    if (days.empty())
        return text + "none redone\n";
    text += std::to_string(days.size()) + " redone:";
    for (std::size_t i = 0; i < days.size();) {
        std::size_t last = i;
        // Stretches the run while the next record is the following day. Only neighbours in the
        // list are compared, so ranges form where the days are in ascending order: the 5th, 6th,
        // 7th and 9th give "5th to 7th, 9th" as dates.
        while (last + 1 < days.size() && WholeDays(days[last + 1].Day) == WholeDays(days[last].Day) + 1)
            ++last;
        text += (i == 0 ? " " : ", ") + FormatIsoDate(days[i].Day);
        if (last > i)
            text += " to " + FormatIsoDate(days[last].Day);
        i = last + 1;
    }
    return text + "\n";
}

} // namespace

std::string OutcomeName(TDayOutcome outcome)
{
    // There is no default case, so a compiler can warn when a new outcome lacks its word; a value
    // outside the list falls through to "unknown".
    switch (outcome) {
    case TDayOutcome::Saved:
        return "saved";
    case TDayOutcome::NoArchive:
        return "no-archive";
    case TDayOutcome::DownloadFailed:
        return "download-failed";
    case TDayOutcome::NotZip:
        return "not-zip";
    case TDayOutcome::NoDayFile:
        return "no-day-file";
    case TDayOutcome::SaveFailed:
        return "save-failed";
    }
    return "unknown";
}

// A day without an archive is an expected result, such as a holiday, so it does not turn the exit
// status of RunCli into a failure.
bool IsFailure(TDayOutcome outcome)
{
    return outcome != TDayOutcome::Saved && outcome != TDayOutcome::NoArchive;
}

// Days must point to a list, though it may be empty. The three counts cover the recorded days
// only; settled days enter through the update line and the stop line.
std::string FormatReport(const TRunSummary& run)
{
    int saved = 0, noArchive = 0, failed = 0;
    for (const TDayRecord& day : *run.Days) {
        if (day.Outcome == TDayOutcome::Saved)
            ++saved;
        else if (day.Outcome == TDayOutcome::NoArchive)
            ++noArchive;
        else
            ++failed;
    }
    // Both ends count, so serials 100 to 109 make 10 days.
    const int total = run.LastDay - run.FirstDay + 1;
    const int done = static_cast<int>(run.Days->size()) + run.Settled;
    std::string text;
    if (run.Update)
        text += UpdateLine(run);
    text += "days in range: " + std::to_string(total) + " (" + FormatIsoDate(run.FirstDay) + " to "
        + FormatIsoDate(run.LastDay) + ")\n";
    text += "saved: " + std::to_string(saved) + "\n";
    text += "no archive: " + std::to_string(noArchive) + "\n";
    text += "failed: " + std::to_string(failed) + "\n";
    // With 10 days in range, 4 recorded and 3 settled, this reads "after 7 of 10 days; 3 not
    // done".
    if (run.Stopped)
        text += "stopped: after " + std::to_string(done) + " of " + std::to_string(total) + " days; "
            + std::to_string(total - done) + " not done\n";
    for (const TDayRecord& day : *run.Days) {
        if (IsFailure(day.Outcome))
            text += "failed " + FormatIsoDate(day.Day) + " " + OutcomeName(day.Outcome) + ": " + day.Detail + "\n";
    }
    return text;
}

// An empty list gives the header alone, which RunCli writes before the run to prove that the file
// can be made. Only the detail is free text, so only it goes through CsvQuoted.
std::string FormatReportCsv(const TRunSummary& run)
{
    std::string text = "date,outcome,detail\r\n";
    for (const TDayRecord& day : *run.Days)
        text += FormatIsoDate(day.Day) + "," + OutcomeName(day.Outcome) + "," + CsvQuoted(day.Detail) + "\r\n";
    return text;
}

} // namespace Vlt
