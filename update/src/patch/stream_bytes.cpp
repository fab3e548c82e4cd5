/*
 * Hands out a stream's decoded bytes in small units from a buffer that fill reloads once at_
 * reaches length_. Reloading reads ahead, so the stream itself may have ended while bytes here are
 * still untaken.
 */
#include "patch/stream_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace kestrove {

Result<bool, PatchError> StreamBytes::fill() {
    if (at_ != length_) return true;
    auto got = stream_->read(buffer_);
    if (!got) return fail(got.error());
    // Changed only after a successful read; at the end both become 0, so later calls ask the
    // stream again and get nothing again.
    at_ = 0;
    length_ = *got;
    return length_ != 0;
}

Result<std::optional<std::uint64_t>, PatchError> StreamBytes::next_varint() {
    std::uint64_t value = 0;
    for (int index = 0;; ++index) {
        auto filled = fill();
        if (!filled) return fail(filled.error());
        if (!*filled) {
            if (index == 0) return std::optional<std::uint64_t>();
            return fail(stream_->damaged("ends within a number"));
        }
        const auto byte = static_cast<unsigned char>(buffer_[at_++]);
        // Nine bytes give 63 bits, so the tenth may add only one. The test also refuses a
        // continuation bit there, which bounds the loop.
        if (index == 9 && byte > 1) return fail(stream_->damaged("holds a number above 64 bits"));
        // Low groups come first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
        if ((byte & 0x80) == 0) return std::optional<std::uint64_t>(value);
    }
}

Result<std::optional<unsigned char>, PatchError> StreamBytes::peek() {
    auto filled = fill();
    if (!filled) return fail(filled.error());
    if (!*filled) return std::optional<unsigned char>();
    return std::optional<unsigned char>(static_cast<unsigned char>(buffer_[at_]));
}

Result<std::size_t, PatchError> StreamBytes::take_until_zero(std::span<char> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto filled = fill();
        if (!filled) return fail(filled.error());
        if (!*filled) break;
        const std::size_t count = std::min(out.size() - done, length_ - at_);
        const void* zero = std::memchr(buffer_.data() + at_, 0, count);
        const std::size_t taken = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - (buffer_.data() + at_))
                                       : count;
        std::memcpy(out.data() + done, buffer_.data() + at_, taken);
        // Stops on the zero, not past it, so a call made there returns 0 until skip takes it.
        at_ += taken;
        done += taken;
        if (zero) break;
    }
    return done;
}

}  // namespace kestrove
