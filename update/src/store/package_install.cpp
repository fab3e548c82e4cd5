#include "store/package_install.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "store/generation.hpp"
#include "store/layout.hpp"
#include "store/release_difference.hpp"
#include "store/unpack_package.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

Failure<UpdateError> try_later(std::string text) { return fail(UpdateError::try_later(std::move(text))); }

bool exists_quietly(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// How often, and how far apart, a folder found in use is looked at again before it is
// put back: at most 300 ms in all.
constexpr int IN_USE_LOOKS = 4;
constexpr auto IN_USE_PAUSE = std::chrono::milliseconds(100);

// Removes a release folder that the state no longer names, unless a program of it
// still runs (another profile's app) or a file of it is held open. A program of the
// folder that has just ended (a release that failed to start) may hold its files a
// moment longer while the system tears its process down, so a folder in use is looked
// at again a few times first. The folder is then moved aside (Windows refuses to move
// a folder that holds a running program) and removed only when nothing in it is in
// use; otherwise it goes back under its name, whole, for a later sweep. A folder left
// aside by an earlier sweep is removed where it is, on the same terms.
void remove_unused_folder(const fs::path& folder, const SweepPause& pause) {
    for (int look = 1; look < IN_USE_LOOKS && tree_in_use(folder); ++look) {
        if (pause) {
            pause(IN_USE_PAUSE);
        } else {
            std::this_thread::sleep_for(IN_USE_PAUSE);
        }
    }
    fs::path aside = folder;
    const auto name = exact_path_utf8(folder.filename());
    if (!name || !name->ends_with(REMOVING_SUFFIX)) {
        aside += std::string(REMOVING_SUFFIX);
        if (!move_path(folder, aside)) return;
    }
    if (tree_in_use(aside)) {
        if (aside != folder) (void)move_path(aside, folder);
        return;
    }
    remove_tree_best_effort(aside);
}

}  // namespace

Result<NativeFile, UpdateError> check_package(const Manifest& manifest, const fs::path& package) {
    const auto wanted = full_package(manifest);
    if (!wanted) return fail(UpdateError::unreadable_manifest("no full package"));
    auto file = open_file_refusing_writers(package);
    if (!file) return try_later(file.error().text);
    auto digest = sha256_open_file(*file);
    if (!digest) return try_later(digest.error());
    if (digest->size != wanted->size || !equals_ignoring_ascii_case(digest->sha256, wanted->sha256)) {
        return fail(UpdateError::package_mismatch(wanted->name));
    }
    return std::move(*file);
}

namespace {

// The release's manifest when the release may be installed: verified with keys, its
// sequence not below the one the state accepted for the channel, acceptable over
// in_use, and the launcher it needs present or carried.
Result<Manifest, UpdateError> accept_release(const fs::path& root, const Release& release,
                                             const std::vector<TrustedKey>& keys, std::string_view channel,
                                             const std::optional<Version>& in_use) {
    auto verified = verify_release(release, keys, channel);
    if (!verified) return fail(std::move(verified).error());
    const Manifest& manifest = *verified;
    if (auto decided = may_replace(manifest, channel, in_use, read_state(root)); !decided) {
        return fail(std::move(decided).error());
    }
    if (manifest.min_launcher > LAUNCHER_GENERATION && manifest.launcher < manifest.min_launcher) {
        return fail(UpdateError::needs_launcher(manifest.min_launcher));
    }
    return std::move(verified).value();
}

// Where an install takes the release's files from: the full package, checked and
// unpacked into app-{version}.unpacking; or that folder, filled before, either here by
// difference (taken as it is) or ahead by another process (a staged release, checked
// in place against its index).
struct FilesFrom {
    const fs::path* package = nullptr;
    const FileIndex* staged_index = nullptr;
};

// Fills unpacking from the package (checked first, and unpacked from the file that was
// checked, which is held until then), or takes it as it is when there is no package.
// A folder without the program file is removed, and the version marked bad when a
// release runs (a staged folder is judged by its index instead, once in place).
Result<void, UpdateError> fill_unpacking_folder(const fs::path& root, const Manifest& manifest, const FilesFrom& from,
                                                const Version& version, const fs::path& unpacking,
                                                const std::optional<Version>& in_use, const InstallWaits& waits) {
    if (from.package) {
        auto checked = check_package(manifest, *from.package);
        if (!checked) return fail(checked.error());
        if (waits.after_check) waits.after_check();
        remove_tree_best_effort(unpacking);
        if (auto unpacked = unpack_package(std::move(*checked), unpacking); !unpacked) return fail(unpacked.error());
    } else if (!entry_exists(unpacking)) {
        return try_later(path_to_utf8(unpacking) + " is missing");
    }
    if (!from.staged_index && !is_file(unpacking / path_from_utf8(PROGRAM_FILE_NAME))) {
        remove_tree_best_effort(unpacking);
        if (in_use) {
            (void)change_state(root, [&](State& fresh) {
                if (is_bad(fresh, version)) return false;
                fresh.bad.push_back(version.to_string());
                return true;
            });
        }
        return fail(UpdateError::program_missing());
    }
    return {};
}

// Moves unpacking to the release's folder, setting a folder already there aside as
// replaced first (and putting it back when the move fails); a move refused for a
// moment is tried again. True when a folder was set aside (the caller removes it).
// When the move fails, unpacking is removed, or kept (keep_unpacking: staged files,
// which their caller takes back for a later attempt).
Result<bool, UpdateError> move_into_place(const fs::path& unpacking, const fs::path& final_folder,
                                          const fs::path& replaced, bool keep_unpacking, const InstallWaits& waits) {
    remove_tree_best_effort(replaced);
    bool set_aside = false;
    if (exists_quietly(final_folder)) {
        if (auto moved = move_path(final_folder, replaced); !moved) {
            if (!keep_unpacking) remove_tree_best_effort(unpacking);
            return try_later(path_to_utf8(final_folder) + " is in use and could not be replaced: " + moved.error().text);
        }
        set_aside = true;
    }
    Result<void, OsError> moved = move_path(unpacking, final_folder);
    for (int attempt = 1; !moved && attempt < RELEASE_FOLDER_MOVES; ++attempt) {
        std::this_thread::sleep_for(waits.move_retry);
        moved = move_path(unpacking, final_folder);
    }
    if (!moved) {
        // Only a folder that this install set aside goes back.
        if (set_aside) (void)move_path(replaced, final_folder);
        if (!keep_unpacking) remove_tree_best_effort(unpacking);
        return try_later(moved.error().text);
    }
    return set_aside;
}

// Checks a staged release's files in their final folder against its index and holds
// them (hold_release_folder). On a fault the folder goes and the one it replaced, when
// one was set aside, comes back.
Result<HeldFiles, UpdateError> hold_staged_files(const FileIndex& index, const fs::path& final_folder,
                                                 const fs::path& replaced, bool set_aside) {
    auto held = hold_release_folder(index, final_folder);
    if (held) return std::move(held).value();
    remove_tree_best_effort(final_folder);
    if (set_aside) (void)move_path(replaced, final_folder);
    return fail(UpdateError::package_mismatch("its staged files do not match its index: " + held.error()));
}

// Puts the release's newer launcher in place when it carries one; true when it did.
// Fails only when the release needs that launcher and it could not be put in place.
Result<bool, UpdateError> place_carried_launcher(const fs::path& root, const fs::path& final_folder,
                                                 const Manifest& manifest, const Version& version,
                                                 const InstallWaits& waits) {
    if (manifest.launcher <= LAUNCHER_GENERATION) return false;
    auto put = put_launcher_in_place(root, final_folder / path_from_utf8(PACKAGED_LAUNCHER_NAME), manifest.launcher,
                                     waits.generation_limit, waits.generation_poll);
    if (!put && manifest.min_launcher > LAUNCHER_GENERATION) {
        return try_later(version.to_string() + " needs launcher " + std::to_string(manifest.min_launcher) +
                     ", which could not be put in place: " + put.error());
    }
    return put.ok();
}

// Makes version current. Another launcher of the root may have installed a release
// meanwhile: the sequence is checked again against the state as it is now, in the same
// step as the switch.
Result<void, UpdateError> switch_to(const fs::path& root, const Version& version, const Manifest& manifest,
                                    std::string_view channel) {
    std::optional<UpdateError> refused;
    const StateChange switched = change_state(root, [&](State& fresh) {
        if (auto decided = may_replace(manifest, channel, std::nullopt, fresh); !decided) {
            refused = decided.error();
            return false;
        }
        set_current(fresh, version, manifest);
        return true;
    });
    if (refused) return fail(std::move(*refused));
    if (switched.error) return try_later(*switched.error);
    return {};
}

// The steps of an install around the filling of app-{version}.unpacking, from where
// from says.
Result<InstalledRelease, UpdateError> install_into_place(const fs::path& root, const Release& release,
                                                         const FilesFrom& from, const std::vector<TrustedKey>& keys,
                                                         std::string_view channel,
                                                         const std::optional<Version>& in_use,
                                                         const InstallWaits& waits) {
    auto accepted = accept_release(root, release, keys, channel, in_use);
    if (!accepted) return fail(std::move(accepted).error());
    const Manifest& manifest = *accepted;
    const auto parsed = parse_version(manifest.version);
    if (!parsed) return fail(UpdateError::unreadable_manifest("checked when the manifest was read"));
    const Version& version = *parsed;
    const fs::path final_folder = app_dir(root, version);
    const fs::path unpacking = unpacking_folder(root, version);
    const fs::path replaced = replaced_folder(root, version);

    if (auto filled = fill_unpacking_folder(root, manifest, from, version, unpacking, in_use, waits); !filled) {
        return fail(filled.error());
    }
    auto set_aside = move_into_place(unpacking, final_folder, replaced, from.staged_index != nullptr, waits);
    if (!set_aside) return fail(set_aside.error());
    // A staged release's files stay held from their check until the state names them.
    HeldFiles held;
    if (from.staged_index) {
        auto checked = hold_staged_files(*from.staged_index, final_folder, replaced, *set_aside);
        if (!checked) return fail(checked.error());
        held = std::move(*checked);
        if (waits.after_check) waits.after_check();
    }
    remove_tree_best_effort(replaced);
    auto launcher_replaced = place_carried_launcher(root, final_folder, manifest, version, waits);
    if (!launcher_replaced) return fail(launcher_replaced.error());
    if (auto switched = switch_to(root, version, manifest, channel); !switched) return fail(switched.error());
    return InstalledRelease{version, *launcher_replaced};
}

}  // namespace

Result<InstalledRelease, UpdateError> install_release(const fs::path& root, const Release& release,
                                                      const fs::path& package, const std::vector<TrustedKey>& keys,
                                                      std::string_view channel, const std::optional<Version>& in_use,
                                                      const InstallWaits& waits) {
    return install_into_place(root, release, FilesFrom{.package = &package}, keys, channel, in_use, waits);
}

Result<InstalledRelease, UpdateError> install_unpacked_release(const fs::path& root, const Release& release,
                                                               const std::vector<TrustedKey>& keys,
                                                               std::string_view channel,
                                                               const std::optional<Version>& in_use,
                                                               const InstallWaits& waits) {
    return install_into_place(root, release, FilesFrom{}, keys, channel, in_use, waits);
}

Result<InstalledRelease, UpdateError> install_staged_release(const fs::path& root, const Release& release,
                                                             const FileIndex& index,
                                                             const std::vector<TrustedKey>& keys,
                                                             std::string_view channel,
                                                             const std::optional<Version>& in_use,
                                                             const InstallWaits& waits) {
    return install_into_place(root, release, FilesFrom{.staged_index = &index}, keys, channel, in_use, waits);
}

void restore_set_aside_releases(const fs::path& root, const State& state) {
    for (const auto& version : {current_version(state), previous_version(state)}) {
        if (!version) continue;
        const fs::path set_aside = replaced_folder(root, *version);
        std::error_code ignored;
        if (exists_quietly(app_dir(root, *version)) || !fs::is_directory(fs::symlink_status(set_aside, ignored))) {
            continue;
        }
        (void)move_path(set_aside, app_dir(root, *version));
    }
}

void remove_unused_releases(const fs::path& root, const State& state, const SweepPause& pause) {
    restore_set_aside_releases(root, state);
    std::vector<fs::path> keep;
    for (const auto& version : {current_version(state), previous_version(state)}) {
        if (version) keep.push_back(app_dir(root, *version));
    }
    std::error_code error;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_directory(ignored)) continue;
        // A name that is not valid text is never one of ours.
        const auto name = exact_path_utf8(it->path().filename());
        if (!name || !has_release_prefix(*name)) continue;
        if (std::find(keep.begin(), keep.end(), it->path()) != keep.end()) continue;
        doomed.push_back(it->path());
    }
    for (const fs::path& folder : doomed) {
        // A link named like a release goes as a link: never moved aside (under Wine that
        // moves the folder it points at) and never followed. Where the system cannot
        // take a link away by itself (a Unix link under Wine) it stays, and so does all
        // it points at.
        if (is_link_entry(folder)) {
            remove_tree_best_effort(folder);
            continue;
        }
        remove_unused_folder(folder, pause);
    }
}

std::optional<Version> newest_installed_version(const fs::path& root, const State& state) {
    std::optional<Version> best;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto name = exact_path_utf8(it->path().filename());
        const auto version = name ? release_folder_version(*name) : std::nullopt;
        if (!version || is_bad(state, *version) || !is_file(program_path(root, *version))) continue;
        if (!best || !(*version < *best)) best = version;
    }
    return best;
}

}  // namespace kestrove
