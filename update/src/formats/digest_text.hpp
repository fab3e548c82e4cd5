#pragma once
// The text of a SHA-256 digest as the release's indexes give it.

#include <string_view>

namespace kestrove {

// True when text is exactly 64 lower-case hexadecimal digits, as the indexes are
// written and as the launcher's own digests read: the digests are compared as text.
bool is_lower_hex_digest(std::string_view text);

}  // namespace kestrove
