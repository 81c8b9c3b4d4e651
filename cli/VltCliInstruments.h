// SPDX-License-Identifier: MIT
#pragma once
// dizevidezo-cli --list-instruments: the instrument codes the day files of the cache hold, each
// with the first and the last day it appears on and the number of days.

#include "VltCliOptions.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vlt {

// The instruments of the days given to it, in the order they first appear.
class TInstrumentScan
{
public:
    struct TEntry
    {
        std::string Code;
        int FirstDay = 0; // day serials
        int LastDay = 0;
        int Days = 0;
    };

    // Takes one day's text: every first field that is an instrument code counts for that day.
    // Days may come in any order.
    void AddDay(int day, std::string_view text);
    const std::vector<TEntry>& Entries() const noexcept { return FEntries; }
    // The list as the tool prints it: a header line "code first last days", then a line per
    // instrument, tab-separated, the days as YYYY-MM-DD.
    std::string Table() const;

private:
    std::vector<TEntry> FEntries;
    std::unordered_map<std::string, std::size_t> FByCode;
    std::unordered_map<std::string, int> FLastCounted; // the day each code was last counted for
};

// Runs --list-instruments: of the range, fetching into the cache what it lacks unless
// options.NoFetch; without a range, of every archive in the cache. Prints the table to standard
// output and the days that could not be read to standard error. The exit status: 0, or 1 when a
// day could not be read.
int ListCachedInstruments(const TCliOptions& options, const std::filesystem::path& scratchDir);

} // namespace Vlt
