// SPDX-License-Identifier: MIT
#include "VltBars.h"

#include "VltDate.h"
#include "VltText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vlt {

namespace {

bool Price(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Exact powers of ten: a decimal of at most 15 digits, its digits over such a power, is then one
// correctly rounded division, the double from_chars gives for its text.
constexpr double PowersOfTen[]
    = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };
constexpr int MostPlainDigits = 15;

// Flags (0x80) the bytes of `x` equal to `b`; the lowest flag is exact.
constexpr std::uint64_t BytesEqual(std::uint64_t x, char b)
{
    const std::uint64_t v = x ^ EveryByte(static_cast<std::uint8_t>(b));
    return (v - EveryByte(1)) & ~v & EveryByte(0x80);
}

// Flags (0x80) the bytes of `x` that are decimal digits, each exactly: no sum carries out of a byte.
constexpr std::uint64_t DigitBytes(std::uint64_t x)
{
    const std::uint64_t low = x & EveryByte(0x7F);
    return (low + EveryByte(0x80 - '0')) & ~(low + EveryByte(0x80 - '9' - 1)) & ~x & EveryByte(0x80);
}

// PlainPrice for a price of at most seven bytes followed by its comma, all within `x`, the eight
// bytes from `at`: the bytes classified and the digits summed eight at a time. False when the
// price is not of that kind, or not plain; the byte loop then decides.
[[gnu::always_inline]] inline bool PlainPrice8(
    std::uint64_t x, const char*& at, std::string_view& text, TLazyPrice* value)
{
    const std::uint64_t commas = BytesEqual(x, ',');
    if (commas == 0)
        return false;
    const unsigned length = static_cast<unsigned>(__builtin_ctzll(commas)) / 8;
    if (length == 0)
        return false;
    const std::uint64_t field = (1ull << (8 * length)) - 1;
    const std::uint64_t others = ~DigitBytes(x) & field & EveryByte(0x80);
    unsigned point = length;
    if (others != 0) {
        // One point, with a digit either side of it.
        point = static_cast<unsigned>(__builtin_ctzll(others)) / 8;
        if ((others & (others - 1)) != 0 || point == 0 || point + 1 >= length || (x >> (8 * point) & 0xFF) != '.')
            return false;
    }
    text = std::string_view(at, length);
    at += length;
    if (value != nullptr)
        value->SetPlain(x & field, length, point);
    return true;
}

#if defined(__SSE2__)
// The four prices of a line, the `end - at` bytes before `end`, when they are alike as the service
// writes them: each of two to seven bytes, digits with their point (if any) at the same place, a
// comma after each but the close. The line's last 32 bytes are classified in two loads and the
// four shapes told at once from the masks of its commas and points; any other line is left to
// the reading one price at a time, which gives the same for these.
[[gnu::always_inline]] inline bool AlikePrices(const char* at, const char* end, TQuoteLine& quote)
{
    const auto size = static_cast<unsigned>(end - at);
    // Four prices of two bytes make 11, and the line, 23 bytes before them, then holds the 32
    // read; of seven bytes, 31. Prices of one byte are left to the reading one at a time.
    if (size < 11 || size > 31)
        return false;
    const char* const window = end - 32;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16));
    // A flag for each of the 32 bytes that is the given one; of the digits, the signed comparisons
    // leave out every byte from 0x80 on.
    auto equal = [a, b](char c) {
        const __m128i v = _mm_set1_epi8(c);
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, v)))
            | static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, v))) << 16;
    };
    auto digit = [](__m128i x) {
        return _mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1))));
    };
    const std::uint32_t commas = equal(',');
    const std::uint32_t points = equal('.');
    const std::uint32_t digits = static_cast<std::uint32_t>(digit(a)) | static_cast<std::uint32_t>(digit(b)) << 16;
    const unsigned first = 32 - size; // the open's place in the window
    const std::uint32_t prices = ~std::uint32_t { 0 } << first;
    if (((commas | points | digits) & prices) != prices)
        return false;
    const std::uint32_t priceCommas = commas & prices;
    if (priceCommas == 0)
        return false;
    const unsigned length = static_cast<unsigned>(__builtin_ctz(priceCommas)) - first;
    if (length == 0 || length > 7 || size != 4 * length + 3)
        return false;
    // One bit at the start of each of the four prices, from the open's.
    const unsigned step = length + 1;
    const std::uint32_t starts = (1u | 1u << step | 1u << 2 * step | 1u << 3 * step) << first;
    if (priceCommas != ((starts & ~(1u << (first + 3 * step))) << length))
        return false;
    const std::uint32_t pricePoints = points & prices;
    unsigned point = length;
    if (pricePoints != 0) {
        // One point in each, at the same place, with a digit either side of it.
        point = static_cast<unsigned>(__builtin_ctz(pricePoints)) - first;
        if (point == 0 || point + 1 >= length || pricePoints != starts << point)
            return false;
    }
    const std::uint64_t field = (1ull << (8 * length)) - 1;
    auto bytes = [end](const char* p) {
        const auto left = static_cast<unsigned>(end - p);
        return left >= 8 ? Load8(p) : Load8(end - 8) >> (8 * (8 - left));
    };
    quote.Open = std::string_view(at, length);
    quote.High = std::string_view(at + step, length);
    quote.Low = std::string_view(at + 2 * step, length);
    quote.Close = std::string_view(at + 3 * step, length);
    quote.HighValue.SetPlain(bytes(at + step) & field, length, point);
    quote.LowValue.SetPlain(bytes(at + 2 * step) & field, length, point);
    return true;
}
#else
inline bool AlikePrices(const char*, const char*, TQuoteLine&)
{
    return false;
}
#endif

// A price written plainly, from `at` (23 bytes or more into its line) up to the next comma or
// `end`: digits, or digits, a point and digits, 15 digits at most. False for any other text,
// which the general reading then decides on.
[[gnu::always_inline]] inline bool PlainPrice(
    const char*& at, const char* end, std::string_view& text, TLazyPrice* value)
{
    // A line holds 23 bytes before its prices, so the eight bytes before its end can be read
    // too: a price at the end is read from them as though a comma followed it.
    const std::ptrdiff_t left = end - at;
    if (left <= 0)
        return false;
    const std::uint64_t x
        = left >= 8 ? Load8(at) : Load8(end - 8) >> (8 * (8 - left)) | std::uint64_t { ',' } << (8 * left);
    if (PlainPrice8(x, at, text, value))
        return true;
    const char* from = at;
    std::uint64_t digits = 0;
    int count = 0, decimals = -1;
    for (; at < end && *at != ','; ++at) {
        const char c = *at;
        if (IsDigit(c)) {
            digits = digits * 10 + static_cast<unsigned>(c - '0');
            ++count;
            if (decimals >= 0)
                ++decimals;
        } else if (c == '.' && decimals < 0 && at != from) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0 || count > MostPlainDigits || decimals == 0)
        return false;
    text = std::string_view(from, static_cast<std::size_t>(at - from));
    if (value != nullptr)
        value->SetNumber(static_cast<double>(digits) / PowersOfTen[decimals < 0 ? 0 : decimals]);
    return true;
}

bool Price(std::string_view text, TLazyPrice& value)
{
    double number = 0;
    if (!Price(text, number))
        return false;
    value.SetNumber(number);
    return true;
}

// The number of a plain price of `length` bytes (one to seven) held in the low bytes of `bytes`,
// its point at byte `point` (`length` when it has none): the double from_chars gives for it.
[[gnu::always_inline]] inline double PlainNumber(std::uint64_t bytes, unsigned length, unsigned point)
{
    const std::uint64_t field = (1ull << (8 * length)) - 1;
    std::uint64_t digits = bytes & field;
    unsigned count = length, decimals = 0;
    if (point < length) {
        const std::uint64_t before = (1ull << (8 * point)) - 1;
        digits = (bytes & before) | (bytes >> 8 & ~before & field >> 8);
        count = length - 1;
        decimals = length - 1 - point;
    }
    // The digits, the first the most significant, padded with '0's in front to eight, then summed
    // in pairs, fours and eights.
    std::uint64_t v = (digits << (8 * (8 - count))) | (EveryByte('0') >> (8 * count));
    v -= EveryByte('0');
    v = v * 10 + (v >> 8);
    v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))
            + (v >> 16 & 0x000000FF000000FFull) * (1 + (10000ull << 32)))
        >> 32;
    return static_cast<double>(v) / PowersOfTen[decimals];
}

} // namespace

double TLazyPrice::Number() const
{
    return FLength == 0 ? FNumber : PlainNumber(FBytes, FLength, FPoint);
}

bool ParseQuoteLine(std::string_view line, TQuoteLine& quote)
{
    std::string_view fields[7];
    std::size_t count = 0;
    std::size_t from = 0;
    while (count < 7) {
        const std::size_t comma = line.find(',', from);
        fields[count++] = line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (count < 7)
        return false;

    int ymd = 0, hms = 0;
    if (!ParseDigits(fields[1], 8, ymd) || !ParseDigits(fields[2], 6, hms))
        return false;
    const int year = ymd / 10000, month = ymd / 100 % 100, day = ymd % 100;
    const int hour = hms / 10000, minute = hms / 100 % 100, second = hms % 100;
    if (year < 1 || !IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return false;
    double open = 0, close = 0;
    if (!Price(fields[3], open) || !Price(fields[4], quote.HighValue) || !Price(fields[5], quote.LowValue)
        || !Price(fields[6], close))
        return false;
    quote.Time
        = static_cast<std::int64_t>(EncodeDate(year, month, day)) * SecondsPerDay + hour * 3600 + minute * 60 + second;
    quote.Code = fields[0];
    quote.Open = fields[3];
    quote.High = fields[4];
    quote.Low = fields[5];
    quote.Close = fields[6];
    return true;
}

bool TQuoteReader::ReadPlain(std::string_view line, TQuoteLine& quote)
{
    // "CODE,YYYYMMDD,HHMMSS,o,h,l,c": a code of six bytes, then the stamp at fixed places.
    constexpr std::size_t Shortest = 30;
    if (line.size() < Shortest || line[6] != ',' || line[15] != ',' || line[22] != ',')
        return false;
    const char* p = line.data();
    // No comma in the code; the date's eight digits; the time's six, read with the two bytes
    // after them taken as digits.
    constexpr std::uint64_t SixBytes = 0x0000FFFFFFFFFFFFull;
    if ((BytesEqual(Load8(p), ',') & SixBytes) != 0)
        return false;
    const std::uint64_t date = Load8(p + 7);
    if (!AllDigits8(date) || !AllDigits8((Load8(p + 16) & SixBytes) | (EveryByte('0') & ~SixBytes)))
        return false;
    const int hour = (p[16] - '0') * 10 + (p[17] - '0');
    const int minute = (p[18] - '0') * 10 + (p[19] - '0');
    const int second = (p[20] - '0') * 10 + (p[21] - '0');
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    if (date != FDateKey) {
        int ymd = 0;
        for (std::size_t i = 7; i < 15; ++i)
            ymd = ymd * 10 + (p[i] - '0');
        const int year = ymd / 10000, month = ymd / 100 % 100, day = ymd % 100;
        if (year < 1 || !IsValidDate(year, month, day))
            return false;
        FDateKey = date;
        FDaySeconds = static_cast<std::int64_t>(EncodeDate(year, month, day)) * SecondsPerDay;
    }
    const char* at = p + 23;
    const char* end = p + line.size();
    // The first three prices end at a comma; the close at a comma or the line's end. Read straight
    // into `quote`, which a line that fails leaves unspecified.
    if (!AlikePrices(at, end, quote)
        && (!PlainPrice(at, end, quote.Open, nullptr) || at++ == end
            || !PlainPrice(at, end, quote.High, &quote.HighValue) || at++ == end
            || !PlainPrice(at, end, quote.Low, &quote.LowValue) || at++ == end
            || !PlainPrice(at, end, quote.Close, nullptr)))
        return false;
    quote.Time = FDaySeconds + hour * 3600 + minute * 60 + second;
    quote.Code = line.substr(0, 6);
    return true;
}

char* PutOtherYear(char* at, int year)
{
    char text[NumberRoom];
    const int length = std::snprintf(text, sizeof text, "%04d", year);
    return PutText(at, std::string_view(text, static_cast<std::size_t>(length)));
}

char* PutOtherNumber(char* at, std::int64_t value)
{
    const auto [end, error] = std::to_chars(at, at + NumberRoom, value);
    (void)error; // NumberRoom holds every 64-bit number
    return end;
}

void TDateText::Make(std::int64_t serialDay)
{
    const TCalendarDate date = DecodeDate(static_cast<double>(serialDay));
    char* at = PutYear(FText, date.Year);
    if (FSeparator != 0)
        *at++ = FSeparator;
    at = PutTwo(at, static_cast<unsigned>(date.Month));
    if (FSeparator != 0)
        *at++ = FSeparator;
    at = PutTwo(at, static_cast<unsigned>(date.Day));
    FSize = static_cast<std::size_t>(at - FText);
    FDay = serialDay;
    FKnown = true;
}

void TBarPrices::SetLong(const char* text, std::size_t size)
{
    FLong.assign(text, size);
}

void TBarPrices::Set(std::string_view open, std::string_view high, std::string_view low, std::string_view close)
{
    // Made apart first: the texts may be parts of the one they replace.
    const std::size_t size = open.size() + high.size() + low.size() + close.size() + 3;
    char near[InlineBytes];
    std::string far;
    char* const text = size <= InlineBytes ? near : (far.resize(size), far.data());
    char* at = PutText(text, open);
    *at++ = ',';
    at = PutText(at, high);
    *at++ = ',';
    at = PutText(at, low);
    *at++ = ',';
    PutText(at, close);
    SetText(text, size);
    FHighAt = open.size() + 1;
    FLowAt = FHighAt + high.size() + 1;
    FCloseAt = FLowAt + low.size() + 1;
}

void TBarPrices::Take(const TQuoteLine& quote)
{
    ++Lines;
    const bool higher = quote.HighValue.Above(HighValue), lower = LowValue.Above(quote.LowValue);
    if (higher)
        HighValue = quote.HighValue;
    if (lower)
        LowValue = quote.LowValue;
    if (!higher && !lower && FCloseAt + quote.Close.size() <= InlineBytes && FSize <= InlineBytes) {
        // Only the close, at the end, changes.
        CopyShort(FInline + FCloseAt, quote.Close.data(), quote.Close.size());
        FSize = FCloseAt + quote.Close.size();
        return;
    }
    Set(Open(), higher ? quote.High : High(), lower ? quote.Low : Low(), quote.Close);
}

std::string TBarPrices::State() const
{
    // The price texts are decimal numbers (ParseQuoteLine took them), so ';' cannot occur in them.
    std::string word(Text());
    word[FHighAt - 1] = ';';
    word[FLowAt - 1] = ';';
    word[FCloseAt - 1] = ';';
    return word;
}

bool TBarPrices::SetState(std::string_view state)
{
    std::string_view fields[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t semicolon = state.find(';');
        if ((semicolon == std::string_view::npos) != (i == 3))
            return false;
        fields[i] = state.substr(0, semicolon);
        state = i == 3 ? std::string_view() : state.substr(semicolon + 1);
    }
    double open = 0, high = 0, low = 0, close = 0;
    if (!Price(fields[0], open) || !Price(fields[1], high) || !Price(fields[2], low) || !Price(fields[3], close))
        return false;
    HighValue.SetNumber(high);
    LowValue.SetNumber(low);
    Set(fields[0], fields[1], fields[2], fields[3]);
    return true;
}

bool ParseStateNumber(std::string_view text, std::int64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

struct TOhlcBuilder::TImpl
{
    std::string Code;
    std::int64_t Length = 0; // 0: an index outside the table, which builds nothing
    TBarBuilder Bar; // its start in seconds since the serial epoch

    TQuoteReader Reader;
    TQuoteLine Quote; // the line being read, kept: a fresh one would be cleared for every line
    TDateText Date { 0 };
    // The period of the last line read.
    bool PeriodKnown = false;
    std::int64_t Period = 0;

    // "CODE,YYYYMMDD,HHMMSS,open,high,low,close" + CR LF, written in place.
    void Emit(std::string& out)
    {
        const std::int64_t day = FloorDiv(Bar.Start, SecondsPerDay);
        const auto second = static_cast<unsigned>(Bar.Start - day * SecondsPerDay);
        const TBarPrices& prices = Bar.Prices;
        char* at = Room(out, Code.size() + TDateText::Room + 10 + prices.Room());
        at = PutText(at, Code);
        *at++ = ',';
        at = Date.Put(at, day);
        *at++ = ',';
        at = PutClock(at, second, 0);
        *at++ = ',';
        at = prices.Put(at, ',');
        *at++ = '\r';
        *at++ = '\n';
        EndOfRoom(out, at);
    }
};

TOhlcBuilder::TOhlcBuilder(std::string_view code, int chartIndex)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Code = code;
    if (IsChartIndex(chartIndex))
        FImpl->Length = BarSeconds[static_cast<std::size_t>(chartIndex)];
}

TOhlcBuilder::~TOhlcBuilder() = default;

void TOhlcBuilder::Add(std::string_view line, std::string& out)
{
    TImpl& impl = *FImpl;
    TQuoteLine& quote = impl.Quote;
    if (impl.Length == 0 || !impl.Reader.Read(line, quote))
        return;
    // The line stamped T covers the time just before T, so it belongs to the bar (S, S + length].
    // Most lines fall in the period of the line before, which spares the division.
    const std::int64_t inside = quote.Time - 1;
    if (!impl.PeriodKnown || inside < impl.Period || inside - impl.Period >= impl.Length) {
        impl.Period = FloorDiv(inside, impl.Length) * impl.Length;
        impl.PeriodKnown = true;
    }
    impl.Bar.Take(impl.Period, quote, [&] { impl.Emit(out); });
}

std::string TOhlcBuilder::State() const
{
    const TBarBuilder& bar = FImpl->Bar;
    if (!bar.Open)
        return "-";
    return std::to_string(bar.Start) + ';' + bar.Prices.State();
}

void TOhlcBuilder::SetState(std::string_view state)
{
    TBarBuilder& bar = FImpl->Bar;
    const std::size_t semicolon = state.find(';');
    bar.Open = semicolon != std::string_view::npos && ParseStateNumber(state.substr(0, semicolon), bar.Start)
        && bar.Prices.SetState(state.substr(semicolon + 1));
}

void TOhlcBuilder::Finish(std::string& out)
{
    FImpl->Bar.Finish([&] { FImpl->Emit(out); });
}

} // namespace Vlt
