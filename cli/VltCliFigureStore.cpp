// SPDX-License-Identifier: MIT
#include "VltCliFigureStore.h"

#include <algorithm>
#include <limits>

namespace Vlt {

// Keeps one slot per day and instrument in a flat array, each instrument's days side by side, so a
// day's slots lie FDays apart. SetRecord fills a day from its text, copying a recent day with the
// same text or parsing item by item; Set takes figures already decoded. Four numbers that fit 16
// bits go into the slot itself, and anything else goes into FDetails with its index in the slot.
// Whatever fills or clears a slot must also keep FKnown, the count of measured slots, in step.
// Changes made outside SetRecord must drop the recent records, whose days serve as copy sources.
TFigureStore::TFigureStore(int firstDay, int lastDay, std::vector<std::string> codes)
    : FFirstDay(firstDay)
    , FDays(std::max(0, lastDay - firstDay + 1))
    , FCodes(std::move(codes))
    , FSlots(static_cast<std::size_t>(FDays) * FCodes.size())
    , FByCode(FCodes.size())
{
    for (std::size_t k = 0; k < FByCode.size(); ++k)
        FByCode[k] = k;
    // Only the indices are sorted, so FCodes and the slots keep the caller's order: codes B, A
    // give FByCode 1, 0.
    std::sort(FByCode.begin(), FByCode.end(), [this](std::size_t a, std::size_t b) { return FCodes[a] < FCodes[b]; });
    FItemStarts.resize(FCodes.size());
    // The '=' belongs to the prefix, so that code AB does not match an item of ABC. A prefix too
    // long for TBytes leaves Length 0, and SetRecord then looks that code up instead.
    for (std::size_t k = 0; k < FCodes.size(); ++k)
        FItemStarts[k].Hold(FCodes[k] + '=');
}

// Starts from an empty value, so a refused input leaves Length 0, which callers read as nothing
// held.
bool TFigureStore::TBytes::Hold(std::string_view bytes)
{
    *this = {};
    if (bytes.empty() || bytes.size() > sizeof Words)
        return false;
    // Bytes past the input stay zero in the mask, so Begins ignores them: for a three-byte input
    // only the first three mask bytes are 0xFF. Words and mask are both filled by memcpy, so the
    // byte order of the machine does not matter.
    std::array<unsigned char, sizeof Words> held {}, mask {};
    std::memcpy(held.data(), bytes.data(), bytes.size());
    std::memset(mask.data(), 0xFF, bytes.size());
    std::memcpy(Words.data(), held.data(), sizeof Words);
    std::memcpy(Mask.data(), mask.data(), sizeof Mask);
    Length = bytes.size();
    return true;
}

std::optional<TDayFigures> TFigureStore::Figures(int day, std::size_t code) const
{
    const std::optional<TFigureCell> cell = Cell(day, code);
    if (!cell)
        return std::nullopt;
    if (cell->Details != nullptr)
        return *cell->Details;
    // A packed day has no more than these four numbers; the other members keep their defaults.
    TDayFigures figures;
    figures.Minutes = cell->Minutes;
    figures.Expected = cell->Expected;
    figures.GapStart = cell->GapStart;
    figures.GapLength = cell->GapLength;
    return figures;
}

TFigureStore::TRow TFigureStore::Row(std::size_t code, int firstDay) const
{
    TRow row;
    // A row returned early has FCount 0, so its Cell gives nothing for any index.
    row.FStore = this;
    if (code >= FCodes.size() || FDays == 0)
        return row;
    // Days before the store's first have no slot; the row's slots begin at the first that has.
    const int skip = std::max(0, firstDay - FFirstDay);
    if (skip >= FDays)
        return row;
    // With a store of ten days from day 100, a row from day 97 has three days before and ten
    // slots, so index 3 is day 100. A row from day 104 has none before and six slots.
    row.FBefore = static_cast<std::size_t>(std::max(0, FFirstDay - firstDay));
    row.FSlots = FSlots.data() + code * static_cast<std::size_t>(FDays) + static_cast<std::size_t>(skip);
    row.FCount = static_cast<std::size_t>(FDays - skip);
    return row;
}

std::ptrdiff_t TFigureStore::Slot(int day, std::string_view code)
{
    // Tries the code after the last one found before searching. A wrong guess costs only the
    // binary search, and an unknown code leaves the guess as it was.
    std::size_t position = FNextByCode;
    if (position >= FByCode.size() || FCodes[FByCode[position]] != code)
        position = static_cast<std::size_t>(
            std::lower_bound(FByCode.begin(), FByCode.end(), code,
                [this](std::size_t k, std::string_view wanted) { return FCodes[k] < wanted; })
            - FByCode.begin());
    // The search gives the first code not less than the wanted one, which may be another code or
    // the end, so equality is checked again.
    if (position >= FByCode.size() || FCodes[FByCode[position]] != code)
        return -1;
    FNextByCode = position + 1;
    return Slot(day, FByCode[position]);
}

// Leaves the slot untouched when it returns false, so the caller can still store the figures
// another way.
bool TFigureStore::Pack(TSlot& slot, int minutes, int expected, int gapStart, int gapLength)
{
    constexpr int Most = std::numeric_limits<std::uint16_t>::max();
    if (minutes < 0 || minutes > Most || expected < 0 || expected > Most || gapStart < 0 || gapStart > Most
        || gapLength < 0 || gapLength > Most)
        return false;
    // Must run before the slot is overwritten: only a slot that was empty adds to the count.
    FKnown += slot.Details == 0 ? 1 : 0;
    slot = { static_cast<std::uint16_t>(minutes), static_cast<std::uint16_t>(expected),
        static_cast<std::uint16_t>(gapStart), static_cast<std::uint16_t>(gapLength), 1 };
    return true;
}

void TFigureStore::Set(int day, std::string_view code, const TDayFigures& figures)
{
    // A recent record may name this day as its source, and a later copy would take the figures set
    // here instead of those of its text.
    ForgetRecent();
    if (const std::ptrdiff_t at = Slot(day, code); at >= 0) {
        FDetails.push_back(figures);
        PlaceLast(FSlots[static_cast<std::size_t>(at)]);
    }
}

// Returns whether the word decodes. With a negative position the word is only checked and nothing
// is kept.
bool TFigureStore::SetWordAt(std::ptrdiff_t at, std::string_view word)
{
    if (std::array<int, 4> plain {}; TDayFigures::DecodePlain(word, plain)
        && (at < 0 || Pack(FSlots[static_cast<std::size_t>(at)], plain[0], plain[1], plain[2], plain[3])))
        return true;
    // Several slots may point at one entry of FDetails, so replacing or clearing one slot must
    // leave the entry in place.
    if (at >= 0 && FLastDetails != 0 && word == FLastWord) {
        TSlot& slot = FSlots[static_cast<std::size_t>(at)];
        FKnown += slot.Details == 0 ? 1 : 0;
        slot = {};
        slot.Details = FLastDetails;
        return true;
    }
    // Any other word is read into the details' place, not copied there.
    if (!FDetails.emplace_back().Decode(word)) {
        FDetails.pop_back();
        return false;
    }
    // The word has decoded, but there is no slot to point at the new entry.
    if (at < 0) {
        FDetails.pop_back();
        return true;
    }
    TSlot& slot = FSlots[static_cast<std::size_t>(at)];
    PlaceLast(slot);
    // PlaceLast may have packed the figures and removed the entry, leaving Details at 1; then
    // there is nothing to share.
    if (slot.Details >= 2) {
        FLastWord.assign(word);
        FLastDetails = slot.Details;
    }
    return true;
}

void TFigureStore::SetRecord(int day, std::string_view items)
{
    const bool inside = day >= FFirstDay && day - FFirstDay < FDays;
    // The day's slots are made anew, from another day's or from the items: no record of it kept
    // before still tells what they hold.
    for (TRecentRecord& recent : FRecent)
        recent.Kept = recent.Kept && recent.Day != day;
    for (std::size_t r = 0; inside && r < FRecent.size(); ++r) {
        // Goes from the newest entry back: with FNextRecent at 3 the order is 2, 1, 0, 7 and so
        // on.
        const TRecentRecord& recent = FRecent[(FNextRecent + FRecent.size() - 1 - r) % FRecent.size()];
        if (!recent.Kept || recent.Items != items)
            continue;
        const auto to = static_cast<std::size_t>(day - FFirstDay),
                   from = static_cast<std::size_t>(recent.Day - FFirstDay);
        for (std::size_t k = 0; k < FSlots.size(); k += static_cast<std::size_t>(FDays)) {
            // Adds one when a measured slot fills an empty one, and takes one off when an empty
            // slot replaces a measured one.
            FKnown += (FSlots[k + from].Details != 0 ? 1 : 0) - (FSlots[k + to].Details != 0 ? 1 : 0);
            FSlots[k + to] = FSlots[k + from];
        }
        return;
    }
    // Forget would also drop the records of other days, which still hold.
    ForgetSlots(day);
    FNextByCode = 0;
    const char* p = items.data();
    const char* const end = p + items.size();
    while (p != end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        // Records list the instruments in the order of their codes: the next one's item is
        // looked for first, compared in place; any other code is looked up.
        std::ptrdiff_t at = -1;
        const char* word = nullptr;
        if (const std::size_t next = FByCode.size() > FNextByCode ? FByCode[FNextByCode] : FCodes.size();
            inside && next < FCodes.size() && FItemStarts[next].Length != 0 && FItemStarts[next].Begins(p, end)) {
            ++FNextByCode;
            at = Slot(day, next);
            word = p + FItemStarts[next].Length;
        } else {
            const char* const code = p;
            while (p != end && *p != '=' && *p != ' ')
                ++p;
            if (p == end || *p == ' ')
                continue; // no '=': left out
            at = Slot(day, std::string_view(code, static_cast<std::size_t>(p - code)));
            word = p + 1;
        }
        p = word;
        // The word must end where the held one does, or "12:3" would match the start of "12:34".
        if (const std::size_t length = FPlainWord.Length; at >= 0 && length != 0 && FPlainWord.Begins(p, end)
            && (end - p == static_cast<std::ptrdiff_t>(length) || p[length] == ' ')) {
            // The word packed last.
            TSlot& slot = FSlots[static_cast<std::size_t>(at)];
            FKnown += slot.Details == 0 ? 1 : 0;
            slot = FPlainSlot;
            p += FPlainWord.Length;
            continue;
        }
        // The common word read as it is passed over: two numbers, or four and "::", each of at
        // most six digits and at most 100000, that fit the slot. Any other goes to SetWordAt.
        std::array<int, 4> values {};
        std::size_t count = 0;
        bool plain = false;
        for (;;) {
            const char* const first = p;
            int value = 0;
            // Reads up to seven digits so that a number of seven is noticed and refused, while the
            // value stays far from overflowing an int.
            while (p != end && static_cast<unsigned>(*p - '0') < 10 && p - first < 7)
                value = value * 10 + (*p++ - '0');
            if (p == first || p - first > 6 || value > 100000)
                break;
            values[count++] = value;
            if (count == 2 && (p == end || *p == ' ')) {
                plain = true;
                break;
            }
            if (count == 4) {
                plain = end - p >= 2 && p[0] == ':' && p[1] == ':' && (end - p == 2 || p[2] == ' ');
                p += plain ? 2 : 0;
                break;
            }
            if (p == end || *p != ':')
                break;
            ++p;
        }
        // A value such as 70000 passes the parse but not Pack; the word then goes on to SetWordAt,
        // which can keep it in the details.
        if (plain && at >= 0
            && Pack(FSlots[static_cast<std::size_t>(at)], values[0], values[1], values[2], values[3])) {
            if (FPlainWord.Hold(std::string_view(word, static_cast<std::size_t>(p - word))))
                FPlainSlot = FSlots[static_cast<std::size_t>(at)];
            continue;
        }
        if (plain && at < 0)
            continue;
        while (p != end && *p != ' ')
            ++p;
        if (at >= 0)
            SetWordAt(at, std::string_view(word, static_cast<std::size_t>(p - word)));
    }
    if (inside) {
        // Overwrites the oldest entry. A day that was copied does not get here, as its text is
        // already held.
        TRecentRecord& recent = FRecent[FNextRecent];
        FNextRecent = (FNextRecent + 1) % FRecent.size();
        recent.Items.assign(items);
        recent.Day = day;
        recent.Kept = true;
    }
}

void TFigureStore::ForgetRecent()
{
    for (TRecentRecord& recent : FRecent)
        recent.Kept = false;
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
    // Called after the push, so the first entry gives 1 + 1 = 2, which CellOf turns back into
    // index 0.
    slot.Details = static_cast<std::uint32_t>(FDetails.size() + 1);
}

void TFigureStore::Forget(int day)
{
    ForgetRecent();
    ForgetSlots(day);
}

void TFigureStore::ForgetSlots(int day)
{
    if (day < FFirstDay || day - FFirstDay >= FDays)
        return;
    for (std::size_t at = static_cast<std::size_t>(day - FFirstDay); at < FSlots.size();
         at += static_cast<std::size_t>(FDays))
        if (FSlots[at].Details != 0) {
            FSlots[at] = {};
            --FKnown;
        }
}

// One missing instrument makes the day incomplete. A day outside the store has none, while a store
// without codes answers true.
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
    // A day gets a key only once one of its instruments has figures, so unmeasured days do not
    // appear.
    TFiguresByDay all;
    for (int i = 0; i < FDays; ++i)
        for (std::size_t k = 0; k < FCodes.size(); ++k)
            if (std::optional<TDayFigures> figures = Figures(FFirstDay + i, k))
                all[FFirstDay + i][FCodes[k]] = std::move(*figures);
    return all;
}

} // namespace Vlt
