#pragma once
// A patch stream's decoded bytes taken a few at a time (single bytes, varints, runs up
// to a given byte) through a small buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_stream.hpp"

namespace kestrove {

class StreamBytes {
public:
    // Reads stream, which must outlive this object.
    explicit StreamBytes(PatchStream& stream) : stream_(&stream) {}

    // The next number (an unsigned LEB128 varint); none when the stream ends before its
    // first byte. Fails as the stream does, or as damaged ("... ends within a number",
    // "... holds a number above 64 bits") in the stream's own words.
    [[nodiscard]] Result<std::optional<std::uint64_t>, PatchError> next_varint();

    // The next byte, left to be taken again; none when the stream has ended. Fails as
    // the stream does.
    [[nodiscard]] Result<std::optional<unsigned char>, PatchError> peek();
    // Takes the byte peek gave.
    void skip() { ++at_; }

    // Copies the bytes before the next zero byte, at most out.size() of them, into out
    // and takes them; the zero stays. Gives how many; fewer than out.size() when a zero
    // or the stream's end comes first (peek tells which). Fails as the stream does.
    [[nodiscard]] Result<std::size_t, PatchError> take_until_zero(std::span<char> out);

    // True when bytes were read from the stream but not taken.
    bool holds_more() const { return at_ != length_; }

private:
    // Makes sure a byte is at hand; false when the stream has ended.
    [[nodiscard]] Result<bool, PatchError> fill();

    PatchStream* stream_;
    std::array<char, 4096> buffer_{};
    std::size_t at_ = 0;
    std::size_t length_ = 0;
};

}  // namespace kestrove
