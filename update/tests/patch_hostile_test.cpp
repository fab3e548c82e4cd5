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

// Sixteen ASCII characters, so that results can be worked out by eye: offset 10 holds 'a', and a
// difference of 1 added to it gives 'b'. The length counts too: patch_of and groups_patch_of take
// 16 as their default base size, and the cases built from frames spell it out, so another length
// here would turn the working patches into patches for the wrong base.
const std::string BASE = "0123456789abcdef";

// Packs one stream as a single zstd frame. ZSTD_compressBound gives room for the worst case, so
// the one-shot call fits, and the string is then cut to the size really written. An empty text
// still gives a frame of a few bytes, which is why a patch without new bytes carries frame("") and
// not an empty string.
std::string frame(const std::string& bytes) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// A frame whose header asks for a window of 2^window_log bytes (27 unless told):
// compressed as a stream of unknown size.
std::string frame_with_window_log_27(const std::string& bytes, int window_log = 27) {
    ZSTD_CCtx* encoder = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_windowLog, window_log);
    // With the content size in the header, zstd may drop the window field and take the text's own
    // length as the window. For a few bytes that would be tiny, and the fixture would no longer
    // ask for a large one.
    ZSTD_CCtx_setParameter(encoder, ZSTD_c_contentSizeFlag, 0);
    // The output is handed over once and not enlarged, so it has to hold the whole frame: the
    // worst case for the bytes and 64 to spare.
    std::string out(ZSTD_compressBound(bytes.size()) + 64, '\0');
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    // The bytes go in with ZSTD_e_continue and the end is asked for by a later call. If the first
    // call already said ZSTD_e_end, zstd would learn the total size from it and could shrink the
    // window to fit.
    ZSTD_compressStream2(encoder, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    // The call returns 0 once the frame is finished and completely flushed to the output.
    while (ZSTD_compressStream2(encoder, &output, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(encoder);
    out.resize(output.pos);
    return out;
}

using Triple = std::tuple<std::uint64_t, std::uint64_t, std::int64_t>;
// Writes the instruction stream as it is before compression: for each triple the add length, the
// length of new bytes and the signed seek, with no count in front. {4, 0, 0} starts with the bytes
// 04 00, and the case of an instruction cut short is those two bytes without a seek. Nothing is
// checked here, so impossible lengths reach the applier unchanged.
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
    // The lengths are taken from the frames as handed over, so header and body agree even when a
    // frame is cut short or followed by junk. The refusal then has to come from reading the stream
    // and not from comparing lengths.
    PatchHeader header{base_size, target_size, control.size(), diff.size(), extra.size()};
    return encode_patch_header(header) + control + diff + extra;
}

// Frames the three streams properly, so that what they say is the only thing a test can get wrong.
// The base size matches BASE unless told otherwise: passing 15 makes a patch that is well formed
// but meant for another base.
std::string patch_of(std::uint64_t target_size, const std::vector<Triple>& triples, const std::string& diff,
                     const std::string& extra, std::uint64_t base_size = 16) {
    return patch_of_frames(base_size, target_size, frame(instructions(triples)), frame(diff), frame(extra));
}

// Numbers one after another without a count, which is the form of format 2's positions stream: {0,
// 3} gives the bytes 00 03, and an empty list gives an empty text.
std::string varints(const std::vector<std::uint64_t>& numbers) {
    std::string out;
    for (const std::uint64_t number : numbers) append_varint(out, number);
    return out;
}

// A format 2 patch of the four streams' frames as given.
std::string groups_patch_of_frames(std::uint64_t base_size, std::uint64_t target_size, const std::string& control,
                                   const std::string& positions, const std::string& bytes, const std::string& extra) {
    // The order in the struct is not the order in the patch: the group bytes' length takes the
    // place of format 1's difference stream and the positions' length is the last member, while in
    // the body the positions come before the bytes. Swapping either pair would make each frame be
    // read with the other's length.
    PatchHeader header{base_size, target_size, control.size(), bytes.size(), extra.size(), PATCH_FORMAT_GROUPS,
                       positions.size()};
    return encode_patch_header(header) + control + positions + bytes + extra;
}

// A format 2 patch: the groups' positions as numbers, their bytes (each group's
// non-zero bytes and a zero) as they are.
std::string groups_patch_of(std::uint64_t target_size, const std::vector<Triple>& triples,
                            const std::vector<std::uint64_t>& positions, const std::string& bytes,
                            const std::string& extra, std::uint64_t base_size = 16) {
    return groups_patch_of_frames(base_size, target_size, frame(instructions(triples)), frame(varints(positions)),
                                  frame(bytes), frame(extra));
}

// Overwrites eight bytes of a copy of the patch with the value, lowest byte first: 300 becomes 2c
// 01 and six zeros. The caller must leave eight bytes after the offset, since indexing does not
// check it. In the header, offset 28 is the control length in both formats, and 36 is the
// difference length in format 1 but the positions length in format 2.
std::string with_u64(std::string patch, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) patch[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return patch;
}

// The patches built here work when nothing is wrong with them.
TEST(PatchHostile, TheCasesAreBuiltOnPatchesThatWork) {
    // "0123" + 1 then "XY", back to 2: "23" + 0 then 'Z'; the first instruction only moves.
    const std::string patch = patch_of(7, {{0, 0, 10}, {2, 2, -12}, {2, 1, 0}}, std::string("\1\1\0\0", 4), "XYZ");
    // The first instruction moves to offset 10. The second adds 1 and 1 to "ab", giving "bc",
    // copies "XY" and goes from 12 back to 0. The third adds 0 and 0 to "01" and copies 'Z', which
    // makes the 7 bytes the header promises.
    const test::Applied applied = test::apply_in_memory(BASE, patch);
    ASSERT_TRUE(applied.result) << applied.result.error().text;
    EXPECT_EQ(applied.target, "bcXY01Z");

    // Format 2, the same instructions with difference bytes 1 0 1 1: groups at 0 and 2.
    const std::string grouped = groups_patch_of(7, {{0, 0, 10}, {2, 2, -12}, {2, 1, 0}}, {0, 2},
                                                std::string("\1\0\1\1\0", 5), "XYZ");
    // Positions count difference bytes, not target bytes: the second group's 2 is the first byte
    // added by the third instruction, although that byte lands at offset 4 of the target. "ab"
    // with 1 0 gives "bb", and "01" with 1 1 gives "12".
    const test::Applied from_groups = test::apply_in_memory(BASE, grouped);
    ASSERT_TRUE(from_groups.result) << from_groups.result.error().text;
    EXPECT_EQ(from_groups.target, "bbXY12Z");
    // The ones the hostile cases below are built on.
    for (const std::string& patch :
         {groups_patch_of(4, {{4, 0, 0}}, {0, 3}, std::string("\1\0\2\0", 4), ""),
          groups_patch_of(4, {{4, 0, 0}}, {}, "", ""), groups_patch_of(4, {{2, 2, 0}}, {1}, std::string("\1\0", 2), "xy")}) {
        // The three give "1125", "0123" and "02xy". The second has no groups, so its difference is
        // zero throughout and the base is copied as it is.
        const test::Applied applied_groups = test::apply_in_memory(BASE, patch);
        ASSERT_TRUE(applied_groups.result) << applied_groups.result.error().text;
        EXPECT_EQ(applied_groups.target.size(), 4u);
    }
}

// Runs a table of format 1 patches through the applier and compares the kind of failure. Each row
// is close to a patch that works, so that the named damage is the reason for its refusal. The
// limits on what the sink receives are checked by apply_in_memory during the same run.
TEST(PatchHostile, RefusesEachWithItsKind) {
    const std::string diff4(4, '\0');
    const std::string good = patch_of(4, {{4, 0, 0}}, diff4, "");
    // A patch from the real maker, of 16 bytes to 20, for the rows that cut off its last byte or
    // put one after it.
    std::string made = *make_patch(BASE, BASE + "tail");
    struct Case {
        const char* name;
        std::string patch;
        PatchFailure kind;
    };
    // A correct instruction stream, so that rows which damage its frame or another stream differ
    // from a working patch in that one place.
    const std::string control_frame = frame(instructions({{4, 0, 0}}));
    // A window of 2^27 bytes, 128 MiB, around instructions that are themselves correct.
    const std::string huge_window = frame_with_window_log_27(instructions({{4, 0, 0}}));
    ZSTD_frameHeader window{};
    // Zero means the header was read completely. Together with the next check it proves that the
    // fixture really asks for more than the limit; if zstd had chosen a smaller window, the row
    // would no longer test the window.
    ASSERT_EQ(ZSTD_getFrameHeader(&window, huge_window.data(), huge_window.size()), 0u);
    ASSERT_GT(window.windowSize, std::uint64_t{1} << PATCH_WINDOW_LOG_MAX);
    // A zstd skippable frame in front of a correct one: four bytes of magic, the length 4 lowest
    // byte first, then "skip". The length 12 must be given, because the literal holds zeros at
    // which it would otherwise end.
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x04\x00\x00\x00skip", 12) + control_frame;

    // The base rows keep the target large enough, so the base limit alone decides: after an add of
    // 2, a seek of -3 leads to -1 and one of 15 to 17, beyond the 16 bytes. An add of 2^64 - 1
    // breaks both limits and must count as PastTarget. A first instruction may just move, but a
    // later one that writes nothing is damage, so moves can't go on for ever. Two header lengths
    // of 2^64 - 1 would wrap round in a plain sum and look small.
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
        // The name is added to every failure reported within this round, also to those of the sink
        // inside apply_in_memory.
        SCOPED_TRACE(c.name);
        const test::Applied applied = test::apply_in_memory(BASE, c.patch);
        // Stops the test at a patch that was applied, since the next check reads an error that a
        // success does not have.
        ASSERT_FALSE(applied.result) << "applied: " << applied.target;
        EXPECT_EQ(applied.result.error().kind, c.kind) << applied.result.error().text;
    }
}

// Format 2 patches whose difference groups or streams are damaged or made to harm.
TEST(PatchHostile, RefusesEachFormatTwoWithItsKind) {
    // One group with the byte 1 and one with the byte 2, each closed by its zero. The length is
    // given because of the zeros within the literal.
    const std::string two = std::string("\1\0\2\0", 4);  // two groups of one byte
    // Groups at 0 and 3 turn "0123" into "1125". Several rows below change just the positions or
    // the bytes of this patch.
    const std::string good = groups_patch_of(4, {{4, 0, 0}}, {0, 3}, two, "");
    // The format is asked for by name, so that these rows test format 2 whatever the maker would
    // choose by itself.
    std::string made = *make_patch(BASE, BASE + "tail", PatchFormatChoice::Groups);
    const std::string control_frame = frame(instructions({{4, 0, 0}}));
    const std::string positions_frame = frame(varints({0, 3}));
    // A window as large as PATCH_WINDOW_LOG_MAX allows, for streams that are held to the smaller
    // PATCH_GROUPS_WINDOW_LOG_MAX. The check below makes sure that the frame really lies above
    // that smaller limit.
    const std::string wide_window = frame_with_window_log_27(varints({0, 3}), PATCH_WINDOW_LOG_MAX);
    ZSTD_frameHeader window{};
    ASSERT_EQ(ZSTD_getFrameHeader(&window, wide_window.data(), wide_window.size()), 0u);
    ASSERT_GT(window.windowSize, std::uint64_t{1} << PATCH_GROUPS_WINDOW_LOG_MAX);
    struct Case {
        const char* name;
        std::string patch;
        PatchFailure kind;
    };
    // A group has to end within the difference bytes: three bytes from position 2 cover 2, 3 and 4
    // of an add of 4, and two bytes from position 1 run past an add of 2 even though new bytes
    // follow in the target. The rows of 100000 entries repeat groups that make no progress, either
    // empty or at the same place, and must end in a refusal. An add of 17 without groups still
    // reads the base, so it is OutsideBase as in format 1.
    const Case cases[] = {
        {"a group past the add", groups_patch_of(4, {{4, 0, 0}}, {0, 5}, two, ""), PatchFailure::Damaged},
        {"a group running past the add", groups_patch_of(4, {{4, 0, 0}}, {2}, std::string("\1\1\1\0", 4), ""),
         PatchFailure::Damaged},
        {"a group running past the add into new bytes",
         groups_patch_of(4, {{2, 2, 0}}, {1}, std::string("\1\1\0", 3), "xy"), PatchFailure::Damaged},
        {"an empty group", groups_patch_of(4, {{4, 0, 0}}, {0}, std::string("\0", 1), ""), PatchFailure::Damaged},
        {"empty groups forever", groups_patch_of(4, {{4, 0, 0}}, std::vector<std::uint64_t>(100000, 0),
                                                 std::string(100000, '\0'), ""),
         PatchFailure::Damaged},
        {"groups at the same place forever",
         groups_patch_of(4, {{4, 0, 0}}, std::vector<std::uint64_t>(100000, 0), std::string("\1\0", 2), ""),
         PatchFailure::Damaged},
        {"a group within the one before", groups_patch_of(4, {{4, 0, 0}}, {0, 1}, std::string("\1\1\0\2\0", 5), ""),
         PatchFailure::Damaged},
        {"a position of 2^64 - 1 after another", groups_patch_of(4, {{4, 0, 0}}, {1, ~std::uint64_t{0}}, two, ""),
         PatchFailure::Damaged},
        {"a first position of 2^64 - 1", groups_patch_of(4, {{4, 0, 0}}, {~std::uint64_t{0}}, std::string("\1\0", 2), ""),
         PatchFailure::Damaged},
        {"a position above 64 bits",
         groups_patch_of_frames(16, 4, control_frame, frame(std::string(10, '\xff') + "\x01"), frame(two), frame("")),
         PatchFailure::Damaged},
        {"a position cut short", groups_patch_of_frames(16, 4, control_frame, frame("\x80"), frame(two), frame("")),
         PatchFailure::Damaged},
        {"bytes ending within a group", groups_patch_of(4, {{4, 0, 0}}, {0}, std::string("\1\1", 2), ""),
         PatchFailure::Damaged},
        {"the last group without its zero", groups_patch_of(4, {{4, 0, 0}}, {2}, std::string("\1\1", 2), ""),
         PatchFailure::Damaged},
        {"bytes left over", groups_patch_of(4, {{4, 0, 0}}, {0, 3}, two + "\5", ""), PatchFailure::Damaged},
        {"positions left over", groups_patch_of(4, {{4, 0, 0}}, {0, 3, 1}, two + std::string("\3\0", 2), ""),
         PatchFailure::Damaged},
        {"bytes with no positions", groups_patch_of(4, {{4, 0, 0}}, {}, two, ""), PatchFailure::Damaged},
        {"a truncated positions frame",
         groups_patch_of_frames(16, 4, control_frame, positions_frame.substr(0, positions_frame.size() - 1), frame(two),
                                frame("")),
         PatchFailure::Damaged},
        {"a positions stream that is no frame",
         groups_patch_of_frames(16, 4, control_frame, varints({0, 3}), frame(two), frame("")), PatchFailure::Damaged},
        {"positions needing an 8 MiB window",
         groups_patch_of_frames(16, 4, control_frame, wide_window, frame(two), frame("")), PatchFailure::Damaged},
        {"bytes needing an 8 MiB window",
         groups_patch_of_frames(16, 4, control_frame, positions_frame, frame_with_window_log_27(two, PATCH_WINDOW_LOG_MAX),
                                frame("")),
         PatchFailure::Damaged},
        {"an add past the base's end", groups_patch_of(17, {{17, 0, 0}}, {}, "", ""), PatchFailure::OutsideBase},
        {"new bytes past the target", groups_patch_of(4, {{2, 3, 0}}, {}, "", "xyz"), PatchFailure::PastTarget},
        {"a huge target from few bytes", groups_patch_of(std::uint64_t{1} << 62, {{4, 0, 0}, {0, 4, 0}}, {0, 3}, two, "abcd"),
         PatchFailure::Damaged},
        {"a made patch cut short", made.substr(0, made.size() - 1), PatchFailure::Damaged},
        {"a made patch with bytes after it", made + "x", PatchFailure::Damaged},
        {"a header cut short", good.substr(0, PATCH_GROUPS_HEADER_SIZE - 1), PatchFailure::Damaged},
        {"a format 1 header read as format 2", patch_of(4, {{4, 0, 0}}, std::string(4, '\0'), "").replace(8, 1, "\2"),
         PatchFailure::Damaged},
        {"a positions length past the patch", with_u64(good, 36, good.size()), PatchFailure::Damaged},
        {"lengths of 2^64 - 1", with_u64(with_u64(good, 36, ~std::uint64_t{0}), 44, ~std::uint64_t{0}),
         PatchFailure::Damaged},
        {"the base's size disagrees", groups_patch_of(4, {{4, 0, 0}}, {0, 3}, two, "", 15), PatchFailure::WrongBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Applied applied = test::apply_in_memory(BASE, c.patch);
        // What was written before a wrongly accepted patch ended is shown, as the quickest hint at
        // which check let it through.
        ASSERT_FALSE(applied.result) << "applied: " << applied.target;
        EXPECT_EQ(applied.result.error().kind, c.kind) << applied.result.error().text;
    }
}

// Changes the format byte at offset 8 and leaves the rest of a working format 1 patch alone, so
// the format is the one thing left to refuse.
std::string good_patch_with_format(char format) {
    std::string patch = patch_of(4, {{4, 0, 0}}, std::string(4, '\0'), "");
    patch[8] = format;
    return patch;
}

// Fixes the messages word for word, where the tests above compare the kind alone. Many failures
// share the kind Damaged, and the text is what shows that the intended check refused the patch and
// not a neighbouring one.
TEST(PatchHostile, SaysWhatIsWrong) {
    struct Case {
        std::string patch;
        const char* text;
    };
    // The numbers in the texts come from the patch: a header for 20 bytes against the 16 of BASE,
    // or format byte 3. In the row of two moves the second is the one refused, as the first
    // instruction may write nothing. The instruction stream is refused above 8 MiB and the
    // positions stream above 4 MiB, so 2^27 is used for one and PATCH_WINDOW_LOG_MAX is enough for
    // the other.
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
        {good_patch_with_format(3), "the patch is damaged: its format is 3, not 1 or 2"},
        {groups_patch_of(4, {{4, 0, 0}}, {0}, std::string("\0", 1), ""), "the patch is damaged: a difference group is empty"},
        {groups_patch_of(4, {{4, 0, 0}}, {0, 0}, std::string("\1\0\1\0", 4), ""),
         "the patch is damaged: a difference group begins within the one before"},
        {groups_patch_of(4, {{4, 0, 0}}, {1, ~std::uint64_t{0}}, std::string("\1\0\1\0", 4), ""),
         "the patch is damaged: a difference group lies past 64 bits"},
        {groups_patch_of(4, {{4, 0, 0}}, {0}, std::string("\1\1", 2), ""),
         "the patch is damaged: the difference bytes stream ends within a group"},
        {groups_patch_of(4, {{4, 0, 0}}, {0, 5}, std::string("\1\0\2\0", 4), ""),
         "the patch is damaged: the difference stream goes on after the target's end"},
        {groups_patch_of_frames(16, 4, frame(instructions({{4, 0, 0}})), frame("\x80"), frame(""), frame("")),
         "the patch is damaged: the difference positions stream ends within a number"},
        {groups_patch_of_frames(16, 4, frame(instructions({{4, 0, 0}})),
                                frame_with_window_log_27(varints({0}), PATCH_WINDOW_LOG_MAX), frame(std::string("\1\0", 2)),
                                frame("")),
         "the patch is damaged: the difference positions stream needs a window of more than 4 MiB"},
    };
    for (const Case& c : cases) {
        const test::Applied applied = test::apply_in_memory(BASE, c.patch);
        ASSERT_FALSE(applied.result);
        // The whole text is compared, so rewording a message in the applier means changing its row
        // here.
        EXPECT_EQ(applied.result.error().text, c.text);
    }
}

}  // namespace
}  // namespace kestrove
