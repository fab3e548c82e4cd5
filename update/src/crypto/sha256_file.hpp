#pragma once
// SHA-256 of a whole file, read once.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "system/os.hpp"

namespace kestrove {

struct FileDigest {
    std::uint64_t size = 0;  // bytes read
    std::string sha256;      // 64 lower-case hexadecimal digits
};

// Reads the file to its end in 65 536-byte reads, counting and hashing the bytes.
// Never holds more than one read in memory. Fails with the system's error text.
Result<FileDigest, std::string> sha256_file(const std::filesystem::path& path);

// The same of a file already open, from its first byte to its end, whatever its
// position (which is left at the end).
Result<FileDigest, std::string> sha256_open_file(const NativeFile& file);

}  // namespace kestrove
