#include "everyday/waiting_update.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/channels.hpp"
#include "common/log.hpp"
#include "flows/instance.hpp"
#include "flows/registration.hpp"
#include "formats/file_index.hpp"
#include "flows/staging.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "store/waiting_release.hpp"
#include "system/os.hpp"

namespace kestrove {

namespace {

// The waiting release's staged files (packages\{version}.staged, fetched ahead with the
// release's file index kept beside them): moved out of the packages folder first (to
// the release's scratch folder), then installed by install_staged_release, which checks
// them afresh against that index in their final folder and holds them until the state
// names them. None when nothing is staged for it, or when its kept index is missing or
// not the manifest's (the staged files are then removed); else the install's outcome.
// The staged files are gone afterwards, unless the install failed for now
// (UpdateError::TryLater) before they were moved into place: then they go back for
// the next attempt.
std::optional<Result<InstalledRelease, UpdateError>> install_staged(const std::filesystem::path& root,
                                                                    const Release& release, const Manifest& manifest,
                                                                    const std::vector<TrustedKey>& keys,
                                                                    std::string_view channel,
                                                                    const std::optional<Version>& in_use) {
    const auto listed = file_index_entry(manifest);
    const auto package = full_package(manifest);
    const auto version = parse_version(manifest.version);
    if (!listed || !package || !version) return std::nullopt;
    const std::filesystem::path staged = staged_folder(root, *version);
    if (!entry_exists(staged)) return std::nullopt;
    const std::filesystem::path index_path = packages_dir(root) / path_from_utf8(listed->name);
    auto index = read_kept_file_index(index_path, *listed, *package);
    if (!index) {
        // Without its index the staged folder cannot be judged: it goes, and the
        // package (if the app left one) is installed as usual.
        log_line("staged files of " + version->to_string() + " removed: " + index.error());
        remove_tree_best_effort(staged);
        remove_tree_best_effort(index_path);
        return std::nullopt;
    }
    const std::filesystem::path unpacking = unpacking_folder(root, *version);
    remove_tree_best_effort(unpacking);
    if (auto moved = replace_file(staged, unpacking); !moved) {
        return Result<InstalledRelease, UpdateError>(
            fail(UpdateError::try_later("its staged files could not be moved into place: " + moved.error().text)));
    }
    auto installed = install_staged_release(root, release, *index, keys, channel, in_use);
    // Not installed yet (a file in use): the staged files go back for the next attempt.
    if (!installed && installed.error().kind == UpdateError::Kind::TryLater && replace_file(unpacking, staged)) {
        return installed;
    }
    if (!installed) remove_tree_best_effort(unpacking);
    remove_tree_best_effort(index_path);
    return installed;
}

// The version the envelope at path names in its manifest, read without trusting it: for
// the report of an envelope that was refused. None when it cannot be read (or is above
// MAX_ENVELOPE_SIZE) or does not read as a version.
std::optional<Version> named_version(const std::filesystem::path& path) {
    auto envelope = read_whole_file(path, MAX_ENVELOPE_SIZE);
    if (!envelope) return std::nullopt;
    auto release = parse_release(*envelope);
    if (!release) return std::nullopt;
    auto manifest = parse_manifest(release->manifest);
    if (!manifest) return std::nullopt;
    return parse_version(manifest->version);
}

}  // namespace

WaitingResult install_waiting_releases(const std::filesystem::path& root, const std::vector<TrustedKey>& keys,
                                       const std::vector<std::string>& channels) {
    WaitingResult result;
    for (const std::string& channel : channels) {
        const auto envelope_path = waiting_release_path(root, channel);
        // A damaged envelope (one above the largest the release store reads too) is
        // refused as unreadable and deleted.
        auto waiting = read_waiting_release(root, channel, keys);
        if (!waiting && waiting.error() == WaitingFault::Absent) continue;

        std::optional<std::filesystem::path> package;
        std::optional<UpdateError> refused;
        // Any fault of the envelope itself is reported the same way: the reason is not kept.
        const std::optional<PackageFile> entry = waiting ? full_package(waiting->manifest) : std::nullopt;
        if (!entry) {
            refused = UpdateError::unreadable_manifest("unreadable waiting update");
        } else {
            package = packages_dir(root) / path_from_utf8(entry->name);
            const auto in_use = current_version(read_state(root));
            std::optional<Result<InstalledRelease, UpdateError>> installed =
                install_staged(root, waiting->release, waiting->manifest, keys, channel, in_use);
            std::error_code ec;
            if (!installed && !std::filesystem::is_regular_file(*package, ec)) {
                refused = UpdateError::package_mismatch("its package is missing");
            } else {
                if (!installed) installed = install_release(root, waiting->release, *package, keys, channel, in_use);
                if (*installed) {
                    const InstalledRelease& done = installed->value();
                    log_line("installed waiting update " + done.version.to_string() + " (" + channel + ")");
                    result.installed.push_back(done.version);
                    result.launcher_replaced = result.launcher_replaced || done.launcher_replaced;
                } else if (installed->error().kind == UpdateError::Kind::TryLater) {
                    const std::string message = installed->error().message();
                    log_line("waiting update not installed yet: " + message);
                    result.messages.push_back(message);
                    continue;  // what waits stays for the next attempt
                } else {
                    refused = installed->error();
                }
            }
        }
        if (refused) {
            const std::string message = refused->message();
            log_line("waiting update refused: " + message);
            result.messages.push_back(message);
            if (refused->kind != UpdateError::Kind::NotNewer) {
                std::optional<Version> version =
                    waiting ? parse_version(waiting->manifest.version) : named_version(envelope_path);
                if (version) result.refused.push_back(RefusedUpdate{channel, std::move(*version)});
            }
        }
        remove_tree_best_effort(envelope_path);
        if (package) remove_tree_best_effort(*package);
    }
    return result;
}

WaitingResult apply_waiting_updates(const std::filesystem::path& root) {
    // A stage under way may be replacing an envelope or building a folder: what waits
    // is left alone this time and installed at a later start.
    const auto stage = claim_stage_lock(root);
    if (!stage) {
        log_line(stage.error() + ": what waits is left for a later start");
        return WaitingResult{{}, {stage.error()}, false, {}};
    }
    if (!stage->claimed) {
        log_line("an update is being staged: what waits is left for a later start");
        return WaitingResult{{}, {"an update is being staged"}, false, {}};
    }
    WaitingResult result =
        install_waiting_releases(root, trusted_keys(), std::vector<std::string>(CHANNELS.begin(), CHANNELS.end()));
    for (const Version& v : result.installed) refresh_registration(root, v);
    if (const auto current = current_version(read_state(root))) (void)remove_stale_staging(root, *current);
    return result;
}

RestartResult install_updates_for_restart(const std::filesystem::path& root, const Version& version) {
    log_line(version.to_string() + " asked to restart for its update");
    const WaitingResult waiting = apply_waiting_updates(root);
    RestartResult result{std::nullopt, waiting.launcher_replaced, waiting.refused};
    const auto current = current_version(read_state(root));
    if (!current || *current != version) return result;
    std::string text;
    for (const std::string& m : waiting.messages) text += (text.empty() ? "" : "; ") + m;
    if (text.empty()) text = "no update was waiting";
    log_line("still on " + version.to_string() + ": " + text);
    result.explanation = text;
    return result;
}

}  // namespace kestrove
