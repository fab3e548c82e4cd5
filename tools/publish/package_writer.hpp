#pragma once
// Writing a release folder as a package ZIP that is the same, byte for byte, for the
// same files: entries sorted by name, fixed times and attributes, Deflate.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "result.hpp"
#include "zip_records.hpp"

namespace kestrove::publish {

// One file of a release folder as it goes into the package.
struct PackageEntry {
    std::string name;             // relative path, "/" between its parts (UTF-8)
    std::filesystem::path source; // the file on disk
    std::uint64_t size = 0;       // its size when listed
};

// The regular files below folder (links followed as the file system follows them),
// sorted by the bytes of their names. Fails with a message naming the first thing
// that cannot go into a package: something that is neither a file nor a folder, or a
// name that is not UTF-8, holds a backslash or a control character, or is too long.
Result<std::vector<PackageEntry>, std::string> list_release_files(const std::filesystem::path& folder);

// Writes the entries as a ZIP archive to out (created or truncated), flushed to the
// disk: Deflate at the highest level, DOS time 1980-01-01 00:00, no attributes, no
// extra fields except where a size or offset at or above zip64_from needs ZIP64
// fields (the default is where the 32-bit fields end; tests pass less). The same
// entries with the same content and the same zlib give the same bytes. Fails with a
// message naming the file that could not be read (or that changed size while it was
// packed) or the system's text of a failed write; out is then incomplete.
Result<void, std::string> write_package(const std::vector<PackageEntry>& entries, const std::filesystem::path& out,
                                        std::uint64_t zip64_from = zip::MAX32);

}  // namespace kestrove::publish
