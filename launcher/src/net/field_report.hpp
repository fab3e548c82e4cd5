#pragma once
// A field report: one bodiless GET that tells the update server how a release did on
// this install, {server}/api/v1/reports/windows-x64/{channel}/{version}/{event}?i={id}.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/version.hpp"
#include "net/net_error.hpp"

namespace kestrove {

// The fixed path after the server's base URL.
inline constexpr std::string_view REPORTS_PATH = "/api/v1/reports/";

// What happened to a release on this install.
enum class FieldEvent {
    Good,     // it came up for the first time
    Bad,      // it was marked bad and the launcher stepped back from it
    Refused,  // its waiting or staged update was refused at its install
};

// "good", "bad" or "refused": the event's path segment.
std::string_view report_event_name(FieldEvent event);

// True when text can stand as a channel in a request path: 1 to 64 ASCII letters,
// digits, ".", "_" and "-", beginning with a letter or a digit (so never "." or "..").
bool is_plain_channel(std::string_view text);

// The report's URL on the server (its base, trailing "/" aside), with the version in
// its canonical text and the id as the query's one field "i". None, so that nothing is
// sent, when the channel is not plain, the version's text holds anything but ASCII
// letters, digits, "." and "-", or the id is not 16 lower-case hexadecimal digits:
// nothing goes into the path that would need escaping.
std::optional<std::string> report_url(std::string_view server, std::string_view channel, const Version& version,
                                      FieldEvent event, std::string_view id);

// Sends GET url once, with the launcher's user agent and nothing else: no cookie, no
// log-on, no body, no extra header. limit bounds the whole request, its connection
// included; the answer's body is not read. Gives the answer's status (any status), or
// the request's failure (TimedOut when the limit passed, Unreachable otherwise, Other
// when no HTTP session could be opened). Blocks the calling thread.
[[nodiscard]] Result<unsigned, NetError> send_report(std::string_view url, std::chrono::milliseconds limit);

}  // namespace kestrove
