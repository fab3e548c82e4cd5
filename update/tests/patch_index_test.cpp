/*
 * Checks the index that says which byte range of a release's blob patches which file from which
 * base. Most tests start from one sample index, turn it into text with patch_index_text and read
 * that back with parse_patch_index, often after changing one thing in the index or its text. A
 * refusal is compared by its message, which names the patch by its place in the list, so the order
 * of the sample's patches matters to the expected texts. Further tests cover ranges up to 64 bits,
 * the size limit of the text, finding the index in a manifest and comparing it with the release's
 * file index.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/patch_index.hpp"
#include "store/verify.hpp"

namespace kestrove {
namespace {

// Three different digests in the form the reader accepts, 64 lower-case hexadecimal digits. Since
// they differ, a search for a field together with its digest picks out one particular patch of the
// sample.
const std::string A = std::string(64, 'a');
const std::string B = std::string(64, 'b');
const std::string C = std::string(64, 'c');

// Two patches of kestrove.exe from two bases and one of a file with a non-ASCII name,
// listed out of the blob's order.
PatchIndex sample() {
    // The ranges 0 to 300, 300 to 700 and 700 to 1000 fill the blob without a gap, so moving any
    // inner edge by one byte makes an overlap, and a blob one byte shorter cuts off the last
    // range. Patches 0 and 2 are of the same file and differ in their base digest, which is what
    // permits both.
    PatchIndex index;
    index.format = 1;
    index.blob = {"kestrove-1.5.0-patches.bin", 1000, A};
    index.patches = {
        {"kestrove.exe", 100, A, 0, 300, B},
        {"data/\xC3\xA9t\xC3\xA9.bin", 5000, B, 700, 1000, C},
        {"kestrove.exe", 120, B, 300, 700, A},
    };
    return index;
}

// The file index of the same release: it names both files the sample patches and one more,
// data/other.bin, that has no patch.
FileIndex files_of_sample() {
    FileIndex index;
    index.format = 1;
    index.package = {"kestrove-1.5.0-full.zip", 9000, A};
    index.entries = {
        {"kestrove.exe", 130, C, 0, 100, 8},
        {"data/\xC3\xA9t\xC3\xA9.bin", 5100, A, 100, 5000, 8},
        {"data/other.bin", 10, B, 5000, 5100, 0},
    };
    return index;
}

// Writes, reads and writes again, and expects the same text. That alone would miss a field that
// writer and reader both lose or swap, so single fields are compared with the sample's values as
// well.
TEST(PatchIndex, WrittenTextReadsBackTheSame) {
    const std::string text = patch_index_text(sample());
    const auto read = parse_patch_index(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(patch_index_text(*read), text);
    EXPECT_EQ(read->blob.name, "kestrove-1.5.0-patches.bin");
    EXPECT_EQ(read->blob.size, 1000u);
    ASSERT_EQ(read->patches.size(), 3u);
    EXPECT_EQ(read->patches[1].name, "data/\xC3\xA9t\xC3\xA9.bin");
    EXPECT_EQ(read->patches[1].base_size, 5000u);
    EXPECT_EQ(read->patches[1].base_sha256, B);
    EXPECT_EQ(read->patches[2].offset, 300u);
    EXPECT_EQ(read->patches[2].end, 700u);
    EXPECT_EQ(read->patches[2].sha256, A);
    // The version goes into the file names unchanged, including its hyphen and dots.
    EXPECT_EQ(patch_index_name("1.2.3-beta.1"), "kestrove-1.2.3-beta.1-patches.json");
    EXPECT_EQ(patch_blob_name("1.2.3-beta.1"), "kestrove-1.2.3-beta.1-patches.bin");
}

// The exact bytes: the index is published, and the same index always gives the same text.
TEST(PatchIndex, FixedLayoutByteForByte) {
    PatchIndex escaped = sample();
    escaped.patches.resize(2);
    escaped.patches[1].name = "a\"b\\c\x01.txt";
    const std::pair<PatchIndex, std::string> cases[] = {
        {escaped, "{\n"
                  "  \"format\": 1,\n"
                  "  \"blob\": {\"name\": \"kestrove-1.5.0-patches.bin\", \"size\": 1000, \"sha256\": \"" + A + "\"},\n"
                  "  \"patches\": [\n"
                  "    {\"name\": \"kestrove.exe\", \"base_size\": 100, \"base_sha256\": \"" + A +
                      "\", \"offset\": 0, \"end\": 300, \"sha256\": \"" + B + "\"},\n"
                  "    {\"name\": \"a\\\"b\\\\c\\u0001.txt\", \"base_size\": 5000, \"base_sha256\": \"" + B +
                      "\", \"offset\": 700, \"end\": 1000, \"sha256\": \"" + C + "\"}\n"
                  "  ]\n"
                  "}\n"},
        {PatchIndex{}, "{\n"
                       "  \"format\": 0,\n"
                       "  \"blob\": {\"name\": \"\", \"size\": 0, \"sha256\": \"\"},\n"
                       "  \"patches\": []\n"
                       "}\n"},
    };
    for (const auto& [index, text] : cases) EXPECT_EQ(patch_index_text(index), text);
}

// Each index is found by its own kind wherever the manifest lists it, and the full
// package is still the entry of kind "full".
TEST(PatchIndex, FindsItsManifestEntryByKindBesideTheOthers) {
    Manifest manifest;
    // The patch index stands first and the package in the middle, so a lookup that went by
    // position instead of by kind would return the wrong entry.
    manifest.files = {{"patches", "p.json", 3, C}, {"full", "k.zip", 1, A}, {"files", "i.json", 2, B}};
    ASSERT_TRUE(patch_index_file(manifest));
    EXPECT_EQ(patch_index_file(manifest)->name, "p.json");
    EXPECT_EQ(patch_index_file(manifest)->size, 3u);
    ASSERT_TRUE(file_index_entry(manifest));
    EXPECT_EQ(file_index_entry(manifest)->name, "i.json");
    ASSERT_TRUE(full_package(manifest));
    EXPECT_EQ(full_package(manifest)->name, "k.zip");
    // Takes out the "patches" entry. The other two remain, and neither may be returned in its
    // place.
    manifest.files.erase(manifest.files.begin());
    EXPECT_FALSE(patch_index_file(manifest));
    // The kind is compared exactly, so a capital letter makes it another kind.
    manifest.files = {{"Patches", "p.json", 3, C}};
    EXPECT_FALSE(patch_index_file(manifest));
}

// Changes the first occurrence and leaves later ones alone, so the text searched for must be
// chosen to hit the intended patch. A text that isn't found is reported, and replacing at npos
// then throws, so a row can't pass by testing an unchanged index.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// One change to the sample's text and the refusal it must give.
struct BadIndex {
    const char* what;
    // A plain function pointer, which takes lambdas without captures. They can still use A, B and
    // C, because those are at namespace scope.
    std::string (*change)(std::string);
    // A part of the expected message, not all of it: JSON errors also carry a position, of which
    // the rows give just "at line".
    const char* refusal;
};

TEST(PatchIndex, RefusesDamagedIndexes) {
    // The text searched for selects the patch: "sha256" with A is first found in the blob, with B
    // in patch 0 and with C in patch 1, while "base_sha256" with B is first found in patch 1. For
    // an overlap the message names the patch listed later first: an end of 301 in patch 0 runs
    // into patch 2, which begins at 300. In the row of the same base twice the base sizes stay 100
    // and 120, so the digest alone makes the base the same.
    const BadIndex cases[] = {
        {"not JSON", [](std::string) { return std::string("{\"format\": 1,"); }, "at line"},
        {"text after it", [](std::string t) { return t + "{}"; }, "at line"},
        {"duplicate field", [](std::string t) { return replace(t, "\"format\": 1,", "\"format\": 1, \"format\": 1,"); },
         "duplicate field `format`"},
        {"duplicate field in a patch",
         [](std::string t) { return replace(t, "\"offset\": 300,", "\"offset\": 300, \"offset\": 300,"); },
         "duplicate field `offset`"},
        {"duplicate unknown field", [](std::string t) { return replace(t, "{\n", "{\"x\": 1, \"x\": 2,\n"); },
         "duplicate field `x`"},
        {"too deep", [](std::string t) { return replace(t, "{\n", "{\"x\": " + std::string(70, '[') + std::string(70, ']') + ",\n"); },
         "nested more than 64 levels deep"},
        {"missing patches", [](std::string t) { return replace(t, "\"patches\"", "\"others\""); },
         "missing field `patches`"},
        {"missing blob", [](std::string t) { return replace(t, "\"blob\"", "\"package\""); }, "missing field `blob`"},
        {"missing base digest", [](std::string t) { return replace(t, "\"base_sha256\"", "\"base_sha\""); },
         "missing field `base_sha256`"},
        {"missing blob size", [](std::string t) { return replace(t, "\"size\": 1000, ", ""); }, "missing field `size`"},
        {"size as text", [](std::string t) { return replace(t, "\"base_size\": 100,", "\"base_size\": \"100\","); },
         "integer"},
        {"negative offset", [](std::string t) { return replace(t, "\"offset\": 300", "\"offset\": -300"); }, "integer"},
        {"fraction", [](std::string t) { return replace(t, "\"end\": 700,", "\"end\": 700.5,"); }, "integer"},
        {"end past 2^64", [](std::string t) { return replace(t, "\"end\": 700,", "\"end\": 18446744073709551616,"); },
         "at line"},
        {"blob as array", [](std::string t) { return replace(t, "\"blob\": {", "\"blob\": [{"); }, "at line"},
        {"format 2", [](std::string t) { return replace(t, "\"format\": 1", "\"format\": 2"); }, "format 2 is not known"},
        {"format 0", [](std::string t) { return replace(t, "\"format\": 1", "\"format\": 0"); }, "format 0 is not known"},
        {"climbing blob name",
         [](std::string t) { return replace(t, "kestrove-1.5.0-patches.bin", "../p.bin"); }, "blob: unsafe name"},
        {"blob name in a folder",
         [](std::string t) { return replace(t, "kestrove-1.5.0-patches.bin", "v/p.bin"); }, "blob: unsafe name"},
        {"empty blob name", [](std::string t) { return replace(t, "kestrove-1.5.0-patches.bin", ""); },
         "blob: unsafe name"},
        {"upper-case blob digest", [](std::string t) { return replace(t, "\"sha256\": \"" + A, "\"sha256\": \"" + std::string(64, 'A')); },
         "blob: sha256 is not 64 lower-case digits"},
        {"short base digest", [](std::string t) { return replace(t, "\"base_sha256\": \"" + B, "\"base_sha256\": \"bb"); },
         "patch 1: base_sha256 is not 64 lower-case digits"},
        {"upper-case base digest",
         [](std::string t) { return replace(t, "\"base_sha256\": \"" + B, "\"base_sha256\": \"" + std::string(64, 'B')); },
         "patch 1: base_sha256 is not 64 lower-case digits"},
        {"long patch digest", [](std::string t) { return replace(t, "\"sha256\": \"" + C, "\"sha256\": \"" + C + "c"); },
         "patch 1: sha256 is not 64 lower-case digits"},
        {"digest not hexadecimal",
         [](std::string t) { return replace(t, "\"sha256\": \"" + B, "\"sha256\": \"" + std::string(64, 'g')); },
         "patch 0: sha256 is not 64 lower-case digits"},
        {"climbing name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "../voice.bin"); },
         "patch 1: unsafe name"},
        {"absolute name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "/voice.bin"); },
         "patch 1: unsafe name"},
        {"drive name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "C:voice.bin"); },
         "patch 1: unsafe name"},
        {"device name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "data/aux.txt"); },
         "patch 1: unsafe name"},
        {"folder name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "data/"); },
         "patch 1: unsafe name"},
        {"empty name", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", ""); },
         "patch 1: unsafe name"},
        {"not UTF-8", [](std::string t) { return replace(t, "data/\xC3\xA9t\xC3\xA9.bin", "data/\xC3.bin"); },
         "ill-formed UTF-8"},
        {"end before offset", [](std::string t) { return replace(t, "\"end\": 700", "\"end\": 299"); },
         "patch 2: its bytes lie outside the blob"},
        {"end past the blob", [](std::string t) { return replace(t, "\"end\": 1000", "\"end\": 1001"); },
         "patch 1: its bytes lie outside the blob"},
        {"blob shorter than its patches", [](std::string t) { return replace(t, "\"size\": 1000", "\"size\": 999"); },
         "patch 1: its bytes lie outside the blob"},
        {"overlap with the patch listed after",
         [](std::string t) { return replace(t, "\"end\": 300", "\"end\": 301"); },
         "patch 2: its bytes overlap those of patch 0"},
        {"overlap with the patch listed before",
         [](std::string t) { return replace(t, "\"offset\": 700", "\"offset\": 699"); },
         "patch 2: its bytes overlap those of patch 1"},
        {"the same base twice",
         [](std::string t) { return replace(t, "\"base_size\": 120, \"base_sha256\": \"" + B, "\"base_size\": 120, \"base_sha256\": \"" + A); },
         "patch 2: a second patch of its file from the same base"},
        {"the same base twice, the name in another case",
         [](std::string t) {
             // Both changes are needed: the digest makes the base that of patch 0, and the new
             // name differs from patch 0's by "./" and capitals alone. The reader has to see one
             // file in the two spellings.
             t = replace(t, "\"base_size\": 120, \"base_sha256\": \"" + B, "\"base_size\": 120, \"base_sha256\": \"" + A);
             return replace(t, "\"name\": \"kestrove.exe\", \"base_size\": 120", "\"name\": \"./KESTROVE.exe\", \"base_size\": 120");
         },
         "patch 2: a second patch of its file from the same base"},
    };
    const std::string good = patch_index_text(sample());
    // The unchanged text must be accepted, or the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(parse_patch_index(good).ok());
    for (const BadIndex& c : cases) {
        const auto read = parse_patch_index(c.change(good));
        // A wrongly accepted index ends the test here, because the next check needs an error to
        // look into.
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.what << ": " << read.error();
    }
}

// Ranges in the blob: listed in any order, touching but never sharing a byte; a patch
// of no bytes shares none. The same file may have patches from several bases.
TEST(PatchIndex, RangesMayTouchButNeverOverlap) {
    // The end is the first offset after the patch, so 0 to 10 and 10 to 20 touch without sharing a
    // byte.
    struct Range {
        std::uint64_t offset;
        std::uint64_t end;
    };
    struct Case {
        const char* what;
        std::vector<Range> ranges;  // patch i is of file "f{i}.bin"
        const char* refusal;        // empty: accepted
    };
    // In the first overlapping row 0 to 11 and 10 to 20 share just byte 10. Listing the same two
    // the other way round gives the same message, so the names follow the order of the list and
    // not the order in the blob. An empty range at 50 lies within 0 to 100 and is still accepted,
    // even twice, as it holds no byte to share.
    const Case cases[] = {
        {"none", {}, ""},
        {"back to back", {{0, 10}, {10, 20}, {20, 100}}, ""},
        {"back to back, listed backwards", {{20, 100}, {10, 20}, {0, 10}}, ""},
        {"with gaps", {{50, 60}, {0, 10}}, ""},
        {"the whole blob", {{0, 100}}, ""},
        {"empty ones inside another", {{0, 100}, {50, 50}, {50, 50}, {100, 100}}, ""},
        {"one byte shared", {{0, 11}, {10, 20}}, "patch 1: its bytes overlap those of patch 0"},
        {"one byte shared, listed backwards", {{10, 20}, {0, 11}}, "patch 1: its bytes overlap those of patch 0"},
        {"the same range twice", {{0, 10}, {30, 40}, {0, 10}}, "patch 2: its bytes overlap those of patch 0"},
        {"one inside another", {{60, 70}, {0, 100}}, "patch 1: its bytes overlap those of patch 0"},
    };
    for (const Case& c : cases) {
        PatchIndex index;
        index.format = 1;
        // The blob has 100 bytes, the largest end in the table, so no row is refused for lying
        // outside it.
        index.blob = {"p.bin", 100, A};
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            // Each patch gets a file name of its own. All of them use base B, and with one shared
            // name the rule against a second patch from the same base would refuse the rows
            // instead.
            index.patches.push_back({"f" + std::to_string(i) + ".bin", 1, B, c.ranges[i].offset, c.ranges[i].end, C});
        }
        const auto read = parse_patch_index(patch_index_text(index));
        if (*c.refusal == '\0') {
            EXPECT_TRUE(read.ok()) << c.what << ": " << read.error();
        } else {
            ASSERT_FALSE(read.ok()) << c.what;
            // Compares the whole message, which also proves that nothing else was found wrong
            // first.
            EXPECT_EQ(read.error(), c.refusal) << c.what;
        }
    }
}

// Blob sizes, offsets and ends at and around 2^64: every comparison holds as written,
// with no sum to wrap round.
TEST(PatchIndex, RangesNearTheLimitOfSixtyFourBits) {
    // 2^64 - 1, the largest number the fields can hold.
    constexpr std::uint64_t MAX = UINT64_MAX;
    struct Case {
        std::uint64_t blob_size;
        std::uint64_t offset;
        std::uint64_t end;
        bool accepted;
    };
    // A range is accepted if its offset is not above its end and its end is not above the blob's
    // size. That allows the empty range at the very end of the largest blob and the single byte
    // before it, and refuses an end one above the size. In the last row the end 0 fits the blob,
    // but the offset lies above it.
    const Case cases[] = {
        {MAX, 0, MAX, true},
        {MAX, MAX, MAX, true},
        {MAX, MAX - 1, MAX, true},
        {MAX - 1, MAX - 1, MAX, false},
        {MAX - 1, 0, MAX, false},
        {MAX, MAX, MAX - 1, false},
        {0, 0, 0, true},
        {0, 0, 1, false},
        {0, MAX, 0, false},
    };
    for (const Case& c : cases) {
        PatchIndex index;
        index.format = 1;
        index.blob = {"p.bin", c.blob_size, A};
        index.patches = {{"kestrove.exe", MAX, A, c.offset, c.end, B}};
        const std::string text = patch_index_text(index);
        // The numbers reach the check as written.
        ASSERT_NE(text.find("\"offset\": " + std::to_string(c.offset) + ", \"end\": " + std::to_string(c.end)),
                  std::string::npos)
            << text;
        const auto read = parse_patch_index(text);
        EXPECT_EQ(read.ok(), c.accepted) << c.offset << ".." << c.end << " of " << c.blob_size;
        if (!c.accepted && !read.ok()) EXPECT_EQ(read.error(), "patch 0: its bytes lie outside the blob");
        // The largest end must come back exactly. A reader that passed numbers through a double
        // would round 2^64 - 1 up to 2^64.
        if (c.accepted && read.ok()) EXPECT_EQ(read->patches[0].end, c.end);
    }
    // The last byte of the largest blob after a patch that ends just before it.
    PatchIndex two;
    two.format = 1;
    two.blob = {"p.bin", MAX, A};
    // The first patch holds the last byte of the blob and the second everything before it, so they
    // touch at 2^64 - 2.
    two.patches = {{"a.bin", 1, A, MAX - 1, MAX, B}, {"b.bin", 1, A, 0, MAX - 1, B}};
    EXPECT_TRUE(parse_patch_index(patch_index_text(two)).ok());
    // One more byte for the second patch makes it share that last byte, while its range still lies
    // within the blob: the overlap is the one thing wrong.
    two.patches[1].end = MAX;
    const auto overlapping = parse_patch_index(patch_index_text(two));
    ASSERT_FALSE(overlapping.ok());
    EXPECT_EQ(overlapping.error(), "patch 1: its bytes overlap those of patch 0");
}

// Texts of many patches, filled with white space to sizes at and around the limit.
TEST(PatchIndex, ReadsUpToItsLimitAndRefusesOneByteMore) {
    PatchIndex index;
    index.format = 1;
    index.blob = {"kestrove-1.5.0-patches.bin", 0, A};
    // Lays 20000 patches end to end with lengths from 100 to 106: the first is 0 to 100, the
    // second 100 to 201. The blob's size serves as the running offset, read for the new patch
    // before it is moved on to that patch's end, so it finally matches the last end.
    for (std::uint64_t i = 0; i < 20000; ++i) {
        index.patches.push_back({"data/part" + std::to_string(i) + ".bin", i, std::string(64, "0123456789abcdef"[i % 16]),
                                 index.blob.size, index.blob.size + 100 + i % 7, B});
        index.blob.size = index.patches.back().end;
    }
    std::string text = patch_index_text(index);
    text.pop_back();  // the final line feed: white space is filled in up to the limit
    // Must hold before the subtraction below, which would otherwise wrap round to a huge number of
    // spaces.
    ASSERT_LT(text.size(), MAX_PATCH_INDEX_SIZE);
    const std::string at_limit = text + std::string(MAX_PATCH_INDEX_SIZE - text.size(), ' ');
    ASSERT_EQ(at_limit.size(), MAX_PATCH_INDEX_SIZE);
    // Exactly at the limit and one byte under it. White space after the JSON value is allowed, so
    // cutting one space changes the size and nothing else.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}}) {
        const auto read = parse_patch_index(std::string_view(at_limit).substr(0, at_limit.size() - cut));
        ASSERT_TRUE(read.ok()) << cut << ": " << read.error();
        EXPECT_EQ(read->patches.size(), 20000u);
        EXPECT_EQ(read->patches.back().name, "data/part19999.bin");
    }
    // One space more makes 16777217 bytes. The index in it is the one just accepted, so the size
    // must be the reason for the refusal.
    const auto above = parse_patch_index(at_limit + " ");
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.error(), "larger than 16 MiB (16777217 bytes)");
}

// Against the release's file index: a patch can only make a file the file index names,
// by its name exactly as written there.
TEST(PatchIndex, NamesOnlyFilesOfTheFileIndex) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // The spellings KESTROVE.exe, ./kestrove.exe and data\other.bin all resemble a listed file and
    // are refused here, since this check compares names exactly. That is stricter than the
    // reader's search for duplicates, which treats ./KESTROVE.exe and kestrove.exe as one file.
    const Case cases[] = {
        {"kestrove.exe", true},
        {"data/other.bin", true},
        {"data/\xC3\xA9t\xC3\xA9.bin", true},
        {"data/missing.bin", false},
        {"KESTROVE.exe", false},
        {"./kestrove.exe", false},
        {"data\\other.bin", false},
    };
    const FileIndex files = files_of_sample();
    // The unchanged sample has to pass, so that the new name is what decides in the rows below.
    ASSERT_TRUE(check_patch_index_against(sample(), files).ok());
    for (const Case& c : cases) {
        PatchIndex index = sample();
        // Patch 0 is the sample's only patch from base A, so giving it the name of any other file
        // can't make it a second patch of that file from the same base.
        index.patches[0].name = c.name;
        // The name is one the reader accepts: only the file index decides.
        ASSERT_TRUE(parse_patch_index(patch_index_text(index)).ok()) << c.name;
        const auto checked = check_patch_index_against(index, files);
        EXPECT_EQ(checked.ok(), c.accepted) << c.name;
        if (!c.accepted && !checked.ok()) EXPECT_EQ(checked.error(), "patch 0: a file the file index lacks");
    }
    FileIndex empty = files;
    // With no files listed, the sample's first patch is already refused.
    empty.entries.clear();
    const auto none = check_patch_index_against(sample(), empty);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "patch 0: a file the file index lacks");
    PatchIndex no_patches = sample();
    // An index without patches names no file, so it agrees even with an empty file index.
    no_patches.patches.clear();
    EXPECT_TRUE(check_patch_index_against(no_patches, empty).ok());
}

}  // namespace
}  // namespace kestrove
