// SPDX-License-Identifier: MIT
#pragma once
// The command line of dizevidezo-cli: what a run is asked to do, read from the arguments and, for
// what they leave out, from the window's settings file.

#include "VltOutputStyle.h"
#include "VltTables.h"

#include <bitset>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vlt {

struct TCliOptions
{
    bool Help = false;
    bool Version = false;
    int FromDay = 0; // day serials of the first and the last day fetched, both included
    int ToDay = 0;
    std::optional<std::bitset<PairCount>> Pairs;
    // Other instruments of the day files by code (capitals and digits), sorted, each once; and
    // `every`: every instrument each day's file holds, the 18 included.
    std::vector<std::string> Instruments;
    bool Every = false;
    std::optional<int> Chart;
    std::optional<std::string> OutDir;
    std::optional<std::filesystem::path> SettingsFile;
    std::string BaseUrl;
    int Retries = 0;
    // Threads the run works on: 1 keeps everything on one; 2 inflates the days ahead and syncs the
    // files on threads of their own. Default: 2, or 1 on a machine with one core.
    int Jobs = 0;
    TBarMode Bars = TBarMode::Thin;
    std::optional<std::filesystem::path> ReportFile;
    // Carries on from the last run's files instead of rewriting them; without --to up to yesterday.
    bool Update = false;
    // Makes the history page of the files as they are, without fetching (--no-fetch), and
    // measures the saved days the history has no figures of yet (--rescan).
    bool NoFetch = false;
    bool Rescan = false;
    // Lists the instrument codes of the cached archives (of the range, when one is given) instead
    // of a run.
    bool ListInstruments = false;

    // Line format and time zones, checked names; when all are left out, the window's lines.
    TOutputFormat Format = TOutputFormat::Forexite;
    std::optional<std::string> TimeZone;
    std::optional<std::string> SourceZone;
};

// Reads the arguments (the program's name first), as the bytes the shell passed. `today` is the
// day serial of the local date: --to may not be later. Returns the problem as one line, or an
// empty string. Touches nothing on disk.
std::string ParseCliOptions(const std::vector<std::string>& arguments, TCliOptions& options, int today);

// Fills in pairs, timeframe and output folder the arguments left out from the settings file (the
// one named, else `defaultFile`), which is only read. Returns the problem, or an empty string.
std::string ApplySettingsDefaults(TCliOptions& options, const std::filesystem::path& defaultFile);

// True when the report file is the history page: its name ends in .html or .htm.
bool IsHtmlReport(const std::filesystem::path& file);

// The style of the files --format, --time-zone and --source-zone ask for; null when none is given.
std::unique_ptr<TOutputStyle> MakeOutputStyle(const TCliOptions& options);

// The --help text, UTF-8.
std::string CliHelpText();

} // namespace Vlt
