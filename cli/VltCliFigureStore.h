// SPDX-License-Identifier: MIT
#pragma once
// The figures of a history's days and instruments as the history page reads them: a slot a day
// and instrument, twelve bytes each, so that a long history costs little to hold. A day with
// findings keeps its whole figures beside the slots.

#include "VltDayFigures.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

// By day serial, then by instrument code.
using TFiguresByDay = std::map<int, std::map<std::string, TDayFigures>>;

// One measured day of one instrument.
struct TFigureCell
{
    int Minutes = 0, Expected = 0;
    int GapStart = 0, GapLength = 0;
    // All the day's figures, for a day with findings; null for one without.
    const TDayFigures* Details = nullptr;
};

class TFigureStore
{
public:
    TFigureStore(int firstDay, int lastDay, std::vector<std::string> codes);

    const std::vector<std::string>& Codes() const noexcept { return FCodes; }
    // The slot's figures; nothing outside the history or when never measured. A cell's details
    // live until the store next changes. Inline, as the page reads every slot.
    std::optional<TFigureCell> Cell(int day, std::size_t code) const
    {
        const std::ptrdiff_t at = Slot(day, code);
        return at < 0 ? std::nullopt : CellOf(FSlots[static_cast<std::size_t>(at)]);
    }

    // One instrument's cells for the days from one on, as Cell gives them: for a loop over the
    // days, which looks at the day and instrument once.
    class TRow;
    TRow Row(std::size_t code, int firstDay) const;
    std::optional<TDayFigures> Figures(int day, std::size_t code) const;
    // Keeps a record's figures; a day or instrument outside the history is left out.
    void Set(int day, std::string_view code, const TDayFigures& figures);
    // The day's figures from the items of its record, "CODE=word CODE=word ...", in place of any
    // the day had: each item's word as TDayFigures::Encode writes it, the common word straight
    // into its slot; an item without '=' or whose word does not decode left out. One pass over
    // the bytes: a record a day, and an update reads them all.
    void SetRecord(int day, std::string_view items);
    void Forget(int day);
    // Whether every instrument of the day has figures.
    bool HasDay(int day) const;
    std::size_t Known() const noexcept { return FKnown; }
    // Every figure kept, by day and instrument.
    TFiguresByDay All() const;

private:
    // Details: 0 when not measured, 1 when measured without findings, else 2 + the index of the
    // day's whole figures in FDetails.
    struct TSlot
    {
        std::uint16_t Minutes = 0, Expected = 0, GapStart = 0, GapLength = 0;
        std::uint32_t Details = 0;
    };

public:
    class TRow
    {
    public:
        // The cell of the day `index` days after the row's first.
        std::optional<TFigureCell> Cell(std::size_t index) const
        {
            if (index < FBefore || index - FBefore >= FCount)
                return std::nullopt;
            return FStore->CellOf(FSlots[index - FBefore]);
        }

    private:
        friend class TFigureStore;
        const TFigureStore* FStore = nullptr;
        const TSlot* FSlots = nullptr;
        std::size_t FBefore = 0, FCount = 0; // days before the store's first; slots in the row
    };

private:
    std::optional<TFigureCell> CellOf(const TSlot& slot) const
    {
        if (slot.Details == 0)
            return std::nullopt;
        if (slot.Details == 1)
            return TFigureCell { slot.Minutes, slot.Expected, slot.GapStart, slot.GapLength, nullptr };
        const TDayFigures& whole = FDetails[slot.Details - 2];
        return TFigureCell { whole.Minutes, whole.Expected, whole.GapStart, whole.GapLength, &whole };
    }
    std::ptrdiff_t Slot(int day, std::size_t code) const
    {
        if (day < FFirstDay || day - FFirstDay >= FDays || code >= FCodes.size())
            return -1;
        // An instrument's days side by side: the page reads them in a row, instrument after instrument.
        return static_cast<std::ptrdiff_t>(
            code * static_cast<std::size_t>(FDays) + static_cast<std::size_t>(day - FFirstDay));
    }
    std::ptrdiff_t Slot(int day, std::string_view code);
    bool SetWordAt(std::ptrdiff_t at, std::string_view word);
    void ForgetSlots(int day);
    // Whether the slot can hold the figures of a day with nothing found; then they go in.
    bool Pack(TSlot& slot, int minutes, int expected, int gapStart, int gapLength);
    // The slot takes the last details: packed when they fit, and then the details go.
    void PlaceLast(TSlot& slot);

    int FFirstDay;
    int FDays;
    std::vector<std::string> FCodes;
    std::vector<TSlot> FSlots;
    // Replaced ones stay behind unused; a store lives for one run. A deque: it grows without
    // moving what it holds into fresh memory each time.
    std::deque<TDayFigures> FDetails;
    std::size_t FKnown = 0;
    // The instruments by code; records list them in that order, so Set looks at the one after
    // the last it found first.
    std::vector<std::size_t> FByCode;
    std::size_t FNextByCode = 0;
    // The word of the last details decoded, and where they are: a day with findings is often
    // followed by others with the same word (a quote on every Saturday), which share them.
    std::string FLastWord;
    std::uint32_t FLastDetails = 0;
    // Up to Room bytes, as words and the mask of the bytes that count, compared in place.
    struct TBytes
    {
        static constexpr std::ptrdiff_t Room = 24;
        std::array<std::uint64_t, Room / 8> Words {}, Mask {};
        std::size_t Length = 0; // 0: none

        // Holds the bytes; false when they are more than Room.
        bool Hold(std::string_view bytes);
        // Whether the bytes from `at` to `end` begin with those held.
        bool Begins(const char* at, const char* end) const
        {
            std::array<std::uint64_t, Room / 8> read {};
            if (end - at >= Room)
                std::memcpy(read.data(), at, sizeof read);
            else if (end - at >= static_cast<std::ptrdiff_t>(Length))
                std::memcpy(read.data(), at, static_cast<std::size_t>(end - at));
            else
                return false;
            return (((read[0] ^ Words[0]) & Mask[0]) | ((read[1] ^ Words[1]) & Mask[1])
                       | ((read[2] ^ Words[2]) & Mask[2]))
                == 0;
        }
    };
    // Each instrument's "CODE=", as its items in a record begin.
    std::vector<TBytes> FItemStarts;
    // The items of the last records read, of different days and items, and their days: most
    // days of a history repeat a few records (a whole weekday, a Friday, a Sunday), and a day
    // whose record is one of them takes a copy of its day's slots. Anything else that changes
    // the store forgets them.
    struct TRecentRecord
    {
        std::string Items;
        int Day = 0;
        bool Kept = false;
    };
    std::array<TRecentRecord, 8> FRecent;
    std::size_t FNextRecent = 0;
    void ForgetRecent();
    // The last word packed and its slot: the days of a record, and the records of a history,
    // mostly repeat it.
    TBytes FPlainWord;
    TSlot FPlainSlot;
};

} // namespace Vlt
