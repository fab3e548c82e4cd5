#pragma once
// Reading a web server's access log line by line, plain or gzip-compressed (the file's
// first two bytes say which), so that logs of any size stream through a small buffer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove::publish {

// Lines longer than this are not held: each such line is given as too long, empty.
inline constexpr std::size_t MAX_LOG_LINE = 16 * 1024;

// One line of a log as given to the reader's callback: its text without the line
// feed (and without a carriage return before it), or too_long with no text.
struct LogLine {
    std::string_view text;
    bool too_long = false;
};

// Calls each_line for every line of the file, in order; a last line without a line
// feed counts too. A file that starts with gzip's magic bytes (1f 8b) is inflated as
// it is read, member after member (as `cat a.gz b.gz` or a rotated log appended to
// gives them). Fails with one line naming the file when it cannot be opened or read,
// or when its gzip data is damaged or ends early (the lines before were given).
Result<void, std::string> read_log_lines(const std::filesystem::path& file,
                                         const std::function<void(const LogLine&)>& each_line);

}  // namespace kestrove::publish
