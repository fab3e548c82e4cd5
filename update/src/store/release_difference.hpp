#pragma once
// Building a release folder by difference: the files that an installed release (the
// base) already has are copied from it, hashed while they are copied; the records of
// the others are fetched from the full package by byte range and unpacked. The result
// is the folder that unpacking the full package would give.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "formats/file_index.hpp"
#include "formats/patch_index.hpp"
#include "store/state.hpp"
#include "system/os.hpp"

namespace kestrove {

// Records closer than this are fetched in one request, with the bytes between them.
inline constexpr std::uint64_t RANGE_MERGE_GAP = 256 * 1024;
// A request grows by a further record only while it stays within this many bytes (a
// record larger than this is a request of its own), so that the records of one request
// are unpacked while the next one is fetched.
inline constexpr std::uint64_t RANGE_MAX_LENGTH = 8 * 1024 * 1024;

// The remote file a range is fetched from.
enum class RemoteFile {
    Package,  // the full package: entries are indexes into the file index
    Patches,  // the patches file of the patch index: entries are indexes into its patches
};

// One request: the remote file's bytes [offset, end), holding the records (or patches)
// of entries.
struct RecordRange {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::vector<std::size_t> entries;  // indexes into the file index (or the patch index), ascending
    RemoteFile remote = RemoteFile::Package;
};

// The ranges that hold the records of the given entries (ascending indexes), with
// records less than gap apart merged into one range as long as it stays within
// max_length bytes.
std::vector<RecordRange> merge_record_ranges(const FileIndex& index, const std::vector<std::size_t>& entries,
                                             std::uint64_t gap = RANGE_MERGE_GAP,
                                             std::uint64_t max_length = RANGE_MAX_LENGTH);

// The release folder to build on: the state's current version, else its previous one,
// whose folder exists (its program file in it) and which is not marked bad.
std::optional<Version> difference_base(const std::filesystem::path& root, const State& state);

// How a range fetch ended when it did not deliver the range.
struct RangeFailure {
    enum class Kind {
        Failed,        // the range could not be fetched (text says why)
        WholePackage,  // the server answered with the whole package instead
        Cancelled,     // the user cancelled
    };
    Kind kind = Kind::Failed;
    std::string text;
};

// Fetches the bytes [range.offset, range.end) of the range's remote file (the package,
// or the patches file) into the file `into` (which then holds exactly them). Given by the caller: over HTTP in the launcher.
using RangeFetch = std::function<Result<void, RangeFailure>(const RecordRange& range, const std::filesystem::path& into)>;

// The figures of a release built by difference, from the index.
struct DifferenceFigures {
    std::size_t fetched_files = 0;
    std::size_t total_files = 0;
    std::uint64_t fetched_bytes = 0;  // the fetched ranges' bytes, of records and of patches
    std::uint64_t total_bytes = 0;    // the package's size
    std::size_t patched_files = 0;    // of the fetched files, those made by a patch
};

// "{n} of {total} files, {x} of {y} MB", the megabytes with one decimal; with patched
// files, "{n} of {total} files, {p} patched, {x} of {y} MB".
std::string difference_figures_text(const DifferenceFigures& figures);

// What build_by_difference would fetch now, without writing anything: every entry of
// the index whose file is in base with the index's size and SHA-256 (each such file is
// read and hashed, never through a link) counts as copied, the others that have a
// usable patch (patches, when given; see DifferencePatches) as patched, with the
// patches' merged ranges, and the rest's records as fetched, in the ranges that
// merge_record_ranges gives for them.
[[nodiscard]] Result<DifferenceFigures, std::string> plan_by_difference(const FileIndex& index,
                                                                       const std::filesystem::path& base,
                                                                       const PatchIndex* patches = nullptr);

// The file index kept at path beside a staged release: at most MAX_FILE_INDEX_SIZE
// bytes, of the size and SHA-256 of the manifest's entry (listed), read strictly, and
// describing the manifest's full package (package). Fails in words.
[[nodiscard]] Result<FileIndex, std::string> read_kept_file_index(const std::filesystem::path& path,
                                                                 const PackageFile& listed, const PackageFile& package);

// Checks a release folder built earlier (a staged release) against its index, afresh:
// every entry's file is there as a plain file (never through a link) with the index's
// size and SHA-256, PROGRAM_FILE_NAME is among them, and nothing else is in the folder
// (no other file, folder or link). Fails with the first fault, in words.
[[nodiscard]] Result<void, std::string> check_release_folder(const FileIndex& index, const std::filesystem::path& folder);

// The files of a release folder that hold_release_folder checked, open with writers
// refused; none are kept where an open file keeps no writer out
// (OPEN_FILES_KEEP_WRITERS_OUT).
using HeldFiles = std::vector<NativeFile>;

// check_release_folder's checks with every file opened with writers refused
// (Writers::Refused: a file that another handle may write fails the check, as "{name}
// is not the index's file") and kept open: while the files given are held, the bytes
// that were checked are the folder's, and none of its files can be renamed or removed.
[[nodiscard]] Result<HeldFiles, std::string> hold_release_folder(const FileIndex& index,
                                                                const std::filesystem::path& folder);

// Copies into scratch (created; must not hold anything yet) every entry of the index
// whose file is in base with the index's size and SHA-256, hashing what is read while
// it is copied and never following a link; keeps a copy only when its hash matches.
// The records of the other entries are fetched, in the merged ranges that
// merge_record_ranges gives for them, while the copies go on: each range as soon as
// the copies have passed it, by fetch on a thread of its own, into ranges_file or
// ranges_file with "2" appended (taking turns, so that one range is fetched while the
// one before is unpacked; both removed at the end, whatever the outcome). Each record
// is unpacked with unpack_record. Finally checks that scratch holds exactly the index's
// files and nothing else (no link, no other file or folder), with PROGRAM_FILE_NAME at
// its top, and that every file is flushed to the disk. planned, when given, is told
// the figures once the copies are done (ranges may have been fetched by then). Fails
// with the fetch's own failure, or Failed with the text of the first other fault; a
// fetch under way when another fault is found is waited for. On failure scratch is
// left for the caller (who removes it).
[[nodiscard]] Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index,
                                                                         const std::filesystem::path& base,
                                                                         const std::filesystem::path& scratch,
                                                                         const std::filesystem::path& ranges_file,
                                                                         const RangeFetch& fetch,
                                                                         const std::function<void(const DifferenceFigures&)>& planned = {});

// The patches a build by difference may use instead of records: the patch index (read
// and checked against the file index by the caller), and who is told, in one line each,
// why a chosen patch was not used ("{name}: {why}"; that file's record is fetched
// instead).
//
// A file still missing after the copies has a usable patch when a base holds a plain
// file of the same name with the patch's base_size whose SHA-256, computed while it is
// read, is the patch's base_sha256; the smallest usable patch is taken when its bytes
// are fewer than the record's. Patch ranges (merged as records are, entries being
// indexes into the patch index, remote Patches) are fetched after the records; each
// patch's bytes must have its SHA-256, it is applied to the base through one handle
// into the scratch folder, and the output must have the entry's size and SHA-256. A
// failure of a patch's range fetch (other than Cancelled), bytes, apply or output
// fetches that file's record instead, as a further range.
struct DifferencePatches {
    const PatchIndex* index = nullptr;
    std::function<void(const std::string&)> not_used;
};

// The same with several folders to copy from: each entry's file is taken from the first
// of bases that has it as a plain file of the entry's size (an unfinished build of the
// same release first, say, then the installed release), and with patches when given.
// planned may be told the figures again when a patch's file falls back to its record.
[[nodiscard]] Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index,
                                                                         const std::vector<std::filesystem::path>& bases,
                                                                         const std::filesystem::path& scratch,
                                                                         const std::filesystem::path& ranges_file,
                                                                         const RangeFetch& fetch,
                                                                         const std::function<void(const DifferenceFigures&)>& planned = {},
                                                                         const DifferencePatches& patches = {});

}  // namespace kestrove
