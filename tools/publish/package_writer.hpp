#pragma once
// Writing a release folder as a package ZIP that is the same, byte for byte, for the
// same files: entries sorted by name, fixed times and attributes, Deflate.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "formats/zip_records.hpp"

namespace kestrove::publish {

// One file of a release folder as it goes into the package.
struct PackageEntry {
    std::string name;             // relative path, "/" between its parts (UTF-8)
    std::filesystem::path source; // the file on disk
    std::uint64_t size = 0;       // its size when listed
};

// The regular files below folder, sorted by the bytes of their names. Fails with a
// message naming the first thing that cannot go into a package: a link (to a file or
// a folder: it could point out of the folder; as is_link_entry judges it, never
// entered), something that is neither a file nor
// a folder, or a name that is not UTF-8, holds a backslash or a control character, or
// is too long.
Result<std::vector<PackageEntry>, std::string> list_release_files(const std::filesystem::path& folder);

// How write_package works, and what it tells while it works.
struct WriteOptions {
    // Sizes and offsets at or above this get ZIP64 fields (the default is where the
    // 32-bit fields end; tests pass less).
    std::uint64_t zip64_from = zip::MAX32;
    // Threads that deflate: 1, or 2 to deflate small files ahead of the writing on a
    // second thread. The bytes written are the same either way.
    unsigned threads = 1;
    // Called on the writing thread as data is written: entries finished, and bytes of
    // the files' content packed so far.
    std::function<void(std::size_t files, std::uint64_t bytes)> progress;
    // When set to true (from a signal handler, say), writing stops with "interrupted".
    const std::atomic<bool>* stop = nullptr;
};

// Writes the entries as a ZIP archive to out (created or truncated), flushed to the
// disk: Deflate at the highest level, DOS time 1980-01-01 00:00, no attributes, no
// extra fields except where a size or offset needs ZIP64 fields. The same entries
// with the same content and the same zlib give the same bytes, whatever the thread
// count. Files deflated ahead are held in memory: at most 16 MiB of them at a time,
// none above 4 MiB. Fails with a message naming the file that could not be read (or
// that changed size while it was packed), the system's text of a failed write, or
// "interrupted"; out is then incomplete and the caller's to remove.
Result<void, std::string> write_package(const std::vector<PackageEntry>& entries, const std::filesystem::path& out,
                                        const WriteOptions& options = {});

}  // namespace kestrove::publish
