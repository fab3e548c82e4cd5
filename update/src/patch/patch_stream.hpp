#pragma once
// One of a patch's streams: a zstd frame at a range of the patch, decoded as it is
// read, through a small input buffer and a window of at most 2^window_log bytes
// (PATCH_WINDOW_LOG_MAX unless told).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>
#include <zstd_errors.h>

#include "base/result.hpp"
#include "base/unique_handle.hpp"
#include "patch/patch_error.hpp"
#include "patch/patch_format.hpp"
#include "patch/patch_source.hpp"

namespace kestrove {

using ZstdDecoder = UniqueHandle<ZSTD_DCtx*, &ZSTD_freeDCtx>;

class PatchStream {
public:
    static constexpr std::size_t INPUT_BUFFER_SIZE = 32 * 1024;

    // The stream of length bytes at offset of source (which must outlive the stream),
    // named in messages as "the {name} stream". Fails as damaged when the range does
    // not begin with a zstd frame's magic (a skippable frame included), as PatchRead
    // when the source fails, and as damaged (out of memory) when no decoder can be made.
    static Result<PatchStream, PatchError> open(PatchSource& source, std::uint64_t offset, std::uint64_t length,
                                                std::string name, int window_log = PATCH_WINDOW_LOG_MAX);

    // Fills out with the next decoded bytes; fewer only where the frame ends. Fails as
    // damaged when the frame is truncated, malformed, or needs a larger window.
    [[nodiscard]] Result<std::size_t, PatchError> read(std::span<char> out);
    // Fills out whole; fails as read does, or as damaged ("ends too soon") when the
    // frame ends first.
    [[nodiscard]] Result<void, PatchError> read_exactly(std::span<char> out);

    // Succeeds when the frame ends exactly here and the range holds nothing after it;
    // fails as damaged when decoded bytes are left ("goes on after the target's end") or
    // bytes of the range after the frame ("has bytes after its frame").
    [[nodiscard]] Result<void, PatchError> finish();

    // "the patch is damaged: the {name} stream {why}".
    PatchError damaged(const std::string& why) const;

private:
    PatchStream(PatchSource& source, std::uint64_t offset, std::uint64_t length, std::string name);
    [[nodiscard]] Result<void, PatchError> refill();
    PatchSource* source_;
    std::uint64_t next_;  // the source's offset of the next byte not yet in the buffer
    std::uint64_t end_;   // the source's offset just past the stream
    std::string name_;
    ZstdDecoder decoder_;
    std::vector<char> buffer_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    int window_log_ = PATCH_WINDOW_LOG_MAX;
    bool ended_ = false;  // the frame has ended
};

}  // namespace kestrove
