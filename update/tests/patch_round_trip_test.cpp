// Patches made and applied: the target comes back byte for byte from shaped pairs of
// files, small changes give small patches, and the same inputs give the same patch.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "patch/apply_patch.hpp"
#include "patch_apply_helper.hpp"
#include "patch_maker/make_patch.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

// Bytes shaped like a program's: records of a few kinds of fields from a small vocabulary,
// so that a compressor finds something but no two stretches are alike.
std::string structured(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    static const char* const words[] = {"push rbp", "mov rax,", "call ", "ret", "lea rdi,", "jmp ", "xor eax,eax"};
    std::string out;
    while (out.size() < size) {
        out += words[random() % 7];
        const std::uint32_t value = random();
        out.append(reinterpret_cast<const char*>(&value), 1 + random() % 4);
    }
    out.resize(size);
    return out;
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// Code of size bytes: instructions (8 to 15 bytes, the same in every build) each with a
// little-endian 4-byte address of a section, moved by delta.
std::string code(std::size_t size, std::uint32_t delta) {
    std::mt19937 random(7);
    std::string out;
    while (out.size() < size) {
        const std::size_t length = 8 + random() % 8;
        for (std::size_t k = 0; k < length; ++k) out.push_back(static_cast<char>(random()));
        const std::uint32_t address = 0x00401000u + static_cast<std::uint32_t>(random() % 0x200000) + delta;
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((address >> (8 * b)) & 0xff));
    }
    out.resize(size);
    return out;
}

std::string with_insert(std::string text, std::size_t at, const std::string& inserted) {
    return text.insert(at, inserted);
}

struct RoundTrip {
    const char* name;
    std::string base;
    std::string target;
    double max_share = 0;  // when set: the patch is at most this share of the target
};

std::vector<RoundTrip> round_trips() {
    const std::string big = structured(1 << 20, 1);
    const std::string relocated = code(1 << 20, 0x1040);
    std::string moved = big;
    moved.replace(100000, 100000, big.substr(600000, 100000));
    moved.replace(600000, 100000, big.substr(100000, 100000));
    std::string changed_bytes = big;
    for (std::size_t at = 1000; at < changed_bytes.size(); at += 50000) changed_bytes[at] ^= 0x5a;
    // Relocated code over several of the scan's pieces, with bytes put in and taken out
    // just before, at and after where pieces meet: the pieces' copies must join up.
    const std::size_t piece = PATCH_SCAN_PIECE;
    std::string across_pieces = code(2 * piece + 300000, 0x2080);
    across_pieces.erase(2 * piece - 10, 700);
    across_pieces.insert(piece, structured(300, 9));
    across_pieces.insert(piece - 5000, structured(40, 10));
    return {
        {"identical", big, big, 0.01},
        {"insert", big, with_insert(big, 500000, structured(1000, 2)), 0.01},
        {"deletion", big, std::string(big).erase(300000, 20000), 0.01},
        {"moved blocks", big, moved, 0.01},
        {"scattered changed bytes", big, changed_bytes, 0.01},
        // Every address differs, by the same amount: the difference bytes are nearly all
        // alike (what is left is where the addresses are and their carries), where the
        // target itself hardly compresses.
        {"relocated code", code(1 << 20, 0), with_insert(relocated, 400000, structured(100, 3)), 0.1},
        {"empty base", "", structured(5000, 4)},
        {"empty target", big, ""},
        {"both empty", "", ""},
        {"one byte to another", "a", "b"},
        {"one byte kept", "a", "a"},
        {"one byte from nothing", "", "a"},
        {"one byte to nothing", "a", ""},
        {"much larger target", big.substr(0, 3000), big.substr(0, 3000) + noise(200000, 5) + big.substr(0, 3000)},
        {"much smaller target", big, big.substr(700000, 1000)},
        {"unrelated", noise(100000, 6), noise(100000, 8), 1.01},
        // A byte put before a long run: the search must not look at the whole run again at
        // every byte of it.
        {"insert before a long run", std::string(4 << 20, '\0'), "x" + std::string(4 << 20, '\0'), 0.001},
        {"changes where the scan's pieces meet", code(2 * piece + 300000, 0), across_pieces, 0.1},
        {"repeated block shifted", std::string(1 << 20, 'a') + big.substr(0, 5000),
         big.substr(0, 5000) + std::string(1 << 20, 'a'), 0.01},
    };
}

// The format in a patch's header.
std::uint32_t format_of(const std::string& patch) {
    PatchBytes source(patch);
    auto header = read_patch_header(source);
    EXPECT_TRUE(header) << header.error().text;
    return header ? header->format : 0;
}

TEST(PatchRoundTrip, GivesTheTargetBackAndSmallChangesGiveSmallPatches) {
    for (const RoundTrip& c : round_trips()) {
        SCOPED_TRACE(c.name);
        auto patch = make_patch(c.base, c.target);
        ASSERT_TRUE(patch) << patch.error();
        const test::Applied applied = test::apply_in_memory(c.base, *patch);
        ASSERT_TRUE(applied.result) << applied.result.error().text;
        EXPECT_TRUE(applied.target == c.target) << "the target differs";
        if (c.max_share > 0) {
            EXPECT_LE(static_cast<double>(patch->size()), c.max_share * static_cast<double>(c.target.size()) + 200)
                << patch->size() << " bytes of patch for " << c.target.size();
        }
    }
}

// Each format asked for is the one written and gives the target back; left to choose,
// the maker writes the smaller of the two.
TEST(PatchRoundTrip, BothFormatsGiveTheTargetBackAndTheSmallerIsChosen) {
    for (const RoundTrip& c : round_trips()) {
        SCOPED_TRACE(c.name);
        std::string made[2];
        const std::pair<PatchFormatChoice, std::uint32_t> formats[] = {{PatchFormatChoice::Plain, PATCH_FORMAT},
                                                                       {PatchFormatChoice::Groups, PATCH_FORMAT_GROUPS}};
        for (int f = 0; f < 2; ++f) {
            SCOPED_TRACE(formats[f].second);
            auto patch = make_patch(c.base, c.target, formats[f].first);
            ASSERT_TRUE(patch) << patch.error();
            ASSERT_EQ(format_of(*patch), formats[f].second);
            const test::Applied applied = test::apply_in_memory(c.base, *patch);
            ASSERT_TRUE(applied.result) << applied.result.error().text;
            EXPECT_TRUE(applied.target == c.target) << "the target differs";
            made[f] = std::move(*patch);
        }
        auto chosen = make_patch(c.base, c.target);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_TRUE(*chosen == (made[1].size() < made[0].size() ? made[1] : made[0]))
            << "format " << format_of(*chosen) << " of " << chosen->size() << " bytes; format 1 " << made[0].size()
            << ", format 2 " << made[1].size();
    }
}

TEST(PatchRoundTrip, TheSameInputsGiveTheSameBytesOnAnyThread) {
    // Over three of the scan's pieces, which are scanned side by side.
    const std::string base = structured(2 * PATCH_SCAN_PIECE + 300000, 11);
    std::string target = with_insert(base, 1234, "new code");
    target.erase(200000, 999);
    target.insert(PATCH_SCAN_PIECE + 77, "more code");
    auto first = make_patch(base, target);
    ASSERT_TRUE(first) << first.error();
    std::vector<std::string> made(4);
    std::vector<std::thread> threads;
    for (std::string& out : made) {
        threads.emplace_back([&] {
            auto patch = make_patch(base, target);
            out = patch ? *patch : patch.error();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& patch : made) EXPECT_TRUE(patch == *first);
}

TEST(PatchRoundTrip, AppliesFromAPatchFileAndToATargetFile) {
    const std::string base = structured(200000, 12);
    const std::string target = with_insert(base, 5000, structured(3000, 13));
    auto patch = make_patch(base, target);
    ASSERT_TRUE(patch) << patch.error();
    test::TempRoot root("patch");
    test::write_text(root / "base", base);
    test::write_text(root / "patch", *patch);

    auto base_file = open_file_for_reading(root / "base");
    auto patch_file = open_file_for_reading(root / "patch");
    ASSERT_TRUE(base_file && patch_file);
    auto source = PatchFile::open(*patch_file);
    ASSERT_TRUE(source) << source.error();
    std::string received;
    const PatchSink sink = [&](std::span<const char> piece) -> Result<void, std::string> {
        received.append(piece.data(), piece.size());
        return {};
    };
    auto applied = apply_patch(*base_file, *source, sink);
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_TRUE(received == target);

    auto written = apply_patch_to_file(root / "base", *patch, root / "target");
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_TRUE(test::read_text(root / "target") == target);
}

TEST(PatchRoundTrip, AFailedApplyToAFileLeavesNoTarget) {
    const std::string base = structured(10000, 14);
    auto patch = make_patch(base, base + "tail");
    ASSERT_TRUE(patch) << patch.error();
    test::TempRoot root("patch");
    test::write_text(root / "base", base + "?");  // not the patch's base
    auto written = apply_patch_to_file(root / "base", *patch, root / "target");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, PatchFailure::WrongBase);
    EXPECT_FALSE(entry_exists(root / "target"));
}

// A target of 48 MiB comes out in pieces of at most PATCH_PIECE_SIZE, in order, and the
// sink's failure stops the apply at once.
TEST(PatchRoundTrip, TheTargetComesInBoundedPiecesAndTheSinkCanStopIt) {
    std::string base = structured(48 << 20, 15);
    std::string target = base;
    for (std::size_t at = 0; at < target.size(); at += 1 << 20) target[at] = '!';
    auto patch = make_patch(base, target);
    ASSERT_TRUE(patch) << patch.error();
    test::TempRoot root("patch");
    test::write_text(root / "base", base);
    auto file = open_file_for_reading(root / "base");
    ASSERT_TRUE(file);

    std::uint64_t received = 0, pieces = 0;
    std::size_t largest = 0;
    bool in_order = true;
    PatchBytes source(*patch);
    const PatchSink counting = [&](std::span<const char> piece) -> Result<void, std::string> {
        in_order = in_order && std::equal(piece.begin(), piece.end(), target.begin() + static_cast<std::ptrdiff_t>(received));
        received += piece.size();
        largest = std::max(largest, piece.size());
        ++pieces;
        return {};
    };
    auto applied = apply_patch(*file, source, counting);
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_EQ(received, target.size());
    EXPECT_TRUE(in_order);
    EXPECT_LE(largest, PATCH_PIECE_SIZE);
    EXPECT_GE(pieces, target.size() / PATCH_PIECE_SIZE);

    std::uint64_t before_stop = 0;
    const PatchSink stopping = [&](std::span<const char> piece) -> Result<void, std::string> {
        before_stop += piece.size();
        if (before_stop > (1 << 20)) return fail(std::string("disk full"));
        return {};
    };
    auto stopped = apply_patch(*file, source, stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, PatchFailure::Output);
    EXPECT_EQ(stopped.error().text, "disk full");
    EXPECT_LE(before_stop, (1 << 20) + PATCH_PIECE_SIZE);
}

}  // namespace
}  // namespace kestrove
