#include "store/release_difference.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/zip_name.hpp"
#include "store/files_ahead.hpp"
#include "store/files_flushed.hpp"
#include "store/layout.hpp"
#include "store/record_unpack.hpp"
#include "system/os.hpp"
#include "system/plain_file.hpp"

namespace kestrove {
namespace {

constexpr std::size_t COPY_SIZE = 65536;
// Base files up to this size are read and hashed whole before anything is created, so
// a file that differs costs no create, write and removal in the scratch folder.
constexpr std::uint64_t HELD_SIZE = 1048576;
constexpr std::size_t COPY_THREADS = 1;

Failure<RangeFailure> failed(std::string text) { return fail(RangeFailure{RangeFailure::Kind::Failed, std::move(text)}); }

// The entry's path under a folder (the index reader has checked that it has one).
fs::path entry_path(const FileIndexEntry& entry) { return *enclosed_zip_name(entry.name); }

// Copies base's file of the entry into target while hashing it; the written file
// comes back open for its flush when its size and SHA-256 are the index's, none when
// the base's file is missing, a link, of another size or other bytes (target is then
// not made, or removed). A file of up to HELD_SIZE bytes is read whole into held and
// hashed before target is created; what is written is the bytes that were hashed.
// Fails only when target cannot be written.
Result<std::optional<NativeFile>, std::string> copy_when_same(const fs::path& base, const FileIndexEntry& entry,
                                                              const fs::path& target, std::vector<char>& buffer,
                                                              std::vector<char>& held,
                                                              std::map<fs::path, bool>& plain_folders) {
    // Each folder of the base is checked for links once; the file itself at its open.
    const fs::path relative = entry_path(entry);
    const fs::path folder = relative.parent_path();
    auto known = plain_folders.find(folder);
    if (known == plain_folders.end()) known = plain_folders.emplace(folder, check_plain_folders(base, folder).ok()).first;
    if (!known->second) return std::optional<NativeFile>{};
    auto source = open_plain_file(base / folder, relative.filename());
    if (!source) return std::optional<NativeFile>{};
    auto size = file_size(*source);
    if (!size || *size != entry.size) return std::optional<NativeFile>{};
    if (entry.size <= HELD_SIZE) {
        // One byte more than the index's size is asked for: a file that grew since its
        // size was read gives more and is refused.
        held.resize(static_cast<std::size_t>(entry.size) + 1);
        auto got = read_file(*source, held);
        if (!got || *got != entry.size) return std::optional<NativeFile>{};
        const std::string_view bytes(held.data(), *got);
        Sha256Stream digest;
        digest.add(bytes);
        if (digest.finish() != entry.sha256) return std::optional<NativeFile>{};
        auto written = create_file_for_writing(target);
        if (!written) return fail(written.error());
        if (auto w = write_all(*written, bytes); !w) return fail(w.error());
        return std::optional<NativeFile>(std::move(*written));
    }
    auto written = create_file_for_writing(target);
    if (!written) return fail(written.error());
    Sha256Stream digest;
    std::uint64_t copied = 0;
    for (;;) {
        auto got = read_file(*source, buffer);
        if (!got) break;
        if (*got == 0) break;
        copied += *got;
        if (copied > entry.size) break;
        digest.add(std::string_view(buffer.data(), *got));
        if (auto w = write_all(*written, std::string_view(buffer.data(), *got)); !w) return fail(w.error());
    }
    if (copied == entry.size && digest.finish() == entry.sha256) return std::optional<NativeFile>(std::move(*written));
    written->reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::optional<NativeFile>{};
}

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

}  // namespace

std::vector<RecordRange> merge_record_ranges(const FileIndex& index, const std::vector<std::size_t>& entries,
                                             std::uint64_t gap) {
    std::vector<RecordRange> ranges;
    for (const std::size_t i : entries) {
        const FileIndexEntry& entry = index.entries[i];
        if (!ranges.empty() && entry.offset >= ranges.back().end && entry.offset - ranges.back().end < gap) {
            ranges.back().end = entry.end;
            ranges.back().entries.push_back(i);
            continue;
        }
        ranges.push_back(RecordRange{entry.offset, entry.end, {i}});
    }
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
    return std::to_string(figures.fetched_files) + " of " + std::to_string(figures.total_files) + " files, " +
           megabytes(figures.fetched_bytes) + " of " + megabytes(figures.total_bytes) + " MB";
}

Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index, const fs::path& base,
                                                           const fs::path& scratch, const fs::path& ranges_file,
                                                           const RangeFetch& fetch,
                                                           const std::function<void(const DifferenceFigures&)>& planned) {
    if (!init_sodium()) return failed("SHA-256 is not available: libsodium could not initialise");
    MadeFolders folders;
    if (auto made = folders.make(scratch); !made) return failed(made.error());
    FilesFlushed flushed;
    std::set<fs::path> files;
    std::set<fs::path> parents;
    std::vector<std::size_t> missing;

    for (const FileIndexEntry& entry : index.entries) {
        const fs::path relative = entry_path(entry);
        files.insert(relative);
        for (fs::path p = relative.parent_path(); !p.empty(); p = p.parent_path()) parents.insert(p);
        if (auto made = folders.make((scratch / relative).parent_path()); !made) return failed(made.error());
    }

    // The copies, on COPY_THREADS threads taking every COPY_THREADS-th entry (one: under
    // Wine two threads opening and creating files slow each other down).
    enum class Copied : std::uint8_t { No, Yes };
    std::vector<Copied> copied(index.entries.size(), Copied::No);
    std::vector<std::optional<std::string>> copy_failures(COPY_THREADS);
    const auto copy_share = [&](std::size_t first) {
        std::vector<char> buffer(COPY_SIZE);
        std::vector<char> held;
        std::map<fs::path, bool> plain_folders;
        for (std::size_t i = first; i < index.entries.size(); i += COPY_THREADS) {
            const FileIndexEntry& entry = index.entries[i];
            auto copy = copy_when_same(base, entry, scratch / entry_path(entry), buffer, held, plain_folders);
            if (!copy) {
                copy_failures[first] = copy.error();
                return;
            }
            if (*copy) {
                flushed.add(std::move(**copy));
                copied[i] = Copied::Yes;
            }
        }
    };
    {
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < COPY_THREADS; ++k) {
            try {
                threads.emplace_back(copy_share, k);
            } catch (const std::system_error&) {
                copy_share(k);  // no thread to be had: this one does that share too
            }
        }
        copy_share(0);
        for (std::thread& thread : threads) thread.join();
    }
    for (const auto& failure : copy_failures) {
        if (failure) return failed(*failure);
    }
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        if (copied[i] == Copied::No) missing.push_back(i);
    }

    DifferenceFigures figures;
    figures.total_files = index.entries.size();
    figures.fetched_files = missing.size();
    figures.total_bytes = index.package.size;
    const std::vector<RecordRange> ranges = merge_record_ranges(index, missing);
    for (const RecordRange& range : ranges) figures.fetched_bytes += range.end - range.offset;
    if (planned) planned(figures);
    for (const RecordRange& range : ranges) {
        if (auto got = fetch(range, ranges_file); !got) return fail(std::move(got).error());
        auto records = open_file_for_reading(ranges_file);
        if (!records) return failed(records.error().text);
        for (const std::size_t i : range.entries) {
            const FileIndexEntry& entry = index.entries[i];
            auto written = unpack_record(*records, entry.offset - range.offset, entry, scratch / entry_path(entry));
            if (!written) return failed(written.error());
            flushed.add(std::move(*written));
        }
    }
    std::error_code ignored;
    fs::remove(ranges_file, ignored);

    if (auto done = flushed.finish(); !done) return failed(done.error());
    if (!files.contains(path_from_utf8(PROGRAM_FILE_NAME))) return failed("the index has no " + std::string(PROGRAM_FILE_NAME));
    if (auto stranger = stranger_in(scratch, files, parents)) return failed("the folder holds " + *stranger + ", which the index has not");
    return figures;
}

}  // namespace kestrove
