// Patches that are damaged or made to harm: each is refused with its kind of failure,
// never reads outside the base and never gives more than the header's target size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to check a fixture
#include <zstd.h>

#include "patch/apply_patch.hpp"
#include "patch/patch_format.hpp"
#include "patch_apply_helper.hpp"
#include "patch_maker/make_patch.hpp"

namespace kestrove {
namespace {

const std::string BASE = "0123456789abcdef";

std::string frame(const std::string& bytes) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// A frame whose header asks for a window of 2^27 bytes: compressed as a stream of
// unknown size.
std::string frame_with_window_log_27(const std::string& bytes) {
    ZSTD_CCtx* encoder = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(bytes.size()) + 64, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    ZSTD_compressStream2(encoder, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(encoder, &output, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(encoder);
    out.resize(output.pos);
    return out;
}

using Triple = std::tuple<std::uint64_t, std::uint64_t, std::int64_t>;
std::string instructions(const std::vector<Triple>& triples) {
    std::string out;
    for (const auto& [add, extra, seek] : triples) {
        append_varint(out, add);
        append_varint(out, extra);
        append_signed_varint(out, seek);
    }
    return out;
}

// A patch of the three streams' frames as given.
std::string patch_of_frames(std::uint64_t base_size, std::uint64_t target_size, const std::string& control,
                            const std::string& diff, const std::string& extra) {
    PatchHeader header{base_size, target_size, control.size(), diff.size(), extra.size()};
    return encode_patch_header(header) + control + diff + extra;
}

std::string patch_of(std::uint64_t target_size, const std::vector<Triple>& triples, const std::string& diff,
                     const std::string& extra, std::uint64_t base_size = 16) {
    return patch_of_frames(base_size, target_size, frame(instructions(triples)), frame(diff), frame(extra));
}

std::string with_u64(std::string patch, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) patch[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return patch;
}

// The patches built here work when nothing is wrong with them.
TEST(PatchHostile, TheCasesAreBuiltOnPatchesThatWork) {
    // "0123" + 1 then "XY", back to 2: "23" + 0 then 'Z'; the first instruction only moves.
    const std::string patch = patch_of(7, {{0, 0, 10}, {2, 2, -12}, {2, 1, 0}}, std::string("\1\1\0\0", 4), "XYZ");
    const test::Applied applied = test::apply_in_memory(BASE, patch);
    ASSERT_TRUE(applied.result) << applied.result.error().text;
    EXPECT_EQ(applied.target, "bcXY01Z");
}

TEST(PatchHostile, RefusesEachWithItsKind) {
    const std::string diff4(4, '\0');
    const std::string good = patch_of(4, {{4, 0, 0}}, diff4, "");
    std::string made = *make_patch(BASE, BASE + "tail");
    struct Case {
        const char* name;
        std::string patch;
        PatchFailure kind;
    };
    const std::string control_frame = frame(instructions({{4, 0, 0}}));
    const std::string huge_window = frame_with_window_log_27(instructions({{4, 0, 0}}));
    ZSTD_frameHeader window{};
    ASSERT_EQ(ZSTD_getFrameHeader(&window, huge_window.data(), huge_window.size()), 0u);
    ASSERT_GT(window.windowSize, std::uint64_t{1} << PATCH_WINDOW_LOG_MAX);
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x04\x00\x00\x00skip", 12) + control_frame;

    const Case cases[] = {
        {"an add past the base's end", patch_of(17, {{17, 0, 0}}, std::string(17, '\0'), ""), PatchFailure::OutsideBase},
        {"a seek before the base", patch_of(3, {{2, 0, -3}, {1, 0, 0}}, std::string(3, '\0'), ""), PatchFailure::OutsideBase},
        {"a seek past the base", patch_of(3, {{2, 0, 15}, {1, 0, 0}}, std::string(3, '\0'), ""), PatchFailure::OutsideBase},
        {"the first move past the base", patch_of(1, {{0, 0, 17}, {1, 0, 0}}, std::string(1, '\0'), ""), PatchFailure::OutsideBase},
        {"an add past the target", patch_of(4, {{5, 0, 0}}, std::string(5, '\0'), ""), PatchFailure::PastTarget},
        {"new bytes past the target", patch_of(4, {{2, 3, 0}}, std::string(2, '\0'), "xyz"), PatchFailure::PastTarget},
        {"a length of 2^64 - 1", patch_of(4, {{~std::uint64_t{0}, 0, 0}}, "", ""), PatchFailure::PastTarget},
        {"a loop of moves", patch_of(10, {{0, 0, 1}, {0, 0, -1}, {0, 0, 1}}, "", ""), PatchFailure::Damaged},
        {"only a move", patch_of(4, {{0, 0, 3}}, "", ""), PatchFailure::Damaged},
        {"instructions short of the target", patch_of(10, {{4, 0, 0}}, diff4, ""), PatchFailure::Damaged},
        {"a huge target from few bytes", patch_of(std::uint64_t{1} << 62, {{4, 0, 0}, {0, 4, 0}}, diff4, "abcd"),
         PatchFailure::Damaged},
        {"an instruction cut short",
         patch_of_frames(16, 4, frame(std::string("\x04\x00", 2)), frame(diff4), frame("")), PatchFailure::Damaged},
        {"a number above 64 bits",
         patch_of_frames(16, 4, frame(std::string(10, '\xff') + "\x01"), frame(diff4), frame("")), PatchFailure::Damaged},
        {"instructions after the target", patch_of(4, {{4, 0, 0}, {1, 0, 0}}, diff4, ""), PatchFailure::Damaged},
        {"difference bytes left over", patch_of(4, {{4, 0, 0}}, std::string(5, '\0'), ""), PatchFailure::Damaged},
        {"difference bytes too few", patch_of(4, {{4, 0, 0}}, std::string(3, '\0'), ""), PatchFailure::Damaged},
        {"new bytes left over", patch_of(4, {{2, 2, 0}}, std::string(2, '\0'), "xyz"), PatchFailure::Damaged},
        {"new bytes too few", patch_of(4, {{2, 2, 0}}, std::string(2, '\0'), "x"), PatchFailure::Damaged},
        {"a truncated frame",
         patch_of_frames(16, 4, control_frame.substr(0, control_frame.size() - 1), frame(diff4), frame("")),
         PatchFailure::Damaged},
        {"bytes after a frame", patch_of_frames(16, 4, control_frame + "junk", frame(diff4), frame("")),
         PatchFailure::Damaged},
        {"two frames", patch_of_frames(16, 4, control_frame + frame(""), frame(diff4), frame("")), PatchFailure::Damaged},
        {"a skippable frame first", patch_of_frames(16, 4, skippable, frame(diff4), frame("")), PatchFailure::Damaged},
        {"a stream that is no frame", patch_of_frames(16, 4, control_frame, diff4, frame("")), PatchFailure::Damaged},
        {"a frame with a huge window", patch_of_frames(16, 4, huge_window, frame(diff4), frame("")),
         PatchFailure::Damaged},
        {"a patch cut short", made.substr(0, made.size() - 1), PatchFailure::Damaged},
        {"a patch with bytes after it", made + "x", PatchFailure::Damaged},
        {"a control length past the patch", with_u64(good, 28, good.size()), PatchFailure::Damaged},
        {"lengths of 2^64 - 1", with_u64(with_u64(good, 36, ~std::uint64_t{0}), 44, ~std::uint64_t{0}),
         PatchFailure::Damaged},
        {"a bad magic", "XSPATCH" + good.substr(7), PatchFailure::Damaged},
        {"format 3", good.substr(0, 8) + '\3' + good.substr(9), PatchFailure::Damaged},
        {"shorter than a header", good.substr(0, PATCH_HEADER_SIZE - 1), PatchFailure::Damaged},
        {"empty", "", PatchFailure::Damaged},
        {"the base's size disagrees", patch_of(4, {{4, 0, 0}}, diff4, "", 15), PatchFailure::WrongBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Applied applied = test::apply_in_memory(BASE, c.patch);
        ASSERT_FALSE(applied.result) << "applied: " << applied.target;
        EXPECT_EQ(applied.result.error().kind, c.kind) << applied.result.error().text;
    }
}

TEST(PatchHostile, SaysWhatIsWrong) {
    struct Case {
        std::string patch;
        const char* text;
    };
    const Case cases[] = {
        {patch_of(17, {{17, 0, 0}}, std::string(17, '\0'), ""), "the patch reads outside its base"},
        {patch_of(4, {{5, 0, 0}}, std::string(5, '\0'), ""), "the patch writes past its target's size"},
        {patch_of(4, {{4, 0, 0}}, std::string(4, '\0'), "", 20), "the base has 16 bytes, the patch is for one of 20"},
        {patch_of(10, {{0, 0, 1}, {0, 0, 1}}, "", ""), "the patch is damaged: an instruction writes nothing"},
        {patch_of(4, {{4, 0, 0}}, std::string(3, '\0'), ""), "the patch is damaged: the difference stream ends too soon"},
        {patch_of_frames(16, 4, frame_with_window_log_27(instructions({{4, 0, 0}})), frame(std::string(4, '\0')),
                         frame("")),
         "the patch is damaged: the instruction stream needs a window of more than 8 MiB"},
        {"KSPATCH", "the patch is damaged: it is shorter than its header"},
    };
    for (const Case& c : cases) {
        const test::Applied applied = test::apply_in_memory(BASE, c.patch);
        ASSERT_FALSE(applied.result);
        EXPECT_EQ(applied.result.error().text, c.text);
    }
}

}  // namespace
}  // namespace kestrove
