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

#ifdef _WIN32
// The same conversions for the wide strings of the Windows API (UTF-16 wchar_t).
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

}  // namespace kestrove
