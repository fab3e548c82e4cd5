#pragma once
// The binary patches of a new release from the releases before it in the tree: which
// releases are its bases, which of its files differ from theirs, and the patches made
// from them on all cores, in an order that does not depend on the threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "formats/file_index.hpp"
#include "formats/patch_index.hpp"

namespace kestrove::publish {

// Files (targets and bases) above this size get no patch.
inline constexpr std::uint64_t LARGEST_PATCHED_FILE = std::uint64_t{1} << 30;

// A patch is kept only when it is at most 7/8 of its file's record (it saves at least
// record / PATCH_LEAST_SAVING bytes).
inline constexpr std::uint64_t PATCH_LEAST_SAVING = 8;

// The number of earlier releases patches are made from when --patches is not given.
inline constexpr std::size_t DEFAULT_PATCH_BASES = 3;

// A release of the channel in the tree that patches are made from.
struct PatchBase {
    std::string version;             // canonical, the name of its folder
    std::filesystem::path package;   // its full package in the tree
    FileIndex index;                 // its file index, as read from the tree
};

// The bases of the release `packed`: of the channel's version folders in the tree
// (other than packed's own) that hold the full package and the file index pack
// writes, the `count` highest versions, highest first. A folder whose name is not a
// version's canonical text, or that lacks either file, is passed over. Fails when the
// channel's folder cannot be listed, or with "{version}: {name}: {what}" when a file
// index is there but cannot be read or does not describe the package beside it (by
// name and size).
Result<std::vector<PatchBase>, std::string> find_patch_bases(const std::filesystem::path& tree,
                                                              std::string_view channel, const Version& packed,
                                                              std::size_t count);

// One patch to try: from the base file bases[base].index.entries[base_entry] to the
// target file targets[target].
struct PatchCandidate {
    std::size_t target = 0;
    std::size_t base = 0;
    std::size_t base_entry = 0;
};

// For every base (in order) and every target (in order), the base's file of the same
// name when its SHA-256 differs from the target's and neither is above
// LARGEST_PATCHED_FILE; a (base SHA-256, target SHA-256) pair met before is left out.
// Only the targets' names, sizes and SHA-256 are read.
std::vector<PatchCandidate> patch_candidates(const std::vector<FileIndexEntry>& targets,
                                             const std::vector<PatchBase>& bases);

// What was made from one base.
struct BasePatches {
    std::string version;
    std::size_t patches = 0;
    std::uint64_t bytes = 0;
};

struct ReleasePatches {
    std::string blob;                  // the patches, one after another
    std::vector<PatchEntry> patches;   // their index entries, in the blob's order
    std::vector<BasePatches> by_base;  // one a base, in the bases' order
};

// The memory patches are made in side by side by default: candidates are started
// while the ones being made and the next fit in it (one alone always goes).
inline constexpr std::uint64_t PATCH_MEMORY_BUDGET = std::uint64_t{3} << 30;

// The most memory making one patch takes: its two files read whole, the base's sorted
// suffixes and make_patch's own part.
std::uint64_t patch_making_memory(std::uint64_t base_size, std::uint64_t target_size);

struct PatchWork {
    unsigned threads = 1;
    // The budget of memory the candidates being made at once take (patch_making_memory).
    std::uint64_t memory = PATCH_MEMORY_BUDGET;
    // Called from the working threads, one at a time, with the candidates done and
    // the bytes of their targets.
    std::function<void(std::size_t, std::uint64_t)> progress;
    // When it turns true, the work stops with "interrupted".
    const std::atomic<bool>* stop = nullptr;
};

// Makes the candidates' patches: each base file read from its base's package and
// checked against its file index entry (size and SHA-256), each target read from the
// new package (described by `targets`, its file index) and checked the same way, and
// the patch kept only when it is smaller than the target's record in the new package.
// Threads take the candidates in turn, the largest first, as many at once as fit in
// work.memory by patch_making_memory (and always one); the patches are laid out in the
// candidates' order, so the result is the same for any number of threads. Fails with
// the first failure in the candidates' order: "{version}: {name}: {what}" for a base
// file, "{name}: {what}" for a target, or "interrupted".
Result<ReleasePatches, std::string> make_release_patches(const std::filesystem::path& package,
                                                         const FileIndex& targets,
                                                         const std::vector<PatchBase>& bases,
                                                         const std::vector<PatchCandidate>& candidates,
                                                         const PatchWork& work);

// Reads the file `entry` of the package from its record and checks it against the
// entry's size and SHA-256. Fails with the reader's or the system's text, or "it does
// not match its file index (size or SHA-256)".
Result<std::string, std::string> read_indexed_file(const std::filesystem::path& package, const FileIndexEntry& entry);

}  // namespace kestrove::publish
