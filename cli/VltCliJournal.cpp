// SPDX-License-Identifier: MIT
#include "VltCliJournal.h"

#include "VltCliReport.h"
#include "VltInstruments.h"
#include "VltSysCalls.h"
#include "VltText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vlt {

namespace {

constexpr std::string_view Magic = "dizevidezo-journal/2";

// A record's checksum covers its journal's id too: a record copied from another journal fails it.
// The id's part is hashed once for all the journal's records.
std::uint32_t IdChecksum(std::string_view id)
{
    return Fnv1a(" ", Fnv1a(id));
}

std::uint32_t RecordChecksum(std::uint32_t idSum, std::string_view payload)
{
    return Fnv1a(payload, idSum);
}

std::string Line(const std::string& payload)
{
    return payload + '\n';
}

// Each line of `records` with its checksum.
std::string Sealed(std::string_view id, std::string_view records)
{
    std::string out;
    const std::uint32_t idSum = IdChecksum(id);
    for (std::size_t from = 0; from < records.size();) {
        const std::size_t newline = records.find('\n', from);
        const std::size_t end = newline == std::string_view::npos ? records.size() : newline;
        const std::string_view payload = records.substr(from, end - from);
        char sum[16];
        std::snprintf(sum, sizeof sum, " #%08x\n", static_cast<unsigned>(RecordChecksum(idSum, payload)));
        out.append(payload).append(sum);
        from = end + 1;
    }
    return out;
}

// Key values are kept to one word of safe characters; anything else is written as %XX.
std::string Escaped(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
            || std::strchr("._-+,/:", c) != nullptr)
            out += c;
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out;
}

std::string Lengths(const std::vector<std::uint64_t>& lengths)
{
    std::string out;
    for (const std::uint64_t length : lengths)
        out += ' ' + std::to_string(length);
    return out;
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t space = text.find(' ', from);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > from)
            words.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return words;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool Number(std::string_view word, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

// The next word from `at` on as a number, read in place: a record a day has a length for each
// pair, and an update reads them all. False when the word is missing or not all digits.
bool NextNumber(const char*& at, const char* end, std::uint64_t& value)
{
    const char* p = at; // a local: the bytes read could alias `at`, which would be reloaded each time
    while (p != end && *p == ' ')
        ++p;
    const char* const first = p;
    if (end - p >= 8) {
        // Eight bytes at once: how many digits begin them (a byte is one when its high half is 3
        // and its low half at most 9), and the number they make. Eight or more go one at a time.
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, p, sizeof chunk);
        const std::uint64_t notDigit = ((chunk & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u)
            | (((chunk & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u);
        const int digits = notDigit == 0 ? 8 : __builtin_ctzll(notDigit) / 8;
        if (digits == 0 || (digits < 8 && p[digits] != ' ')) {
            at = p + digits;
            return false;
        }
        if (digits < 8) {
            // The digits moved to the top, zeros before them, then the eight summed in pairs,
            // fours and the whole.
            std::uint64_t v = (chunk & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - digits));
            v = v * 10 + (v >> 8);
            v = ((v & 0x000000FF000000FFu) * (100 + (std::uint64_t(1000000) << 32))
                    + ((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t(10000) << 32)))
                >> 32;
            at = p + digits;
            value = static_cast<std::uint32_t>(v);
            return true;
        }
    }
    std::uint64_t number = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
        number = number * 10 + static_cast<std::uint64_t>(*p - '0');
    at = p;
    if (p == first || (p != end && *p != ' '))
        return false;
    // Nineteen digits always fit; a longer word may not, and is read with its overflow checked.
    if (p - first > 19)
        return Number(std::string_view(first, static_cast<std::size_t>(p - first)), value);
    value = number;
    return true;
}

bool Outcome(std::string_view word, TDayOutcome& outcome)
{
    for (const TDayOutcome candidate : { TDayOutcome::Saved, TDayOutcome::NoArchive, TDayOutcome::DownloadFailed,
             TDayOutcome::NotZip, TDayOutcome::NoDayFile, TDayOutcome::SaveFailed }) {
        if (OutcomeName(candidate) == word) {
            outcome = candidate;
            return true;
        }
    }
    return false;
}

std::string CurrentBootId()
{
    return Escaped(SysCalls().BootId());
}

// The lengths of a day record, `count` of them, read exactly; only blanks may follow.
bool ReadLengths(std::string_view text, std::size_t count, std::vector<std::uint64_t>& lengths)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    lengths.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!NextNumber(at, end, lengths[i]))
            return false;
    while (at != end && *at == ' ')
        ++at;
    return at == end;
}

enum class TWords { Bad, Counted, Long };

// How many words of digits the text has, with blanks before, between and after them, eight bytes
// at a time: Bad when a byte is neither, Long when eight digits come in a row, a word that may be
// too long to hold, which ReadLengths then reads exactly.
TWords CountWords(std::string_view text, std::size_t& count)
{
    constexpr std::uint64_t High = 0x8080808080808080u, Low = 0x7F7F7F7F7F7F7F7Fu;
    // The high bit of each byte that is not zero; and of each that is not below ten.
    const auto nonzero = [](std::uint64_t x) { return (((x & Low) + Low) | x) & High; };
    const auto tenOrMore = [](std::uint64_t x) { return (((x & Low) + 0x7676767676767676u) | x) & High; };
    // The first digit of each word, a bit at the low end of its byte, summed by byte; no byte
    // counts past the sixteen words of 128 bytes before the sums are added up.
    std::uint64_t starts = 0;
    count = 0;
    std::uint64_t before = 0; // the high bit of byte 0: the byte before was a digit
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, text.data() + i, sizeof chunk);
        const std::uint64_t notDigit = tenOrMore(chunk ^ 0x3030303030303030u);
        if ((notDigit & nonzero(chunk ^ 0x2020202020202020u)) != 0)
            return TWords::Bad;
        if (notDigit == 0)
            return TWords::Long;
        const std::uint64_t digit = notDigit ^ High;
        starts += (digit & ~((digit << 8) | before)) >> 7;
        before = digit >> 56;
        if ((i & 127) == 120) {
            count += static_cast<std::size_t>((starts * 0x0101010101010101u) >> 56);
            starts = 0;
        }
    }
    count += static_cast<std::size_t>((starts * 0x0101010101010101u) >> 56);
    for (bool wasDigit = before != 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            count += wasDigit ? 0 : 1;
            wasDigit = true;
        } else if (text[i] == ' ') {
            wasDigit = false;
        } else {
            return TWords::Bad;
        }
    }
    return TWords::Counted;
}

// "index outcome length..." then the states separated by '|': `states` of them, or with one
// wanted none as well. The lengths' part is checked to hold `pairCount` numbers, not read.
bool SplitDay(std::string_view payload, std::size_t pairCount, int& index, TDayOutcome& outcome,
    std::string_view& lengths, std::array<std::string_view, 2>& stateParts, std::size_t states)
{
    // Read in place: a journal holds a record a day, and an update reads them all.
    std::array<std::string_view, 3> parts;
    std::size_t partCount = 0;
    for (std::size_t from = 0;;) {
        const std::size_t bar = payload.find('|', from);
        if (partCount == parts.size())
            return false;
        parts[partCount++]
            = Trim(payload.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
        if (bar == std::string_view::npos)
            break;
        from = bar + 1;
    }
    if (partCount != states + 1 && !(states == 1 && partCount == 1))
        return false;
    const char* at = parts[0].data();
    const char* const end = at + parts[0].size();
    std::uint64_t number = 0;
    if (!NextNumber(at, end, number) || number > 1000000)
        return false;
    index = static_cast<int>(number);
    while (at != end && *at == ' ')
        ++at;
    const char* const word = at;
    while (at != end && *at != ' ')
        ++at;
    if (!Outcome(std::string_view(word, static_cast<std::size_t>(at - word)), outcome))
        return false;
    lengths = std::string_view(at, static_cast<std::size_t>(end - at));
    std::size_t count = 0;
    if (const TWords words = CountWords(lengths, count);
        words == TWords::Bad || (words == TWords::Counted && count != pairCount))
        return false;
    else if (std::vector<std::uint64_t> exact; words == TWords::Long && !ReadLengths(lengths, pairCount, exact))
        return false;
    stateParts = {};
    for (std::size_t i = 1; i < partCount; ++i)
        stateParts[i - 1] = parts[i];
    return true;
}

// A tail record's day, its lengths read.
bool ParseTailDay(std::string_view payload, std::size_t pairCount, int& index, TJournalDay& day)
{
    std::string_view lengths;
    std::array<std::string_view, 2> states;
    if (!SplitDay(payload, pairCount, index, day.Outcome, lengths, states, 2)
        || !ReadLengths(lengths, pairCount, day.End))
        return false;
    day.StateBefore = states[0];
    day.StateAfter = states[1];
    return true;
}

} // namespace

std::string_view TJournalDays::Text(const TEntry& entry) const
{
    return entry.Read ? std::string_view(FRead.get(), FReadSize) : std::string_view(FText);
}

std::vector<std::uint64_t> TJournalDays::End(std::size_t i) const
{
    const TEntry& entry = FEntries[i];
    std::vector<std::uint64_t> lengths;
    // Checked when the day was added: it reads.
    ReadLengths(Text(entry).substr(entry.Lengths, entry.LengthsSize), entry.Count, lengths);
    lengths.resize(std::max<std::size_t>(FPairs, entry.Count), 0);
    return lengths;
}

std::string TJournalDays::StateAfter(std::size_t i) const
{
    return std::string(Text(FEntries[i]).substr(FEntries[i].State, FEntries[i].StateSize));
}

TJournalDay TJournalDays::operator[](std::size_t i) const
{
    TJournalDay day;
    day.Outcome = FEntries[i].Outcome;
    day.End = End(i);
    day.Begin = i > 0 ? End(i - 1) : std::vector<std::uint64_t>(day.End.size(), 0);
    day.Begin.resize(day.End.size(), 0);
    day.StateAfter = StateAfter(i);
    if (i > 0)
        day.StateBefore = StateAfter(i - 1);
    return day;
}

void TJournalDays::AddDay(const TJournalDay& day)
{
    TEntry entry;
    entry.Outcome = day.Outcome;
    entry.Lengths = static_cast<std::uint32_t>(FText.size());
    for (const std::uint64_t length : day.End)
        FText.append(" ").append(std::to_string(length));
    entry.LengthsSize = static_cast<std::uint32_t>(FText.size() - entry.Lengths);
    entry.Count = static_cast<std::uint32_t>(day.End.size());
    entry.State = static_cast<std::uint32_t>(FText.size());
    FText += day.StateAfter;
    entry.StateSize = static_cast<std::uint32_t>(day.StateAfter.size());
    FEntries.push_back(entry);
}

void TJournalDays::KeepFirst(std::size_t count)
{
    FEntries.resize(std::min(count, FEntries.size()));
}

void TJournalDays::Adopt(std::shared_ptr<const char[]> text, std::size_t size)
{
    FRead = std::move(text);
    FReadSize = size;
}

void TJournalDays::AddRead(TDayOutcome outcome, std::size_t lengths, std::size_t lengthsSize, std::size_t count,
    std::size_t state, std::size_t stateSize)
{
    TEntry entry;
    entry.Outcome = outcome;
    entry.Read = true;
    entry.Lengths = static_cast<std::uint32_t>(lengths);
    entry.LengthsSize = static_cast<std::uint32_t>(lengthsSize);
    entry.Count = static_cast<std::uint32_t>(count);
    entry.State = static_cast<std::uint32_t>(state);
    entry.StateSize = static_cast<std::uint32_t>(stateSize);
    FEntries.push_back(entry);
}

std::string NewJournalId()
{
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        // Without the kernel's randomness, the time and the process still tell journals apart.
        const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
            ^ (static_cast<std::uint64_t>(::getpid()) << 40);
        std::memcpy(bytes, &now, sizeof bytes);
    }
    char id[17];
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(id + 2 * i, 3, "%02x", bytes[i]);
    return id;
}

std::string HeaderRecord(const std::vector<std::pair<std::string, std::string>>& key, const std::string& id)
{
    std::string payload = "H " + std::string(Magic) + ' ' + id;
    for (const auto& [name, value] : key)
        payload += ' ' + name + '=' + Escaped(value);
    return Line(payload);
}

std::string BootRecord()
{
    return Line("B " + CurrentBootId());
}

std::string SyncRecord()
{
    return Line("S");
}

std::string DayRecord(int day, TDayOutcome outcome, const std::vector<std::uint64_t>& lengths, const std::string& state)
{
    std::string payload = "D " + std::to_string(day) + ' ' + OutcomeName(outcome) + Lengths(lengths);
    if (!state.empty())
        payload += " | " + state;
    return Line(payload);
}

std::string TailRecord(int day, const TJournalDay& tailDay)
{
    return Line("T " + std::to_string(day) + ' ' + OutcomeName(tailDay.Outcome) + Lengths(tailDay.End) + " | "
        + tailDay.StateBefore + " | " + tailDay.StateAfter);
}

std::string TailFolderRecord(const std::string& name)
{
    return Line("K " + Escaped(name));
}

std::string UpdateRecord(int day)
{
    return Line("U " + std::to_string(day) + ' ' + CurrentBootId());
}

std::string EndRecord(const std::vector<std::uint64_t>& lengths)
{
    std::string record = "E";
    record.append(Lengths(lengths)); // appended: GCC 12 warns of overlap on "E" + string
    return Line(record);
}

std::string InstrumentRecord(std::string_view code)
{
    return Line("I " + std::string(code));
}

namespace {

// The file's bytes as the system caches them, mapped rather than copied: a history of thousands
// of days is read on every update, and fresh memory to copy it into costs more than the reading.
// Every page is brought in first, so that a file that cannot be read to its end is read the
// ordinary way instead and its error told. Null when it cannot be mapped so.
std::shared_ptr<const char[]> MapWhole(int fd, std::size_t size)
{
    if (size == 0)
        return nullptr;
    void* const at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED)
        return nullptr;
    if (::madvise(at, size, MADV_POPULATE_READ) != 0) {
        ::munmap(at, size);
        return nullptr;
    }
    return std::shared_ptr<const char[]>(
        static_cast<const char*>(at), [size](const char* mapped) { ::munmap(const_cast<char*>(mapped), size); });
}

} // namespace

bool ReadJournal(const std::filesystem::path& file, TJournal& journal, std::string& problem)
{
    journal = TJournal {};
    const std::string bootNow = CurrentBootId();
    // Only a plain file is read, and no more of it than any real history takes: a FIFO, a
    // device or a link in its place is never opened for reading, and never waited on.
    TFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        problem = errno == ENOENT ? "journal missing"
            : errno == ELOOP      ? "journal unreadable: not a regular file"
                                  : "journal unreadable: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "journal unreadable: not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > MaxJournalBytes) {
        problem = "journal unreadable: larger than " + std::to_string(MaxJournalBytes >> 20) + " MiB";
        return false;
    }
    std::size_t done = static_cast<std::size_t>(st.st_size);
    std::shared_ptr<const char[]> bytes = MapWhole(fd.Get(), done);
    if (bytes == nullptr) {
        // Read in place, into room for what fstat saw and a little more: a file that grew
        // meanwhile is read on to its end, up to the bound. The room is not cleared first: the
        // read writes each of its pages once.
        std::size_t room = done + 4096;
        std::unique_ptr<char[]> read(new char[room]);
        done = 0;
        for (ssize_t n; (n = ::read(fd.Get(), read.get() + done, room - done)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = "journal unreadable: " + std::string(std::strerror(errno));
                return false;
            }
            done += static_cast<std::size_t>(n);
            if (done > MaxJournalBytes) {
                problem = "journal unreadable: larger than " + std::to_string(MaxJournalBytes >> 20) + " MiB";
                return false;
            }
            if (done == room) {
                room = std::min<std::size_t>(2 * room, MaxJournalBytes + 1);
                std::unique_ptr<char[]> more(new char[room]);
                std::memcpy(more.get(), read.get(), done);
                read = std::move(more);
            }
        }
        bytes = std::move(read);
    }
    const std::string_view text(bytes.get(), done);

    // The journal's id, from its header; then the whole lines whose checksum holds with it, up to
    // the first that does not.
    std::string id;
    if (const std::size_t newline = text.find('\n'); newline != std::string::npos) {
        const std::vector<std::string_view> words = Words(text.substr(0, newline));
        if (words.size() >= 3 && words[0] == "H" && words[1] == Magic)
            id = std::string(words[2]);
    }
    const std::uint32_t idSum = IdChecksum(id);
    // Room for the records, made once (a day's takes far more than 16 bytes; the list grows past
    // it if need be): a list that grew by doubling would write each larger copy into fresh memory.
    std::vector<std::string_view> lines;
    lines.reserve(text.size() / 16 + 16);
    std::string bootId;
    std::size_t lastSync = 0;
    // Four records at a time, their checksums computed side by side; each taken in order, up to
    // the first that fails.
    for (std::size_t pos = 0, count = 4; !id.empty() && count == 4;) {
        std::array<std::string_view, 4> payloads;
        std::array<std::uint32_t, 4> sums {}, hashes { idSum, idSum, idSum, idSum };
        for (count = 0; count < 4 && pos < text.size(); ++count) {
            const std::size_t newline = text.find('\n', pos);
            if (newline == std::string::npos)
                break;
            const std::string_view line(text.data() + pos, newline - pos);
            pos = newline + 1;
            if (!SplitSealedLine(line, payloads[count], sums[count]))
                break;
        }
        if (count == 4)
            Fnv1aFour(payloads, hashes);
        else
            for (std::size_t i = 0; i < count; ++i)
                hashes[i] = RecordChecksum(idSum, payloads[i]);
        for (std::size_t i = 0; i < count; ++i) {
            if (hashes[i] != sums[i]) {
                count = 0;
                break;
            }
            const std::string_view payload = payloads[i];
            lines.push_back(payload);
            if (payload.starts_with("B ") || payload.starts_with("U ")) {
                const std::vector<std::string_view> words = Words(payload);
                bootId = std::string(words.back());
            }
            if (payload == "S")
                lastSync = lines.size();
        }
    }
    if (lines.empty() || !lines[0].starts_with("H " + std::string(Magic))) {
        problem = "journal unreadable: not a journal of this program";
        return false;
    }
    // Records written since the last sync may stand for lines the pair files lost when the
    // machine stopped; after a restart only the synced ones count.
    if (bootId != bootNow) {
        journal.Cut = true;
        lines.resize(std::max<std::size_t>(lastSync, 1));
    }

    journal.Id = id;
    for (const std::string_view word : Words(lines[0].substr(2 + Magic.size() + 1 + id.size()))) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos)
            continue;
        journal.Key.emplace_back(std::string(word.substr(0, equals)), std::string(word.substr(equals + 1)));
    }
    // The files' codes: the pairs named, or with every those the run had when it wrote the header.
    std::string codes;
    for (const auto& [name, value] : journal.Key)
        if (name == "pairs")
            codes = value;
    if (codes == "every")
        for (const auto& [name, value] : journal.Key)
            if (name == "instruments")
                codes = value;
    for (std::size_t from = 0; from <= codes.size();) {
        const std::size_t comma = std::min(codes.find(',', from), codes.size());
        journal.Instruments.push_back(codes.substr(from, comma - from));
        from = comma + 1;
    }
    std::size_t pairCount = journal.Instruments.size();
    journal.Lines = static_cast<int>(lines.size());
    // The days keep their records' text, which they are read from when asked for whole.
    const char* const base = text.data();
    journal.Days.ReserveDays(lines.size()); // a record a day, about: no day is moved as the list grows
    std::vector<std::uint64_t> tailEnd(pairCount, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view payload = lines[i];
        const char type = payload.empty() ? '?' : payload[0];
        const std::string_view rest = payload.size() > 2 ? payload.substr(2) : std::string_view();
        int index = 0;
        bool good = true;
        switch (type) {
        case 'D': {
            TDayOutcome outcome {};
            std::string_view lengths;
            std::array<std::string_view, 2> states;
            good = SplitDay(rest, pairCount, index, outcome, lengths, states, 1)
                && index <= static_cast<int>(journal.Days.CountDays());
            if (good) {
                journal.Days.KeepFirst(static_cast<std::size_t>(index));
                journal.Days.AddRead(outcome, static_cast<std::size_t>(lengths.data() - base), lengths.size(),
                    pairCount, states[0].empty() ? 0 : static_cast<std::size_t>(states[0].data() - base),
                    states[0].size());
                journal.TailDays.erase(journal.TailDays.begin(), journal.TailDays.upper_bound(index));
                journal.Ended = false;
            }
            break;
        }
        case 'T': {
            // A tail day's lines follow those of the one recorded before it, whether or not
            // that one is still waiting to be copied.
            TJournalDay day;
            good = ParseTailDay(rest, pairCount, index, day);
            if (good) {
                day.InTail = true;
                day.Begin = tailEnd;
                tailEnd = day.End;
                journal.TailDays[index] = std::move(day);
            }
            break;
        }
        case 'K':
            journal.TailFolder = std::string(Trim(rest));
            journal.TailDays.clear();
            tailEnd.assign(pairCount, 0);
            break;
        case 'U': {
            std::uint64_t number = 0;
            const std::vector<std::string_view> words = Words(rest);
            good = !words.empty() && Number(words[0], number) && number <= journal.Days.CountDays();
            if (good) {
                journal.Days.KeepFirst(static_cast<std::size_t>(number));
                journal.Ended = false;
            }
            break;
        }
        case 'E': {
            const std::vector<std::string_view> words = Words(rest);
            journal.EndLengths.assign(pairCount, 0);
            good = words.size() == pairCount;
            for (std::size_t p = 0; good && p < pairCount; ++p)
                good = Number(words[p], journal.EndLengths[p]);
            journal.Ended = good;
            break;
        }
        case 'I':
            good = IsInstrumentCode(rest)
                && std::find(journal.Instruments.begin(), journal.Instruments.end(), rest) == journal.Instruments.end();
            if (good) {
                journal.Instruments.emplace_back(rest);
                ++pairCount;
                tailEnd.push_back(0);
            }
            break;
        case 'B':
        case 'S':
            break;
        default:
            good = false;
        }
        if (!good) {
            // The days read so far stay readable.
            journal.Days.Adopt(std::move(bytes), done);
            problem = "journal unreadable: a damaged record";
            return false;
        }
    }

    // Records before an instrument joined have no length for it: its file was empty then.
    journal.Days.SetPairs(pairCount);
    journal.Days.Adopt(std::move(bytes), done);
    for (auto& [index, day] : journal.TailDays) {
        day.Begin.resize(pairCount, 0);
        day.End.resize(pairCount, 0);
    }
    if (journal.Ended)
        journal.EndLengths.resize(pairCount, 0);
    return true;
}

void TJournalWriter::Create(const std::filesystem::path& file, const std::string& id, const std::string& unsealed)
{
    FFile = file;
    FId = id;
    FFailed = false;
    const std::string records = Sealed(FId, unsealed);
    std::string name = file.string() + ".XXXXXX";
    TFd fd(::mkstemp(name.data()));
    auto fail = [&](const char* what) {
        const std::string message = std::string(what) + " " + file.string() + ": " + std::strerror(errno);
        ::unlink(name.c_str());
        throw std::runtime_error(message);
    };
    if (fd.Get() < 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), records.data(), records.size())
        || SysCalls().Sync(fd.Get(), false) != 0)
        fail("cannot write");
    if (SysCalls().Rename(name.c_str(), file.c_str()) != 0)
        fail("cannot write");
    SyncFolder(file.parent_path());
    // The descriptor stays on the renamed file; appends go to its end.
    if (::lseek(fd.Get(), 0, SEEK_END) < 0)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    FFd = std::move(fd);
}

void TJournalWriter::Open(const std::filesystem::path& file, const std::string& id)
{
    FFile = file;
    FId = id;
    FFailed = false;
    FFd = TFd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (FFd.Get() >= 0 && (::fstat(FFd.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        errno = EINVAL;
    else if (FFd.Get() >= 0 && ::lseek(FFd.Get(), 0, SEEK_END) >= 0)
        return;
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

bool TJournalWriter::Append(const std::string& unsealed)
{
    if (FFailed || FFd.Get() < 0)
        return false;
    const std::string records = Sealed(FId, unsealed);
    const off_t before = ::lseek(FFd.Get(), 0, SEEK_END);
    if (before < 0 || !WriteAll(FFd.Get(), records.data(), records.size())) {
        const int error = errno;
        if (before >= 0 && SysCalls().Truncate(FFd.Get(), before) != 0) {
            // A record cut short fails its checksum; the reader stops before it.
        }
        errno = error;
        SetFailed("cannot write");
        return false;
    }
    return true;
}

bool TJournalWriter::Sync()
{
    if (FFailed || FFd.Get() < 0)
        return false;
    if (SysCalls().Sync(FFd.Get(), true) != 0) {
        SetFailed("cannot sync");
        return false;
    }
    return true;
}

void TJournalWriter::SetFailed(const std::string& what)
{
    FFailed = true;
    FProblem = what + " the journal " + FFile.string() + ": " + std::strerror(errno);
}

} // namespace Vlt
