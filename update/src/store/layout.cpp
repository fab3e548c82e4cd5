/*
 * Builds the paths and names under the install root purely by joining text, so a returned path
 * says nothing about whether the entry exists. Release folders and their side folders all go
 * through release_side_folder, which keeps their spelling in one place. The way back, from a
 * folder name to a version, shares one suffix test with the check for versions whose own folder
 * would pass for a side folder.
 */
#include "store/layout.hpp"

#include "base/ascii_case.hpp"
#include "base/text.hpp"

namespace kestrove {

namespace fs = std::filesystem;

fs::path data_dir(const fs::path& root) { return root / DATA_FOLDER_NAME; }

// A profile that is present but empty still adds the dash, giving "data-"; only an absent one
// gives plain "data".
std::string data_folder_name(const std::optional<std::string>& profile) {
    return profile ? std::string(DATA_FOLDER_NAME) + "-" + *profile : std::string(DATA_FOLDER_NAME);
}

fs::path logs_dir(const fs::path& root) { return data_dir(root) / "logs"; }

fs::path install_id_path(const fs::path& root) { return data_dir(root) / "install-id"; }

fs::path app_dir(const fs::path& root, const Version& version) {
    return release_side_folder(root, version, "");
}

fs::path release_side_folder(const fs::path& root, const Version& version, std::string_view suffix) {
    return root / path_from_utf8(std::string(RELEASE_FOLDER_PREFIX) + version.to_string() + std::string(suffix));
}

fs::path unpacking_folder(const fs::path& root, const Version& version) {
    return release_side_folder(root, version, UNPACKING_SUFFIX);
}

fs::path replaced_folder(const fs::path& root, const Version& version) {
    return release_side_folder(root, version, REPLACED_SUFFIX);
}

fs::path program_path(const fs::path& root, const Version& version) {
    return app_dir(root, version) / PROGRAM_FILE_NAME;
}

fs::path launcher_path(const fs::path& root) { return root / LAUNCHER_NAME; }

fs::path root_mark_path(const fs::path& root) { return root / path_from_utf8(ROOT_MARK_NAME); }

fs::path packages_dir(const fs::path& root) { return root / PACKAGES_FOLDER_NAME; }

fs::path waiting_release_path(const fs::path& root, std::string_view channel) {
    return packages_dir(root) / path_from_utf8(std::string(channel) + ".json");
}

fs::path staged_folder(const fs::path& root, const Version& version) {
    return packages_dir(root) / path_from_utf8(version.to_string() + std::string(STAGED_SUFFIX));
}

fs::path staging_folder(const fs::path& root, const Version& version) {
    return packages_dir(root) / path_from_utf8(version.to_string() + std::string(STAGING_SUFFIX));
}

fs::path resume_folder(const fs::path& root, const Version& version) {
    return packages_dir(root) / path_from_utf8(version.to_string() + std::string(RESUME_SUFFIX));
}

// Takes the packages folder itself, not the root as staged_folder does.
fs::path partial_package_path(const fs::path& packages, std::string_view name) {
    return packages / path_from_utf8(std::string(name) + std::string(PARTIAL_SUFFIX));
}

fs::path ranges_path(const fs::path& packages, std::string_view name) {
    return packages / path_from_utf8(std::string(name) + std::string(RANGES_SUFFIX));
}

fs::path up_file_path(const fs::path& root, unsigned long process_id) {
    return packages_dir(root) / (std::string(UP_FILE_PREFIX) + std::to_string(process_id));
}

// Also true for side folders, which is how remove_unused_releases finds leftovers to sweep.
bool has_release_prefix(std::string_view folder_name) { return folder_name.starts_with(RELEASE_FOLDER_PREFIX); }

namespace {

// The side suffix the name ends in, in any letter case.
std::optional<std::string_view> side_suffix_of(std::string_view name) {
    for (const std::string_view suffix : RELEASE_SIDE_SUFFIXES) {
        // The size test must come first: for a name shorter than the suffix the unsigned
        // subtraction would wrap and substr would throw.
        if (name.size() >= suffix.size() && equals_ignoring_ascii_case(name.substr(name.size() - suffix.size()), suffix)) {
            // Returns the constant's own view, not a slice of name, so the result outlives the
            // temporary string that release_folder_clash passes in.
            return suffix;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Version> release_folder_version(std::string_view folder_name) {
    if (!has_release_prefix(folder_name) || side_suffix_of(folder_name)) return std::nullopt;
    // The prefix test above guarantees that substr starts within the name; a bare "app-" hands
    // parse_version an empty text.
    return parse_version(folder_name.substr(RELEASE_FOLDER_PREFIX.size()));
}

std::optional<std::string_view> release_folder_clash(const Version& version) {
    // The version text alone is enough: each suffix begins with a dot and "app-" has none, so no
    // match could reach into the prefix. For 2.0.0-beta.removing the answer is ".removing".
    return side_suffix_of(version.to_string());
}

}  // namespace kestrove
