// SPDX-License-Identifier: MIT
#pragma once
// Day serials: days since 1899-12-30 as a double, the fraction being the time of day.

#include <cstdint>
#include <string>

namespace Vlt {

inline constexpr std::int64_t SecondsPerDay = 86400;

struct TCalendarDate
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;

    friend bool operator==(const TCalendarDate&, const TCalendarDate&) = default;
};

// Day serial of midnight at the start of the given proleptic Gregorian date.
double EncodeDate(int year, int month, int day);
// Calendar date of a serial's whole-day part.
TCalendarDate DecodeDate(double serial);
// The whole-day part of a serial (truncation toward zero).
int WholeDays(double serial);
// "ddmmyy": two-digit day, month and year of the serial's date (the name of a day's archive).
std::string FormatDdMmYy(double serial);
// "YYYY-MM-DD" of the serial's date.
std::string FormatIsoDate(double serial);
// True when the date exists in the Gregorian calendar.
bool IsValidDate(int year, int month, int day);

} // namespace Vlt
