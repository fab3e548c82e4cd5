#pragma once
// One zstd frame of a patch's stream, compressed as its bytes come: level 19 with a
// window of 2^PATCH_WINDOW_LOG_MAX bytes (the most an applier accepts; less when told,
// for format 2's difference streams), the content
// size in the frame's header, no threads, so the same bytes give the same frame. A
// frame of up to LARGE_FRAME bytes is parsed the most thorough way (btultra2); a larger
// one with level 19's tables and the lighter optimal parse (btopt, search 8, target
// length 999), which takes a third of the time for a few parts in a thousand more.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <zstd.h>

#include "base/result.hpp"
#include "base/unique_handle.hpp"
#include "patch/patch_format.hpp"

namespace kestrove {

using ZstdEncoder = UniqueHandle<ZSTD_CCtx*, &ZSTD_freeCCtx>;

class ZstdFrameWriter {
public:
    static constexpr int LEVEL = 19;
    static constexpr std::uint64_t LARGE_FRAME = std::uint64_t{8} << 20;

    // A frame that will hold exactly size bytes, with a window of 2^window_log bytes.
    // Fails with zstd's text.
    static Result<ZstdFrameWriter, std::string> start(std::uint64_t size, int window_log = PATCH_WINDOW_LOG_MAX);
    // Compresses the next bytes. Fails with zstd's text.
    [[nodiscard]] Result<void, std::string> write(std::span<const char> bytes);
    // Ends the frame and gives all of it. Fails with zstd's text (fewer bytes written
    // than the size given included).
    [[nodiscard]] Result<std::string, std::string> finish();

private:
    ZstdFrameWriter() = default;
    [[nodiscard]] Result<void, std::string> run(std::span<const char> bytes, ZSTD_EndDirective directive);

    ZstdEncoder encoder_;
    std::vector<char> buffer_;
    std::string frame_;
};

}  // namespace kestrove
