#pragma once
// Names of ZIP entries: their text, and the safe relative path an entry may be
// unpacked to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove {

// The text of a stored name: the bytes themselves when they are flagged as UTF-8
// (malformed sequences become U+FFFD) or are valid UTF-8; otherwise the bytes read
// as code page 437, the archive format's original character set.
std::string zip_name_text(std::string_view raw, bool flagged_utf8);

// The name as a relative path that stays a plain file or folder inside the
// destination on Windows as well as elsewhere; none when it would not. "/" and "\"
// both separate; empty and "." parts are dropped and ".." takes back the part before
// it. None for: a NUL or other control character; a leading separator (root, UNC);
// any ":" (drive, alternate data stream); ".." climbing above the destination; a
// part ending in "." or " "; the characters < > " | ? *; a reserved device name (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9 and COM/LPT with a
// superscript 1-3, in any case, with or without an extension); nothing left at all.
std::optional<std::filesystem::path> enclosed_zip_name(std::string_view name);

// True for a folder entry: the name ends with "/" or "\".
bool is_zip_folder_name(std::string_view name);

}  // namespace kestrove
