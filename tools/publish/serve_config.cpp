/*
 * Builds the text of an nginx configuration by filling the @NAME@ marks of one template.
 * nginx_config first brings the tree's path into the form nginx reads and refuses characters that
 * would not stay part of a path there, then replaces the marks one kind after another. The update
 * path and the answer's suffix are constants from outside this code, so the locations follow them
 * when they change. Nothing is written to disk: the caller gets the text or a one-line error.
 */
#include "serve_config.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

// A channel, a version or a package name as one path segment (nginx has already
// resolved any "." and ".." segments when it matches locations).
constexpr std::string_view SEGMENT = "[A-Za-z0-9][A-Za-z0-9._-]*";

// Where the launchers send their field reports, below the server's base.
constexpr std::string_view REPORTS_PATH = "/api/v1/reports/";

// nginx finds the longest matching prefix location first and then tries the regular expressions,
// which win over location /. The ^~ on the reports location stops that second step for report
// paths. SEGMENT admits no slash, so the number of segments tells a query (stable) from a package
// (stable/1.5.0/a.zip). The empty types blocks switch off the lookup by file extension, so
// default_type applies.
constexpr std::string_view TEMPLATE = R"(# nginx configuration serving the Kestrove update tree
#   @TREE@
# written by kestrove-publish serve-config.
#
# Run it on its own, nginx keeping its pid, logs and temporary files in STATE_DIR:
#   nginx -p STATE_DIR -c THIS_FILE
# or take the server block into a configuration of your own. It listens on
# 127.0.0.1 only: for a public server, listen on the public address with TLS (the
# launcher's default server is https), or put a CDN in front.
#
# The tree keeps the release query answer of the channel C as the file
# @UPDATES@/C.json (a file and a folder named C cannot stand side by side),
# and the query path @UPDATES@/C is mapped to it. The answer must always be
# fresh: no-cache. Packages never change once published: caches keep them for a year.
#
# The launchers' field reports (GET @REPORTS@{platform}/{channel}/{version}/{event}?i={id},
# no body) are answered 204 and kept in reports.log of their own, in nginx's combined
# format: the log that kestrove-publish health reads.

worker_processes 1;
pid nginx.pid;
error_log error.log;

events {
    worker_connections 256;
}

http {
    access_log access.log;
    client_body_temp_path client_body_temp;
    proxy_temp_path proxy_temp;
    fastcgi_temp_path fastcgi_temp;
    uwsgi_temp_path uwsgi_temp;
    scgi_temp_path scgi_temp;
    sendfile on;
    server_tokens off;

    server {
        listen 127.0.0.1:@PORT@;
        root "@TREE@";

        # The release query: GET @UPDATES@/{channel}
        location ~ "^@UPDATES@/(@SEGMENT@)$" {
            types { }
            default_type application/json;
            add_header Cache-Control "no-cache" always;
            try_files @UPDATES@/$1@SUFFIX@ =404;
        }

        # A package, whole or from a byte offset (Range: 206):
        # GET @UPDATES@/{channel}/{version}/{name}
        location ~ "^@UPDATES@/@SEGMENT@/@SEGMENT@/@SEGMENT@$" {
            types { }
            default_type application/zip;
            add_header Cache-Control "public, max-age=31536000, immutable";
        }

        # A field report: answered with no content, logged apart from the other requests.
        location ^~ @REPORTS@ {
            access_log reports.log combined;
            return 204;
        }

        # Nothing else of the tree is served (not the tool's scratch folder either).
        location / {
            return 404;
        }
    }
}
)";

// The search goes on behind the inserted text, so a replacement that contained its own mark would
// not be expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

Result<std::string, std::string> nginx_config(const std::filesystem::path& tree, std::uint16_t port) {
    std::string root = path_to_utf8(tree);
#ifdef _WIN32
    // Has to come before the check below, which refuses a backslash.
    std::replace(root.begin(), root.end(), '\\', '/');
#endif
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character are negative
    // there and would count as control characters.
    const bool plain = std::none_of(root.begin(), root.end(), [](char c) {
        return c == '"' || c == '\\' || c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (!plain) return fail("the tree's path " + root + " holds a quotation mark, a backslash, \"$\" or a control "
                            "character, which nginx would not read as a path; move the tree");
    std::string config(TEMPLATE);
    replace_all(config, "@TREE@", root);
    // Locations and try_files need a leading slash, which is added here.
    replace_all(config, "@UPDATES@", "/" + std::string(UPDATES_PATH));
    replace_all(config, "@SEGMENT@", SEGMENT);
    replace_all(config, "@REPORTS@", REPORTS_PATH);
    replace_all(config, "@SUFFIX@", ANSWER_SUFFIX);
    replace_all(config, "@PORT@", std::to_string(port));
    return config;
}

}  // namespace kestrove::publish
