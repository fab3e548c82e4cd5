/*
 * Fetches a channel's release and installs it into the root, whatever version is there. The order
 * is fixed: the channel is settled from the options and the stored state, the release is fetched
 * and installed, and only then is the result logged and the registration refreshed. A failed fetch
 * or install returns at once, so no later step runs.
 */
#include "flows/repair.hpp"

#include "common/log.hpp"
#include "flows/downloaded_install.hpp"
#include "flows/registration.hpp"
#include "flows/release_fetch.hpp"
#include "store/layout.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

namespace kestrove {

std::string request_channel(const Options& options, const State& state) {
    if (options.channel) return *options.channel;
    if (state.channel) return *state.channel;
    return "stable";
}

Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root, const Options& options,
                                                     const Timing& timing) {
    ProgressState unwatched;
    return repair_install(root, options, timing, unwatched);
}

Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root, const Options& options,
                                                     const Timing& timing, ProgressState& progress) {
    const std::string channel = request_channel(options, read_state(root));
    auto fetched = fetch_latest_release(options.server, channel, root, timing, progress);
    // The kind decides which of the two errors message() reads; the other stays empty.
    if (!fetched) return fail(RepairError{RepairError::Kind::Fetch, fetched.error(), {}});
    const auto installed = install_downloaded_release(root, *fetched, trusted_keys(), channel, std::nullopt);
    if (!installed) return fail(RepairError{RepairError::Kind::Install, {}, installed.error()});
    log_line("installed " + installed->version.to_string() + " from " + channel);
    if (installed->launcher_replaced) log_line("the launcher was replaced by the release's newer one");
    // Comes after the install because the icon is copied out of the new release's own folder.
    refresh_registration(root, installed->version);
    return *installed;
}

}  // namespace kestrove
