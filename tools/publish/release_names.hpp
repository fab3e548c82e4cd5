#pragma once
// The names of a release's files as installed launchers will unpack them on Windows:
// each an enclosed name by the launcher's own rules (zip_name.hpp), no two landing on
// one file or folder, and none too long for programs without the long-path prefix.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kestrove::publish {

// The longest installed path Windows opens without the long-path prefix (MAX_PATH
// less the terminating NUL), and the longest folder path it creates (MAX_PATH less
// room for an 8.3 name and the NUL), in UTF-16 units.
inline constexpr std::size_t MAX_WINDOWS_PATH = 259;
inline constexpr std::size_t MAX_WINDOWS_FOLDER = 247;

// The length, in UTF-16 units, of the longest install folder a release's files are
// placed under for the version text: the default root with a user name of 20
// characters (the most Windows allows), C:\Users\{user}\AppData\Local\Kestrove\app-{version}\.
std::size_t install_folder_length(std::string_view version);

// Checks the entry names ("/" between parts, UTF-8) of a release of that version.
// Fails with one line naming the first problem: a name the launcher refuses to
// unpack ("unsafe path" by its rules, or any name it would unpack elsewhere than
// written), two names that differ only in case (files or folders: one file on
// Windows), or a path longer than Windows allows below the install folder.
Result<void, std::string> check_release_names(const std::vector<std::string>& names, std::string_view version);

// The name with letters folded to one case as Windows compares names (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic; other characters as they are).
std::u16string fold_name_case(std::string_view name);

}  // namespace kestrove::publish
