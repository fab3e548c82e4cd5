#pragma once
// Every name under the install root. No touching of the disk here.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/version.hpp"

namespace kestrove {

namespace fs = std::filesystem;

// root\data: the data folder (the launcher log lives in its logs subfolder).
fs::path data_dir(const fs::path& root);
// root\app-{version}: one installed release.
fs::path app_dir(const fs::path& root, const Version& version);
// root\app-{version}\kestrove.exe: the app's program file.
fs::path program_path(const fs::path& root, const Version& version);
// root\Kestrove.exe: the installed launcher.
fs::path launcher_path(const fs::path& root);
// root\packages: downloaded packages and waiting envelopes.
fs::path packages_dir(const fs::path& root);
// root\packages\{channel}.json: a waiting release envelope.
fs::path waiting_release_path(const fs::path& root, std::string_view channel);
// root\packages\{version}.staged: a waiting release's files, fetched ahead of its install.
fs::path staged_folder(const fs::path& root, const Version& version);

// The version of a release folder named "app-{version}" (exact, case-sensitive
// prefix, rest parsing as a Version); none for any other name.
std::optional<Version> release_folder_version(std::string_view folder_name);

// True when the folder name begins with "app-" (release folders and their
// temporary .unpacking / .replaced companions).
bool has_release_prefix(std::string_view folder_name);

// Names used only inside the release store.
inline constexpr std::string_view STATE_FILE_NAME = "current.json";
inline constexpr std::string_view STATE_TEMP_NAME = "current.json.new";
// The last copy of current.json known to be whole, written after it the same way.
inline constexpr std::string_view STATE_COPY_NAME = "current.json.good";
inline constexpr std::string_view STATE_COPY_TEMP_NAME = "current.json.good.new";
inline constexpr std::string_view PACKAGED_LAUNCHER_NAME = "launcher.exe";
inline constexpr std::string_view OLD_LAUNCHER_NAME = "Kestrove.exe.old";
// Where a new launcher is written in full before it takes the installed one's place.
inline constexpr std::string_view NEW_LAUNCHER_NAME = "Kestrove.exe.new";
inline constexpr std::string_view PROGRAM_FILE_NAME = "kestrove.exe";
inline constexpr std::string_view RELEASE_ICON_NAME = "kestrove.ico";
inline constexpr std::string_view ROOT_ICON_NAME = "Kestrove.ico";

}  // namespace kestrove
