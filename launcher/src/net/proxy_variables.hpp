#pragma once
// The conventional proxy variables (HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY and
// their lower-case forms) and the proxy they choose for one request.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// The variables' values, read once when the client is made. Empty means unset; a
// lower-case variable that is set wins over its upper-case form.
struct ProxyVariables {
    std::string http;      // http_proxy / HTTP_PROXY
    std::string https;     // https_proxy / HTTPS_PROXY
    std::string all;       // all_proxy / ALL_PROXY
    std::string no_proxy;  // no_proxy / NO_PROXY
};

// Reads the variables through lookup (a variable's value, or none when unset).
ProxyVariables read_proxy_variables(const std::function<std::optional<std::string>(const char*)>& lookup);
// The same from this process's environment.
ProxyVariables proxy_variables_from_environment();

// The session's proxy as the variables choose it.
struct ProxySettings {
    enum class Kind {
        System,  // no variable names a usable proxy: the system's proxy configuration applies
        Direct,  // NO_PROXY is "*": no proxy for any host
        Named,   // the proxies and bypass list below
    };
    Kind kind = Kind::System;
    std::string proxies;  // WinHTTP's proxy list: "proxy:3128" for both schemes, "http=a:1;https=b:2" for each
    std::string bypass;   // WinHTTP's bypass list, for example "example.com;*.example.com"
};

// HTTP_PROXY serves http URLs and HTTPS_PROXY https URLs, ALL_PROXY either when the
// specific one is unset. A value "http://user:pass@host:port/" is cut to host:port; a
// value with another scheme (socks5://, https://) is no proxy that WinHTTP can use and
// is left out. NO_PROXY entries ("example.com", ".example.com", "*.example.com") keep
// the name and its subdomains away from the proxy; a port in an entry is ignored.
ProxySettings proxy_settings(const ProxyVariables& variables);

}  // namespace kestrove
