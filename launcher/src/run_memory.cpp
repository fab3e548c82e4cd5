/*
 * Supports a start of the app through failures: it counts failed starts per version, picks the
 * release channel, holds a state that could not be written, and repairs the installation by
 * fetching and installing a release. repair_install asks request_channel what to fetch and
 * finishes with refresh_registration, so that the root icon and the display version follow the
 * version just installed.
 */
#include "run_memory.hpp"

#include <windows.h>

#include <system_error>

#include "downloaded_install.hpp"
#include "package_install.hpp"
#include "launcher_replace.hpp"
#include "layout.hpp"
#include "log.hpp"
#include "os.hpp"
#include "registration.hpp"
#include "update_check.hpp"
#include "verify.hpp"

namespace kestrove {

std::uint32_t RunMemory::count_failed_start(const Version& version) {
    for (auto& [v, n] : attempts) {
        if (v == version) return ++n;
    }
    attempts.emplace_back(version, 1);
    return 1;
}

std::string request_channel(const Options& options, const State& state) {
    // An explicit option beats the stored channel; "stable" serves when neither is set.
    if (options.channel) return *options.channel;
    if (state.channel) return *state.channel;
    return "stable";
}

void save_state(const std::filesystem::path& root, const State& state, RunMemory& memory) {
    const auto written = write_state(root, state);
    if (written) {
        // A successful write makes any earlier copy held in memory stale, so it is dropped.
        memory.state_in_memory.reset();
        return;
    }
    log_line("current.json not written (" + written.error() + "); carrying on from memory");
    memory.state_in_memory = state;
}

Result<Version, std::string> repair_install(const std::filesystem::path& root, const Options& options,
                                            const Timing& timing) {
    const std::string channel = request_channel(options, read_state(root));
    auto fetched = fetch_latest_release(options.server, channel, packages_dir(root), timing);
    if (!fetched) return fail(fetched.error());
    const auto installed = install_downloaded_release(root, *fetched, trusted_keys(), channel, std::nullopt);
    if (!installed) return fail(installed.error().message());
    log_line("installed " + installed->to_string() + " from " + channel);
    if (launcher_replaced()) log_line("the launcher was replaced by the release's newer one");
    refresh_registration(root, *installed);
    return *installed;
}

void refresh_registration(const std::filesystem::path& root, const Version& version) {
    const auto icon = app_dir(root, version) / RELEASE_ICON_NAME;
    std::error_code ec;
    // With the error_code, a failed lookup reads as false instead of throwing. A release without
    // the icon leaves the root's copy as it was.
    if (std::filesystem::is_regular_file(icon, ec)) {
        ::CopyFileW(icon.c_str(), (root / ROOT_ICON_NAME).c_str(), FALSE);
    }
    set_display_version(version.to_string());
}

}  // namespace kestrove
