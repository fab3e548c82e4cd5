#include "store/layout.hpp"

#include "base/text.hpp"

namespace kestrove {

fs::path data_dir(const fs::path& root) { return root / "data"; }

fs::path app_dir(const fs::path& root, const Version& version) {
    return root / path_from_utf8("app-" + version.to_string());
}

fs::path program_path(const fs::path& root, const Version& version) {
    return app_dir(root, version) / PROGRAM_FILE_NAME;
}

fs::path launcher_path(const fs::path& root) { return root / "Kestrove.exe"; }

fs::path packages_dir(const fs::path& root) { return root / "packages"; }

fs::path waiting_release_path(const fs::path& root, std::string_view channel) {
    return packages_dir(root) / path_from_utf8(std::string(channel) + ".json");
}

fs::path staged_folder(const fs::path& root, const Version& version) {
    return packages_dir(root) / path_from_utf8(version.to_string() + ".staged");
}

bool has_release_prefix(std::string_view folder_name) { return folder_name.starts_with("app-"); }

std::optional<Version> release_folder_version(std::string_view folder_name) {
    if (!has_release_prefix(folder_name)) return std::nullopt;
    return parse_version(folder_name.substr(4));
}

}  // namespace kestrove
