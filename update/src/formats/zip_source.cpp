#include "formats/zip_source.hpp"

#include <algorithm>
#include <cstring>

namespace kestrove {

ZipSource::ZipSource(NativeFile file, std::uint64_t size)
    : file_(std::move(file)), size_(size), buffer_(BUFFER_SIZE) {}

Result<ZipSource, ZipError> ZipSource::open(NativeFile file) {
    auto size = file_size(file);
    if (!size) return fail(ZipError::io(size.error()));
    return ZipSource(std::move(file), *size);
}

Result<std::span<const char>, ZipError> ZipSource::window(std::uint64_t offset, std::size_t max) {
    if (offset >= size_) return std::span<const char>();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({max, BUFFER_SIZE, size_ - offset}));
    const bool held = offset >= buffer_offset_ && offset + wanted <= buffer_offset_ + buffer_length_;
    if (!held) {
        buffer_length_ = 0;
        // Reading on from where the last read ended needs no move of the file's position.
        auto got = offset == position_ ? read_file(file_, buffer_) : read_file_at(file_, offset, buffer_);
        position_ = got ? offset + *got : UNKNOWN_POSITION;
        if (!got) return fail(ZipError::io(got.error()));
        buffer_offset_ = offset;
        buffer_length_ = *got;
        if (buffer_length_ < wanted) return fail(ZipError::io("the archive is truncated"));
    }
    return std::span<const char>(buffer_.data() + (offset - buffer_offset_), wanted);
}

Result<void, ZipError> ZipSource::read(std::uint64_t offset, std::span<char> out) {
    if (offset > size_ || out.size() > size_ - offset) return fail(ZipError::corrupt("the archive is truncated"));
    while (!out.empty()) {
        auto piece = window(offset, out.size());
        if (!piece) return fail(piece.error());
        if (piece->empty()) return fail(ZipError::corrupt("the archive is truncated"));
        std::memcpy(out.data(), piece->data(), piece->size());
        offset += piece->size();
        out = out.subspan(piece->size());
    }
    return {};
}

}  // namespace kestrove
