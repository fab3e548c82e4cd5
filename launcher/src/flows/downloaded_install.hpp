#pragma once
// Installing a release that the update client brought: from its downloaded package or
// from the folder it built by difference.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "flows/release_fetch.hpp"
#include "store/package_install.hpp"

namespace kestrove {

// install_release with the downloaded package, or install_unpacked_release when the
// release was fetched by difference; then removes the package file (or what is left
// of the folder built by difference). Gives install_release's result.
[[nodiscard]] Result<InstalledRelease, UpdateError> install_downloaded_release(
    const std::filesystem::path& root, const DownloadedRelease& downloaded, const std::vector<TrustedKey>& keys,
    std::string_view channel, const std::optional<Version>& in_use);

}  // namespace kestrove
