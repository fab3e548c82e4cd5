#pragma once
// Every name under the install root. No touching of the disk here.
// (The published files' names that the packages folder also holds, the full
// package's and the file index's, are the manifest's, formats/; the up file's prefix is
// the app's contract, store/app_contract.hpp.)

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "store/app_contract.hpp"

namespace kestrove {

// root\data: the data folder (the launcher log lives in its logs subfolder).
std::filesystem::path data_dir(const std::filesystem::path& root);
// The app's data folder's name: "data", or "data-{profile}" for a named profile.
std::string data_folder_name(const std::optional<std::string>& profile);
// root\data\logs: the launcher log (LOG_FILE_NAME) and its previous part (OLD_LOG_FILE_NAME).
std::filesystem::path logs_dir(const std::filesystem::path& root);
// root\data\install-id: the root's install id (staged rollout), shared by every profile
// that uses it.
std::filesystem::path install_id_path(const std::filesystem::path& root);
// root\app-{version}: one installed release.
std::filesystem::path app_dir(const std::filesystem::path& root, const Version& version);
// root\app-{version}{suffix}: a release's side folder (UNPACKING_SUFFIX, REPLACED_SUFFIX,
// REMOVING_SUFFIX).
std::filesystem::path release_side_folder(const std::filesystem::path& root, const Version& version, std::string_view suffix);
// root\app-{version}.unpacking: the scratch folder a release is unpacked or built in.
std::filesystem::path unpacking_folder(const std::filesystem::path& root, const Version& version);
// root\app-{version}.replaced: a release folder set aside while its new copy moves in.
std::filesystem::path replaced_folder(const std::filesystem::path& root, const Version& version);
// root\app-{version}\kestrove.exe: the app's program file.
std::filesystem::path program_path(const std::filesystem::path& root, const Version& version);
// root\Kestrove.exe: the installed launcher.
std::filesystem::path launcher_path(const std::filesystem::path& root);
// root\kestrove-root.json: the mark that says the folder is a Kestrove install root.
std::filesystem::path root_mark_path(const std::filesystem::path& root);
// root\packages: downloaded packages and waiting envelopes.
std::filesystem::path packages_dir(const std::filesystem::path& root);
// root\packages\{channel}.json: a waiting release envelope.
std::filesystem::path waiting_release_path(const std::filesystem::path& root, std::string_view channel);
// root\packages\{version}.staged: a waiting release's files, fetched ahead of its install.
std::filesystem::path staged_folder(const std::filesystem::path& root, const Version& version);
// root\packages\{version}.staging: a stage being built; {version}.resume: an unfinished
// one taken up again.
std::filesystem::path staging_folder(const std::filesystem::path& root, const Version& version);
std::filesystem::path resume_folder(const std::filesystem::path& root, const Version& version);
// packages\{name}.part: a package's partial download.
std::filesystem::path partial_package_path(const std::filesystem::path& packages, std::string_view name);
// packages\{name}.ranges: the ranges of a package fetched for a build by difference.
std::filesystem::path ranges_path(const std::filesystem::path& packages, std::string_view name);
// root\packages\up-{process id}: the up file of the app a launcher process started.
std::filesystem::path up_file_path(const std::filesystem::path& root, unsigned long process_id);

// The beginning of every release folder's name and of its side folders' names.
inline constexpr std::string_view RELEASE_FOLDER_PREFIX = "app-";
inline constexpr std::string_view UNPACKING_SUFFIX = ".unpacking";
inline constexpr std::string_view REPLACED_SUFFIX = ".replaced";
// The name a release folder has while it is being removed.
inline constexpr std::string_view REMOVING_SUFFIX = ".removing";
// Every suffix of a release's side folders (release_side_folder).
inline constexpr std::array<std::string_view, 3> RELEASE_SIDE_SUFFIXES = {UNPACKING_SUFFIX, REPLACED_SUFFIX,
                                                                         REMOVING_SUFFIX};
// Suffixes of names in the packages folder.
inline constexpr std::string_view PARTIAL_SUFFIX = ".part";
inline constexpr std::string_view RANGES_SUFFIX = ".ranges";
inline constexpr std::string_view STAGED_SUFFIX = ".staged";
inline constexpr std::string_view STAGING_SUFFIX = ".staging";
inline constexpr std::string_view RESUME_SUFFIX = ".resume";
inline constexpr std::string_view LOG_FILE_NAME = "launcher.log";
inline constexpr std::string_view OLD_LOG_FILE_NAME = "launcher.old.log";

// The version of a release folder named "app-{version}" (exact, case-sensitive
// prefix, rest parsing as a Version); none for any other name, and none for a name
// that ends in one of RELEASE_SIDE_SUFFIXES in any letter case: a pre-release may hold
// dots and letters, so "app-2.0.0-beta.1.unpacking" would parse, yet it is the scratch
// folder of 2.0.0-beta.1 (and "app-2.0.0-beta.1.Unpacking" is that same folder on
// Windows). A suffix inside the name ("app-2.0.0-beta.unpackingx") or after a dash
// ("app-2.0.0-replaced") is a release's name like any other.
std::optional<Version> release_folder_version(std::string_view folder_name);

// The side suffix that the folder name of a release of this version (app-{version})
// would end in, making it no release folder (release_folder_version); none for a
// version that may have its folder. Such a version is never installed.
std::optional<std::string_view> release_folder_clash(const Version& version);

// True when the folder name begins with "app-" (release folders and their
// temporary .unpacking / .replaced companions).
bool has_release_prefix(std::string_view folder_name);

// Names used only inside the release store.
inline constexpr std::string_view STATE_FILE_NAME = "current.json";
inline constexpr std::string_view STATE_TEMP_NAME = "current.json.new";
// The last copy of current.json known to be whole, written after it the same way.
inline constexpr std::string_view STATE_COPY_NAME = "current.json.good";
inline constexpr std::string_view STATE_COPY_TEMP_NAME = "current.json.good.new";
inline constexpr std::string_view LAUNCHER_NAME = "Kestrove.exe";
inline constexpr std::string_view DATA_FOLDER_NAME = "data";
inline constexpr std::string_view PACKAGES_FOLDER_NAME = "packages";
inline constexpr std::string_view PACKAGED_LAUNCHER_NAME = "launcher.exe";
inline constexpr std::string_view OLD_LAUNCHER_NAME = "Kestrove.exe.old";
// Where a new launcher is written in full before it takes the installed one's place.
inline constexpr std::string_view NEW_LAUNCHER_NAME = "Kestrove.exe.new";
inline constexpr std::string_view PROGRAM_FILE_NAME = "kestrove.exe";
inline constexpr std::string_view RELEASE_ICON_NAME = "kestrove.ico";
inline constexpr std::string_view ROOT_ICON_NAME = "Kestrove.ico";
// The install root's mark (store/root_mark.hpp).
inline constexpr std::string_view ROOT_MARK_NAME = "kestrove-root.json";

}  // namespace kestrove
