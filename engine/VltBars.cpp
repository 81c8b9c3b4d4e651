#include "VltBars.h"

#include "VltDate.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Vlt {

namespace {

constexpr std::int64_t SecondsPerDay = 86400;

// Bar lengths in seconds by chart index; the calendar day is one day from midnight.
constexpr std::int64_t BarSeconds[] = { 60, 300, 900, 1800, 3600, 7200, 14400, SecondsPerDay };

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A run of decimal digits of exactly `count` characters.
bool Digits(std::string_view text, std::size_t count, int& value)
{
    if (text.size() != count)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool Price(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// One parsed quote line: its time in seconds since the serial epoch, and the price texts.
struct TQuote
{
    std::int64_t Time = 0;
    std::string_view Open, High, Low, Close;
    double HighValue = 0, LowValue = 0;
};

bool ParseQuote(std::string_view line, TQuote& quote)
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
    if (!Digits(fields[1], 8, ymd) || !Digits(fields[2], 6, hms))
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
    quote.Open = fields[3];
    quote.High = fields[4];
    quote.Low = fields[5];
    quote.Close = fields[6];
    return true;
}

} // namespace

struct TOhlcBuilder::TImpl
{
    std::string Code;
    std::int64_t Length = 0; // 0: an index outside the table, which builds nothing
    bool Open = false;
    std::int64_t Start = 0; // the open bar's start, seconds since the serial epoch
    std::string OpenText, HighText, LowText, CloseText;
    double High = 0, Low = 0;

    void Emit(std::string& out) const
    {
        const std::int64_t day = FloorDiv(Start, SecondsPerDay);
        const std::int64_t second = Start - day * SecondsPerDay;
        const TCalendarDate date = DecodeDate(static_cast<double>(day));
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, ",%04d%02d%02d,%02d%02d%02d,", date.Year, date.Month, date.Day,
            static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
        out.append(Code).append(stamp);
        out.append(OpenText).append(1, ',').append(HighText).append(1, ',').append(LowText).append(1, ',');
        out.append(CloseText).append("\r\n");
    }
};

TOhlcBuilder::TOhlcBuilder(std::string_view code, int chartIndex)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Code = code;
    if (chartIndex >= 0 && chartIndex < static_cast<int>(std::size(BarSeconds)))
        FImpl->Length = BarSeconds[chartIndex];
}

TOhlcBuilder::~TOhlcBuilder() = default;

void TOhlcBuilder::Add(std::string_view line, std::string& out)
{
    TImpl& bar = *FImpl;
    TQuote quote;
    if (bar.Length == 0 || !ParseQuote(line, quote))
        return;
    // The line stamped T covers the time just before T, so it belongs to the bar (S, S + length].
    const std::int64_t start = FloorDiv(quote.Time - 1, bar.Length) * bar.Length;
    if (bar.Open && start == bar.Start) {
        if (quote.HighValue > bar.High) {
            bar.High = quote.HighValue;
            bar.HighText = quote.High;
        }
        if (quote.LowValue < bar.Low) {
            bar.Low = quote.LowValue;
            bar.LowText = quote.Low;
        }
        bar.CloseText = quote.Close;
        return;
    }
    // A later period closes the open bar; so does an earlier one, which arrived out of order.
    if (bar.Open)
        bar.Emit(out);
    bar.Open = true;
    bar.Start = start;
    bar.OpenText = quote.Open;
    bar.HighText = quote.High;
    bar.LowText = quote.Low;
    bar.CloseText = quote.Close;
    bar.High = quote.HighValue;
    bar.Low = quote.LowValue;
}

std::string TOhlcBuilder::State() const
{
    const TImpl& bar = *FImpl;
    if (!bar.Open)
        return "-";
    // The price texts are decimal numbers (ParseQuote took them), so ';' cannot occur in them.
    return std::to_string(bar.Start) + ';' + bar.OpenText + ';' + bar.HighText + ';' + bar.LowText + ';'
        + bar.CloseText;
}

void TOhlcBuilder::SetState(std::string_view state)
{
    TImpl& bar = *FImpl;
    bar.Open = false;
    std::string_view fields[5];
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t semicolon = state.find(';');
        if ((semicolon == std::string_view::npos) != (i == 4))
            return;
        fields[i] = state.substr(0, semicolon);
        state = i == 4 ? std::string_view() : state.substr(semicolon + 1);
    }
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), start);
    double high = 0, low = 0, open = 0, close = 0;
    if (error != std::errc() || end != fields[0].data() + fields[0].size() || !Price(fields[1], open)
        || !Price(fields[2], high) || !Price(fields[3], low) || !Price(fields[4], close))
        return;
    bar.Open = true;
    bar.Start = start;
    bar.OpenText = fields[1];
    bar.HighText = fields[2];
    bar.LowText = fields[3];
    bar.CloseText = fields[4];
    bar.High = high;
    bar.Low = low;
}

void TOhlcBuilder::Finish(std::string& out)
{
    if (FImpl->Open)
        FImpl->Emit(out);
    FImpl->Open = false;
}

} // namespace Vlt
