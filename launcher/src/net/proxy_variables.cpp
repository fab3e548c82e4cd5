#include "net/proxy_variables.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "system/win_environment.hpp"

namespace kestrove {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string first_set(const std::function<std::optional<std::string>(const char*)>& lookup, const char* lower_name,
                      const char* upper_name) {
    for (const char* name : {lower_name, upper_name}) {
        const std::optional<std::string> value = lookup(name);
        if (value && !trim(*value).empty()) return std::string(trim(*value));
    }
    return {};
}

// "host:port" of an http proxy named by a variable's value; empty when it is none.
std::string proxy_address(std::string_view value) {
    value = trim(value);
    if (const auto colon = value.find("://"); colon != std::string_view::npos) {
        if (ascii_lower(value.substr(0, colon)) != "http") return {};
        value.remove_prefix(colon + 3);
    }
    value = value.substr(0, value.find('/'));
    if (const auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
    return std::string(value);
}

// NO_PROXY's entries as WinHTTP's bypass list: each name and its subdomains.
std::string bypass_list(std::string_view no_proxy, bool& everything) {
    std::string list;
    std::size_t start = 0;
    while (start <= no_proxy.size()) {
        std::size_t end = no_proxy.find_first_of(", \t", start);
        if (end == std::string_view::npos) end = no_proxy.size();
        std::string entry = ascii_lower(no_proxy.substr(start, end - start));
        start = end + 1;
        if (entry == "*") everything = true;
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos) {
            entry.erase(colon);
        }
        if (entry.empty() || entry == "*") continue;
        if (!list.empty()) list += ';';
        list += entry + ";*." + entry;
    }
    return list;
}

}  // namespace

ProxyVariables read_proxy_variables(const std::function<std::optional<std::string>(const char*)>& lookup) {
    return ProxyVariables{
        first_set(lookup, "http_proxy", "HTTP_PROXY"),
        first_set(lookup, "https_proxy", "HTTPS_PROXY"),
        first_set(lookup, "all_proxy", "ALL_PROXY"),
        first_set(lookup, "no_proxy", "NO_PROXY"),
    };
}

ProxyVariables proxy_variables_from_environment() {
    return read_proxy_variables([](const char* name) -> std::optional<std::string> {
        const std::optional<std::wstring> value = environment_variable(to_wide(name).c_str());
        if (!value) return std::nullopt;
        return from_wide(*value);
    });
}

ProxySettings proxy_settings(const ProxyVariables& variables) {
    const std::string all = proxy_address(variables.all);
    std::string http = proxy_address(variables.http);
    std::string https = proxy_address(variables.https);
    if (http.empty()) http = all;
    if (https.empty()) https = all;
    if (http.empty() && https.empty()) return {};

    bool everything = false;
    ProxySettings settings;
    settings.bypass = bypass_list(variables.no_proxy, everything);
    if (everything) return ProxySettings{ProxySettings::Kind::Direct, {}, {}};
    settings.kind = ProxySettings::Kind::Named;
    if (http == https) {
        settings.proxies = http;  // one proxy for both schemes needs no scheme prefix
        return settings;
    }
    if (!http.empty()) settings.proxies = "http=" + http;
    if (!https.empty()) settings.proxies += (settings.proxies.empty() ? "https=" : ";https=") + https;
    return settings;
}

}  // namespace kestrove
