#pragma once
// The bytes of a ZIP archive, read from its file through one 8 192-byte buffer.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "formats/zip_error.hpp"
#include "system/os.hpp"

namespace kestrove {

class ZipSource {
public:
    static constexpr std::size_t BUFFER_SIZE = 8192;

    // Takes the open file; fails (Io, with the system's error) when its size is unknown.
    static Result<ZipSource, ZipError> open(NativeFile file);

    std::uint64_t size() const { return size_; }

    // Fills out with the bytes at offset. Fails with Corrupt "the archive is truncated"
    // when they go beyond the end of the file, or as window fails.
    Result<void, ZipError> read(std::uint64_t offset, std::span<char> out);

    // Up to max (at most BUFFER_SIZE) bytes at offset, fewer only at the end of the
    // file; valid until the next call. Fails with Io: the system's error, or "the
    // archive is truncated" when the file gives fewer bytes than its size at the open
    // (it was cut short meanwhile).
    Result<std::span<const char>, ZipError> window(std::uint64_t offset, std::size_t max);

private:
    ZipSource(NativeFile file, std::uint64_t size);

    NativeFile file_;
    std::uint64_t size_ = 0;
    std::vector<char> buffer_;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::size_t buffer_length_ = 0;    // valid bytes in buffer_
    static constexpr std::uint64_t UNKNOWN_POSITION = UINT64_MAX;
    std::uint64_t position_ = UNKNOWN_POSITION;  // the file's position after the last read
};

}  // namespace kestrove
