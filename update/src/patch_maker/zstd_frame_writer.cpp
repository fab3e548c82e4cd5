#include "patch_maker/zstd_frame_writer.hpp"

#include "patch/patch_format.hpp"

namespace kestrove {

namespace {

std::string zstd_text(std::size_t code) { return std::string("zstd: ") + ZSTD_getErrorName(code); }

}  // namespace

Result<ZstdFrameWriter, std::string> ZstdFrameWriter::start(std::uint64_t size) {
    ZstdFrameWriter writer;
    writer.encoder_.reset(ZSTD_createCCtx());
    if (!writer.encoder_) return fail(std::string("zstd: no encoder could be made (out of memory)"));
    ZSTD_CCtx* encoder = writer.encoder_.get();
    for (const auto& [parameter, value] : {std::pair{ZSTD_c_compressionLevel, LEVEL},
                                           std::pair{ZSTD_c_windowLog, PATCH_WINDOW_LOG_MAX},
                                           std::pair{ZSTD_c_checksumFlag, 0}, std::pair{ZSTD_c_contentSizeFlag, 1}}) {
        if (const std::size_t set = ZSTD_CCtx_setParameter(encoder, parameter, value); ZSTD_isError(set)) {
            return fail(zstd_text(set));
        }
    }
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
        const bool done = directive == ZSTD_e_end ? left == 0 : input.pos == input.size;
        if (done) return {};
    }
}

Result<void, std::string> ZstdFrameWriter::write(std::span<const char> bytes) { return run(bytes, ZSTD_e_continue); }

Result<std::string, std::string> ZstdFrameWriter::finish() {
    if (auto ended = run({}, ZSTD_e_end); !ended) return fail(ended.error());
    return std::move(frame_);
}

}  // namespace kestrove
