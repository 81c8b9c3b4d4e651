// SPDX-License-Identifier: MIT
#pragma once
// The instruments a command-line run writes beyond the window's 18: codes of the day files,
// each at an index after the table's (PairCount, PairCount + 1, ...), so that the line writers
// and the files know an instrument by its index as they know a pair. The 18 keep their indices.

#include "VltTables.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

// Longest instrument code taken from a day file.
inline constexpr std::size_t MaxInstrumentCode = 16;

// A code as the service spells its instruments: 1 to 16 capitals and digits, starting with a
// capital. Only such a first field names an instrument, so a code is always a safe file name.
bool IsInstrumentCode(std::string_view code) noexcept;

class TInstruments
{
public:
    // `every`: every instrument code found in the day files joins the run (see Add).
    explicit TInstruments(bool every = false);

    bool Every() const noexcept { return FEvery; }
    // PairCount plus the extra instruments.
    int Count() const noexcept { return PairCount + static_cast<int>(FExtras.size()); }
    int ExtraCount() const noexcept { return static_cast<int>(FExtras.size()); }
    // The code of an instrument index: the table's for the 18.
    std::string_view Code(int index) const noexcept;
    const std::vector<std::string>& Extras() const noexcept { return FExtras; }
    // The index of a code, exactly as spelt: a pair's index for the 18's codes, -1 for a code
    // not in the run.
    int Find(std::string_view code) const noexcept;
    // Adds an extra instrument (a valid code, not yet in the run) and returns its index.
    int Add(std::string_view code);

private:
    void Insert(std::string_view code, int index);

    bool FEvery;
    std::vector<std::string> FExtras;
    // Open addressing on the code's bytes: index + 1 in each slot, 0 for an empty one.
    std::vector<std::int32_t> FSlots;
};

} // namespace Vlt
