// SPDX-License-Identifier: MIT
#include "VltCliProgress.h"

#include "VltDate.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Vlt {

namespace {

constexpr int PlainLineEvery = 100;
constexpr int BarWidth = 24;
// The least time between two redraws that are not forced; a call to Draw that comes sooner is
// dropped, and a later one shows the newer state.
constexpr auto RedrawPause = std::chrono::milliseconds(100);

// Keeps the two largest units and drops the rest: 3725 seconds give 1h02m, 125 give 2m05s.
std::string FormatSeconds(long long seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
    else if (seconds >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%llds", seconds);
    return text;
}

// Cuts a line of ASCII and UTF-8 text to `columns` characters.
std::string CutToColumns(const std::string& line, int columns)
{
    int seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted
        // and the cut never splits a character.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        if (seen++ == columns)
            return line.substr(0, i);
    }
    return line;
}

} // namespace

TCliProgress::TCliProgress(double firstDay, std::FILE* out, bool terminal)
    : FFirstDay(firstDay)
    , FOut(out)
    , FTerminal(terminal)
{
}

void TCliProgress::SetStage(TRunStage stage)
{
    // Indexed by the stage's numeric value, so the order must match TRunStage and a new stage
    // needs its name here.
    static constexpr const char* Names[] = { "prepare", "download", "extract", "save" };
    FStage = Names[static_cast<int>(stage)];
}

void TCliProgress::SetMessageText(const QString& text)
{
    FStage = text.toStdString();
}

void TCliProgress::SetMax(int max)
{
    FTotal = max;
    // The clock starts again with the total, so that time spent before it was known does not slow
    // the estimate in TimeLeft.
    FStarted = std::chrono::steady_clock::now();
}

void TCliProgress::SetPosition(int position)
{
    FDone = position;
}

void TCliProgress::Update()
{
    Draw(false);
}

void TCliProgress::Close()
{
    if (!FTerminal)
        return;
    // A run that ended early keeps the name of its last stage.
    if (FDone >= FTotal)
        FStage = "done";
    Draw(true);
    std::fputc('\n', FOut);
    std::fflush(FOut);
    // The newline has already ended the bar's line, so Finish must not add another.
    FLineOpen = false;
}

void TCliProgress::DayFinished(double day, TDayOutcome outcome, const std::string& detail)
{
    FDays.push_back({ day, outcome, detail });
    const int done = static_cast<int>(FDays.size());
    // The last day is left to Finish: a run of 200 days prints a line here at 100 only.
    if (!FTerminal && done % PlainLineEvery == 0 && done < FTotal) {
        std::fprintf(FOut, "dizevidezo-cli: %d/%d days, up to %s, %s left\n", done, FTotal, FormatIsoDate(day).c_str(),
            TimeLeft().c_str());
        std::fflush(FOut);
    }
}

void TCliProgress::Note(const std::string& line)
{
    // Wipes the bar so the note does not run into it. With the line marked closed, the next Update
    // draws the bar again without waiting for the pause.
    if (FLineOpen) {
        std::fputs("\r\x1b[K", FOut);
        FLineOpen = false;
    }
    std::fprintf(FOut, "dizevidezo-cli: %s\n", line.c_str());
    std::fflush(FOut);
}

void TCliProgress::Finish(bool stopped)
{
    // Days an update kept count as done, though the progress heard only their position.
    const int done = std::max(FDone, static_cast<int>(FDays.size()));
    if (FLineOpen) {
        std::fputc('\n', FOut);
        FLineOpen = false;
    }
    if (stopped)
        std::fprintf(FOut, "dizevidezo-cli: stopped after %d/%d days\n", done, FTotal);
    else if (!FTerminal)
        std::fprintf(FOut, "dizevidezo-cli: %d/%d days done\n", done, FTotal);
    std::fflush(FOut);
}

std::string TCliProgress::TimeLeft() const
{
    const int done = static_cast<int>(FDays.size());
    if (done == 0)
        return "--";
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
    // Average time per recorded day times the days without a record, rounded: 10 of 100 days in 20
    // seconds leave 20 / 10 * 90 = 180, shown as 3m00s.
    return FormatSeconds(static_cast<long long>(elapsed / done * (FTotal - done) + 0.5));
}

void TCliProgress::Draw(bool force)
{
    // Off a terminal FLineOpen therefore stays false, which keeps escape codes out of what Note
    // writes.
    if (!FTerminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && FLineOpen && now - FDrawn < RedrawPause)
        return;
    FDrawn = now;

    // Multiplied as long long so that a large count cannot overflow: 50 of 200 days fill 50 * 24 /
    // 200 = 6 cells. A total of zero shows a full bar instead of dividing by it.
    const int filled = FTotal > 0 ? static_cast<int>(static_cast<long long>(FDone) * BarWidth / FTotal) : BarWidth;
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#').append(static_cast<std::size_t>(BarWidth - filled), '-');
    line.append("] ")
        .append(std::to_string(FDone))
        .append("/")
        .append(std::to_string(FTotal))
        .append(" ")
        .append(FStage);
    if (FDone < FTotal)
        line.append(" ").append(FormatIsoDate(FFirstDay + FDone)).append(", ").append(TimeLeft()).append(" left");
    winsize size {};
    // One column stays free so the line does not wrap; a carriage return goes back only to the
    // start of the last row. If the width cannot be read, the line is left whole.
    if (::ioctl(::fileno(FOut), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        line = CutToColumns(line, size.ws_col - 1);
    // Back to the line's start, the line, and the rest of the old line erased.
    std::fprintf(FOut, "\r%s\x1b[K", line.c_str());
    std::fflush(FOut);
    FLineOpen = true;
}

} // namespace Vlt
