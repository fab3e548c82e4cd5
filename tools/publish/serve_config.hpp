#pragma once
// The nginx configuration that serves a static update-server tree (update_tree.hpp).

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kestrove::publish {

// A whole nginx configuration, to run with `nginx -p STATE_DIR -c FILE` (nginx keeps
// its pid, logs and temporary files in STATE_DIR) or to take the server block from:
// one server on 127.0.0.1:port whose root is the tree (an absolute path), mapping the
// release query path of each channel to its answer file with "Cache-Control:
// no-cache" (also on a 404), serving packages as static files (Range answered with
// 206) with "Cache-Control: public, max-age=31536000, immutable", answering the field
// reports below /api/v1/reports/ with 204 and logging them to reports.log (combined
// format) apart from access.log, and nothing else (404). Fails when the tree's path holds a character that nginx would read as more
// than a path: a quotation mark, a backslash, "$" or a control character.
Result<std::string, std::string> nginx_config(const std::filesystem::path& tree, std::uint16_t port);

}  // namespace kestrove::publish
