/*
 * Turns the differences between a new release and earlier ones into binary patches.
 * find_patch_bases picks the releases to build on and loads their file indexes, patch_candidates
 * pairs their files with the new ones, and make_release_patches reads each pair, makes the patches
 * on several threads and joins them into one blob. A candidate holds only positions, so all steps
 * must be given the same bases and targets, unsorted and unfiltered in between. Each thread writes
 * its result into its candidate's own slot and the blob is put together after they have ended,
 * which keeps their timing out of the layout.
 */
#include "release_patches.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/zip_reader.hpp"
#include "patch_maker/make_patch.hpp"
#include "system/os.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

std::string package_name_of(std::string_view version) { return "kestrove-" + std::string(version) + "-full.zip"; }

// The file index beside a base's package, read and checked to describe it.
Result<FileIndex, std::string> read_base_index(const fs::path& folder, const std::string& version,
                                               const fs::path& package) {
    // The name and size comparison below ties the index to the package without hashing it. The
    // contents are checked later, file by file, in read_indexed_file.
    const std::string name = file_index_name(version);
    const std::string who = version + ": " + name + ": ";
    auto text = read_whole_file(folder / path_from_utf8(name), MAX_FILE_INDEX_SIZE);
    if (!text) return fail(who + "cannot be read: " + text.error().text);
    auto index = parse_file_index(*text);
    if (!index) return fail(who + index.error());
    std::error_code ec;
    const std::uint64_t size = fs::file_size(package, ec);
    if (ec) return fail(version + ": " + package_name_of(version) + ": cannot be read: " + error_code_text(ec));
    if (index->package.name != package_name_of(version) || index->package.size != size) {
        return fail(who + "describes another package than the one beside it");
    }
    return std::move(*index);
}

// Hands out the candidates to the threads, the largest first (so that no large one is
// left to run alone at the end), holding back the next one while its memory would pass
// the budget beside the others being made (one alone always goes).
class Dispenser {
public:
    // order_ takes its size from costs_, not from the parameter, which has been moved from by
    // then. This needs costs_ to stay declared before order_, since members are initialised in the
    // order of their declaration.
    Dispenser(std::vector<std::uint64_t> costs, std::uint64_t budget, const std::atomic<bool>* stop)
        : costs_(std::move(costs)), stop_(stop), budget_(budget), order_(costs_.size()) {
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        // The sort is stable, so equal costs keep the candidates' order: costs 5, 9, 5 give the
        // order 1, 0, 2.
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return costs_[a] > costs_[b]; });
    }

    // The next candidate to make, none when all are handed out or the work stops.
    std::optional<std::size_t> take() {
        std::unique_lock lock(mutex_);
        // With a budget of 10 and costs 9, 5 and 4, the 9 starts alone, the 5 waits because 14 is
        // too much, and after the 9 is done the 5 and the 4 run together. A thread sleeps here
        // only while in_memory_ is above zero, so a done() is still to come that wakes it. That is
        // also when it sees stop_, whose change notifies nobody.
        changed_.wait(lock, [&] {
            return next_ >= costs_.size() || failed_ || stopped() || in_memory_ == 0 ||
                   in_memory_ + costs_[order_[next_]] <= budget_;
        });
        // The wait ends for several reasons, so the ones that mean no more work are told apart
        // here. Candidates already handed out are still finished by their threads.
        if (next_ >= costs_.size() || failed_ || stopped()) return std::nullopt;
        // Only the head of the order is looked at: a smaller candidate further back does not
        // overtake one that is waiting for memory.
        const std::size_t candidate = order_[next_++];
        in_memory_ += costs_[candidate];
        return candidate;
    }

    // The candidate's files are out of memory again.
    void done(std::size_t candidate, bool failed) {
        {
            // Must be called once for every candidate take() gave out, failed or not, or its cost
            // would stay in in_memory_ and hold back the rest.
            const std::lock_guard lock(mutex_);
            in_memory_ -= costs_[candidate];
            failed_ = failed_ || failed;
        }
        // All waiting threads are woken, as the freed memory may be enough for several and a
        // failure must send every one of them home.
        changed_.notify_all();
    }

private:
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    std::vector<std::uint64_t> costs_;
    const std::atomic<bool>* stop_;
    std::uint64_t budget_ = 0;
    std::vector<std::size_t> order_;  // the candidates by their memory, largest first
    std::uint64_t in_memory_ = 0;
    // A position in order_, not a candidate's number.
    std::size_t next_ = 0;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

// Each byte of the base counts five times: once for the file itself, the other four for its sorted
// suffixes. Two files of 1 GiB, the largest allowed, come to more than 6 GiB, which is over the
// default budget of 3 GiB, so such a pair is made alone.
std::uint64_t patch_making_memory(std::uint64_t base_size, std::uint64_t target_size) {
    return 5 * base_size + target_size + PATCH_MAKING_MEMORY;
}

namespace {

// Gives the digest in the text form the index entries are compared with. Both callers run
// init_sodium first.
std::string sha256_text(std::string_view bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

}  // namespace

Result<std::vector<PatchBase>, std::string> find_patch_bases(const fs::path& tree, std::string_view channel,
                                                              const Version& packed, std::size_t count) {
    std::vector<PatchBase> bases;
    // With no bases wanted, the tree is not touched at all.
    if (count == 0) return bases;
    const fs::path folder = answer_path(tree, channel).parent_path() / path_from_utf8(channel);
    std::error_code ec;
    // A channel without a folder yet has no bases, which is no failure.
    if (!fs::is_directory(folder, ec)) return bases;
    std::vector<std::pair<Version, std::string>> versions;
    // The loop ends at the last entry and on an error alike, so ec has to be looked at after it to
    // tell a complete list from a broken one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_to_utf8(it->path().filename());
        const auto version = parse_version(name);
        // The name must come back unchanged from its parsed version, because the names of the
        // package and the index are built from it below.
        if (!version || version->to_string() != name || *version == packed) continue;
        if (!it->is_directory(ec) || is_link_entry(it->path())) continue;
        const fs::path release = it->path();
        if (!is_file(release / path_from_utf8(package_name_of(name))) ||
            !is_file(release / path_from_utf8(file_index_name(name)))) {
            continue;
        }
        versions.emplace_back(*version, name);
    }
    if (ec) return fail("cannot list " + path_to_utf8(folder) + ": " + error_code_text(ec));
    // Parsed versions are compared, not the folder names: as text, 1.9.0 would come before 1.10.0
    // in this order.
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Cut before any index is read, so a damaged index in an older release that is not wanted
    // cannot fail the publishing.
    if (versions.size() > count) versions.resize(count);
    for (const auto& [version, name] : versions) {
        const fs::path release = folder / path_from_utf8(name);
        const fs::path package = release / path_from_utf8(package_name_of(name));
        auto index = read_base_index(release, name, package);
        if (!index) return fail(index.error());
        bases.push_back(PatchBase{name, package, std::move(*index)});
    }
    return bases;
}

std::vector<PatchCandidate> patch_candidates(const std::vector<FileIndexEntry>& targets,
                                             const std::vector<PatchBase>& bases) {
    std::vector<PatchCandidate> candidates;
    // The pairs already taken, by content. When two bases hold the same old file, only the first
    // gets the candidate; its patch serves both, since a PatchEntry names its base by size and
    // SHA-256 and not by version.
    std::set<std::pair<std::string, std::string>> made;
    // Base by base: a launcher builds on one installed release, so the patches it takes
    // lie side by side in the patches file, and merging its ranges over the gaps between
    // them never fetches another base's patches.
    for (std::size_t b = 0; b < bases.size(); ++b) {
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const FileIndexEntry& target = targets[t];
            if (target.size > LARGEST_PATCHED_FILE) continue;
            const auto& entries = bases[b].index.entries;
            const auto found = std::find_if(entries.begin(), entries.end(),
                                            [&](const FileIndexEntry& e) { return e.name == target.name; });
            // An equal SHA-256 means the file did not change, so there is nothing to patch.
            if (found == entries.end() || found->sha256 == target.sha256 || found->size > LARGEST_PATCHED_FILE) {
                continue;
            }
            if (!made.emplace(found->sha256, target.sha256).second) continue;
            candidates.push_back(PatchCandidate{t, b, static_cast<std::size_t>(found - entries.begin())});
        }
    }
    return candidates;
}

Result<std::string, std::string> read_indexed_file(const fs::path& package, const FileIndexEntry& entry) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    auto file = open_file_for_reading(package);
    if (!file) return fail("cannot read " + path_to_utf8(package.filename()) + ": " + file.error().text);
    auto archive = ZipArchive::open(std::move(*file));
    if (!archive) return fail(archive.error().text);
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        // The record is looked up by the offset of its header; the name and size it carries are
        // then held against the index.
        if (archive->listed_entry(i).header_offset == entry.offset) at = i;
    }
    if (!at) return fail(std::string("its record is not in the package"));
    auto zip_entry = archive->entry(*at);
    if (!zip_entry) return fail(zip_entry.error().text);
    // Compared before the buffer is set aside, so its size is one that the index and the archive
    // agree on.
    if (zip_entry->raw_name != entry.name || zip_entry->size != entry.size) {
        return fail(std::string("it does not match its file index (size or SHA-256)"));
    }
    std::string bytes(static_cast<std::size_t>(entry.size), '\0');
    ZipEntryReader reader(*archive, std::move(*zip_entry));
    std::size_t filled = 0;
    for (;;) {
        // Once the buffer is full, reading goes on into this one byte to find the real end of the
        // data. For a file of 5 bytes, the read after the fifth must return 0; a byte arriving
        // here means the record holds more than the index says. An empty file starts here at once.
        char spare[1];
        const std::span<char> out = filled < bytes.size() ? std::span<char>(bytes.data() + filled, bytes.size() - filled)
                                                          : std::span<char>(spare, 1);
        const auto got = reader.read(out);
        if (!got) return fail(got.error().text);
        if (*got == 0) break;
        if (filled >= bytes.size()) return fail(std::string("it does not match its file index (size or SHA-256)"));
        filled += *got;
    }
    // A record that ends early leaves the tail of the buffer as NULs, which the count catches
    // before anything is hashed.
    if (filled != bytes.size() || sha256_text(bytes) != entry.sha256) {
        return fail(std::string("it does not match its file index (size or SHA-256)"));
    }
    return bytes;
}

Result<ReleasePatches, std::string> make_release_patches(const fs::path& package, const FileIndex& targets,
                                                         const std::vector<PatchBase>& bases,
                                                         const std::vector<PatchCandidate>& candidates,
                                                         const PatchWork& work) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    // Both are empty when the patch was not worth keeping, and also when the candidate was never
    // started.
    struct Made {
        std::optional<std::string> patch;  // none: not smaller than the record
        std::optional<std::string> failure;
    };
    // Sized before the threads start and never resized, so each thread can write the slot of its
    // own candidate without a lock.
    std::vector<Made> made(candidates.size());
    std::vector<std::uint64_t> costs;
    for (const PatchCandidate& c : candidates) {
        costs.push_back(patch_making_memory(bases[c.base].index.entries[c.base_entry].size,
                                            targets.entries[c.target].size));
    }
    Dispenser dispenser(costs, work.memory, work.stop);
    // Apart from the dispenser's mutex, so a slow progress callback does not keep other threads
    // from taking work.
    std::mutex progress_mutex;
    std::size_t done = 0;
    std::uint64_t done_bytes = 0;

    const auto make_one = [&](std::size_t i) -> Result<std::optional<std::string>, std::string> {
        const PatchCandidate& c = candidates[i];
        const PatchBase& base = bases[c.base];
        const FileIndexEntry& base_entry = base.index.entries[c.base_entry];
        const FileIndexEntry& target_entry = targets.entries[c.target];
        // The two files are read side by side (on this thread alone when no other starts).
        std::optional<Result<std::string, std::string>> target_read;
        std::thread target_reader;
        try {
            // A thread that cannot be started throws std::system_error. target_reader then stays
            // unjoinable, and the target is read on this thread after the base.
            target_reader = std::thread([&] { target_read.emplace(read_indexed_file(package, target_entry)); });
        } catch (const std::system_error&) {
        }
        auto base_bytes = read_indexed_file(base.package, base_entry);
        // Joined before any return below: destroying a joinable thread ends the program, and
        // target_read may be looked at only after its writer has finished.
        if (target_reader.joinable()) {
            target_reader.join();
        } else {
            target_read.emplace(read_indexed_file(package, target_entry));
        }
        // The base's failure goes first even if the target's came earlier, so the message does not
        // depend on which read was faster.
        if (!base_bytes) return fail(base.version + ": " + base_entry.name + ": " + base_bytes.error());
        auto& target_bytes = *target_read;
        if (!target_bytes) return fail(target_entry.name + ": " + target_bytes.error());
        auto patch = make_patch(*base_bytes, *target_bytes);
        if (!patch) return fail(target_entry.name + " from " + base.version + ": " + patch.error());
        // Kept only when it saves an eighth of the record at least: a patch that saves less
        // (a file whose bytes all changed) splits the records' ranges around it, and the
        // launcher's merged ranges then carry the record over the gap as well.
        const std::uint64_t record = target_entry.end - target_entry.offset;
        // A record of 1000 bytes must be undercut by 1000 / 8 = 125, so a patch of 875 bytes is
        // kept and one of 876 is dropped. A dropped patch is a success without a value, not a
        // failure.
        if (patch->size() > record - record / PATCH_LEAST_SAVING) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(*patch));
    };
    const auto worker = [&] {
        while (const auto i = dispenser.take()) {
            auto result = make_one(*i);
            if (result) {
                made[*i].patch = std::move(*result);
            } else {
                made[*i].failure = std::move(result.error());
            }
            // make_one has returned, so the bytes of both files are freed before their share of
            // the budget is given back.
            dispenser.done(*i, !result.ok());
            // Dropped and failed candidates count as done too. The counters change under the same
            // lock as the call, so the callback sees them only rise.
            if (work.progress) {
                const std::lock_guard lock(progress_mutex);
                ++done;
                done_bytes += targets.entries[candidates[*i].target].size;
                work.progress(done, done_bytes);
            }
        }
    };
    // At least one and no more than there are candidates: 8 threads for 3 candidates become 3, and
    // 0 is taken as 1.
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, work.threads), std::max<std::size_t>(1, candidates.size())));
    std::vector<std::thread> running;
    // Counts from 1 because the calling thread works as well, through the direct call below.
    for (unsigned t = 1; t < threads; ++t) running.emplace_back(worker);
    worker();
    for (std::thread& thread : running) thread.join();

    // Failures are looked at before the stop flag, so a real failure is reported rather than
    // "interrupted".
    for (const Made& m : made) {
        if (m.failure) return fail(*m.failure);
    }
    if (work.stop != nullptr && work.stop->load()) return fail(std::string("interrupted"));

    ReleasePatches result;
    // Every base gets its line, also one that no patch was kept for, so that by_base can be
    // indexed by a candidate's base.
    for (const PatchBase& base : bases) result.by_base.push_back(BasePatches{base.version, 0, 0});
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!made[i].patch) continue;
        const PatchCandidate& c = candidates[i];
        const std::string& patch = *made[i].patch;
        const FileIndexEntry& base_entry = bases[c.base].index.entries[c.base_entry];
        PatchEntry entry;
        entry.name = targets.entries[c.target].name;
        entry.base_size = base_entry.size;
        entry.base_sha256 = base_entry.sha256;
        // Taken before the patch is appended; end is exclusive. Patches of 300 and 200 bytes get 0
        // to 300 and 300 to 500.
        entry.offset = result.blob.size();
        entry.end = entry.offset + patch.size();
        entry.sha256 = sha256_text(patch);
        result.blob += patch;
        result.patches.push_back(std::move(entry));
        ++result.by_base[c.base].patches;
        result.by_base[c.base].bytes += patch.size();
    }
    return result;
}

}  // namespace kestrove::publish
