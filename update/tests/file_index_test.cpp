/*
 * Checks the file index from both sides: what file_index_to_json writes and what parse_file_index
 * accepts or refuses. Most tests start from sample(), turn it into text and read that text back,
 * either unchanged, with one piece replaced, or padded to the size limit. Refusals are matched
 * against the error text, so a reworded message in the parser has to be changed here too. The
 * tests share nothing but the constant digests A and B, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "formats/file_index.hpp"

namespace kestrove {
namespace {

// Digests of the right form: 64 lower-case hexadecimal digits. Letters are used because
// upper-casing them changes the text, which the upper-case case below needs.
const std::string A = std::string(64, 'a');
const std::string B = std::string(64, 'b');

// The records touch without gaps: 0 to 60, 60 to 200, 200 to 300, all within a package of 1000
// bytes. The damaged cases below depend on these numbers and on which text occurs first, so
// changing a value here can move a replacement to another entry. The last name holds non-ASCII
// UTF-8 and its size is 0, so both pass through every round trip.
FileIndex sample() {
    FileIndex index;
    index.format = 1;
    index.package = {"kestrove-1.0.0-full.zip", 1000, A};
    index.entries = {
        {"kestrove.exe", 10, A, 0, 60, 8},
        {"data/voice.bin", 40, B, 60, 200, 0},
        {"data/\xC3\xA9t\xC3\xA9.txt", 0, B, 200, 300, 8},
    };
    return index;
}

TEST(FileIndex, WrittenTextReadsBackTheSame) {
    const std::string text = file_index_to_json(sample());
    const auto read = parse_file_index(text);
    ASSERT_TRUE(read.ok()) << read.error();
    // Comparing the text again covers all that the writer puts out. It would miss a reader and a
    // writer that swap the same two fields, which is why single values are looked at as well.
    EXPECT_EQ(file_index_to_json(*read), text);
    EXPECT_EQ(read->entries[1].name, "data/voice.bin");
    EXPECT_EQ(read->entries[1].offset, 60u);
    EXPECT_EQ(read->package.size, 1000u);
    EXPECT_EQ(file_index_name("1.2.3-beta.1"), "kestrove-1.2.3-beta.1-files.json");
}

// The exact bytes: the index is published, and the same index always gives the same text.
TEST(FileIndex, FixedLayoutByteForByte) {
    FileIndex escaped = sample();
    // Leaves out the non-ASCII name; the second entry then gets a quote, a backslash and a control
    // character, the three kinds of escape the expected text spells out.
    escaped.entries.resize(2);
    escaped.entries[1].name = "a\"b\\c\x01.txt";
    const std::pair<FileIndex, std::string> cases[] = {
        {escaped, "{\n"
                  "  \"format\": 1,\n"
                  "  \"package\": {\"name\": \"kestrove-1.0.0-full.zip\", \"size\": 1000, \"sha256\": \"" + A + "\"},\n"
                  "  \"entries\": [\n"
                  "    {\"name\": \"kestrove.exe\", \"size\": 10, \"sha256\": \"" + A +
                      "\", \"offset\": 0, \"end\": 60, \"method\": 8},\n"
                  "    {\"name\": \"a\\\"b\\\\c\\u0001.txt\", \"size\": 40, \"sha256\": \"" + B +
                      "\", \"offset\": 60, \"end\": 200, \"method\": 0}\n"
                  "  ]\n"
                  "}\n"},
        {FileIndex{}, "{\n"
                      "  \"format\": 0,\n"
                      "  \"package\": {\"name\": \"\", \"size\": 0, \"sha256\": \"\"},\n"
                      "  \"entries\": []\n"
                      "}\n"},
    };
    // The second case is a default index: its empty entry list must come out as [] on one line,
    // not as an opened and closed block.
    for (const auto& [index, text] : cases) EXPECT_EQ(file_index_to_json(index), text);
}

TEST(FileIndex, FindsItsManifestEntryByKind) {
    Manifest manifest;
    manifest.files = {{"full", "p.zip", 1, A}, {"files", "i.json", 2, B}};
    ASSERT_TRUE(file_index_entry(manifest));
    EXPECT_EQ(file_index_entry(manifest)->name, "i.json");
    // Takes away the "files" entry and leaves only "full", so a lookup that fell back on another
    // kind would show here.
    manifest.files.pop_back();
    EXPECT_FALSE(file_index_entry(manifest));
}

// One change to the sample's text and the refusal it must give.
struct BadIndex {
    const char* what;
    // A plain function pointer: the lambdas below capture nothing and so convert to it. They can
    // still use A and B, which are not local.
    std::string (*change)(std::string);
    const char* refusal;
};

// Changes only the first occurrence. A stands in the package before it stands in entry 0, so
// replacing A damages the package's digest, while the first B belongs to entry 1. A text that is
// not found is recorded as a failure, and std::string::replace then throws, so a case cannot pass
// with its text unchanged.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(FileIndex, RefusesDamagedIndexes) {
    // The numeric cases sit just past a limit. Entry 0 needs 30 bytes of header and 12 of name, so
    // an end of 41 is one short of 42. Entry 1 is stored and needs 30 + 14 + 40 = 84 bytes from
    // offset 60, so 143 is one short of 144. An offset of 59 reaches one byte into entry 0, and an
    // end of 1001 is one past the package.
    const BadIndex cases[] = {
        {"not JSON", [](std::string) { return std::string("{\"format\": 1,"); }, "at line"},
        {"text after it", [](std::string t) { return t + "{}"; }, "at line"},
        {"duplicate field", [](std::string t) { return replace(t, "\"format\": 1,", "\"format\": 1, \"format\": 1,"); },
         "duplicate field `format`"},
        {"missing entries", [](std::string t) { return replace(t, "\"entries\"", "\"others\""); },
         "missing field `entries`"},
        {"missing package field",
         [](std::string t) { return replace(t, "\"size\": 1000, ", ""); }, "missing field `size`"},
        {"size as text", [](std::string t) { return replace(t, "\"size\": 40", "\"size\": \"40\""); }, "integer"},
        {"negative offset", [](std::string t) { return replace(t, "\"offset\": 60", "\"offset\": -60"); }, "integer"},
        {"fraction", [](std::string t) { return replace(t, "\"end\": 200,", "\"end\": 200.5,"); }, "integer"},
        {"package as array", [](std::string t) { return replace(t, "\"package\": {", "\"package\": [{"); }, "at line"},
        {"format 2", [](std::string t) { return replace(t, "\"format\": 1", "\"format\": 2"); }, "format 2"},
        {"unsafe package name",
         [](std::string t) { return replace(t, "kestrove-1.0.0-full.zip", "../x.zip"); }, "package: unsafe name"},
        {"upper-case digest", [](std::string t) { return replace(t, A, std::string(64, 'A')); }, "lower-case"},
        {"short digest", [](std::string t) { return replace(t, B, "bb"); }, "entry 1: sha256"},
        {"climbing name", [](std::string t) { return replace(t, "data/voice.bin", "../voice.bin"); },
         "entry 1: unsafe name"},
        {"absolute name", [](std::string t) { return replace(t, "data/voice.bin", "/voice.bin"); },
         "entry 1: unsafe name"},
        {"device name", [](std::string t) { return replace(t, "data/voice.bin", "data/con.bin"); },
         "entry 1: unsafe name"},
        {"folder name", [](std::string t) { return replace(t, "data/voice.bin", "data/"); }, "entry 1: unsafe name"},
        {"name twice in another case",
         [](std::string t) { return replace(t, "data/voice.bin", "KESTROVE.exe"); }, "entry 1: a name given twice"},
        {"name twice through a dot",
         [](std::string t) { return replace(t, "data/voice.bin", "./kestrove.exe"); }, "entry 1: a name given twice"},
        {"method 12", [](std::string t) { return replace(t, "\"method\": 0", "\"method\": 12"); }, "entry 1: method 12"},
        {"overlapping records", [](std::string t) { return replace(t, "\"offset\": 60", "\"offset\": 59"); },
         "entry 1: its record overlaps"},
        {"record past the package", [](std::string t) { return replace(t, "\"end\": 300", "\"end\": 1001"); },
         "entry 2: its record lies outside"},
        {"end before offset", [](std::string t) { return replace(t, "\"end\": 300", "\"end\": 199"); },
         "entry 2: its record lies outside"},
        {"record shorter than its header", [](std::string t) { return replace(t, "\"end\": 60", "\"end\": 41"); },
         "entry 0: its record is too short"},
        {"stored record shorter than its data",
         [](std::string t) { return replace(t, "\"end\": 200,", "\"end\": 143,"); }, "entry 1: its record is too short"},
    };
    const std::string good = file_index_to_json(sample());
    // The unchanged text must be accepted first; otherwise a refusal below could come from the
    // sample and not from the change.
    ASSERT_TRUE(parse_file_index(good).ok());
    for (const BadIndex& c : cases) {
        const auto read = parse_file_index(c.change(good));
        ASSERT_FALSE(read.ok()) << c.what;
        // Looks for a part of the message only, since syntax errors also carry a position and the
        // parser's own wording.
        EXPECT_NE(read.error().find(c.refusal), std::string::npos) << c.what << ": " << read.error();
    }
}

// Sizes and ends at and around 2^64: the stored record must hold its header, its
// name and its data, and a sum that would wrap round is no size a record can have.
TEST(FileIndex, RecordSizesNearTheLimitOfSixtyFourBits) {
    constexpr std::uint64_t MAX = UINT64_MAX;
    // "kestrove.exe": a local header of 30 bytes and a name of 12.
    constexpr std::uint64_t HEADER = 42;
    // One entry's numbers and whether the index must be accepted. A stored entry (method 0) needs
    // end - offset to be at least 42 + size; a compressed one (method 8) needs only the 42. With
    // offset 1 and end MAX the record has MAX - 1 bytes, so a size of MAX - 42 is refused and MAX
    // - 43 fits.
    struct Case {
        std::uint64_t size;
        std::uint64_t offset;
        std::uint64_t end;
        std::uint32_t method;
        bool accepted;
    };
    const Case cases[] = {
        {MAX, 0, MAX, 0, false},                      // the sum wraps to 41
        {MAX - 1, 0, MAX, 0, false},                  // to 40
        {MAX - HEADER + 1, 0, MAX, 0, false},         // to 0
        {MAX - HEADER, 0, MAX, 0, true},              // exactly 2^64 - 1: the record holds it
        {MAX - HEADER, 1, MAX, 0, false},             // one byte short
        {MAX - HEADER - 1, 1, MAX, 0, true},
        {MAX, 0, HEADER, 8, true},                    // compressed: its size is no part of the record
        {MAX, MAX - HEADER, MAX, 8, true},
        {MAX, MAX - HEADER + 1, MAX, 8, false},
    };
    for (const Case& c : cases) {
        FileIndex index;
        index.format = 1;
        // The package is as large as the type allows, so no end lies outside it and the record's
        // own length is the only thing left to refuse.
        index.package = {"kestrove-1.0.0-full.zip", MAX, A};
        index.entries = {{"kestrove.exe", c.size, A, c.offset, c.end, c.method}};
        const std::string text = file_index_to_json(index);
        // The numbers reach the check as written.
        ASSERT_NE(text.find("\"size\": " + std::to_string(c.size) + ","), std::string::npos) << text;
        const auto read = parse_file_index(text);
        EXPECT_EQ(read.ok(), c.accepted) << c.size << " at " << c.offset << ".." << c.end << " method " << c.method;
        // A wrong verdict is already reported by the line above; the condition keeps error() from
        // being asked of a result that succeeded.
        if (!c.accepted && !read.ok()) EXPECT_EQ(read.error(), "entry 0: its record is too short");
        if (c.accepted && read.ok()) EXPECT_EQ(read->entries[0].size, c.size);
    }
}

TEST(FileIndex, ReadsUpToItsLimitAndRefusesOneByteMore) {
    std::string text = file_index_to_json(sample());
    text.pop_back();  // the final line feed: white space is filled in up to the limit
    // White space after the closing brace is valid JSON, so the padded text differs from the
    // sample in length alone.
    std::string at_limit = text + std::string(MAX_FILE_INDEX_SIZE - text.size(), ' ');
    ASSERT_EQ(at_limit.size(), MAX_FILE_INDEX_SIZE);
    EXPECT_TRUE(parse_file_index(at_limit).ok());
    // One more space is harmless as JSON, so only the limit can refuse it: 8 * 1024 * 1024 + 1 =
    // 8388609, the number in the message.
    const auto above = parse_file_index(at_limit + " ");
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.error(), "larger than 8 MiB (8388609 bytes)");
}

}  // namespace
}  // namespace kestrove
