/*
 * Finishes an update by installing what the download step left, either a package file or an
 * already unpacked folder, and clears up after it. Both paths hand back the installer's own
 * result, so a clean-up that fails never replaces it.
 */
#include "flows/downloaded_install.hpp"

#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {

Result<InstalledRelease, UpdateError> install_downloaded_release(const std::filesystem::path& root,
                                                                 const DownloadedRelease& downloaded,
                                                                 const std::vector<TrustedKey>& keys,
                                                                 std::string_view channel,
                                                                 const std::optional<Version>& in_use) {
    if (!downloaded.unpacked) {
        auto installed = install_release(root, downloaded.release, downloaded.package_path, keys, channel, in_use);
        // Runs after a refused install too, so the package does not outlive this call either way.
        remove_tree_best_effort(downloaded.package_path);
        return installed;
    }
    auto installed = install_unpacked_release(root, downloaded.release, keys, channel, in_use);
    // A refused install leaves the folder built by difference; it is of no use then.
    if (!installed) {
        // The folder is found through the manifest's version, so when either fails to parse,
        // nothing is removed.
        const auto manifest = parse_manifest(downloaded.release.manifest);
        const auto version = manifest ? parse_version(manifest->version) : std::nullopt;
        if (version) remove_tree_best_effort(unpacking_folder(root, *version));
    }
    return installed;
}

}  // namespace kestrove
