#include "flows/repair.hpp"

#include "common/channels.hpp"
#include "common/log.hpp"
#include "flows/downloaded_install.hpp"
#include "flows/registration.hpp"
#include "flows/release_fetch.hpp"
#include "store/layout.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

namespace kestrove {

Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root, const Options& options,
                                                     const Timing& timing) {
    ProgressState unwatched;
    return repair_install(root, options, timing, unwatched);
}

namespace {

// The newest usable release folder when the state names no current release (both its
// copies lost or damaged, say): what is installed then, whatever the record says.
std::optional<Version> release_on_disk(const std::filesystem::path& root, const State& state) {
    if (current_version(state)) return std::nullopt;
    return newest_installed_version(root, state);
}

// Makes the release folder's version current again, unless another launcher made one
// current meanwhile, and refreshes the registration. Gives it as what the repair left.
InstalledRelease keep_release_on_disk(const std::filesystem::path& root, const Version& version,
                                      std::string_view channel) {
    (void)change_state(root, [&](State& s) {
        if (current_version(s)) return false;
        s.current = version.to_string();
        s.previous.reset();
        return true;
    });
    log_line("the state names no release: " + version.to_string() + ", the newest release folder, is current again (" +
             std::string(channel) + " has nothing newer)");
    refresh_registration(root, version);
    return InstalledRelease{version, false};
}

bool is_not_newer(const UpdateError& error) { return error.kind == UpdateError::Kind::NotNewer; }

}  // namespace

Result<InstalledRelease, RepairError> repair_install(const std::filesystem::path& root, const Options& options,
                                                     const Timing& timing, ProgressState& progress) {
    const State state = read_state(root);
    const std::string channel = request_channel(options.channel, state);
    // Without the state's record of the channel's sequence only the release folder keeps
    // an older release out: it is taken as in use, and only a newer one replaces it.
    const std::optional<Version> on_disk = release_on_disk(root, state);
    auto fetched = fetch_latest_release(options.server, channel, root, timing, progress, on_disk);
    if (!fetched) {
        if (on_disk && fetched.error().refusal && is_not_newer(*fetched.error().refusal)) {
            return keep_release_on_disk(root, *on_disk, channel);
        }
        return fail(RepairError{RepairError::Kind::Fetch, fetched.error(), {}});
    }
    const auto installed = install_downloaded_release(root, *fetched, trusted_keys(), channel, on_disk);
    if (!installed) {
        if (on_disk && is_not_newer(installed.error())) return keep_release_on_disk(root, *on_disk, channel);
        return fail(RepairError{RepairError::Kind::Install, {}, installed.error()});
    }
    log_line("installed " + installed->version.to_string() + " from " + channel);
    if (installed->launcher_replaced) log_line("the launcher was replaced by the release's newer one");
    refresh_registration(root, installed->version);
    return *installed;
}

}  // namespace kestrove
