#pragma once
// Recognising an install root by what Kestrove itself writes there: the root's mark
// (written by setup before anything else, and by the everyday start into a root that
// lacks it) and the release state. Never by a name another program's file may carry,
// such as Kestrove.exe (the setup file's own name) or an app-{version} folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove {

// The whole content of the mark file (root_mark_path), byte for byte.
inline constexpr std::string_view ROOT_MARK_TEXT = "{\"product\": \"Kestrove\", \"folder\": \"install root\"}\n";

// True when root\kestrove-root.json is a file, not a link, that holds exactly
// ROOT_MARK_TEXT. False on any read error.
bool has_root_mark(const std::filesystem::path& root);

// True when root\current.json, or else its last good copy current.json.good, is a
// file, not a link, that parses as a state (parse_state, at most MAX_STATE_SIZE) recording
// something only a release state holds: a version in current, previous, good or bad,
// a channel's sequence or a channel. Nothing is read but those two files; an empty
// record ("{}", or another program's JSON object) is no state.
bool holds_kestrove_state(const std::filesystem::path& root);

// has_root_mark or holds_kestrove_state: the folder is a Kestrove install root.
bool is_kestrove_root(const std::filesystem::path& root);

// Writes the mark (write_file_flushed) unless has_root_mark already holds. Succeeds
// when the mark reads right afterwards, so two processes that write it at once both
// succeed. Fails with the system's error text, or when the mark's name is taken by a
// link ("{path} is a link"), which is never written through.
[[nodiscard]] Result<void, std::string> write_root_mark(const std::filesystem::path& root);

}  // namespace kestrove
