#pragma once
// Access log lines of launchers' reports, as web servers write them, for the tests of
// health and advance.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace kestrove::publish {

// Seconds since 1970 as an access log writes the time, in UTC: "04/Jan/2027:10:00:00 +0000".
inline std::string log_time(std::int64_t seconds) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &time);
#else
    gmtime_r(&time, &parts);
#endif
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d +0000", parts.tm_mday, MONTHS[parts.tm_mon],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// A report's id: 16 lower-case hexadecimal digits.
inline std::string report_id(std::uint64_t n) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

// One report request in nginx's combined format, answered 204.
inline std::string report_line(const std::string& channel, const std::string& version, const std::string& event,
                               std::uint64_t id, std::int64_t time) {
    return "203.0.113.7 - - [" + log_time(time) + "] \"GET /api/v1/reports/windows-x64/" + channel + "/" + version +
           "/" + event + "?i=" + report_id(id) + " HTTP/1.1\" 204 0 \"-\" \"Kestrove/1.5.0\"\n";
}

}  // namespace kestrove::publish
