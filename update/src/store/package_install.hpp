#pragma once
// Installing a release: a verified envelope plus its downloaded package become a
// release folder under the root and the current version of the state file. Also the
// clean-up of release folders and the search for the best release on disk.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "store/launcher_replace.hpp"
#include "store/state.hpp"
#include "store/update_error.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

namespace kestrove {

// How many times the unpacked folder is moved to its final name before giving up.
inline constexpr int RELEASE_FOLDER_MOVES = 11;

// The waits of an install, and the moment a test may step in. The defaults are the
// product's values; tests pass shorter waits.
struct InstallWaits {
    std::chrono::milliseconds move_retry{300};                 // between two moves into the final folder
    std::chrono::milliseconds generation_limit = GENERATION_LIMIT;  // for the new launcher's answer
    std::chrono::milliseconds generation_poll = GENERATION_POLL;
    // Called once what is installed has been checked and before it is used (the
    // package's bytes unpacked, a staged release's files named current): tests change
    // files there. The product sets none.
    std::function<void()> after_check;
};

// What install_release did.
struct InstalledRelease {
    Version version;                 // installed, and now the state's current version
    bool launcher_replaced = false;  // the release's newer launcher is now root\Kestrove.exe
};

// Verifies the envelope again, checks the sequence against the state file, the
// version against in_use (when given) and the launcher generations, checks the
// package's size and SHA-256 and unpacks it from the same open file, writers refused
// from the first byte hashed to the last one unpacked (check_package), into
// app-{version}.unpacking, moves that
// to app-{version} (an existing folder of that version is set aside as
// app-{version}.replaced meanwhile and put back when the move fails), puts the
// release's newer launcher in place when it carries one, and records the version as
// current in the state file. Gives the installed version and whether the launcher was
// replaced. Fails with the first
// UpdateError: the verification's own, OlderSequence, NotNewer, NeedsLauncher,
// PackageMismatch, ProgramMissing (then, with in_use, the version is marked bad),
// or TryLater with the system's text or "{path} is in use and could not be replaced:
// {error}" or "{version} needs launcher {min_launcher}, which could not be put in
// place: {message}". A failure leaves the current release as it was.
[[nodiscard]] Result<InstalledRelease, UpdateError> install_release(const std::filesystem::path& root,
                                                                    const Release& release,
                                                                    const std::filesystem::path& package,
                                                                    const std::vector<TrustedKey>& keys,
                                                                    std::string_view channel,
                                                                    const std::optional<Version>& in_use,
                                                                             const InstallWaits& waits = {});

// The same install from the release's scratch folder app-{version}.unpacking, already
// filled with exactly the files of its full package, each flushed (built by
// difference): every step and failure of install_release but the package's check and
// the unpack; TryLater "{folder} is missing" when the folder is not there.
[[nodiscard]] Result<InstalledRelease, UpdateError> install_unpacked_release(const std::filesystem::path& root,
                                                                             const Release& release,
                                                                             const std::vector<TrustedKey>& keys,
                                                                             std::string_view channel,
                                                                             const std::optional<Version>& in_use,
                                                                             const InstallWaits& waits = {});


// The same install from the release's scratch folder app-{version}.unpacking, filled
// ahead by another process (a staged release: packages\{version}.staged moved there)
// and checked here against the release's file index, in place: the folder is moved to
// app-{version} first, then every file of it is checked as check_release_folder checks
// and held open with writers refused (hold_release_folder) until the state names the
// release, so the files the state names are the ones checked. A fault removes the
// folder, puts back a folder of that version it had set aside, and fails with
// PackageMismatch "its staged files do not match its index: {fault}"; otherwise every
// step and failure of install_unpacked_release, except that a move into place that
// fails (TryLater) leaves app-{version}.unpacking as it was, for the caller to take
// back for a later attempt.
[[nodiscard]] Result<InstalledRelease, UpdateError> install_staged_release(const std::filesystem::path& root,
                                                                           const Release& release,
                                                                           const FileIndex& index,
                                                                           const std::vector<TrustedKey>& keys,
                                                                           std::string_view channel,
                                                                           const std::optional<Version>& in_use,
                                                                           const InstallWaits& waits = {});

// Checks the package file against the manifest's full package: the same size and
// SHA-256 (digits in either case), read through one file opened with writers refused
// (open_file_refusing_writers). Gives that file, still open, so that what is unpacked
// from it is what was checked: while it is held no other handle can write, rename or
// remove it on Windows (on POSIX a file renamed over it is not read). Fails with
// PackageMismatch naming the package, TryLater with the system's text when it cannot be
// opened or read (also when another handle may write it), or UnreadableManifest "no
// full package".
[[nodiscard]] Result<NativeFile, UpdateError> check_package(const Manifest& manifest,
                                                            const std::filesystem::path& package);

// Puts back the folder of the state's current or previous version when an install of
// that same version was cut off between setting the folder aside (as
// app-{version}.replaced) and moving the new one in: the folder is missing and its
// set-aside copy is there. Whoever starts a release named by the state runs this
// first. Errors are ignored: the copy stays for a later run.
void restore_set_aside_releases(const std::filesystem::path& root, const State& state);

// How the sweep of release folders pauses before it looks again at a folder in use:
// none sleeps (the product); tests see the pauses.
using SweepPause = std::function<void(std::chrono::milliseconds)>;

// Removes every folder under the root whose name begins with "app-", except the
// folders of the state's current and previous versions (a set-aside copy of either
// is put back first when its folder is missing, restore_set_aside_releases). A folder
// whose files are in use is looked at again for up to 300 ms (a program of it that has
// just ended), then left whole. Errors are ignored: what cannot be removed stays for a
// later run.
void remove_unused_releases(const std::filesystem::path& root, const State& state, const SweepPause& pause = {});

// The greatest release folder under the root whose version is not marked bad and
// whose program file exists; none when there is none or the root cannot be listed.
std::optional<Version> newest_installed_version(const std::filesystem::path& root, const State& state);

}  // namespace kestrove
