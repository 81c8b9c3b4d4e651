// SPDX-License-Identifier: MIT
#include "VltDayFilter.h"

#include "VltInstruments.h"
#include "VltText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Vlt {

namespace {

// Finds which of the wanted pair codes occur in a line, in one scan of its bytes.
class TCodeScanner
{
public:
    TCodeScanner()
    {
        for (int i = 0; i < PairCount; ++i)
            FByFirst[static_cast<unsigned char>(PairCodes[static_cast<std::size_t>(i)][0])] |= 1u << i;
    }

    // Bit i set when PairCodes[i] occurs in the line, for the pairs in `wanted`.
    std::uint32_t Find(std::string_view line, std::uint32_t wanted) const
    {
        std::uint32_t found = 0;
        if (line.size() < 6)
            return 0;
        const char* p = line.data();
        const std::size_t last = line.size() - 6;
        for (std::size_t i = 0; i <= last; ++i) {
            std::uint32_t candidates = FByFirst[static_cast<unsigned char>(p[i])] & wanted & ~found;
            while (candidates != 0) {
                const int pair = __builtin_ctz(candidates);
                candidates &= candidates - 1;
                if (std::memcmp(p + i, PairCodes[static_cast<std::size_t>(pair)].data(), 6) == 0)
                    found |= 1u << pair;
            }
        }
        return found;
    }

private:
    std::array<std::uint32_t, 256> FByFirst {};
};

const TCodeScanner CodeScanner;

// The line at p[0..n): its length up to the first CR, LF or NUL (or n), and whether a byte from
// offset 7 on, before its end, is 'A' or above: only such a byte can start a pair code after the
// first six. Eight bytes at a time.
struct TLineScan
{
    std::size_t Length;
    bool LettersAfterCode;
};

TLineScan ScanLine(const char* p, std::size_t n)
{
    std::uint64_t letters = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = Load8(p + i);
        const std::uint64_t lf = x ^ EveryByte('\n'), cr = x ^ EveryByte('\r');
        // Flags the bytes equal to LF, CR or NUL; the lowest flag is exact.
        const std::uint64_t ends
            = (((lf - EveryByte(1)) & ~lf) | ((cr - EveryByte(1)) & ~cr) | ((x - EveryByte(1)) & ~x)) & EveryByte(0x80);
        // A byte below 0x80 reaches the high bit by adding 0x3F exactly when it is 'A' or above;
        // a carry may flag a byte too many, which only sends the line the slow way.
        std::uint64_t high = ((x + EveryByte(0x3F)) | x) & EveryByte(0x80);
        if (i == 0)
            high &= 0x8000000000000000ull; // byte 7 only
        if (ends != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(ends)) / 8;
            letters |= high & ((1ull << (8 * at)) - 1);
            return { i + at, letters != 0 };
        }
        letters |= high;
    }
    for (; i < n; ++i) {
        if (p[i] == '\n' || p[i] == '\r' || p[i] == '\0')
            break;
        if (i >= 7 && static_cast<unsigned char>(p[i]) >= 'A')
            letters = 1;
    }
    return { i, letters != 0 };
}

// The next line of the text from `pos`: a line ends at CR LF, LF or CR, and a NUL ends the text
// (`pos` then moves to its end). `lettersAfterCode` as ScanLine says.
std::string_view NextLine(std::string_view text, std::size_t& pos, bool& lettersAfterCode)
{
    const char* start = text.data() + pos;
    const std::size_t left = text.size() - pos;
    const TLineScan scan = ScanLine(start, left);
    lettersAfterCode = scan.LettersAfterCode;
    if (scan.Length < left && start[scan.Length] == '\0') {
        pos = text.size();
        return std::string_view(start, scan.Length);
    }
    std::size_t ending = 0;
    if (scan.Length < left)
        ending = start[scan.Length] == '\r' && scan.Length + 1 < left && start[scan.Length + 1] == '\n' ? 2 : 1;
    pos += scan.Length + ending;
    return std::string_view(start, scan.Length);
}

// Which of the wanted pairs a line names, read fast for lines as the service writes them: the
// instrument's code, a comma, and no letter after it. Such a line can hold no code but its first
// six bytes. False for any other line, which then needs the full scan.
class TQuickCodes
{
public:
    bool Find(std::string_view line, bool lettersAfterCode, std::uint32_t wanted, std::uint32_t& found)
    {
        if (line.size() < 7 || line[6] != ',' || lettersAfterCode)
            return false;
        std::uint64_t key = 0;
        std::memcpy(&key, line.data(), 6);
        if (key != FKey) {
            // A new block: which of the 18, if any, it belongs to.
            FKey = key;
            FPair = -1;
            for (int pair = 0; pair < PairCount && FPair < 0; ++pair)
                if (std::memcmp(line.data(), PairCodes[static_cast<std::size_t>(pair)].data(), 6) == 0)
                    FPair = pair;
        }
        found = FPair < 0 ? 0 : wanted & (1u << FPair);
        return true;
    }

private:
    std::uint64_t FKey = ~0ull; // six bytes never reach the key's top two
    int FPair = -1;
};

// Which of the run's other instruments a line belongs to: the one whose code is its first field,
// exactly. Lines of an instrument come in a block, so the code is looked up once per block; with
// `every`, a code not yet in the run joins it.
class TExtraRouter
{
public:
    TExtraRouter(TDayFiles& files, TLineWriter& writer)
        : FFiles(files)
        , FWriter(writer)
        , FInstruments(*files.Instruments())
    {
    }

    // The instrument's index, or -1 for a line of none of them (one of the 18's included).
    int Find(std::string_view line)
    {
        const std::size_t n = FField.size();
        if (line.size() > n && line[n] == ',' && std::memcmp(line.data(), FField.data(), n) == 0)
            return FIndex;
        const void* comma = std::memchr(line.data(), ',', std::min(line.size(), MaxInstrumentCode + 1));
        if (comma == nullptr)
            return -1;
        FField = line.substr(0, static_cast<std::size_t>(static_cast<const char*>(comma) - line.data()));
        int index = FInstruments.Find(FField);
        if (index < 0 && FInstruments.Every() && IsInstrumentCode(FField)) {
            index = FFiles.AddInstrument(FField);
            if (FFiles.IsLiveExtra(index))
                FWriter.Begin(index, FFiles.IsEmpty(index), FFiles.Buffer(index));
        }
        FIndex = index >= PairCount ? index : -1;
        return FIndex;
    }

private:
    TDayFiles& FFiles;
    TLineWriter& FWriter;
    TInstruments& FInstruments;
    std::string_view FField; // the first field of the block, and whose it is
    int FIndex = -1;
};

} // namespace

void TDayFilter::Run(std::string_view text, TDayFiles& files, TLineWriter& writer) const
{
    for (int pair = 0; pair < PairCount; ++pair)
        if ((files.Live() >> pair & 1u) != 0)
            writer.Begin(pair, files.IsEmpty(pair), files.Buffer(pair));
    // The run's other instruments, when it has any or takes every one it finds.
    TInstruments* instruments = files.Instruments();
    const bool extras = instruments != nullptr && (instruments->Every() || instruments->ExtraCount() > 0);
    std::optional<TExtraRouter> router;
    if (extras) {
        for (int index = PairCount; index < instruments->Count(); ++index)
            if (files.IsLiveExtra(index))
                writer.Begin(index, files.IsEmpty(index), files.Buffer(index));
        router.emplace(files, writer);
    }

    // The pass ends when every pair's block has, or with the text when other instruments are
    // wanted, whose lines may be anywhere.
    std::uint32_t inBlock = 0;
    std::uint32_t pending = files.Live(); // pairs whose block has not ended yet
    std::size_t pos = 0;
    TQuickCodes quick;
    while (((pending &= files.Live()) != 0 || extras) && pos < text.size()) {
        bool lettersAfterCode = false;
        TDayLine line;
        line.Text = NextLine(text, pos, lettersAfterCode);
        if (pending != 0) {
            std::uint32_t found = 0;
            line.ServiceShaped = quick.Find(line.Text, lettersAfterCode, pending, found);
            if (!line.ServiceShaped)
                found = CodeScanner.Find(line.Text, pending);
            pending &= ~(inBlock & ~found);
            inBlock = found;
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
                const int pair = __builtin_ctz(bits);
                writer.Add(pair, line, files.Buffer(pair));
                files.Spill(pair);
            }
        } else {
            line.ServiceShaped = line.Text.size() >= 7 && line.Text[6] == ',' && !lettersAfterCode;
        }
        // A line can count for one of the 18 by their rule and for the instrument its first field
        // names: each file gets what its own rule takes.
        if (extras) {
            const int index = router->Find(line.Text);
            if (index >= 0 && files.IsLiveExtra(index)) {
                writer.Add(index, line, files.Buffer(index));
                files.Spill(index);
            }
        }
    }
}

} // namespace Vlt
