#include "net/field_report.hpp"

#include <algorithm>

#include "common/timing.hpp"
#include "net/http_client.hpp"
#include "net/release_query.hpp"
#include "store/report_id.hpp"
#include "store/verify.hpp"

namespace kestrove {
namespace {

constexpr std::size_t MAX_CHANNEL = 64;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_plain_version_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; });
}

bool is_report_id(std::string_view text) {
    return text.size() == REPORT_ID_DIGITS &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string_view report_event_name(FieldEvent event) {
    switch (event) {
        case FieldEvent::Good: return "good";
        case FieldEvent::Bad: return "bad";
        case FieldEvent::Refused: return "refused";
    }
    return "refused";
}

bool is_plain_channel(std::string_view text) {
    if (text.empty() || text.size() > MAX_CHANNEL || !is_ascii_alnum(text.front())) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::optional<std::string> report_url(std::string_view server, std::string_view channel, const Version& version,
                                      FieldEvent event, std::string_view id) {
    const std::string version_text = version.to_string();
    if (!is_plain_channel(channel) || !is_plain_version_text(version_text) || !is_report_id(id)) return std::nullopt;
    std::string url = server_base(server);
    url += REPORTS_PATH;
    url += PLATFORM;
    url += '/';
    url += channel;
    url += '/';
    url += version_text;
    url += '/';
    url += report_event_name(event);
    url += "?i=";
    url += id;
    return url;
}

Result<unsigned, NetError> send_report(std::string_view url, std::chrono::milliseconds limit) {
    Timing timing;
    timing.connect_limit = std::min(timing.connect_limit, limit);
    Result<HttpClient, NetError> client = make_http_client(timing);
    if (!client) return fail(std::move(client).error());
    Result<HttpAnswer, NetError> answer = http_get(*client, url, "", RequestLimits{limit, std::chrono::milliseconds{0}});
    if (!answer) return fail(std::move(answer).error());
    return answer->status();
}

}  // namespace kestrove
