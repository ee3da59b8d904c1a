// Calendar arithmetic (see timeutils.h). The 2000-2099 form finds dates from an epoch of 1 March
// 1968, so that the leap day is the last day of each four-year cycle and needs no special case;
// the Gregorian form works over day numbers from 1970-01-01 with the era form of the calendar
// (400-year cycles of 146097 days, years starting on 1 March so that the leap day falls at the
// end).
#include "shared/timeutils/timeutils.h"

namespace {

// Days before each month of a common year; the last entry is the year's length.
const uint16_t days_before_month[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Month lengths from March: February, with its leap day, comes last.
const uint8_t days_from_march[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

constexpr uint32_t days_per_cycle = 4 * 365 + 1;

// Floor division and the matching non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t floor_mod(int64_t a, int64_t b) {
    return a - floor_div(a, b) * b;
}

} // namespace

bool timeutils_is_leap_year(uint32_t year) {
    return year % 4 == 0;
}

uint32_t timeutils_days_in_month(uint32_t year, uint32_t month) {
    uint32_t days = days_before_month[month] - days_before_month[month - 1];
    if (month == 2 && timeutils_is_leap_year(year)) {
        days += 1;
    }
    return days;
}

uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday) {
    uint32_t yday = mday + days_before_month[month - 1];
    if (month >= 3 && timeutils_is_leap_year(year)) {
        yday += 1;
    }
    return yday;
}

uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t mday, uint32_t hour,
                                      uint32_t minute, uint32_t second) {
    uint32_t yday = timeutils_year_day(year, month, mday);
    return second + 60 * minute + 3600 * hour +
           86400 * (yday + (year - 1969) / 4 + 365 * year - 719051);
}

void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm) {
    uint32_t days = t / 86400;
    uint32_t secs = t % 86400;
    tm->tm_hour = (uint8_t)(secs / 3600);
    tm->tm_min = (uint8_t)(secs / 60 % 60);
    tm->tm_sec = (uint8_t)(secs % 60);
    tm->tm_wday = (uint8_t)((days + 3) % 7); // 1970-01-01 was a Thursday

    uint32_t d = days + 671; // days from 1968-03-01 to 1970-01-01
    uint32_t cycle = d / days_per_cycle;
    uint32_t day_in_cycle = d % days_per_cycle;
    uint32_t year_in_cycle = day_in_cycle / 365;
    if (year_in_cycle > 3) {
        year_in_cycle = 3; // the leap day ends the cycle
    }
    uint32_t year = 1968 + 4 * cycle + year_in_cycle;
    uint32_t rest = day_in_cycle - 365 * year_in_cycle;
    uint32_t month = 0;
    while (rest >= days_from_march[month]) {
        rest -= days_from_march[month];
        month++;
    }
    month += 3;
    if (month > 12) {
        month -= 12;
        year++;
    }
    tm->tm_year = (uint16_t)year;
    tm->tm_mon = (uint8_t)month;
    tm->tm_mday = (uint8_t)(rest + 1);
    tm->tm_yday = (uint16_t)timeutils_year_day(year, month, rest + 1);
}

uint32_t timeutils_mktime_1970(int64_t *year_io, int64_t month, int64_t mday, int64_t hours,
                               int64_t minutes, int64_t seconds) {
    minutes += floor_div(seconds, 60);
    seconds = floor_mod(seconds, 60);
    hours += floor_div(minutes, 60);
    minutes = floor_mod(minutes, 60);
    mday += floor_div(hours, 24);
    hours = floor_mod(hours, 24);
    int64_t year = *year_io;
    month -= 1;
    year += floor_div(month, 12);
    month = floor_mod(month, 12) + 1;
    // Whole four-year cycles first, so that a huge day count takes few steps.
    if (mday > (int64_t)days_per_cycle || mday < 1) {
        int64_t cycles = floor_div(mday - 1, days_per_cycle);
        year += 4 * cycles;
        mday -= cycles * days_per_cycle;
    }
    *year_io = year;
    if (year < 0 || year > 0xffff) {
        return 0; // the caller refuses the year
    }
    while (mday > (int64_t)timeutils_days_in_month((uint32_t)year, (uint32_t)month)) {
        mday -= timeutils_days_in_month((uint32_t)year, (uint32_t)month);
        if (++month == 13) {
            month = 1;
            year++;
        }
    }
    *year_io = year;
    return timeutils_seconds_since_1970((uint32_t)year, (uint32_t)month, (uint32_t)mday,
                                        (uint32_t)hours, (uint32_t)minutes, (uint32_t)seconds);
}

// ---------------------------------------------------------------------------------------------
// The proleptic Gregorian form

namespace {

int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;                                  // 0..399
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1; // 0..365
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;          // 0..146096
    return era * 146097 + doe - 719468;
}

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

int64_t timeutils_seconds_since_epoch(int year, int month, int mday, int hour, int minute,
                                      int second) {
    return days_from_civil(year, month, mday) * 86400 + hour * 3600 + minute * 60 + second;
}

void timeutils_seconds_since_epoch_to_struct_time(int64_t t, timeutils_struct_time_t *tm) {
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    tm->tm_hour = (uint8_t)(secs / 3600);
    tm->tm_min = (uint8_t)(secs / 60 % 60);
    tm->tm_sec = (uint8_t)(secs % 60);
    tm->tm_wday = (uint8_t)((days + 3) % 7); // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t month_from_march = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * month_from_march + 2) / 5 + 1);
    int m = (int)(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    int64_t y = yoe + era * 400 + (m <= 2);
    tm->tm_year = (uint16_t)y;
    tm->tm_mon = (uint8_t)m;
    tm->tm_mday = (uint8_t)d;
    static const uint16_t before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    tm->tm_yday = (uint16_t)(before[m - 1] + d + (m > 2 && is_leap(y)));
}
