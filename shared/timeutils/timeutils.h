// Calendar arithmetic: proleptic Gregorian dates and times against seconds since 1970-01-01.
#pragma once

#include <cstdint>

struct timeutils_struct_time_t {
    uint16_t tm_year; // e.g. 2016
    uint8_t tm_mon;   // 1..12
    uint8_t tm_mday;  // 1..31
    uint8_t tm_hour;  // 0..23
    uint8_t tm_min;   // 0..59
    uint8_t tm_sec;   // 0..59
    uint8_t tm_wday;  // 0..6, Monday is 0
    uint16_t tm_yday; // 1..366
};

// Seconds since 1970-01-01 00:00:00 of the given date and time (year >= 1970).
int64_t timeutils_seconds_since_epoch(int year, int month, int mday, int hour, int minute,
                                      int second);
// The date and time `t` seconds after 1970-01-01 00:00:00 (t >= 0).
void timeutils_seconds_since_epoch_to_struct_time(int64_t t, timeutils_struct_time_t *tm);
