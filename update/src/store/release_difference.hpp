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
#include "store/state.hpp"

namespace kestrove {

// Records closer than this are fetched in one request, with the bytes between them.
inline constexpr std::uint64_t RANGE_MERGE_GAP = 256 * 1024;

// One request: the package's bytes [offset, end), holding the records of entries.
struct RecordRange {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::vector<std::size_t> entries;  // indexes into the file index, ascending
};

// The ranges that hold the records of the given entries (ascending indexes), with
// records less than gap apart merged into one range.
std::vector<RecordRange> merge_record_ranges(const FileIndex& index, const std::vector<std::size_t>& entries,
                                             std::uint64_t gap = RANGE_MERGE_GAP);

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

// Fetches the package's bytes [range.offset, range.end) into the file `into` (which
// then holds exactly them). Given by the caller: over HTTP in the launcher.
using RangeFetch = std::function<Result<void, RangeFailure>(const RecordRange& range, const std::filesystem::path& into)>;

// The figures of a release built by difference, from the index.
struct DifferenceFigures {
    std::size_t fetched_files = 0;
    std::size_t total_files = 0;
    std::uint64_t fetched_bytes = 0;  // the fetched ranges' bytes
    std::uint64_t total_bytes = 0;    // the package's size
};

// "{n} of {total} files, {x} of {y} MB", the megabytes with one decimal.
std::string difference_figures_text(const DifferenceFigures& figures);

// Copies into scratch (created; must not hold anything yet) every entry of the index
// whose file is in base with the index's size and SHA-256, hashing what is read while
// it is copied and never following a link; keeps a copy only when its hash matches.
// Then fetches the records of the other entries, one merged range at a time, into
// the file ranges_file (replaced for each range, removed at the end) and unpacks each
// record with unpack_record. Finally checks that scratch holds exactly the index's
// files and nothing else (no link, no other file or folder), with PROGRAM_FILE_NAME at
// its top, and that every file is flushed to the disk. planned, when given, is told
// the figures once the copies are done, before the first fetch. Fails with the fetch's own
// failure, or Failed with the text of the first other fault. On failure scratch and
// ranges_file are left for the caller (who removes or retries them).
[[nodiscard]] Result<DifferenceFigures, RangeFailure> build_by_difference(const FileIndex& index,
                                                                         const std::filesystem::path& base,
                                                                         const std::filesystem::path& scratch,
                                                                         const std::filesystem::path& ranges_file,
                                                                         const RangeFetch& fetch,
                                                                         const std::function<void(const DifferenceFigures&)>& planned = {});

}  // namespace kestrove
