// Calendar arithmetic against seconds since 1970-01-01 (no time zones, no leap seconds), in two
// forms: the time module's, for the years 2000 to 2099 in unsigned 32-bit seconds with leap
// years those divisible by 4 (which holds from 1901 to 2099), and the filesystem's proleptic
// Gregorian form in 64-bit seconds for any year from 1970.
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year; // e.g. 2024
    uint8_t tm_mon;   // 1 to 12
    uint8_t tm_mday;  // 1 to 31
    uint8_t tm_hour;  // 0 to 23
    uint8_t tm_min;   // 0 to 59
    uint8_t tm_sec;   // 0 to 59
    uint8_t tm_wday;  // 0 (Monday) to 6
    uint16_t tm_yday; // 1 to 366
};

bool timeutils_is_leap_year(uint32_t year);
uint32_t timeutils_days_in_month(uint32_t year, uint32_t month);
// Day of the year, 1 for January 1.
uint32_t timeutils_year_day(uint32_t year, uint32_t month, uint32_t mday);

// Seconds since 1970 of a date and time whose fields are in range (unsigned 32-bit).
uint32_t timeutils_seconds_since_1970(uint32_t year, uint32_t month, uint32_t mday, uint32_t hour,
                                      uint32_t minute, uint32_t second);
void timeutils_seconds_since_1970_to_struct_time(uint32_t t, timeutils_struct_time_t *tm);

// The seconds since 1970 of fields that may be out of range: seconds carry into minutes, minutes
// into hours, hours into days, months into years (negative fields borrow), then the day of the
// month is brought into its month. *year receives the normalised year; the result is only
// meaningful when that year lies in the supported range, which the caller checks.
uint32_t timeutils_mktime_1970(int64_t *year, int64_t month, int64_t mday, int64_t hours,
                               int64_t minutes, int64_t seconds);

// Seconds since 1970-01-01 00:00:00 of the given date and time (year >= 1970).
int64_t timeutils_seconds_since_epoch(int year, int month, int mday, int hour, int minute,
                                      int second);
// The date and time `t` seconds after 1970-01-01 00:00:00 (t >= 0).
void timeutils_seconds_since_epoch_to_struct_time(int64_t t, timeutils_struct_time_t *tm);
