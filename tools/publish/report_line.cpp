/*
 * Reads one line of a web server's access log and tells whether it is a launcher's report, some
 * other request or not a log line at all. read_report_line walks the line from the left, and the
 * take_ helpers shorten the same view as they go, so the fields must be taken in the log's order.
 * The outer form, up to the size sent, is checked before the request is judged, so a damaged line
 * is Unreadable whatever it asked for. Nothing is kept between calls.
 */
#include "report_line.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/version.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

constexpr std::string_view REPORTS_PATH = "/api/v1/reports/windows-x64/";

// Takes a field up to the next space; none when it is empty.
std::optional<std::string_view> take_token(std::string_view& rest) {
    // A field with no space after it gives none as well, so this cannot take the last field of a
    // line. The view is left as it was on failure.
    const auto end = rest.find(' ');
    if (end == 0 || end == std::string_view::npos) return std::nullopt;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return token;
}

std::optional<int> digits(std::string_view text) {
    // Nine digits at most keep the value within an int (999999999), and signs are refused.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // March is month 0 here. For 10 October the month is 7, and (153 * 7 + 2) / 5 = 214 days lie
    // before it, so the day is 223. The -3 wraps in unsigned arithmetic, and the sum comes out
    // right.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 10 October 2026 the era is 5 and the year in it 26, which makes day 9490 + 6 - 0 + 223 =
    // 9719 of the era, and 730485 + 9719 - 719468 = 20736 days since 1970.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// "10/Oct/2026:13:55:36 +0200" as seconds since 1970 (UTC).
std::optional<std::int64_t> read_time(std::string_view text) {
    // The length is tested first, which makes the fixed positions here and below valid to read.
    if (text.size() != 26 || text[2] != '/' || text[6] != '/' || text[11] != ':' || text[14] != ':' ||
        text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-')) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned month = 0;
    for (unsigned m = 0; m < MONTHS.size(); ++m) {
        if (text.substr(3, 3) == MONTHS[m]) month = m + 1;
    }
    const auto day = digits(text.substr(0, 2));
    const auto year = digits(text.substr(7, 4));
    const auto hour = digits(text.substr(12, 2));
    const auto minute = digits(text.substr(15, 2));
    const auto second = digits(text.substr(18, 2));
    const auto offset_hours = digits(text.substr(22, 2));
    const auto offset_minutes = digits(text.substr(24, 2));
    // A second of 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (month == 0 || !day || !year || !hour || !minute || !second || !offset_hours || !offset_minutes ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60 || *offset_minutes > 59) {
        return std::nullopt;
    }
    // A zone ahead of UTC has a positive offset, which is subtracted: 13:55:36 +0200 is 11:55:36
    // UTC.
    const std::int64_t offset = (*offset_hours * 3600 + *offset_minutes * 60) * (text[21] == '-' ? -1 : 1);
    return days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hour * 3600 + *minute * 60 +
           *second - offset;
}

// Takes a field in double quotes (a backslash keeps the character after it, as Apache
// escapes a quotation mark; nginx writes one as \x22) and the space after it, if any.
std::optional<std::string_view> take_quoted(std::string_view& rest) {
    if (rest.empty() || rest.front() != '"') return std::nullopt;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        // Steps over the escaped character, so a \" does not end the field. The text is returned
        // with its escapes still in it.
        if (rest[i] == '\\') {
            ++i;
            continue;
        }
        if (rest[i] != '"') continue;
        const std::string_view inside = rest.substr(1, i - 1);
        // Takes the field and its closing quotation mark only; the caller checks for the space
        // that follows.
        rest.remove_prefix(i + 1);
        return inside;
    }
    return std::nullopt;
}

// The whole report is in the request line, so one answered with 403 or 404 still counts. Others,
// such as 304 or 500, make the line Other.
bool is_kept_status(int status) { return (status >= 200 && status <= 299) || status == 403 || status == 404; }

std::optional<std::uint64_t> read_id(std::string_view query) {
    // Two characters and 16 hexadecimal digits, which fill the 64 bits exactly, so the shifts
    // below lose nothing. Capital letters are refused.
    if (!query.starts_with("i=") || query.size() != 18) return std::nullopt;
    std::uint64_t id = 0;
    for (char c : query.substr(2)) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        id = id << 4 | static_cast<std::uint64_t>(digit);
    }
    return id;
}

// The report a request line asks for; none when it is not a report request.
std::optional<Report> read_request(std::string_view request) {
    if (!request.starts_with("GET ")) return std::nullopt;
    request.remove_prefix(4);
    const std::string_view target = request.substr(0, request.find(' '));
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view path = target.substr(0, question);
    const auto id = read_id(target.substr(question + 1));
    // Looked for anywhere in the path, so a prefix before it does no harm.
    const auto at = path.find(REPORTS_PATH);
    if (!id || at == std::string_view::npos) return std::nullopt;
    path.remove_prefix(at + REPORTS_PATH.size());
    std::array<std::string_view, 3> parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto slash = path.find('/');
        // The first two parts must be followed by a slash and the last must not, so
        // stable/1.2.0/good passes, while a fourth part or a slash at the end is refused.
        if ((slash == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
        parts[i] = path.substr(0, slash);
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    const auto version = parse_version(parts[1]);
    if (!is_channel_name(parts[0]) || !version) return std::nullopt;
    Report report;
    if (parts[2] == "good") {
        report.event = ReportEvent::Good;
    } else if (parts[2] == "bad") {
        report.event = ReportEvent::Bad;
    } else if (parts[2] == "refused") {
        report.event = ReportEvent::Refused;
    } else {
        return std::nullopt;
    }
    report.channel = std::string(parts[0]);
    // Written from the parsed version, not copied from the request. The time is left for
    // read_report_line to fill in.
    report.version = version->to_string();
    report.id = *id;
    return report;
}

}  // namespace

ReadLine read_report_line(std::string_view line) {
    const ReadLine unreadable{LineKind::Unreadable, {}};
    std::string_view rest = line;
    // Each call takes the next field, and the first that fails ends the chain.
    if (!take_token(rest) || !take_token(rest) || !take_token(rest)) return unreadable;  // host, ident, user
    if (rest.empty() || rest.front() != '[') return unreadable;
    const auto closing = rest.find(']');
    if (closing == std::string_view::npos) return unreadable;
    const auto time = read_time(rest.substr(1, closing - 1));
    rest.remove_prefix(closing + 1);
    if (!time || !rest.starts_with(' ')) return unreadable;
    rest.remove_prefix(1);
    const auto request = take_quoted(rest);
    if (!request || !rest.starts_with(' ')) return unreadable;
    rest.remove_prefix(1);
    const auto status_text = take_token(rest);
    const auto status = status_text && status_text->size() == 3 ? digits(*status_text) : std::nullopt;
    if (!status) return unreadable;
    // The size sent, then the end of the line or the combined format's fields.
    const auto space = rest.find(' ');
    // Without a further space this is all the rest of the line. The combined format's fields after
    // it are not looked at.
    const std::string_view bytes = rest.substr(0, space);
    const bool sized = bytes == "-" || (!bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
                                            return c >= '0' && c <= '9';
                                        }));
    if (!sized) return unreadable;
    auto report = read_request(*request);
    if (!report || !is_kept_status(*status)) return ReadLine{LineKind::Other, {}};
    report->time = *time;
    return ReadLine{LineKind::Report, std::move(*report)};
}

// The same words read_request accepts as the last part of the path; the two must be changed
// together.
std::string_view event_name(ReportEvent event) {
    switch (event) {
        case ReportEvent::Good: return "good";
        case ReportEvent::Bad: return "bad";
        case ReportEvent::Refused: return "refused";
    }
    return "";
}

}  // namespace kestrove::publish
