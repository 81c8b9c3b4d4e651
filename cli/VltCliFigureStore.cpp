// SPDX-License-Identifier: MIT
#include "VltCliFigureStore.h"

#include <algorithm>
#include <limits>

namespace Vlt {

TFigureStore::TFigureStore(int firstDay, int lastDay, std::vector<std::string> codes)
    : FFirstDay(firstDay)
    , FDays(std::max(0, lastDay - firstDay + 1))
    , FCodes(std::move(codes))
    , FSlots(static_cast<std::size_t>(FDays) * FCodes.size())
    , FByCode(FCodes.size())
{
    for (std::size_t k = 0; k < FByCode.size(); ++k)
        FByCode[k] = k;
    std::sort(FByCode.begin(), FByCode.end(), [this](std::size_t a, std::size_t b) { return FCodes[a] < FCodes[b]; });
}

std::optional<TDayFigures> TFigureStore::Figures(int day, std::size_t code) const
{
    const std::optional<TFigureCell> cell = Cell(day, code);
    if (!cell)
        return std::nullopt;
    if (cell->Details != nullptr)
        return *cell->Details;
    TDayFigures figures;
    figures.Minutes = cell->Minutes;
    figures.Expected = cell->Expected;
    figures.GapStart = cell->GapStart;
    figures.GapLength = cell->GapLength;
    return figures;
}

std::ptrdiff_t TFigureStore::Slot(int day, std::string_view code)
{
    std::size_t position = FNextByCode;
    if (position >= FByCode.size() || FCodes[FByCode[position]] != code)
        position = static_cast<std::size_t>(
            std::lower_bound(FByCode.begin(), FByCode.end(), code,
                [this](std::size_t k, std::string_view wanted) { return FCodes[k] < wanted; })
            - FByCode.begin());
    if (position >= FByCode.size() || FCodes[FByCode[position]] != code)
        return -1;
    FNextByCode = position + 1;
    return Slot(day, FByCode[position]);
}

bool TFigureStore::Pack(TSlot& slot, int minutes, int expected, int gapStart, int gapLength)
{
    constexpr int Most = std::numeric_limits<std::uint16_t>::max();
    if (minutes < 0 || minutes > Most || expected < 0 || expected > Most || gapStart < 0 || gapStart > Most
        || gapLength < 0 || gapLength > Most)
        return false;
    FKnown += slot.Details == 0 ? 1 : 0;
    slot = { static_cast<std::uint16_t>(minutes), static_cast<std::uint16_t>(expected),
        static_cast<std::uint16_t>(gapStart), static_cast<std::uint16_t>(gapLength), 1 };
    return true;
}

void TFigureStore::Set(int day, std::string_view code, const TDayFigures& figures)
{
    if (const std::ptrdiff_t at = Slot(day, code); at >= 0) {
        FDetails.push_back(figures);
        PlaceLast(FSlots[static_cast<std::size_t>(at)]);
    }
}

bool TFigureStore::SetWord(int day, std::string_view code, std::string_view word)
{
    const std::ptrdiff_t at = Slot(day, code);
    if (std::array<int, 4> plain {}; TDayFigures::DecodePlain(word, plain)
        && (at < 0 || Pack(FSlots[static_cast<std::size_t>(at)], plain[0], plain[1], plain[2], plain[3])))
        return true;
    // Any other word is read into the details' place, not copied there.
    if (!FDetails.emplace_back().Decode(word)) {
        FDetails.pop_back();
        return false;
    }
    if (at < 0)
        FDetails.pop_back();
    else
        PlaceLast(FSlots[static_cast<std::size_t>(at)]);
    return true;
}

void TFigureStore::PlaceLast(TSlot& slot)
{
    const TDayFigures& figures = FDetails.back();
    if (figures.FindingCount() == 0 && figures.Findings.empty()
        && Pack(slot, figures.Minutes, figures.Expected, figures.GapStart, figures.GapLength)) {
        FDetails.pop_back();
        return;
    }
    FKnown += slot.Details == 0 ? 1 : 0;
    slot = {};
    slot.Details = static_cast<std::uint32_t>(FDetails.size() + 1);
}

void TFigureStore::Forget(int day)
{
    for (std::size_t k = 0; k < FCodes.size(); ++k) {
        const std::ptrdiff_t at = Slot(day, k);
        if (at >= 0 && FSlots[static_cast<std::size_t>(at)].Details != 0) {
            FSlots[static_cast<std::size_t>(at)] = {};
            --FKnown;
        }
    }
}

bool TFigureStore::HasDay(int day) const
{
    for (std::size_t k = 0; k < FCodes.size(); ++k) {
        const std::ptrdiff_t at = Slot(day, k);
        if (at < 0 || FSlots[static_cast<std::size_t>(at)].Details == 0)
            return false;
    }
    return true;
}

TFiguresByDay TFigureStore::All() const
{
    TFiguresByDay all;
    for (int i = 0; i < FDays; ++i)
        for (std::size_t k = 0; k < FCodes.size(); ++k)
            if (std::optional<TDayFigures> figures = Figures(FFirstDay + i, k))
                all[FFirstDay + i][FCodes[k]] = std::move(*figures);
    return all;
}

} // namespace Vlt
