// SPDX-License-Identifier: MIT
#include "VltDayFilter.h"

#include "VltInstruments.h"
#include "VltText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The lines of a text one after the other, as NextLine gives them. Where SSE2 is at hand, a
// stretch of the text at a time is turned into two bit masks, the bytes that end a line (CR, LF,
// NUL) and those 'A' or above, 64 bytes to a word; a line's end and its letters are then read
// off the masks, and only a line longer than the masks reach goes the eight-byte way.
#if defined(__SSE2__)
__extension__ typedef unsigned __int128 TBits;
#endif

class TLineScanner
{
public:
    explicit TLineScanner(std::string_view text)
        : FText(text)
    {
    }

    std::size_t Pos() const noexcept { return FPos; }

    std::string_view Next(bool& lettersAfterCode)
    {
#if defined(__SSE2__)
        const std::size_t start = FPos;
        if (!FFilled || start - FBase >= (Words - 1) * 64)
            Fill(start);
        const std::size_t word = (start - FBase) / 64;
        const unsigned shift = static_cast<unsigned>(start - FBase) % 64;
        // From the line's first byte on, 64 bytes at least.
        const TBits ends = ((TBits(FEnds[word + 1]) << 64) | FEnds[word]) >> shift;
        if (ends != 0) {
            const auto low = static_cast<std::uint64_t>(ends);
            const unsigned length = low != 0
                ? static_cast<unsigned>(__builtin_ctzll(low))
                : 64 + static_cast<unsigned>(__builtin_ctzll(static_cast<std::uint64_t>(ends >> 64)));
            const TBits letters = ((TBits(FLetters[word + 1]) << 64) | FLetters[word]) >> shift;
            lettersAfterCode = ((letters & ((TBits(1) << length) - 1)) >> 7) != 0;
            // The bytes past the text count as ends, so a line never reaches beyond it.
            const std::size_t end = start + length;
            if (end >= FText.size() || FText[end] == '\0')
                FPos = FText.size();
            else
                FPos = end + (FText[end] == '\r' && end + 1 < FText.size() && FText[end + 1] == '\n' ? 2 : 1);
            return FText.substr(start, length);
        }
#endif
        return NextLine(FText, FPos, lettersAfterCode);
    }

private:
#if defined(__SSE2__)
    static constexpr std::size_t Words = 33; // 2 KB a stretch, and the word after it

    // The masks of the stretch of text from the line at `start` on.
    void Fill(std::size_t start)
    {
        FFilled = true;
        FBase = start - start % 64;
        for (std::size_t i = 0; i < Words; ++i) {
            const std::size_t at = FBase + 64 * i;
            if (at + 64 <= FText.size()) {
                Masks(FText.data() + at, FEnds[i], FLetters[i]);
            } else {
                // The text's last bytes, and NULs after them.
                char tail[64] = {};
                if (at < FText.size())
                    std::memcpy(tail, FText.data() + at, FText.size() - at);
                Masks(tail, FEnds[i], FLetters[i]);
            }
        }
    }

    static void Masks(const char* p, std::uint64_t& ends, std::uint64_t& letters)
    {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
        const __m128i a = _mm_set1_epi8('A');
        ends = 0;
        letters = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i end
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)), _mm_cmpeq_epi8(x, nul));
            // Unsigned: the bytes from 0x80 up count as letters too.
            const __m128i letter = _mm_cmpeq_epi8(_mm_max_epu8(x, a), x);
            ends |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(end))) << (16 * k);
            letters |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(letter))) << (16 * k);
        }
    }

    bool FFilled = false;
    std::size_t FBase = 0; // where the masks start, in the text
    std::array<std::uint64_t, Words> FEnds {};
    std::array<std::uint64_t, Words> FLetters {};
#endif
    std::string_view FText;
    std::size_t FPos = 0;
};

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
        // Read as four bytes and two, in registers: six bytes copied into a zeroed word and read
        // back whole wait for the two stores to reach the cache, on every line.
        std::uint32_t low;
        std::uint16_t high;
        std::memcpy(&low, line.data(), 4);
        std::memcpy(&high, line.data() + 4, 2);
        const std::uint64_t key = low | std::uint64_t(high) << 32;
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

// A pair's lines that follow each other in the text, each with its CR LF, gathered while they
// come and copied into the pair's buffer in one piece, for a writer that keeps every line as it
// came. At most a chunk at a time, so that the buffer spills as it would line by line.
class TVerbatimRun
{
public:
    explicit TVerbatimRun(TDayFiles& files)
        : FFiles(files)
    {
    }
    // The pair's line from `begin` to `end`, its CR LF included.
    void Add(int pair, const char* begin, const char* end)
    {
        if (pair != FPair || begin != FEnd || static_cast<std::size_t>(FEnd - FBegin) >= TCsvOut::ChunkBytes) {
            Flush();
            FPair = pair;
            FBegin = begin;
        }
        FEnd = end;
    }

    // Before any other bytes of the pair go into its buffer.
    void Flush()
    {
        if (FPair < 0)
            return;
        if ((FFiles.Live() >> FPair & 1u) != 0) {
            FFiles.Buffer(FPair).append(FBegin, static_cast<std::size_t>(FEnd - FBegin));
            FFiles.Spill(FPair);
        }
        FPair = -1;
    }

private:
    TDayFiles& FFiles;
    int FPair = -1;
    const char* FBegin = nullptr;
    const char* FEnd = nullptr;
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
    TLineScanner lines(text);
    TQuickCodes quick;
    const bool verbatim = writer.KeepsEveryLine();
    TVerbatimRun run(files);
    while (((pending &= files.Live()) != 0 || extras) && lines.Pos() < text.size()) {
        bool lettersAfterCode = false;
        TDayLine line;
        line.Text = lines.Next(lettersAfterCode);
        if (pending != 0) {
            std::uint32_t found = 0;
            line.ServiceShaped = quick.Find(line.Text, lettersAfterCode, pending, found);
            if (!line.ServiceShaped)
                found = CodeScanner.Find(line.Text, pending);
            pending &= ~(inBlock & ~found);
            inBlock = found;
            const char* const end = line.Text.data() + line.Text.size();
            if (verbatim && found != 0 && (found & (found - 1)) == 0 && text.data() + lines.Pos() == end + 2
                && *end == '\r') {
                run.Add(__builtin_ctz(found), line.Text.data(), end + 2); // two bytes from a CR: CR LF
                found = 0;
            } else if (found != 0) {
                run.Flush();
            }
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
    run.Flush();
}

} // namespace Vlt
