#pragma once
// A launcher's report as a web server logs it: one line of an access log in the
// common or the combined format,
//
//   host ident user [10/Oct/2026:13:55:36 +0000] "GET {path} HTTP/1.1" status bytes ["referer" "agent" ...]
//
// whose request is GET .../api/v1/reports/windows-x64/{channel}/{version}/{event}?i={id}
// (event good, bad or refused, id 16 lower-case hexadecimal digits) and whose status
// is one a report may get: any 2xx (serve-config answers 204), or 403 or 404 (an object
// store or a CDN that has no such file).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove::publish {

// The three events a launcher reports.
enum class ReportEvent { Good, Bad, Refused };

// One report read from a log line.
struct Report {
    std::string channel;
    std::string version;     // canonical
    ReportEvent event = ReportEvent::Good;
    std::uint64_t id = 0;    // the 16 digits as a number
    std::int64_t time = 0;   // when it was logged, in seconds since 1970 (UTC)
};

// What a line of an access log is.
enum class LineKind {
    Report,      // a report request (report holds it)
    Other,       // a line of the format whose request is not a report request, or got another status
    Unreadable,  // not a line of the common or combined format
};

struct ReadLine {
    LineKind kind = LineKind::Unreadable;
    Report report;
};

// Reads one line (without its line feed).
ReadLine read_report_line(std::string_view line);

// The event's name as reported: "good", "bad", "refused".
std::string_view event_name(ReportEvent event);

}  // namespace kestrove::publish
