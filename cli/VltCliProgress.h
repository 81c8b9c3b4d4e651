// SPDX-License-Identifier: MIT
#pragma once
// What dizevidezo-cli shows on standard error while it runs, and the record of every counted day
// that the report is made from.

#include "VltProgress.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace Vlt {

struct TDayRecord
{
    double Day = 0;
    TDayOutcome Outcome = TDayOutcome::Saved;
    std::string Detail;
};

// On a terminal one line, redrawn: a bar, days done/total, the stage, the day being worked on and
// an estimate of the time left. Elsewhere (a log file, cron's mail) one plain line per 100 days.
class TCliProgress : public IVltProgress
{
public:
    // `firstDay` is the day serial of the range's first day.
    TCliProgress(double firstDay, std::FILE* out, bool terminal);

    void SetStage(TRunStage stage) override;
    void SetMessageText(const QString& text) override;
    void SetMax(int max) override;
    void SetPosition(int position) override;
    void SetCountText(const QString&) override { }
    void Show() override { }
    void Update() override;
    // The run has ended: the terminal line is drawn a last time and left standing.
    void Close() override;
    void DayFinished(double day, TDayOutcome outcome, const std::string& detail) override;

    // The closing line: every day done, or where a stop left the run.
    void Finish(bool stopped);
    // A line of its own for the user, between redraws of the terminal line.
    void Note(const std::string& line);

    const std::vector<TDayRecord>& Days() const noexcept { return FDays; }

private:
    void Draw(bool force);
    std::string TimeLeft() const;

    double FFirstDay;
    std::FILE* FOut;
    bool FTerminal;
    int FTotal = 0;
    int FDone = 0;
    std::string FStage = "prepare";
    bool FLineOpen = false;
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FDrawn {};
    std::vector<TDayRecord> FDays;
};

} // namespace Vlt
