#pragma once
// Date helpers shared by the whole model.

namespace tamsel {

// Every month counted as 31 days of 24 hours: keys compare like the dates.
constexpr long DateKey(long year, long month, long day, long hour) {
    return year * 8928 + month * 744 + day * 24 + hour;
}

constexpr bool IsLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Length of a real month (Gregorian leap rule); 0 for a month outside 1..12.
constexpr int DaysInMonth(long month, long year) {
    constexpr int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return (month == 2 && IsLeapYear(year)) ? 29 : lengths[month];
}

}  // namespace tamsel
