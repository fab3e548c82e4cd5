#pragma once
// The commands of kestrove-publish that make and check a static update-server tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_signer.hpp"

namespace kestrove::publish {

struct PackOptions {
    std::string version;                    // as given; written in its canonical form
    std::string channel;
    std::uint64_t sequence = 0;
    std::uint32_t min_launcher = 1;
    std::optional<std::uint32_t> launcher_generation;  // none: the release carries no launcher worth installing
    std::vector<std::string> recalls;
    std::optional<std::filesystem::path> notes;        // a UTF-8 text file
    std::optional<std::int64_t> released_at;           // none: now, in seconds since 1970
    std::optional<std::uint32_t> rollout;              // 0 to 100; none: no rollout field (all installs)
    std::vector<std::uint32_t> rollout_steps;          // later percents, ascending, above rollout (rollout_steps.hpp)
    std::filesystem::path key;              // a .key file
    std::string name;                       // "main" or "spare"
    std::filesystem::path tree;
    std::filesystem::path folder;           // the release folder
    bool untrusted_key = false;             // sign with a key this build does not trust (test trees)
    bool dry_run = false;                   // check everything, say what would be published, write nothing
    bool progress = false;                  // show a progress line on err (a terminal)
    std::optional<SignerTemplate> sign_with;  // none: the programs are packed as they are
    SignedKinds signed_kinds = SignedKinds::ProgramsAndLibraries;
    std::size_t patches = 3;                // earlier releases patches are made from (0: none)
};

// Packs the release folder into its package, signs a manifest of all twelve fields (and rollout
// when given)
// and publishes both into the tree: the package first (a version's package, once
// published, never changes), then the channel's answer, each written in the tree's
// scratch folder and moved into place. Refuses, writing nothing: a version that does
// not parse, a channel name unfit for a path, a folder without kestrove.exe, a tree
// inside the release folder, a link, a name launchers refuse or two that are one file
// on Windows or a path too long there (release_names.hpp), a kestrove.exe or
// launcher.exe that is not a 64-bit Windows program, a launcher.exe whose answer to
// --generation is not the generation given, a sequence not above the one the tree's
// answer has, a key that may not sign the channel (key_trust.hpp), and a version
// already published with other content. With sign_with, once all that has passed,
// every file is_signed_kind names is signed into a scratch folder of the tree's
// (run_signer) and the package holds the signed copies, checked again as programs,
// the launcher's generation asked of its signed copy; the release folder is never
// changed, and a signing that fails stops the pack before anything is written. An
// interruption (Ctrl+C, SIGTERM) or a failure removes the scratch files (and a tree
// folder that the run made). With patches above 0, binary patches from the channel's
// `patches` highest other versions in the tree (release_patches.hpp) are written beside
// the file index (kestrove-{version}-patches.bin and .json, moved into place after it)
// and the patch index listed in the manifest with kind "patches"; when no patch is
// kept, neither file is written and the release is what it is without patches. A base
// file that does not match its file index refuses the pack. With rollout_steps, the
// manifest is also signed with each of those percents and with 0 (the halt), and the
// envelopes moved into the version's steps folder (rollout_steps.hpp) before the
// answer; step files of the version that this pack did not write are removed once the
// answer is in place. Exit 0 published (or, dry run, publishable), 1 refused, failed
// or interrupted.
int run_pack(const PackOptions& options, std::ostream& out, std::ostream& err);

struct RolloutOptions {
    std::string channel;
    std::uint32_t percent = 100;            // 0 to 100
    std::filesystem::path key;              // a .key file
    std::string name;                       // "main" or "spare"
    std::filesystem::path tree;
    bool untrusted_key = false;             // sign with a key this build does not trust (test trees)
    bool dry_run = false;
};

// Re-signs the channel's current answer with the rollout percent and moves it in
// place of the answer (through the scratch folder), so that the same release, at the
// same sequence, reaches more installs, all of them, or (0) none through the app's own
// checks. Refuses, changing nothing: a channel without an answer; an answer whose
// signature does not verify with the build's keys (or, with --untrusted-key, the key
// given under --name); a manifest that manifest_to_json would not write byte for
// byte the same (a field this tool does not know, another layout), since re-signing
// must change nothing but the percent; a key that may not sign the channel
// (key_trust.hpp). An answer that already has the percent is left as it is. Exit 0
// done (or, dry run, possible), 1 refused or failed.
int run_rollout(const RolloutOptions& options, std::ostream& out, std::ostream& err);

struct VerifyTreeOptions {
    std::optional<std::string> main_key;   // Base64; none: the build's "main" key
    std::optional<std::string> spare_key;  // Base64; none: the build's "spare" key
    std::string channel;
    std::filesystem::path tree;
};

// Checks the channel's answer in the tree as the launcher does (envelope, signature,
// manifest), the package the launcher would then fetch (size and SHA-256) and its
// entry names (unsafe by the launcher's rules, one file on Windows, too long:
// release_names.hpp). Prints "{channel}: {version} (sequence {n}), {package} matches"
// and "rollout: {percent}%" (with " (not set)" when the manifest has none) (exit 0), or
// the refusal on err (exit 1).
int run_verify_tree(const VerifyTreeOptions& options, std::ostream& out, std::ostream& err);

struct ServeConfigOptions {
    std::filesystem::path tree;
    std::uint16_t port = 8080;
    std::optional<std::filesystem::path> out;  // none: standard output
};

// Writes the nginx configuration that serves the tree (serve_config.hpp). Refuses a
// tree that is not a folder, or whose path nginx would read as more than a path.
int run_serve_config(const ServeConfigOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
