// SPDX-License-Identifier: MIT
#pragma once
// True OHLC bars built from one pair's one-minute quote lines, for the command-line tool's
// "--bars ohlc". Quote times label the end of their minute: the line stamped 10:00 covers
// 09:59-10:00 and belongs to the bar that ends at 10:00; a bar is stamped with its start. So the
// line stamped 00:00 that ends a day file closes the previous day's last bar and its day bar.

#include "VltDate.h"
#include "VltTables.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace Vlt {

// Division that rounds toward minus infinity, for times before an epoch.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A price as a number, worked out only when it is asked for: the prices of a bar of one line are
// never compared. It holds the number, or the bytes of a plain price of at most seven bytes.
class TLazyPrice
{
public:
    void SetNumber(double number)
    {
        FNumber = number;
        FLength = 0;
    }
    void SetPlain(std::uint64_t bytes, unsigned length, unsigned point)
    {
        FBytes = bytes;
        FLength = length;
        FPoint = point;
    }
    double Number() const;
    // Whether its number is above `other`'s: two plain prices of one shape (their length and their
    // point's place) compare as their bytes do, digit by digit, which is how their numbers compare.
    bool Above(const TLazyPrice& other) const
    {
        if (FLength != 0 && FLength == other.FLength && FPoint == other.FPoint)
            return __builtin_bswap64(FBytes) > __builtin_bswap64(other.FBytes);
        return Number() > other.Number();
    }

private:
    double FNumber = 0;
    std::uint64_t FBytes = 0; // the first byte lowest
    unsigned FLength = 0, FPoint = 0; // FLength 0: FNumber holds it
};

// One quote line "CODE,YYYYMMDD,HHMMSS,open,high,low,close" taken apart: its stamp in seconds since
// the serial epoch (1899-12-30 00:00), the price texts as written and the high and low as numbers.
struct TQuoteLine
{
    std::int64_t Time = 0;
    std::string_view Code, Open, High, Low, Close;
    TLazyPrice HighValue, LowValue;
};

// False, leaving `quote` unspecified, when the date, the time or a price does not parse.
bool ParseQuoteLine(std::string_view line, TQuoteLine& quote);

// ParseQuoteLine for a stream of lines, quick for the lines the service writes: their stamp is
// read at its fixed places (the date only when it differs from the line before) and their plain
// prices in one pass; any other line goes to ParseQuoteLine. The same result for every line.
class TQuoteReader
{
public:
    bool Read(std::string_view line, TQuoteLine& quote)
    {
        return ReadPlain(line, quote) || ParseQuoteLine(line, quote);
    }

private:
    bool ReadPlain(std::string_view line, TQuoteLine& quote);

    std::uint64_t FDateKey = 0; // the eight bytes of the last date read; zero bytes are no digits
    std::int64_t FDaySeconds = 0;
};

// Digits written by hand for the bars' text: a stamp costs a few stores, not a formatted print.
// "00" to "99", so that two digits are one two-byte store.
inline constexpr std::array<char, 200> TwoDigits = [] {
    std::array<char, 200> digits {};
    for (int i = 0; i < 100; ++i) {
        digits[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        digits[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();
// Two digits of `value` (below 100).
inline char* PutTwo(char* at, unsigned value)
{
    std::memcpy(at, TwoDigits.data() + 2 * value, 2);
    return at + 2;
}
// `width` digits of `value` (below 10^width), zero-padded.
inline char* PutDigits(char* at, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}
// A year as "%04d" prints it.
char* PutOtherYear(char* at, int year);
inline char* PutYear(char* at, int year)
{
    if (year < 0 || year > 9999)
        return PutOtherYear(at, year);
    at = PutTwo(at, static_cast<unsigned>(year) / 100);
    return PutTwo(at, static_cast<unsigned>(year) % 100);
}
// "HH:MM:00" of each minute of the day, as eight bytes to store at once, the first lowest: a bar
// begins on a whole minute, and the csv format writes two such clocks a line.
inline constexpr std::array<std::uint64_t, 1440> MinuteClocks = [] {
    std::array<std::uint64_t, 1440> clocks {};
    for (unsigned minute = 0; minute < clocks.size(); ++minute) {
        const char text[8] = { static_cast<char>('0' + minute / 600), static_cast<char>('0' + minute / 60 % 10), ':',
            static_cast<char>('0' + minute % 60 / 10), static_cast<char>('0' + minute % 10), ':', '0', '0' };
        for (int i = 7; i >= 0; --i)
            clocks[minute] = clocks[minute] << 8 | static_cast<unsigned char>(text[i]);
    }
    return clocks;
}();

// "HH<s>MM<s>SS" of a second of the day, `separator` 0 for none.
inline char* PutClock(char* at, unsigned second, char separator)
{
    if (separator == ':' && second % 60 == 0 && second < 86400) {
        std::memcpy(at, &MinuteClocks[second / 60], 8);
        return at + 8;
    }
    at = PutTwo(at, second / 3600);
    if (separator != 0)
        *at++ = separator;
    at = PutTwo(at, second / 60 % 60);
    if (separator != 0)
        *at++ = separator;
    return PutTwo(at, second % 60);
}
// A whole number as std::to_string prints it.
char* PutOtherNumber(char* at, std::int64_t value);
inline char* PutNumber(char* at, std::int64_t value)
{
    // A bar's count of lines is mostly one digit.
    if (value >= 0 && value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    return PutOtherNumber(at, value);
}
inline char* PutText(char* at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}
// Copies the `size` bytes of a short text with a few moves of fixed size, reading and writing
// nothing outside the two ranges: most texts of a line are a few bytes, too few for a call.
inline void CopyShort(char* to, const char* from, std::size_t size)
{
    if (size >= 16) {
        if (size > 32) {
            std::memcpy(to, from, size);
            return;
        }
        std::memcpy(to, from, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}
// Whether two short texts are equal, compared in place: a code of a few bytes is not worth a call.
inline bool SameShortText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() == 6) {
        // The service's codes: two loads each, compared as they are (put together in one word
        // through memory, they would wait for the stores).
        std::uint32_t x = 0, y = 0;
        std::uint16_t u = 0, v = 0;
        std::memcpy(&x, a.data(), 4);
        std::memcpy(&y, b.data(), 4);
        std::memcpy(&u, a.data() + 4, 2);
        std::memcpy(&v, b.data() + 4, 2);
        return ((x ^ y) | static_cast<std::uint32_t>(u ^ v)) == 0;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}
// Room for at most `size` more bytes at the end of `out`; EndOfRoom gives back what was not written.
inline char* Room(std::string& out, std::size_t size)
{
    const std::size_t old = out.size();
    out.resize(old + size);
    return out.data() + old;
}
inline void EndOfRoom(std::string& out, const char* at)
{
    out.resize(static_cast<std::size_t>(at - out.data()));
}
// The most bytes PutYear or PutNumber write.
inline constexpr std::size_t NumberRoom = 24;

// The date of a serial day as the bars' stamps write it, "YYYY<s>MM<s>DD" (`separator` 0 for
// none), made once for the bars of the same day.
class TDateText
{
public:
    // The bytes Put may write, more than it keeps.
    static constexpr std::size_t Room = NumberRoom + 8;

    explicit TDateText(char separator)
        : FSeparator(separator)
    {
    }
    char* Put(char* at, std::int64_t serialDay)
    {
        if (!FKnown || serialDay != FDay)
            Make(serialDay);
        std::memcpy(at, FText, sizeof FText);
        return at + FSize;
    }

private:
    void Make(std::int64_t serialDay);

    char FSeparator;
    bool FKnown = false;
    std::int64_t FDay = 0;
    std::size_t FSize = 0;
    char FText[Room] = {};
};

// The prices of a bar being built: the open of its first line, the highest high, the lowest low
// and the close of its last, each the text of the line it came from; and how many lines it took.
// They are kept as one text, "open,high,low,close", which a line of one minute gives as it is.
class TBarPrices
{
public:
    TLazyPrice HighValue, LowValue;
    int Lines = 0;

    void Start(const TQuoteLine& quote);
    void Take(const TQuoteLine& quote);

    std::string_view Text() const { return { Data(), FSize }; }
    std::string_view Open() const { return Text().substr(0, FHighAt - 1); }
    std::string_view High() const { return Text().substr(FHighAt, FLowAt - 1 - FHighAt); }
    std::string_view Low() const { return Text().substr(FLowAt, FCloseAt - 1 - FLowAt); }
    std::string_view Close() const { return Text().substr(FCloseAt); }
    // The bytes Put may write, more than it keeps.
    std::size_t Room() const { return FSize > InlineBytes ? FSize : InlineBytes; }
    // Writes the four prices with `separator` between them; the end of what it keeps.
    char* Put(char* at, char separator) const
    {
        if (FSize <= InlineBytes)
            std::memcpy(at, FInline, InlineBytes);
        else
            std::memcpy(at, FLong.data(), FSize);
        if (separator != ',') {
            at[FHighAt - 1] = separator;
            at[FLowAt - 1] = separator;
            at[FCloseAt - 1] = separator;
        }
        return at + FSize;
    }

    // The four prices as one word, "open;high;low;close", and back; false for a word not so made.
    std::string State() const;
    bool SetState(std::string_view state);

private:
    static constexpr std::size_t InlineBytes = 48;

    const char* Data() const { return FSize <= InlineBytes ? FInline : FLong.data(); }
    void SetText(const char* text, std::size_t size)
    {
        if (size <= InlineBytes)
            CopyShort(FInline, text, size);
        else
            SetLong(text, size);
        FSize = size;
    }
    void SetLong(const char* text, std::size_t size);
    void Set(std::string_view open, std::string_view high, std::string_view low, std::string_view close);

    std::size_t FSize = 0, FHighAt = 1, FLowAt = 2, FCloseAt = 3;
    char FInline[InlineBytes] = {}; // the text, when it fits
    std::string FLong; // else
};

inline void TBarPrices::Start(const TQuoteLine& quote)
{
    HighValue = quote.HighValue;
    LowValue = quote.LowValue;
    Lines = 1;
    // The prices of a line follow each other with a comma between them: one copy of them all.
    const char* const open = quote.Open.data();
    const std::size_t highAt = quote.Open.size() + 1, lowAt = highAt + quote.High.size() + 1,
                      closeAt = lowAt + quote.Low.size() + 1;
    if (quote.High.data() == open + highAt && quote.Low.data() == open + lowAt && quote.Close.data() == open + closeAt
        && open[highAt - 1] == ',' && open[lowAt - 1] == ',' && open[closeAt - 1] == ',') {
        SetText(open, closeAt + quote.Close.size());
        FHighAt = highAt;
        FLowAt = lowAt;
        FCloseAt = closeAt;
        return;
    }
    Set(quote.Open, quote.High, quote.Low, quote.Close);
}

// The bar one pair has open while its lines come: the period it covers and its prices. Every
// writer that builds bars builds them with this; each stamps and words them its own way.
class TBarBuilder
{
public:
    enum class TTook { Joined, Opened };

    // Takes a quote of the period that begins at `start`. A bar stays open until a line of another
    // period arrives (a later one, or an earlier one out of order, which starts its own bar); the
    // bar it closes goes to `emitBar` before the new one opens.
    template <class TEmit> TTook Take(std::int64_t start, const TQuoteLine& quote, TEmit&& emitBar)
    {
        if (Open && start == Start) {
            Prices.Take(quote);
            return TTook::Joined;
        }
        if (Open)
            emitBar();
        Open = true;
        Start = start;
        Prices.Start(quote);
        return TTook::Opened;
    }
    // Hands the open bar, if any, to `emitBar` and leaves none open.
    template <class TEmit> void Finish(TEmit&& emitBar)
    {
        if (Open)
            emitBar();
        Open = false;
    }

    bool Open = false;
    std::int64_t Start = 0; // the open bar's start
    TBarPrices Prices;
};

// A whole decimal integer, for the words of a saved state.
bool ParseStateNumber(std::string_view text, std::int64_t& value);

class TOhlcBuilder
{
public:
    // `code` is written as the first field of every bar; `chartIndex` selects the bar length: 1, 5,
    // 15, 30, 60, 120, 240 minutes or the calendar day for 0..7; an index outside builds nothing.
    TOhlcBuilder(std::string_view code, int chartIndex);
    ~TOhlcBuilder();
    TOhlcBuilder(const TOhlcBuilder&) = delete;
    TOhlcBuilder& operator=(const TOhlcBuilder&) = delete;

    // Takes the pair's next quote line "CODE,YYYYMMDD,HHMMSS,open,high,low,close" and appends to
    // `out` each bar that it completes, as "CODE,YYYYMMDD,HHMMSS,open,high,low,close" + CR LF: the
    // open of the period's first line, the highest high, the lowest low and the close of its last,
    // each the text of the line it came from. A bar stays open until a line of another period
    // arrives (a later one, or an earlier one out of order, which starts its own bar), so it may
    // take lines of the next day's file. Lines whose date, time or prices do not parse are passed over.
    void Add(std::string_view line, std::string& out);
    // Appends the bar still open, if any, and starts afresh.
    void Finish(std::string& out);

    // The open bar as one word without spaces ("-" when none), for a later run to carry on from;
    // SetState takes it back, and a word it did not make leaves no bar open.
    std::string State() const;
    void SetState(std::string_view state);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Vlt
