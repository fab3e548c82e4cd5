#include "store/release_difference.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/zip_name.hpp"
#include "patch/apply_patch.hpp"
#include "patch/patch_source.hpp"
#include "store/files_ahead.hpp"
#include "store/flush_queue.hpp"
#include "store/layout.hpp"
#include "store/record_unpack.hpp"
#include "system/os.hpp"
#include "system/plain_file.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

constexpr std::size_t COPY_SIZE = 65536;
// Base files up to this size are read and hashed whole before anything is written, so
// a file that differs leaves its target empty, ready for its record.
constexpr std::uint64_t HELD_SIZE = 1048576;
// Files made ahead for fetched records and kept open until their records come: few
// enough to stay well within a process's open files on every system.
constexpr std::size_t MAX_HELD_FILES = 512;

Failure<RangeFailure> failed(std::string text) { return fail(RangeFailure{RangeFailure::Kind::Failed, std::move(text)}); }

// The entry's path under a folder (the index reader has checked that it has one).
fs::path entry_path(const FileIndexEntry& entry) { return *enclosed_zip_name(entry.name); }

// A base file opened ahead of its copy: tried once the thread making files ahead has
// dealt with the entry; file is none when the base's file cannot be copied from.
struct OpenedAhead {
    bool tried = false;
    std::optional<NativeFile> file;
};

// What copying a base file gave.
struct CopyOutcome {
    std::optional<NativeFile> copied;  // the written copy, still open for its flush
    std::optional<NativeFile> unused;  // the target made ahead, still empty, when nothing was copied into it
};

// The bases' files, opened for copying (or checking, with writers refused when asked):
// each folder is checked for links once, the file itself at its open. The bases are
// tried in their order.
class BaseFiles {
public:
    explicit BaseFiles(std::vector<fs::path> bases, Writers writers = Writers::Allowed)
        : bases_(std::move(bases)), writers_(writers) {}

    // The first base's file of the entry that is a plain file of the entry's size,
    // open; none when no base has one (missing, a link or of another size).
    std::optional<NativeFile> open(const FileIndexEntry& entry) {
        auto found = open_sized(entry, entry.size, 0);
        if (!found) return std::nullopt;
        return std::move(found->first);
    }

    // The first base's file of the entry's name, from base `from` on, that is a plain
    // file of size bytes, open, with the base's place among the bases.
    std::optional<std::pair<NativeFile, std::size_t>> open_sized(const FileIndexEntry& entry, std::uint64_t size,
                                                                 std::size_t from) {
        const fs::path relative = entry_path(entry);
        const fs::path folder = relative.parent_path();
        for (std::size_t b = from; b < bases_.size(); ++b) {
            auto known = plain_folders_.find({b, folder});
            if (known == plain_folders_.end()) {
                known = plain_folders_.emplace(std::pair{b, folder}, check_plain_folders(bases_[b], folder).ok()).first;
            }
            if (!known->second) continue;
            auto source = open_plain_file(bases_[b] / folder, relative.filename(), writers_);
            if (!source) continue;
            auto found_size = file_size(*source);
            if (!found_size || *found_size != size) continue;
            return std::pair{std::move(*source), b};
        }
        return std::nullopt;
    }

private:
    const std::vector<fs::path> bases_;
    const Writers writers_;
    std::map<std::pair<std::size_t, fs::path>, bool> plain_folders_;
};

// Copies source (the base's file of the entry, from BaseFiles) into target while
// hashing it: into made when given (target, made ahead and empty), else into a file
// created for it. The copy comes back when its size and SHA-256 are the index's; none
// when the source has other bytes (a file partly written then is left for the record
// that replaces it). A file of up to HELD_SIZE bytes is read whole into held and
// hashed before anything is written; what is written is the bytes that were hashed.
// Fails only when target cannot be written.
Result<CopyOutcome, std::string> copy_when_same(NativeFile& source, const FileIndexEntry& entry,
                                                const fs::path& target, std::optional<NativeFile> made,
                                                std::vector<char>& buffer, std::vector<char>& held) {
    const auto not_copied = [&] { return CopyOutcome{std::nullopt, std::move(made)}; };
    const auto target_file = [&]() -> Result<NativeFile, OsError> {
        if (made) return std::move(*std::exchange(made, std::nullopt));
        return create_file_for_writing(target);
    };
    if (entry.size <= HELD_SIZE) {
        // One byte more than the index's size is asked for: a file that grew since its
        // size was read gives more and is refused.
        held.resize(static_cast<std::size_t>(entry.size) + 1);
        auto got = read_file(source, held);
        if (!got || *got != entry.size) return not_copied();
        const std::string_view bytes(held.data(), *got);
        Sha256Stream digest;
        digest.add(bytes);
        if (digest.finish() != entry.sha256) return not_copied();
        auto written = target_file();
        if (!written) return fail(written.error().text);
        if (auto w = write_all(*written, bytes); !w) return fail(w.error().text);
        return CopyOutcome{std::move(*written), std::nullopt};
    }
    auto written = target_file();
    if (!written) return fail(written.error().text);
    Sha256Stream digest;
    std::uint64_t copied = 0;
    for (;;) {
        auto got = read_file(source, buffer);
        if (!got) break;
        if (*got == 0) break;
        copied += *got;
        if (copied > entry.size) break;
        digest.add(std::string_view(buffer.data(), *got));
        if (auto w = write_all(*written, std::string_view(buffer.data(), *got)); !w) return fail(w.error().text);
    }
    if (copied == entry.size && digest.finish() == entry.sha256) return CopyOutcome{std::move(*written), std::nullopt};
    return CopyOutcome{};
}

// True when the entry's record may join the range: it starts less than gap after the
// range ends and the range stays within max_length bytes.
bool joins(const RecordRange& range, const FileIndexEntry& entry, std::uint64_t gap, std::uint64_t max_length) {
    return entry.offset >= range.end && entry.offset - range.end < gap && entry.end - range.offset <= max_length;
}

// Forms the merged ranges of the wanted entries while the entries are decided one by
// one in the index's order: a range is final, and given out, as soon as the next entry
// to decide could not join it.
class RangeFormer {
public:
    RangeFormer(const FileIndex& index, std::uint64_t gap, std::uint64_t max_length)
        : index_(index), gap_(gap), max_length_(max_length) {}

    // Entry i (the next in the index's order) is decided: wanted or not. Gives the
    // range that became final, if one did.
    std::optional<RecordRange> decide(std::size_t i, bool wanted) {
        std::optional<RecordRange> done;
        const FileIndexEntry& entry = index_.entries[i];
        if (wanted) {
            if (open_ && joins(*open_, entry, gap_, max_length_)) {
                open_->end = entry.end;
                open_->entries.push_back(i);
            } else {
                done = std::exchange(open_, RecordRange{entry.offset, entry.end, {i}});
            }
        }
        if (!done && open_ && i + 1 < index_.entries.size() &&
            !joins(*open_, index_.entries[i + 1], gap_, max_length_)) {
            done = std::exchange(open_, std::nullopt);
        }
        return done;
    }

    // Every entry is decided: the last range, if one is still open.
    std::optional<RecordRange> finish() { return std::exchange(open_, std::nullopt); }

private:
    const FileIndex& index_;
    const std::uint64_t gap_;
    const std::uint64_t max_length_;
    std::optional<RecordRange> open_;
};

// Fetches the ranges it is given, in order, on a thread of its own, into two files that
// take turns: a range is fetched into a file once the range before in that file has
// been unpacked.
class RangeFetcher {
public:
    struct Fetched {
        RecordRange range;
        std::size_t slot;  // the file that holds it
    };

    RangeFetcher(const RangeFetch& fetch, const fs::path& ranges_file)
        : fetch_(fetch), files_{ranges_file, fs::path(ranges_file).concat("2")} {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            threadless_ = true;  // no thread to be had: take() fetches on the caller's thread
        }
    }

    // Stops after the fetch under way, if any, and removes both files.
    ~RangeFetcher() {
        {
            const std::lock_guard lock(mutex_);
            stop_asked_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        for (const fs::path& file : files_) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    RangeFetcher(const RangeFetcher&) = delete;
    RangeFetcher& operator=(const RangeFetcher&) = delete;

    void fetch(RecordRange range) {
        {
            const std::lock_guard lock(mutex_);
            wanted_.push_back(std::move(range));
        }
        changed_.notify_all();
    }

    // No range will be given any more.
    void no_more() {
        {
            const std::lock_guard lock(mutex_);
            no_more_ = true;
        }
        changed_.notify_all();
    }

    // The next fetched range, waiting for it when wait is set. None when none is ready
    // or none will come (every range given was taken, or a fetch failed: see failure()).
    std::optional<Fetched> take(bool wait) {
        std::unique_lock lock(mutex_);
        if (threadless_) {
            if (!wait || failure_ || wanted_.empty()) return std::nullopt;
            RecordRange range = std::move(wanted_.front());
            wanted_.pop_front();
            lock.unlock();
            auto got = fetch_(range, files_[0]);
            lock.lock();
            if (!got) {
                failure_ = std::move(got).error();
                return std::nullopt;
            }
            return Fetched{std::move(range), 0};
        }
        if (wait) changed_.wait(lock, [&] { return !fetched_.empty() || failure_ || finished(); });
        if (fetched_.empty() || failure_) return std::nullopt;
        Fetched next = std::move(fetched_.front());
        fetched_.pop_front();
        return next;
    }

    // The file of a slot, and that its range is unpacked (the file may be fetched into again).
    const fs::path& file(std::size_t slot) const { return files_[slot]; }
    void unpacked(std::size_t slot) {
        {
            const std::lock_guard lock(mutex_);
            busy_[slot] = false;
        }
        changed_.notify_all();
    }

    std::optional<RangeFailure> failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    // Every range given has been fetched and taken (called with the lock held).
    bool finished() const { return no_more_ && wanted_.empty() && fetching_ == 0 && fetched_.empty(); }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stop_asked_ || failure_ || (!wanted_.empty() && (!busy_[0] || !busy_[1]));
            });
            if (stop_asked_ || failure_) return;
            const std::size_t slot = busy_[0] ? 1 : 0;
            busy_[slot] = true;
            RecordRange range = std::move(wanted_.front());
            wanted_.pop_front();
            ++fetching_;
            lock.unlock();
            auto got = fetch_(range, files_[slot]);
            lock.lock();
            --fetching_;
            if (!got) {
                failure_ = std::move(got).error();
            } else {
                fetched_.push_back(Fetched{std::move(range), slot});
            }
            changed_.notify_all();
        }
    }

    const RangeFetch& fetch_;
    const std::array<fs::path, 2> files_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RecordRange> wanted_;  // given, not fetched yet
    std::deque<Fetched> fetched_;     // fetched, not taken yet
    std::array<bool, 2> busy_{};      // a file being fetched into, or holding a range not unpacked yet
    std::size_t fetching_ = 0;
    std::optional<RangeFailure> failure_;
    bool no_more_ = false;
    bool stop_asked_ = false;
    bool threadless_ = false;
    std::thread thread_;
};

// Every entry below folder must be one of the index's files or a folder on the way
// to one; nothing may be a link. Gives the first stranger's path as text.
std::optional<std::string> stranger_in(const fs::path& scratch, const std::set<fs::path>& files,
                                       const std::set<fs::path>& folders) {
    std::error_code error;
    fs::recursive_directory_iterator it(scratch, fs::directory_options::none, error), end;
    if (error) return error_code_text(error);
    for (; it != end; it.increment(error)) {
        if (error) return error_code_text(error);
        const fs::path relative = it->path().lexically_relative(scratch);
        std::error_code ignored;
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_regular_file(status) && files.contains(relative)) continue;
        if (fs::is_directory(status) && folders.contains(relative)) continue;
        return path_to_utf8(relative);
    }
    if (error) return error_code_text(error);
    return std::nullopt;
}

// True when source reads, from where it is, as exactly size bytes of SHA-256 sha256,
// computed afresh.
bool reads_as(NativeFile& source, std::uint64_t size, const std::string& sha256, std::vector<char>& buffer) {
    Sha256Stream digest;
    std::uint64_t read = 0;
    for (;;) {
        auto got = read_file(source, buffer);
        if (!got || *got == 0) break;
        read += *got;
        if (read > size) return false;
        digest.add(std::string_view(buffer.data(), *got));
    }
    return read == size && digest.finish() == sha256;
}

// True when source (opened by BaseFiles at the entry's size) reads as exactly the
// entry's bytes: its size and SHA-256, computed afresh.
bool same_bytes(NativeFile& source, const FileIndexEntry& entry, std::vector<char>& buffer) {
    return reads_as(source, entry.size, entry.sha256, buffer);
}

// A patch chosen for an entry: the entry, the patch (in the patch index) and the base
// whose file it applies to.
struct PatchChoice {
    std::size_t entry = 0;
    std::size_t patch = 0;
    std::size_t base = 0;
};

// The patches of each file index name, and the choice of a usable one.
class PatchCandidates {
public:
    explicit PatchCandidates(const PatchIndex* index) : index_(index) {
        if (!index_) return;
        for (std::size_t p = 0; p < index_->patches.size(); ++p) of_name_[index_->patches[p].name].push_back(p);
    }

    // The smallest usable patch of entry i that has fewer bytes than its record (and
    // more than none): a base
    // holds a plain file of the name with the patch's base size and base SHA-256, read
    // and hashed here. None when there is no such patch.
    std::optional<PatchChoice> choose(std::size_t i, const FileIndexEntry& entry, BaseFiles& bases,
                                      std::vector<char>& buffer) const {
        if (!index_) return std::nullopt;
        const auto found = of_name_.find(entry.name);
        if (found == of_name_.end()) return std::nullopt;
        std::optional<PatchChoice> best;
        std::uint64_t best_size = entry.end - entry.offset;  // a patch must be smaller than the record
        for (const std::size_t p : found->second) {
            const PatchEntry& patch = index_->patches[p];
            const std::uint64_t size = patch.end - patch.offset;
            if (size == 0 || size >= best_size) continue;  // no patch is empty: it has a header
            for (std::size_t from = 0;;) {
                auto base = bases.open_sized(entry, patch.base_size, from);
                if (!base) break;
                if (reads_as(base->first, patch.base_size, patch.base_sha256, buffer)) {
                    best = PatchChoice{i, p, base->second};
                    best_size = size;
                    break;
                }
                from = base->second + 1;
            }
        }
        return best;
    }

private:
    const PatchIndex* index_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> of_name_;
};

// The ranges of the patches file that hold the chosen patches, merged as records are;
// their entries are the chosen patches' indexes into the patch index. chosen is sorted
// by the patches' offsets here.
std::vector<RecordRange> merge_patch_ranges(const PatchIndex& index, std::vector<PatchChoice>& chosen) {
    std::sort(chosen.begin(), chosen.end(), [&](const PatchChoice& a, const PatchChoice& b) {
        return index.patches[a.patch].offset < index.patches[b.patch].offset;
    });
    std::vector<RecordRange> ranges;
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        const PatchEntry& patch = index.patches[chosen[c].patch];
        if (!ranges.empty()) {
            RecordRange& open = ranges.back();
            if (patch.offset >= open.end && patch.offset - open.end < RANGE_MERGE_GAP &&
                patch.end - open.offset <= RANGE_MAX_LENGTH) {
                open.end = patch.end;
                open.entries.push_back(chosen[c].patch);
                continue;
            }
        }
        ranges.push_back(RecordRange{patch.offset, patch.end, {chosen[c].patch}, RemoteFile::Patches});
    }
    return ranges;
}

// A patch that is part of an open file: its bytes [offset, offset + size).
class PatchWindow final : public PatchSource {
public:
    PatchWindow(const NativeFile& file, std::uint64_t offset, std::uint64_t size)
        : file_(file), offset_(offset), size_(size) {}
    std::uint64_t size() const override { return size_; }
    Result<void, std::string> read(std::uint64_t offset, std::span<char> out) override {
        offset += offset_;
        while (!out.empty()) {
            auto got = read_file_at(file_, offset, out);
            if (!got) return fail(got.error().text);
            if (*got == 0) return fail(std::string("the patch file ended before its size"));
            offset += *got;
            out = out.subspan(*got);
        }
        return {};
    }

private:
    const NativeFile& file_;
    const std::uint64_t offset_;
    const std::uint64_t size_;
};

// Makes the entry's file at target from the patch, whose bytes are at `at` in patches:
// the bytes must have the patch's SHA-256, the base (a plain file of the patch's base
// size, opened once and read through that handle) is patched into made when given,
// else into a file created for it, and the output must have the entry's size and
// SHA-256. Gives the written file, still open, for its flush; fails in words.
Result<NativeFile, std::string> apply_chosen(const NativeFile& patches, std::uint64_t at, const PatchEntry& patch,
                                             const FileIndexEntry& entry, const fs::path& base_folder,
                                             const fs::path& target, std::optional<NativeFile> made,
                                             std::vector<char>& buffer) {
    const std::uint64_t size = patch.end - patch.offset;
    Sha256Stream patch_digest;
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        auto got = read_file_at(patches, at + done, std::span<char>(buffer.data(), want));
        if (!got) return fail(got.error().text);
        if (*got == 0) return fail(std::string("the patch's bytes are cut short"));
        patch_digest.add(std::string_view(buffer.data(), *got));
        done += *got;
    }
    if (patch_digest.finish() != patch.sha256) return fail(std::string("the patch's bytes do not match its SHA-256"));
    BaseFiles base_files({base_folder});
    auto base = base_files.open_sized(entry, patch.base_size, 0);
    if (!base) return fail(std::string("its base is gone"));
    NativeFile written;
    if (made) {
        written = std::move(*made);
    } else {
        auto created = create_file_for_writing(target);
        if (!created) return fail(created.error().text);
        written = std::move(*created);
    }
    Sha256Stream digest;
    std::uint64_t output = 0;
    PatchWindow source(patches, at, size);
    auto applied = apply_patch(base->first, source, [&](std::span<const char> piece) -> Result<void, std::string> {
        output += piece.size();
        if (output > entry.size) return fail(std::string("the output is larger than the file"));
        const std::string_view bytes(piece.data(), piece.size());
        digest.add(bytes);
        if (auto w = write_all(written, bytes); !w) return fail(w.error().text);
        return {};
    });
    if (!applied) return fail(applied.error().text);
    if (output != entry.size || digest.finish() != entry.sha256) {
        return fail(std::string("the output is not the index's file"));
    }
    return written;
}

// The index's files and the folders on their way, as paths relative to the release.
void index_paths(const FileIndex& index, std::set<fs::path>& files, std::set<fs::path>& folders) {
    for (const FileIndexEntry& entry : index.entries) {
        const fs::path relative = entry_path(entry);
        files.insert(relative);
        for (fs::path p = relative.parent_path(); !p.empty(); p = p.parent_path()) folders.insert(p);
    }
}

}  // namespace

std::vector<RecordRange> merge_record_ranges(const FileIndex& index, const std::vector<std::size_t>& entries,
                                             std::uint64_t gap, std::uint64_t max_length) {
    std::vector<RecordRange> ranges;
    RangeFormer former(index, gap, max_length);
    std::size_t next = 0;  // into entries
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const bool wanted = next < entries.size() && entries[next] == i;
        if (wanted) ++next;
        if (auto range = former.decide(i, wanted)) ranges.push_back(std::move(*range));
    }
    if (auto range = former.finish()) ranges.push_back(std::move(*range));
    return ranges;
}

std::optional<Version> difference_base(const fs::path& root, const State& state) {
    for (const auto& version : {current_version(state), previous_version(state)}) {
        if (!version || is_bad(state, *version)) continue;
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(app_dir(root, *version), ignored)) &&
            fs::is_regular_file(fs::symlink_status(program_path(root, *version), ignored))) {
            return version;
        }
    }
    return std::nullopt;
}

std::string difference_figures_text(const DifferenceFigures& figures) {
    const auto megabytes = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
        return std::string(text);
    };
    const std::string patched =
        figures.patched_files > 0 ? std::to_string(figures.patched_files) + " patched, " : std::string();
    return std::to_string(figures.fetched_files) + " of " + std::to_string(figures.total_files) + " files, " +
           patched + megabytes(figures.fetched_bytes) + " of " + megabytes(figures.total_bytes) + " MB";
}

Result<DifferenceFigures, std::string> plan_by_difference(const FileIndex& index, const fs::path& base,
                                                          const PatchIndex* patches) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    DifferenceFigures figures;
    figures.total_files = index.entries.size();
    figures.total_bytes = index.package.size;
    BaseFiles base_files({base});
    std::vector<char> buffer(COPY_SIZE);
    const PatchCandidates candidates(patches);
    std::vector<std::size_t> missing;
    std::vector<PatchChoice> chosen;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        auto source = base_files.open(index.entries[i]);
        if (source && same_bytes(*source, index.entries[i], buffer)) continue;
        ++figures.fetched_files;
        if (auto choice = candidates.choose(i, index.entries[i], base_files, buffer)) {
            chosen.push_back(*choice);
        } else {
            missing.push_back(i);
        }
    }
    figures.patched_files = chosen.size();
    for (const RecordRange& range : merge_record_ranges(index, missing)) figures.fetched_bytes += range.end - range.offset;
    if (patches) {
        for (const RecordRange& range : merge_patch_ranges(*patches, chosen)) figures.fetched_bytes += range.end - range.offset;
    }
    return figures;
}

Result<FileIndex, std::string> read_kept_file_index(const fs::path& path, const PackageFile& listed,
                                                   const PackageFile& package) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    auto text = read_whole_file(path, MAX_FILE_INDEX_SIZE);
    if (!text) return fail("the index cannot be read: " + text.error().text);
    Sha256Stream digest;
    digest.add(*text);
    if (text->size() != listed.size || !equals_ignoring_ascii_case(digest.finish(), listed.sha256)) {
        return fail(std::string("the index does not match the manifest"));
    }
    auto index = parse_file_index(*text);
    if (!index) return fail("the index cannot be read: " + shown_text(index.error()));
    if (index->package.name != package.name || index->package.size != package.size ||
        !equals_ignoring_ascii_case(index->package.sha256, package.sha256)) {
        return fail(std::string("the index describes another package"));
    }
    return std::move(index).value();
}

namespace {

// check_release_folder's checks, each file opened as writers says; with held, the
// files checked are kept open there (each checker keeps its own, joined at the end).
Result<void, std::string> check_folder(const FileIndex& index, const fs::path& folder, Writers writers,
                                       HeldFiles* held) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    std::set<fs::path> files;
    std::set<fs::path> folders;
    index_paths(index, files, folders);
    if (!files.contains(path_from_utf8(PROGRAM_FILE_NAME))) return fail("the index has no " + std::string(PROGRAM_FILE_NAME));
    // Two checkers take every other entry: one reads and hashes while the other waits
    // for an open (a round trip to the Wine server under Wine). The first fault in the
    // index's order is the one told.
    constexpr std::size_t CHECKERS = 2;
    std::vector<std::size_t> first_fault(CHECKERS, index.entries.size());
    std::array<HeldFiles, CHECKERS> kept;
    const auto check_from = [&](std::size_t start) {
        BaseFiles plain({folder}, writers);
        std::vector<char> buffer(COPY_SIZE);
        for (std::size_t i = start; i < index.entries.size(); i += CHECKERS) {
            auto source = plain.open(index.entries[i]);
            if (!source || !same_bytes(*source, index.entries[i], buffer)) {
                first_fault[start] = i;
                return;
            }
            if (held) kept[start].push_back(std::move(*source));
        }
    };
    {
        std::thread second(check_from, 1);
        check_from(0);
        second.join();
    }
    const std::size_t fault = std::min(first_fault[0], first_fault[1]);
    if (fault < index.entries.size()) return fail(index.entries[fault].name + " is not the index's file");
    if (auto stranger = stranger_in(folder, files, folders)) return fail("the folder holds " + *stranger + ", which the index has not");
    if (held) {
        for (HeldFiles& files_of_one : kept) {
            for (NativeFile& file : files_of_one) held->push_back(std::move(file));
        }
    }
    return {};
}

}  // namespace

Result<void, std::string> check_release_folder(const FileIndex& index, const fs::path& folder) {
    return check_folder(index, folder, Writers::Allowed, nullptr);
}

Result<HeldFiles, std::string> hold_release_folder(const FileIndex& index, const fs::path& folder) {
    HeldFiles held;
    if (auto checked = check_folder(index, folder, Writers::Refused, OPEN_FILES_KEEP_WRITERS_OUT ? &held : nullptr);
        !checked) {
        return fail(checked.error());
    }
    return held;
}

Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index, const fs::path& base,
                                                           const fs::path& scratch, const fs::path& ranges_file,
                                                           const RangeFetch& fetch,
                                                           const std::function<void(const DifferenceFigures&)>& planned) {
    return build_by_difference(index, std::vector<fs::path>{base}, scratch, ranges_file, fetch, planned);
}

namespace {

// One build of a release folder by difference, in its named steps: the folders, the
// copies with the fetches of what cannot be copied, the last fetched ranges, the
// checks of the result.
class DifferenceBuild {
public:
    DifferenceBuild(const FileIndex& index, const std::vector<fs::path>& bases, const fs::path& scratch,
                    const fs::path& ranges_file, const RangeFetch& fetch, const DifferencePatches& patches)
        : index_(index), bases_(bases), scratch_(scratch), patches_(patches), candidates_(patches.index),
          fetch_(fetch), fetcher_(guarded_fetch_, ranges_file), former_(index, RANGE_MERGE_GAP, RANGE_MAX_LENGTH) {
        figures_.total_files = index.entries.size();
        figures_.total_bytes = index.package.size;
    }

    // The folder and every folder of the index's files.
    Result<void, RangeFailure> make_folders() {
        MadeFolders folders;
        if (auto made = folders.make(scratch_); !made) return failed(made.error());
        for (const FileIndexEntry& entry : index_.entries) {
            if (auto made = folders.make((scratch_ / entry_path(entry)).parent_path()); !made) {
                return failed(made.error());
            }
        }
        return {};
    }

    // The copies, in the index's order, into files made ahead on a thread of their own;
    // each range of the entries they cannot make is fetched as soon as the copies have
    // passed it, and unpacked between copies.
    Result<void, RangeFailure> copy_or_fetch_each() {
        // The base's files are opened on the same thread, each just before its target is
        // made (at most FilesAhead::MAX_WAITING + 1 are open at once); what that thread
        // did not reach is opened here.
        BaseFiles base_files(bases_);
        BaseFiles patch_bases(bases_);
        std::vector<OpenedAhead> opened(index_.entries.size());
        FilesAhead ahead(index_.entries.size(), [&](std::size_t i) {
            opened[i] = OpenedAhead{true, base_files.open(index_.entries[i])};
            return AheadEntry{AheadEntry::Kind::File, scratch_ / entry_path(index_.entries[i])};
        });
        std::vector<char> buffer(COPY_SIZE);
        std::vector<char> held;
        for (std::size_t i = 0; i < index_.entries.size(); ++i) {
            const FileIndexEntry& entry = index_.entries[i];
            std::optional<NativeFile> made = ahead.take(i);
            // take() has waited for that thread to be done with the entry, or to stop.
            OpenedAhead source = std::move(opened[i]);
            if (!source.tried) source.file = base_files.open(entry);
            auto copy = source.file ? copy_when_same(*source.file, entry, scratch_ / entry_path(entry), std::move(made),
                                                     buffer, held)
                                    : Result<CopyOutcome, std::string>(CopyOutcome{std::nullopt, std::move(made)});
            source.file.reset();
            if (!copy) return failed(copy.error());
            const bool copied = copy->copied.has_value();
            bool patched = false;
            if (copied) {
                flushed_.add(std::move(*copy->copied));
            } else {
                ++figures_.fetched_files;
                if (copy->unused && made_for_records_.size() < MAX_HELD_FILES) {
                    made_for_records_.emplace(i, std::move(*copy->unused));
                }
                if (auto choice = candidates_.choose(i, entry, patch_bases, buffer)) {
                    chosen_.push_back(*choice);
                    patched = true;
                }
            }
            to_fetch(former_.decide(i, !copied && !patched));
            if (auto unpacked = unpack_fetched(false); !unpacked) return fail(std::move(unpacked).error());
        }
        return {};
    }

    // The last ranges asked for and unpacked as they come; planned, when given, is told
    // the figures once every range is known.
    // The last ranges of records, then the chosen patches' ranges, asked for and
    // unpacked or applied as they come; then the records of the files whose patches were
    // not used. planned, when given, is told the figures once every range is known, and
    // again when records are added.
    Result<void, RangeFailure> fetch_the_rest(const std::function<void(const DifferenceFigures&)>& planned) {
        to_fetch(former_.finish());
        if (patches_.index) {
            for (RecordRange& range : merge_patch_ranges(*patches_.index, chosen_)) to_fetch(std::move(range));
            for (std::size_t c = 0; c < chosen_.size(); ++c) chosen_of_patch_[chosen_[c].patch] = c;
        }
        if (planned) planned(figures_);
        if (auto done = unpack_fetched(true); !done) return done;
        if (!fallen_back_.empty()) {
            std::sort(fallen_back_.begin(), fallen_back_.end());
            for (RecordRange& range : merge_record_ranges(index_, fallen_back_)) to_fetch(std::move(range));
            fallen_back_.clear();
            if (planned) planned(figures_);
            if (auto done = unpack_fetched(true); !done) return done;
        }
        fetcher_.no_more();
        return {};
    }

    // Every file flushed; the folder holds the program file and nothing the index has not.
    Result<DifferenceFigures, RangeFailure> finish() {
        if (auto done = flushed_.finish(); !done) return failed(done.error());
        std::set<fs::path> files;
        std::set<fs::path> parents;
        index_paths(index_, files, parents);
        if (!files.contains(path_from_utf8(PROGRAM_FILE_NAME))) {
            return failed("the index has no " + std::string(PROGRAM_FILE_NAME));
        }
        if (auto stranger = stranger_in(scratch_, files, parents)) {
            return failed("the folder holds " + *stranger + ", which the index has not");
        }
        return figures_;
    }

private:
    void to_fetch(std::optional<RecordRange> range) {
        if (!range) return;
        figures_.fetched_bytes += range->end - range->offset;
        ++outstanding_;
        fetcher_.fetch(std::move(*range));
    }

    // The choice of the patch (an index into the patch index) of a fetched range.
    const PatchChoice& choice_of(std::size_t patch) const { return chosen_[chosen_of_patch_.at(patch)]; }

    // A chosen patch is not used: told, and its file's record fetched later instead.
    void not_used(const PatchChoice& choice, const std::string& why) {
        if (patches_.not_used) patches_.not_used(index_.entries[choice.entry].name + ": " + why);
        fallen_back_.push_back(choice.entry);
    }

    // Applies the patches of a fetched range of the patches file (or, when its fetch
    // failed, lets them all go).
    Result<void, RangeFailure> apply_fetched(const RecordRange& range, const fs::path& file) {
        std::optional<std::string> fetch_failure;
        {
            const std::lock_guard lock(patch_fetch_mutex_);
            if (auto found = patch_fetch_failures_.extract(range.offset)) fetch_failure = std::move(found.mapped());
        }
        if (fetch_failure) {
            for (const std::size_t p : range.entries) not_used(choice_of(p), "its patch could not be fetched (" + *fetch_failure + ")");
            return {};
        }
        auto patches = open_file_for_reading(file);
        if (!patches) {
            for (const std::size_t p : range.entries) not_used(choice_of(p), "its patch cannot be read: " + patches.error().text);
            return {};
        }
        std::vector<char> buffer(COPY_SIZE);
        for (const std::size_t p : range.entries) {
            const PatchChoice& choice = choice_of(p);
            const PatchEntry& patch = patches_.index->patches[choice.patch];
            const FileIndexEntry& entry = index_.entries[choice.entry];
            std::optional<NativeFile> made;
            if (auto held_file = made_for_records_.extract(choice.entry)) made = std::move(held_file.mapped());
            auto written = apply_chosen(*patches, patch.offset - range.offset, patch, entry, bases_[choice.base],
                                        scratch_ / entry_path(entry), std::move(made), buffer);
            if (!written) {
                not_used(choice, written.error());
                continue;
            }
            ++figures_.patched_files;
            flushed_.add(std::move(*written));
        }
        return {};
    }

    // Unpacks the fetched ranges that are there (waiting for each until every range asked
    // for has come, when wait is set).
    Result<void, RangeFailure> unpack_fetched(bool wait) {
        while (auto fetched = fetcher_.take(wait && outstanding_ > 0)) {
            --outstanding_;
            if (fetched->range.remote == RemoteFile::Patches) {
                auto applied = apply_fetched(fetched->range, fetcher_.file(fetched->slot));
                fetcher_.unpacked(fetched->slot);
                if (!applied) return applied;
                continue;
            }
            auto records = open_file_for_reading(fetcher_.file(fetched->slot));
            if (!records) return failed(records.error().text);
            for (const std::size_t i : fetched->range.entries) {
                const FileIndexEntry& entry = index_.entries[i];
                std::optional<NativeFile> made;
                if (auto held_file = made_for_records_.extract(i)) made = std::move(held_file.mapped());
                auto written = unpack_record(*records, entry.offset - fetched->range.offset, entry,
                                             scratch_ / entry_path(entry), std::move(made));
                if (!written) return failed(written.error());
                flushed_.add(std::move(*written));
            }
            records->reset();
            fetcher_.unpacked(fetched->slot);
        }
        if (auto failure = fetcher_.failure()) return fail(std::move(*failure));
        return {};
    }

    const FileIndex& index_;
    const std::vector<fs::path>& bases_;
    const fs::path scratch_;
    const DifferencePatches& patches_;
    const PatchCandidates candidates_;
    std::vector<PatchChoice> chosen_;
    std::map<std::size_t, std::size_t> chosen_of_patch_;  // a chosen patch's place in chosen_ (one choice a patch)
    std::vector<std::size_t> fallen_back_;  // entries whose patches were not used, for their records
    std::size_t outstanding_ = 0;           // ranges given to the fetcher and not taken yet
    // A patch range whose fetch failed (but for a cancel) counts as fetched: its failure
    // is kept here, by the range's offset, and its files fall back to their records.
    std::mutex patch_fetch_mutex_;
    std::map<std::uint64_t, std::string> patch_fetch_failures_;
    const RangeFetch& fetch_;
    const RangeFetch guarded_fetch_ = [this](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
        auto got = fetch_(range, into);
        if (got || range.remote != RemoteFile::Patches || got.error().kind == RangeFailure::Kind::Cancelled) return got;
        const std::lock_guard lock(patch_fetch_mutex_);
        patch_fetch_failures_[range.offset] = got.error().text;
        return {};
    };
    DifferenceFigures figures_;
    // Declared before the fetcher: its thread is joined before they go.
    FlushQueue flushed_;
    // The empty files made ahead for entries whose records are fetched, kept open for
    // their unpacking (up to MAX_HELD_FILES; the others are created again then).
    std::map<std::size_t, NativeFile> made_for_records_;
    RangeFetcher fetcher_;
    RangeFormer former_;
};

}  // namespace

Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index, const std::vector<fs::path>& bases,
                                                           const fs::path& scratch, const fs::path& ranges_file,
                                                           const RangeFetch& fetch,
                                                           const std::function<void(const DifferenceFigures&)>& planned,
                                                           const DifferencePatches& patches) {
    if (!init_sodium()) return failed("SHA-256 is not available: libsodium could not initialise");
    DifferenceBuild build(index, bases, scratch, ranges_file, fetch, patches);
    if (auto made = build.make_folders(); !made) return fail(made.error());
    if (auto copied = build.copy_or_fetch_each(); !copied) return fail(copied.error());
    if (auto fetched = build.fetch_the_rest(planned); !fetched) return fail(fetched.error());
    return build.finish();
}

}  // namespace kestrove
