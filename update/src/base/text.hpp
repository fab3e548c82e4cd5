#pragma once
// Text is UTF-8 in std::string everywhere; UTF-16 only at the Windows boundary.
// All conversions between the two, and between text and paths, live here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// A path's text as UTF-8 (on Windows: backslashes, as the system writes them). Never
// fails: on Windows an unpaired surrogate becomes U+FFFD (elsewhere the bytes are
// given as they are), so the text is for showing and logging.
std::string path_to_utf8(const std::filesystem::path& path);
// The same text only when it stands for exactly this path; none for a name that is not
// valid UTF-16 (an unpaired surrogate, which NTFS allows) or, elsewhere, not UTF-8.
// Listings use it: such a name is never one of ours.
std::optional<std::string> exact_path_utf8(const std::filesystem::path& path);
// A path from UTF-8 text (malformed sequences become U+FFFD). Never fails.
std::filesystem::path path_from_utf8(std::string_view text);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

// The longest text shown_text makes, in characters, "..." not counted.
inline constexpr std::size_t SHOWN_TEXT_LIMIT = 64;

// Text that came from outside (a server's answer) made fit to show on one line of a log
// or a message box: malformed UTF-8 becomes U+FFFD, control characters (U+0000 to
// U+001F, U+007F to U+009F) and the line and paragraph separators (U+2028, U+2029) are
// written escaped ("\n", "\r", "\t", otherwise "\u" and four hex digits), and when
// the result would pass limit characters it is cut after the last whole character or
// escape that fits and "..." is added. Never fails.
std::string shown_text(std::string_view text, std::size_t limit = SHOWN_TEXT_LIMIT);

#ifdef _WIN32
// The same conversions for the wide strings of the Windows API (UTF-16 wchar_t).
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

}  // namespace kestrove
