#pragma once
// The launcher log: root\data\logs\launcher.log, one timestamped line per message.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrove {

// Files larger than this many bytes are rotated by open_log.
inline constexpr std::uint64_t LOG_ROTATE_ABOVE = 524288;

// Creates root\data\logs, renames launcher.log to launcher.old.log when it is larger
// than LOG_ROTATE_ABOVE, and sets the process's log path on the first call (later
// calls keep the first path). tag, given with the first call, begins every message of
// this process (an app's question marks its lines so). Never fails.
void open_log(const std::filesystem::path& root, std::string_view tag = {});

// Appends "{days} {hh}:{mm}:{ss}Z launcher[{pid}] {message}\n" to the log. Dropped
// while the log is not open; a failure to write loses the line. Any thread.
void log_line(std::string_view message);

// The line log_line writes, for a clock reading in whole seconds since 1970
// (earlier readings count as 0).
std::string format_log_line(std::int64_t unix_seconds, std::uint32_t pid, std::string_view message);

// The log path, empty until open_log has run.
std::filesystem::path log_path();

// For tests: sends this process's lines to file from now on (an empty path closes the
// log again), whatever open_log set before; a first call of open_log afterwards still
// sets its own. Gives the path used before (empty when the log was not open), to be
// put back. Not while another thread opens the log or reads its path. The product
// never calls it.
std::filesystem::path set_log_file_for_test(const std::filesystem::path& file);

}  // namespace kestrove
