// SPDX-License-Identifier: MIT
#include "VltInstruments.h"

#include "VltText.h"

#include <stdexcept>

namespace Vlt {

// Maps each instrument code to its index through a hash table with linear probing, while the
// spellings stay in the pair table or the list of extras. The constructor enters the pairs first,
// so extras number from PairCount up. Add checks a code's form and that it is new before storing
// it; Insert relies on that and looks for no duplicate.
bool IsInstrumentCode(std::string_view code) noexcept
{
    if (code.empty() || code.size() > MaxInstrumentCode || code[0] < 'A' || code[0] > 'Z')
        return false;
    for (const char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

TInstruments::TInstruments(bool every)
    : FEvery(every)
    , FSlots(64, 0)
{
    for (int pair = 0; pair < PairCount; ++pair)
        Insert(PairCodes[static_cast<std::size_t>(pair)], pair);
}

std::string_view TInstruments::Code(int index) const noexcept
{
    if (index < PairCount)
        return PairCodes[static_cast<std::size_t>(index)];
    // The view lasts only until the next Add, which may move the strings.
    return FExtras[static_cast<std::size_t>(index - PairCount)];
}

int TInstruments::Find(std::string_view code) const noexcept
{
    // The slot count is a power of two, so the mask wraps slot 63 of 64 to 0.
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t slot = Fnv1a(code) & mask;; slot = (slot + 1) & mask) {
        const std::int32_t entry = FSlots[slot];
        // Entries are never removed, so a stored code would have been met before an empty slot.
        if (entry == 0)
            return -1;
        if (Code(entry - 1) == code)
            return entry - 1;
    }
}

int TInstruments::Add(std::string_view code)
{
    if (!IsInstrumentCode(code) || Find(code) >= 0)
        throw std::invalid_argument("not a new instrument code: " + std::string(code));
    FExtras.emplace_back(code);
    const int index = Count() - 1;
    // Kept at most half full, so that a probe ends soon.
    if (2 * static_cast<std::size_t>(Count()) > FSlots.size()) {
        // The 33rd instrument turns 64 slots into 128; the wider mask changes home slots, so
        // earlier codes are entered again.
        FSlots.assign(FSlots.size() * 2, 0);
        for (int i = 0; i < index; ++i)
            Insert(Code(i), i);
    }
    Insert(code, index);
    return index;
}

void TInstruments::Insert(std::string_view code, int index)
{
    const std::size_t mask = FSlots.size() - 1;
    std::size_t slot = Fnv1a(code) & mask;
    while (FSlots[slot] != 0)
        slot = (slot + 1) & mask;
    FSlots[slot] = index + 1;
}

} // namespace Vlt
