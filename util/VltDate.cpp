// SPDX-License-Identifier: MIT
#include "VltDate.h"

#include <cmath>
#include <cstdio>

namespace Vlt {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar algorithms).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years: -1 falls in era -1, not
    // 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February 11. The -3 wraps as unsigned, but the sum comes out
    // right. April, month 1, starts after 155 / 5 = 31 days.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last term makes 1970-01-01 come out as 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 400-year eras.
TCalendarDate CivilFromDays(long long z)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year; the era's
    // last day, 146096, still gives 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return { static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d) };
}

// Known at compile time, so dates can be encoded from any static initialiser.
constexpr long long SerialEpoch = DaysFromCivil(1899, 12, 30);

} // namespace

double EncodeDate(int year, int month, int day)
{
    // 1900-01-01 gives 2. Month and day are not checked here; IsValidDate does that.
    return static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - SerialEpoch);
}

int WholeDays(double serial)
{
    // 1.75 gives 1 and -1.25 gives -1.
    return static_cast<int>(std::trunc(serial));
}

TCalendarDate DecodeDate(double serial)
{
    return CivilFromDays(SerialEpoch + WholeDays(serial));
}

std::string FormatDdMmYy(double serial)
{
    const TCalendarDate date = DecodeDate(serial);
    char text[16];
    // The double remainder keeps a negative year at two digits without a sign. 5 March 2024 gives
    // "050324".
    std::snprintf(text, sizeof text, "%02d%02d%02d", date.Day, date.Month, ((date.Year % 100) + 100) % 100);
    return text;
}

bool IsValidDate(int year, int month, int day)
{
    // Must come first, since month indexes the table below.
    if (month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int Lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = Lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

std::string FormatIsoDate(double serial)
{
    const TCalendarDate date = DecodeDate(serial);
    // Room for the longest int year, 11 characters with its sign, and the six after it.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

} // namespace Vlt
