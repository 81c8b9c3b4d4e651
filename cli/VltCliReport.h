// SPDX-License-Identifier: MIT
#pragma once
// The report of a run: what became of every day, for the user on standard output and as CSV.

#include "VltCliProgress.h"

#include <string>
#include <vector>

namespace Vlt {

struct TRunSummary
{
    int FirstDay = 0;
    int LastDay = 0; // included
    bool Stopped = false;
    const std::vector<TDayRecord>* Days = nullptr;
    bool Update = false; // an update: the days not in Days were settled and kept
    int Settled = 0;
};

// The outcome as one word of the report: saved, no-archive, download-failed, not-zip,
// no-day-file, save-failed.
std::string OutcomeName(TDayOutcome outcome);
// True for the outcomes that make the run fail.
bool IsFailure(TDayOutcome outcome);

// The summary (an update's settled and redone days, days in range, saved, no archive, failed),
// a stop if there was one, and each failed day with its date and reason.
std::string FormatReport(const TRunSummary& run);
// "date,outcome,detail" and one row per counted day, fields quoted where RFC 4180 wants it.
std::string FormatReportCsv(const TRunSummary& run);

} // namespace Vlt
