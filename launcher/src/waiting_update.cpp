/*
 * Installs the releases that wait on disk as an envelope and a package, then reports the outcome
 * to a program that asked to restart for its update. Each channel's envelope is parsed and
 * verified against the keys before its package is looked up, and an installed or refused release
 * has its files removed so that it is not tried again. Failures become log lines and messages,
 * which the restart answer joins into its explanation.
 */
#include "waiting_update.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/log.hpp"
#include "flows/registration.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/state.hpp"
#include "system/os.hpp"

namespace kestrove {

WaitingResult install_waiting_releases(const std::filesystem::path& root, const std::vector<TrustedKey>& keys,
                                       const std::vector<std::string>& channels) {
    WaitingResult result;
    for (const std::string& channel : channels) {
        const auto envelope_path = waiting_release_path(root, channel);
        // An envelope above the largest one the release store reads is refused as
        // unreadable (and deleted) without being read further.
        const auto bytes = read_whole_file(envelope_path, MAX_ENVELOPE_SIZE);
        // A channel whose envelope cannot be read is passed over with no message and nothing
        // deleted; only the too-large error goes on to be refused below.
        if (!bytes && !bytes.error().too_large) continue;

        std::optional<std::filesystem::path> package;
        std::optional<UpdateError> refused;
        // Any fault of the envelope itself is reported the same way: the reason is not kept.
        std::optional<Release> release;
        std::optional<PackageFile> entry;
        if (auto parsed = parse_release(bytes ? std::string_view(*bytes) : std::string_view())) {
            if (const auto manifest = verify_release(*parsed, keys, channel)) {
                // Whenever entry is set, release is set on the next line, so the test of entry
                // below also covers the use of *release.
                entry = full_package(*manifest);
                release = std::move(parsed).value();
            }
        }
        if (!entry) {
            refused = UpdateError::unreadable_manifest("unreadable waiting update");
        } else {
            package = packages_dir(root) / path_from_utf8(entry->name);
            std::error_code ec;
            if (!std::filesystem::is_regular_file(*package, ec)) {
                refused = UpdateError::package_mismatch("its package is missing");
            } else {
                // Read again for each channel, so that a version recorded by an earlier channel's
                // install counts as the one in use.
                const auto in_use = current_version(read_state(root));
                const auto installed = install_release(root, *release, *package, keys, channel, in_use);
                if (installed) {
                    log_line("installed waiting update " + installed->version.to_string() + " (" + channel + ")");
                    result.installed.push_back(installed->version);
                    result.launcher_replaced = result.launcher_replaced || installed->launcher_replaced;
                } else if (installed.error().kind == UpdateError::Kind::Other) {
                    const std::string message = installed.error().message();
                    log_line("waiting update not installed yet: " + message);
                    result.messages.push_back(message);
                    continue;  // both files stay for the next attempt
                } else {
                    refused = installed.error();
                }
            }
        }
        if (refused) {
            const std::string message = refused->message();
            log_line("waiting update refused: " + message);
            result.messages.push_back(message);
        }
        (void)remove_tree(envelope_path);
        // Reached after an install as well as a refusal. An envelope that failed to verify named
        // no package, so only the envelope goes.
        if (package) (void)remove_tree(*package);
    }
    return result;
}

WaitingResult apply_waiting_updates(const std::filesystem::path& root) {
    WaitingResult result = install_waiting_releases(root, trusted_keys(), {"stable", "beta"});
    for (const Version& v : result.installed) refresh_registration(root, v);
    return result;
}

RestartResult restart_for_update(const std::filesystem::path& root, const Version& version) {
    log_line(version.to_string() + " asked to restart for its update");
    const WaitingResult waiting = apply_waiting_updates(root);
    RestartResult result{std::nullopt, waiting.launcher_replaced};
    const auto current = current_version(read_state(root));
    // Any other current version, even a lower one, or none at all leaves the explanation empty.
    // Asked by 1.4.0, a state now at 1.5.0 returns here, while one still at 1.4.0 gets a reason.
    if (!current || *current != version) return result;
    std::string text;
    // Two messages "a" and "b" become "a; b".
    for (const std::string& m : waiting.messages) text += (text.empty() ? "" : "; ") + m;
    if (text.empty()) text = "no update was waiting";
    log_line("still on " + version.to_string() + ": " + text);
    result.explanation = text;
    return result;
}

}  // namespace kestrove
