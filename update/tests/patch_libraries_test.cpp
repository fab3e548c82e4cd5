// The two libraries binary patches are built on, as this tree links them (Debian's shared
// libraries natively, the static copies compiled from Debian's source for Windows): they
// link, and they do what the patch code relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <divsufsort.h>
#include <zstd.h>

namespace kestrove {
namespace {

// Bytes shaped like a rebuilt binary: a random stretch, then the same stretch again with
// a few bytes changed every few KiB, so the second half is found only through a window
// that reaches back the whole first half.
std::string rebuilt_bytes(std::size_t half) {
    std::mt19937 random(7);
    std::string bytes(half, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    std::string second = bytes;
    for (std::size_t at = 0; at < second.size(); at += 4093) second[at] = static_cast<char>(second[at] + 1);
    return bytes + second;
}

// One zstd frame of BYTES at level 19 with a 128 MiB window and long-distance matching,
// with its checksum.
std::string compress_long(std::string_view bytes) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_NE(context, nullptr);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, bytes.size())));
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
    ZSTD_freeCCtx(context);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

// What streaming decompression of FRAME gives, fed 1000 bytes and emptied 4 KiB at a
// time, or the library's error name.
struct Streamed {
    std::string bytes;
    std::string error;
};
Streamed decompress_streaming(std::string_view frame) {
    Streamed out;
    ZSTD_DCtx* context = ZSTD_createDCtx();
    EXPECT_NE(context, nullptr);
    EXPECT_FALSE(ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 27)));
    char buffer[4096];
    std::size_t hint = 1;
    for (std::size_t at = 0; at < frame.size() && hint != 0 && out.error.empty();) {
        const std::size_t piece = std::min<std::size_t>(1000, frame.size() - at);
        ZSTD_inBuffer input{frame.data() + at, piece, 0};
        while (input.pos < input.size && out.error.empty()) {
            ZSTD_outBuffer output{buffer, sizeof buffer, 0};
            hint = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(hint)) out.error = ZSTD_getErrorName(hint);
            out.bytes.append(buffer, output.pos);
        }
        at += piece;
    }
    // What the last input left in the library's buffers.
    while (hint != 0 && out.error.empty()) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{buffer, sizeof buffer, 0};
        hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint)) out.error = ZSTD_getErrorName(hint);
        out.bytes.append(buffer, output.pos);
        if (output.pos == 0 && !ZSTD_isError(hint) && hint != 0) out.error = "frame ends early";
    }
    ZSTD_freeDCtx(context);
    return out;
}

TEST(PatchLibraries, ZstdRoundTripsThroughALongWindowAndASmallOutputBuffer) {
    const std::string bytes = rebuilt_bytes(std::size_t{3} << 20);
    const std::string frame = compress_long(bytes);
    ASSERT_FALSE(frame.empty());
    // The repeated half costs little: the long window found it.
    EXPECT_LT(frame.size(), bytes.size() * 6 / 10);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), bytes.size());

    const Streamed whole = decompress_streaming(frame);
    EXPECT_EQ(whole.error, "");
    EXPECT_TRUE(whole.bytes == bytes) << "decompressed " << whole.bytes.size() << " of " << bytes.size() << " bytes";

    // A frame cut short or with a changed byte is refused.
    const Streamed cut = decompress_streaming(std::string_view(frame).substr(0, frame.size() / 2));
    EXPECT_NE(cut.error, "");
    std::string damaged = frame;
    damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x40);
    const Streamed changed = decompress_streaming(damaged);
    EXPECT_NE(changed.error, "");
}

TEST(PatchLibraries, DivsufsortGivesTheSortedSuffixes) {
    std::mt19937 random(11);
    std::string binary(5000, '\0');
    for (char& c : binary) c = static_cast<char>(random() % 3 == 0 ? 0 : random() & 0xff);
    const std::string texts[] = {
        "", "a", "banana", "mississippi", "abracadabra", std::string(300, 'a'),
        std::string("\0\xff\0\xff\0", 5), binary,
    };
    for (const std::string& text : texts) {
        const auto n = static_cast<saidx_t>(text.size());
        // The library refuses a null array even for an empty text: one entry at least.
        std::vector<saidx_t> suffixes(std::max<std::size_t>(text.size(), 1));
        ASSERT_EQ(divsufsort(reinterpret_cast<const sauchar_t*>(text.data()), suffixes.data(), n), 0);
        suffixes.resize(text.size());

        // Suffixes compared as unsigned bytes, a proper prefix first.
        std::vector<saidx_t> expected(text.size());
        std::iota(expected.begin(), expected.end(), 0);
        const std::string_view view(text);
        std::sort(expected.begin(), expected.end(), [&](saidx_t a, saidx_t b) {
            const std::string_view x = view.substr(static_cast<std::size_t>(a));
            const std::string_view y = view.substr(static_cast<std::size_t>(b));
            return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
                return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
            });
        });
        EXPECT_EQ(suffixes, expected) << "suffixes of a text of " << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace kestrove
