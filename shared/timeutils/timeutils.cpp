// Calendar arithmetic over day numbers counted from 1970-01-01, using the era form of the
// Gregorian calendar (400-year cycles of 146097 days, years starting on 1 March so that the
// leap day falls at the end).
#include "shared/timeutils/timeutils.h"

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
    int64_t mp = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * mp + 2) / 5 + 1);
    int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    int64_t y = yoe + era * 400 + (m <= 2);
    tm->tm_year = (uint16_t)y;
    tm->tm_mon = (uint8_t)m;
    tm->tm_mday = (uint8_t)d;
    static const uint16_t before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    tm->tm_yday = (uint16_t)(before[m - 1] + d + (m > 2 && is_leap(y)));
}
