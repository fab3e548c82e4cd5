/*
 * Compresses one stream of bytes into a single zstd frame gathered in memory. start() fixes the
 * settings and the exact size, write() feeds the bytes in order, and finish() closes the frame and
 * hands it over. Both write() and finish() go through run(), which carries the encoder's output
 * through buffer_ into frame_.
 */
#include "patch_maker/zstd_frame_writer.hpp"

#include "patch/patch_format.hpp"

#include <utility>

namespace kestrove {

namespace {

std::string zstd_text(std::size_t code) { return std::string("zstd: ") + ZSTD_getErrorName(code); }

}  // namespace

Result<ZstdFrameWriter, std::string> ZstdFrameWriter::start(std::uint64_t size, int window_log) {
    ZstdFrameWriter writer;
    writer.encoder_.reset(ZSTD_createCCtx());
    if (!writer.encoder_) return fail(std::string("zstd: no encoder could be made (out of memory)"));
    ZSTD_CCtx* encoder = writer.encoder_.get();
    std::vector<std::pair<ZSTD_cParameter, int>> settings{
        {ZSTD_c_compressionLevel, LEVEL},
        {ZSTD_c_windowLog, window_log},
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_contentSizeFlag, 1}};
    // A size of exactly 8388608 bytes still takes the thorough parse; one byte more takes the
    // lighter one.
    if (size > LARGE_FRAME) {
        // Level 19's tables with the optimal parse that weighs fewer choices: a third of
        // the time on a rebuilt program's difference bytes, a few parts in a thousand larger.
        settings.insert(settings.end(), {{ZSTD_c_strategy, ZSTD_btopt}, {ZSTD_c_searchLog, 8},
                                         {ZSTD_c_targetLength, 999}});
    } else {
        settings.insert(settings.end(), {{ZSTD_c_strategy, ZSTD_btultra2}});
    }
    for (const auto& [parameter, value] : settings) {
        if (const std::size_t set = ZSTD_CCtx_setParameter(encoder, parameter, value); ZSTD_isError(set)) {
            return fail(zstd_text(set));
        }
    }
    // Must come before the first bytes: the header carries this size, and zstd fails the frame
    // when the bytes do not add up to it.
    if (const std::size_t set = ZSTD_CCtx_setPledgedSrcSize(encoder, size); ZSTD_isError(set)) {
        return fail(zstd_text(set));
    }
    writer.buffer_.resize(ZSTD_CStreamOutSize());
    return writer;
}

Result<void, std::string> ZstdFrameWriter::run(std::span<const char> bytes, ZSTD_EndDirective directive) {
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    for (;;) {
        ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
        const std::size_t left = ZSTD_compressStream2(encoder_.get(), &output, &input, directive);
        if (ZSTD_isError(left)) return fail(zstd_text(left));
        frame_.append(buffer_.data(), output.pos);
        // Feeding is done once the input is used up, though zstd may still hold bytes back; ending
        // is done only at 0 left, when the last of them is out.
        const bool done = directive == ZSTD_e_end ? left == 0 : input.pos == input.size;
        if (done) return {};
    }
}

Result<void, std::string> ZstdFrameWriter::write(std::span<const char> bytes) { return run(bytes, ZSTD_e_continue); }

Result<std::string, std::string> ZstdFrameWriter::finish() {
    if (auto ended = run({}, ZSTD_e_end); !ended) return fail(ended.error());
    // The frame is moved out, so the writer is spent after this.
    return std::move(frame_);
}

}  // namespace kestrove
