/*
 * Puts health figures and times into the words that people read. health_line and lines_read build
 * one line each without a line end, which the caller adds. utc_text does its own calendar
 * arithmetic, so neither the machine's time zone nor the C library's date functions play a part.
 */
#include "health_text.hpp"

#include <cstdio>

namespace kestrove::publish {

std::string percent_text(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100);
    return text;
}

std::string health_line(const VersionHealth& v) {
    std::string line = v.channel + " " + v.version + ": " + std::to_string(v.installs) +
                       (v.installs == 1 ? " install" : " installs") + " reporting, " + std::to_string(v.good) +
                       " good, " + std::to_string(v.bad) + " bad, ";
    // Printing the figures here would give 0.00% with an interval of 0.00% to 100.00%, which looks
    // like a measurement.
    if (v.judged == 0) {
        line += "bad rate unknown (no good or bad reports)";
    } else {
        line += "bad rate " + percent_text(v.bad_rate.value) + " (95%: " + percent_text(v.bad_rate.low) + " to " +
                percent_text(v.bad_rate.high) + ")";
    }
    return line + ", " + std::to_string(v.refused) + " refused";
}

std::string lines_read(const LineCounts& counts) {
    const std::uint64_t skipped = counts.other + counts.unreadable;
    return "read " + std::to_string(counts.lines) + (counts.lines == 1 ? " line: " : " lines: ") +
           std::to_string(counts.reports) + (counts.reports == 1 ? " report" : " reports") + ", skipped " +
           std::to_string(skipped) + " (" + std::to_string(counts.other) + " not report requests, " +
           std::to_string(counts.unreadable) + " that do not parse)";
}

}  // namespace kestrove::publish

namespace kestrove::publish {

std::string utc_text(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so -1 gives day 0 and rest -1; the correction makes it day -1
    // and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The date of a day count from 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Days now count from 0000-03-01, and an era is 400 years or 146097 days. 1970-01-01 is day
    // 719468: era 4, day 135080 of it.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Years run from March, so the leap day comes last and mp 0 is March. Day 135080 falls in year
    // 369 of the era, day 306, which gives mp 10, day 1, month 1 and, with January counted into
    // the next year, 1970.
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<long long>(year), month,
                  day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

}  // namespace kestrove::publish
