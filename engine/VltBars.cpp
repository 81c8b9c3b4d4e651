// SPDX-License-Identifier: MIT
#include "VltBars.h"

#include "VltDate.h"
#include "VltText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Vlt {

namespace {

bool Price(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

} // namespace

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

void TBarPrices::Start(const TQuoteLine& quote)
{
    Open = quote.Open;
    High = quote.High;
    Low = quote.Low;
    Close = quote.Close;
    HighValue = quote.HighValue;
    LowValue = quote.LowValue;
    Lines = 1;
}

void TBarPrices::Take(const TQuoteLine& quote)
{
    if (quote.HighValue > HighValue) {
        HighValue = quote.HighValue;
        High = quote.High;
    }
    if (quote.LowValue < LowValue) {
        LowValue = quote.LowValue;
        Low = quote.Low;
    }
    Close = quote.Close;
    ++Lines;
}

std::string TBarPrices::State() const
{
    // The price texts are decimal numbers (ParseQuoteLine took them), so ';' cannot occur in them.
    return Open + ';' + High + ';' + Low + ';' + Close;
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
    double open = 0, close = 0;
    if (!Price(fields[0], open) || !Price(fields[1], HighValue) || !Price(fields[2], LowValue)
        || !Price(fields[3], close))
        return false;
    Open = fields[0];
    High = fields[1];
    Low = fields[2];
    Close = fields[3];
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

    void Emit(std::string& out) const
    {
        const std::int64_t day = FloorDiv(Bar.Start, SecondsPerDay);
        const std::int64_t second = Bar.Start - day * SecondsPerDay;
        const TCalendarDate date = DecodeDate(static_cast<double>(day));
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, ",%04d%02d%02d,%02d%02d%02d,", date.Year, date.Month, date.Day,
            static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
        const TBarPrices& prices = Bar.Prices;
        out.append(Code).append(stamp);
        out.append(prices.Open).append(1, ',').append(prices.High).append(1, ',').append(prices.Low).append(1, ',');
        out.append(prices.Close).append("\r\n");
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
    TQuoteLine quote;
    if (impl.Length == 0 || !ParseQuoteLine(line, quote))
        return;
    // The line stamped T covers the time just before T, so it belongs to the bar (S, S + length].
    const std::int64_t start = FloorDiv(quote.Time - 1, impl.Length) * impl.Length;
    impl.Bar.Take(start, quote, [&] { impl.Emit(out); });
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
