/*
 * Decodes one zstd frame from a byte range of a source, piece by piece. open makes the decoder,
 * loads the first input and checks the magic; read then alternates between refill, which loads
 * buffer_ from the source, and the decoder, which consumes it through input_. Once the frame is
 * complete ended_ is set, and finish uses it with the leftover input to tell an exact end from
 * surplus data.
 */
#include "patch/patch_stream.hpp"

#include <algorithm>
#include <cstring>

#include "patch/patch_format.hpp"

namespace kestrove {

PatchStream::PatchStream(PatchSource& source, std::uint64_t offset, std::uint64_t length, std::string name)
    : source_(&source), next_(offset), end_(offset + length), name_(std::move(name)), buffer_(INPUT_BUFFER_SIZE) {}

PatchError PatchStream::damaged(const std::string& why) const {
    return patch_damaged("the " + name_ + " stream " + why);
}

Result<PatchStream, PatchError> PatchStream::open(PatchSource& source, std::uint64_t offset, std::uint64_t length,
                                                  std::string name, int window_log) {
    PatchStream stream(source, offset, length, std::move(name));
    stream.window_log_ = window_log;
    stream.decoder_.reset(ZSTD_createDCtx());
    if (!stream.decoder_) return fail(patch_damaged("no zstd decoder could be made (out of memory)"));
    const std::size_t set =
        ZSTD_DCtx_setParameter(stream.decoder_.get(), ZSTD_d_windowLogMax, window_log);
    if (ZSTD_isError(set)) return fail(patch_damaged(std::string("zstd refused a setting: ") + ZSTD_getErrorName(set)));
    // Loaded before the magic check, which looks at buffer_; a range under four bytes, even an
    // empty one, leaves input_.size too small and is refused.
    if (auto filled = stream.refill(); !filled) return fail(filled.error());
    // One plain frame: skippable frames and other formats are refused here.
    static constexpr unsigned char MAGIC[4] = {0x28, 0xb5, 0x2f, 0xfd};
    if (stream.input_.size < 4 || std::memcmp(stream.buffer_.data(), MAGIC, 4) != 0) {
        return fail(stream.damaged("is not a zstd frame"));
    }
    // input_ points into buffer_'s heap storage, which a vector move hands over, so the pointer
    // holds in the moved stream.
    return stream;
}

Result<void, PatchError> PatchStream::refill() {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - next_));
    if (auto got = source_->read(next_, std::span<char>(buffer_.data(), count)); !got) {
        return fail(PatchError{PatchFailure::PatchRead, got.error()});
    }
    next_ += count;
    input_ = ZSTD_inBuffer{buffer_.data(), count, 0};
    return {};
}

Result<std::size_t, PatchError> PatchStream::read(std::span<char> out) {
    std::size_t done = 0;
    while (done < out.size() && !ended_) {
        if (input_.pos == input_.size && next_ < end_) {
            if (auto filled = refill(); !filled) return fail(filled.error());
        }
        ZSTD_outBuffer output{out.data() + done, out.size() - done, 0};
        const std::size_t input_before = input_.pos;
        // Called even when no input is left, since the decoder may still hold output that did not
        // fit before.
        const std::size_t hint = ZSTD_decompressStream(decoder_.get(), &output, &input_);
        if (ZSTD_isError(hint)) {
            if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge) {
                // A window_log_ of 23 gives 2^23 >> 20, reported as 8 MiB.
                return fail(damaged("needs a window of more than " +
                                    std::to_string((std::uint64_t{1} << window_log_) >> 20) + " MiB"));
            }
            return fail(damaged(std::string("cannot be decoded (") + ZSTD_getErrorName(hint) + ")"));
        }
        done += output.pos;
        if (hint == 0) {
            ended_ = true;
        } else if (output.pos == 0 && input_.pos == input_before && input_.pos == input_.size && next_ == end_) {
            // No output, no input consumed and nothing left to load: another turn would change
            // nothing and the loop would not end.
            return fail(damaged("ends within its frame"));
        }
    }
    return done;
}

Result<void, PatchError> PatchStream::read_exactly(std::span<char> out) {
    auto got = read(out);
    if (!got) return fail(got.error());
    if (*got != out.size()) return fail(damaged("ends too soon"));
    return {};
}

Result<void, PatchError> PatchStream::finish() {
    if (!ended_) {
        // The last decoded byte can fill out before the decoder reports the frame's end. Asking
        // for one more lets it process the close; getting none back means ended_ is now set.
        char probe = 0;
        auto got = read(std::span<char>(&probe, 1));
        if (!got) return fail(got.error());
        if (*got != 0) return fail(damaged("goes on after the target's end"));
    }
    if (input_.pos != input_.size || next_ != end_) return fail(damaged("has bytes after its frame"));
    return {};
}

}  // namespace kestrove
