/*
 * Builds ZIP archives in memory, sound ones and ones with a single field forced wrong, writes them
 * to a temporary folder and reads them back through the real file path. Control runs the same way
 * each time: open a file, hand it to ZipArchive, fetch an entry by index, then pull its data
 * through a ZipEntryReader until a read returns zero. An error can come from any of these steps,
 * and the tests check its kind as well as its text, since Corrupt means damage and Io a failed
 * read. Tests that need a particular handle, buffer size or moment between steps do these steps
 * themselves instead of using the helpers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "formats/zip_reader.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

using test::build_zip;
using test::TempRoot;
using test::ZipTestArchive;
using test::ZipTestEntry;
using Descriptor = ZipTestEntry::Descriptor;

using Contents = std::vector<std::pair<std::string, std::string>>;

// Opens the archive file and reads every entry; the first error ends it.
Result<Contents, ZipError> read_all_file(const std::filesystem::path& path) {
    auto file = open_file_for_reading(path);
    // A failed open becomes an Io error, so a test expecting Corrupt cannot pass because the file
    // was merely unreadable.
    if (!file) return fail(ZipError::io(file.error().text));
    auto archive = ZipArchive::open(std::move(*file));
    if (!archive) return fail(archive.error());
    Contents contents;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return fail(entry.error());
        // The name is copied out first because the next line moves the entry into the reader.
        std::string name = entry->name;
        ZipEntryReader reader(*archive, std::move(*entry));
        std::string data;
        char buffer[5000];  // smaller than the archive's buffer, to cross its edges
        // Reading goes on until a zero count even when the data already seems complete. Faults
        // such as a wrong CRC are reported by read itself, so stopping early could miss them. An
        // empty or folder entry is expected to give zero at once and leaves an empty string.
        for (;;) {
            auto got = reader.read(buffer);
            if (!got) return fail(got.error());
            if (*got == 0) break;
            data.append(buffer, *got);
        }
        contents.emplace_back(std::move(name), std::move(data));
    }
    return contents;
}

// Puts the bytes on disk first, since the archive is opened from a file handle and not from
// memory. The contents come back by value, so they do not depend on the temporary folder.
Result<Contents, ZipError> read_all(const std::string& bytes) {
    TempRoot root("zip");
    test::write_text(root / "a.zip", bytes);
    return read_all_file(root / "a.zip");
}

// Data that Deflate shrinks but not to nothing, larger than every buffer on the way.
std::string sample_data(std::size_t size) {
    // The seed is fixed, so equal sizes give equal data, and a shorter result is a prefix of a
    // longer one. Tests rely on this when they call the function again to state what they expect.
    std::string data;
    std::uint32_t x = 12345;
    while (data.size() < size) {
        x = x * 1103515245 + 12345;
        data += "line " + std::to_string((x >> 16) % 1000) + "\n";
    }
    // A line has at most nine characters, so the loop overshoots by eight at most. The cut makes
    // the size exact, and the last line may end in the middle.
    data.resize(size);
    return data;
}

TEST(ZipReader, ReadsStoredDeflatedEmptyAndFolderEntries) {
    const std::string big = sample_data(300000);
    ZipTestArchive archive;
    archive.entries = {
        {.name = "a.txt", .data = "hello"},
        {.name = "dir/", .data = ""},
        {.name = "dir/big.bin", .data = big, .deflate = true},
        {.name = "dir/stored.bin", .data = big.substr(0, 20000)},
        {.name = "empty-stored", .data = ""},
        {.name = "empty-deflated", .data = "", .deflate = true},
    };
    auto contents = read_all(build_zip(archive));
    ASSERT_TRUE(contents) << contents.error();
    const Contents expected = {{"a.txt", "hello"},          {"dir/", ""},          {"dir/big.bin", big},
                               {"dir/stored.bin", big.substr(0, 20000)}, {"empty-stored", ""}, {"empty-deflated", ""}};
    // Comparing vectors of pairs checks the order and number of entries along with names and data,
    // so a skipped folder or empty entry would show up.
    EXPECT_EQ(*contents, expected);
}

// Whole buffers make few large writes when an entry is unpacked.
TEST(ZipReader, AReadFillsTheBufferUntilTheEntryEnds) {
    const std::string big = sample_data(300000);
    TempRoot root("zip");
    test::write_text(root / "a.zip", build_zip({.entries = {{.name = "deflated", .data = big, .deflate = true},
                                                            {.name = "stored", .data = big}}}));
    auto file = open_file_for_reading(root / "a.zip");
    ASSERT_TRUE(file);
    auto archive = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(archive) << archive.error();
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        ASSERT_TRUE(entry) << entry.error();
        ZipEntryReader reader(*archive, std::move(*entry));
        std::vector<char> buffer(65536);
        std::vector<std::size_t> counts;
        for (;;) {
            auto got = reader.read(buffer);
            ASSERT_TRUE(got) << got.error();
            counts.push_back(*got);
            if (*got == 0) break;
        }
        // 300000 bytes are four full buffers of 65536 (262144) and a rest of 37856. The final 0 is
        // recorded before the loop breaks. A short count before the end would be legal for many
        // read functions, but here it fails the test, for the deflated and the stored entry alike.
        EXPECT_EQ(counts, (std::vector<std::size_t>{65536, 65536, 65536, 65536, 37856, 0})) << i;
    }
}

TEST(ZipReader, FolderEntriesEndInEitherSeparator) {
    ZipEntry entry;
    for (const char* name : {"dir/", "dir\\", "a/b/"}) {
        entry.raw_name = name;
        EXPECT_TRUE(entry.is_folder()) << name;
    }
    // A separator inside the name does not count, only one at its very end: "a\\b" contains a
    // backslash and is still a file.
    for (const char* name : {"dir", "dir/x", "a\\b"}) {
        entry.raw_name = name;
        EXPECT_FALSE(entry.is_folder()) << name;
    }
}

// Archives written by Info-ZIP zip 3.0: one streamed (data descriptor, ZIP64 local
// header), one with ZIP64 forced (-fz).
TEST(ZipReader, ReadsArchivesOfACommonWriter) {
    // The length is passed explicitly because the bytes contain zeros; built from the pointer
    // alone, the string would end at the first one. Anyone editing the bytes has to change the
    // length with them.
    const std::string streamed(
        "\x50\x4b\x03\x04\x2d\x00\x08\x00\x08\x00\xc0\x83\x8d\x5d\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"
        "\xff\xff\x01\x00\x14\x00\x2d\x01\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\xe1\xca\xc0\xc1\x06\x00\x50\x4b\x07\x08"
        "\x8c\xf8\x09\xeb\x11\x00\x00\x00\x00\x00\x00\x00\x24\x00\x00\x00\x00\x00\x00\x00\x50\x4b\x01\x02"
        "\x1e\x03\x2d\x00\x08\x00\x08\x00\xc0\x83\x8d\x5d\x8c\xf8\x09\xeb\x11\x00\x00\x00\x24\x00\x00\x00"
        "\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x80\x11\x00\x00\x00\x00\x2d\x50\x4b\x05\x06\x00"
        "\x00\x00\x00\x01\x00\x01\x00\x2f\x00\x00\x00\x5c\x00\x00\x00\x00\x00",
        161);
    const std::string forced_zip64(
        "\x50\x4b\x03\x04\x2d\x00\x00\x00\x08\x00\xc0\x83\x8d\x5d\x8c\xf8\x09\xeb\xff\xff\xff\xff\xff\xff"
        "\xff\xff\x05\x00\x14\x00\x61\x2e\x74\x78\x74\x01\x00\x10\x00\x24\x00\x00\x00\x00\x00\x00\x00\x11"
        "\x00\x00\x00\x00\x00\x00\x00\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\xe1\xca\xc0\xc1\x06\x00"
        "\x50\x4b\x03\x04\x2d\x00\x00\x00\x00\x00\xc0\x83\x8d\x5d\x82\xff\x72\xe4\xff\xff\xff\xff\xff\xff"
        "\xff\xff\x07\x00\x14\x00\x64\x2f\x62\x2e\x74\x78\x74\x01\x00\x10\x00\x0c\x00\x00\x00\x00\x00\x00"
        "\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x73\x65\x63\x6f\x6e\x64\x20\x66\x69\x6c\x65\x0a\x50\x4b\x01"
        "\x02\x1e\x03\x2d\x00\x00\x00\x08\x00\xc0\x83\x8d\x5d\x8c\xf8\x09\xeb\x11\x00\x00\x00\xff\xff\xff"
        "\xff\x05\x00\x0c\x00\x00\x00\x00\x00\x01\x00\x00\x00\xa4\x81\x00\x00\x00\x00\x61\x2e\x74\x78\x74"
        "\x01\x00\x08\x00\x24\x00\x00\x00\x00\x00\x00\x00\x50\x4b\x01\x02\x1e\x03\x2d\x00\x00\x00\x00\x00"
        "\xc0\x83\x8d\x5d\x82\xff\x72\xe4\x0c\x00\x00\x00\xff\xff\xff\xff\x07\x00\x0c\x00\x00\x00\x00\x00"
        "\x01\x00\x00\x00\xa4\x81\x48\x00\x00\x00\x64\x2f\x62\x2e\x74\x78\x74\x01\x00\x08\x00\x0c\x00\x00"
        "\x00\x00\x00\x00\x00\x50\x4b\x06\x06\x2c\x00\x00\x00\x00\x00\x00\x00\x1e\x03\x2d\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00"
        "\x00\x00\x00\x00\x00\x8d\x00\x00\x00\x00\x00\x00\x00\x50\x4b\x06\x07\x00\x00\x00\x00\x0d\x01\x00"
        "\x00\x00\x00\x00\x00\x01\x00\x00\x00\x50\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x80\x00\x00"
        "\x00\xff\xff\xff\xff\x00\x00",
        367);
    const std::string hello = "hello world\nhello world\nhello world\n";

    auto a = read_all(streamed);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, (Contents{{"-", hello}}));
    auto b = read_all(forced_zip64);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b, (Contents{{"a.txt", hello}, {"d/b.txt", "second file\n"}}));
}

TEST(ZipReader, ReadsWhatCommonReadersReadAroundTheArchive) {
    const std::string stub = "MZ" + std::string(3000, '\x90');
    ZipTestArchive base;
    base.entries = {{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = sample_data(9000), .deflate = true}};
    // The expected data is generated again rather than shared, which works because sample_data
    // gives the same bytes for the same size.
    const Contents expected = {{"a.txt", "alpha"}, {"b.txt", sample_data(9000)}};

    struct Case {
        const char* what;
        ZipTestArchive archive;
        std::string before;  // written before the built bytes
    };
    std::vector<Case> cases;
    // Each case starts as a copy of the base archive and is then changed through cases.back(),
    // which has to happen before the next push_back.
    cases.push_back({"a stub put in front, offsets unchanged", base, ""});
    // Here build_zip adds the stub itself and the recorded offsets ignore it, so the reader has to
    // work out that everything lies 3002 bytes later than stated.
    cases.back().archive.prefix = stub;
    cases.push_back({"a stub with offsets adjusted to it", base, stub});
    // Here the offsets already count the stub. The start only tells build_zip where its bytes will
    // lie; the stub is put there through the before field, so both have to have the same length.
    cases.back().archive.start = stub.size();
    cases.push_back({"bytes after the end record", base, ""});
    cases.back().archive.trailing = std::string(500, 'x');
    cases.push_back({"a comment and bytes after it", base, ""});
    cases.back().archive.comment = "made for a test";
    // With both set, the comment length in the end record does not reach the end of the file. A
    // reader that insists on that match would not find the record.
    cases.back().archive.trailing = "junk";
    cases.push_back({"ZIP64 end records and a stub", base, ""});
    cases.back().archive.zip64_end = true;
    cases.back().archive.prefix = stub;
    for (const Case& c : cases) {
        auto contents = read_all(c.before + build_zip(c.archive));
        ASSERT_TRUE(contents) << c.what << ": " << contents.error();
        EXPECT_EQ(*contents, expected) << c.what;
    }
}

// Runs entries whose sizes and CRC follow the data in a descriptor, with and without its optional
// signature and in the ZIP64 form with wider sizes. The failing cases override only the CRC in the
// descriptor, so the error has to name the descriptor and not the data.
TEST(ZipReader, ChecksDataDescriptors) {
    const std::string data = sample_data(40000);
    struct Case {
        const char* what;
        ZipTestEntry entry;
        const char* error;  // nullptr: reads
    };
    const Case cases[] = {
        {"signed, deflated", {.name = "d", .data = data, .deflate = true, .descriptor = Descriptor::Signed}, nullptr},
        {"unsigned, deflated", {.name = "d", .data = data, .deflate = true, .descriptor = Descriptor::Unsigned}, nullptr},
        {"signed, stored", {.name = "d", .data = data, .descriptor = Descriptor::Signed}, nullptr},
        {"ZIP64, signed", {.name = "d", .data = data, .deflate = true, .descriptor = Descriptor::Signed, .zip64 = true},
         nullptr},
        {"ZIP64, unsigned", {.name = "d", .data = data, .descriptor = Descriptor::Unsigned, .zip64 = true}, nullptr},
        {"wrong CRC in the descriptor",
         {.name = "d", .data = data, .deflate = true, .descriptor = Descriptor::Signed, .descriptor_crc = 0x1234},
         "the data descriptor of d does not match its data"},
        {"wrong CRC, unsigned descriptor",
         {.name = "d", .data = data, .descriptor = Descriptor::Unsigned, .descriptor_crc = 7},
         "the data descriptor of d does not match its data"},
    };
    for (const Case& c : cases) {
        ZipTestArchive archive;
        // A second entry follows directly, so the bytes of the descriptor must neither leak into
        // the first entry's data nor disturb reading the next one.
        archive.entries = {c.entry, {.name = "next", .data = "after"}};
        auto contents = read_all(build_zip(archive));
        if (c.error == nullptr) {
            ASSERT_TRUE(contents) << c.what << ": " << contents.error();
            EXPECT_EQ(*contents, (Contents{{"d", data}, {"next", "after"}})) << c.what;
        } else {
            ASSERT_FALSE(contents) << c.what;
            EXPECT_EQ(contents.error().text, c.error) << c.what;
            EXPECT_EQ(contents.error().kind, ZipError::Kind::Corrupt) << c.what;
        }
    }
}

TEST(ZipReader, RefusesDamagedAndInconsistentArchives) {
    const std::string data = sample_data(20000);
    // The whole valid stream is kept so that cases can cut it in half or append bytes to it, and
    // so reach faults that random bytes would not.
    const std::string deflated = test::deflate_raw(data);
    struct Case {
        const char* what;
        std::vector<ZipTestEntry> entries;
        std::string error;
    };
    // Each case overrides one or a few fields of an otherwise ordinary entry. The declared sizes
    // miss the real 20000 bytes by one either way, 19999 and 20001, to catch a comparison that is
    // off by one. UINT64_MAX is there because adding even 1 to it wraps to 0. In the overlap case,
    // offset 0 places b.txt where a.txt already begins.
    const std::vector<Case> cases = {
        {"CRC mismatch, stored", {{.name = "a.txt", .data = "hello", .crc = 99}}, "the CRC of a.txt does not match"},
        {"CRC mismatch, deflated",
         {{.name = "a.txt", .data = data, .deflate = true, .crc = 99}},
         "the CRC of a.txt does not match"},
        {"declared size too small",
         {{.name = "a.txt", .data = data, .deflate = true, .size = data.size() - 1}},
         "a.txt is longer than its declared size"},
        {"declared size too large",
         {{.name = "a.txt", .data = data, .deflate = true, .size = data.size() + 1}},
         "a.txt is shorter than its declared size"},
        {"declared size of 2^64 - 1",
         {{.name = "a.txt", .data = data, .deflate = true, .size = UINT64_MAX}},
         "a.txt is shorter than its declared size"},
        {"stored sizes differ", {{.name = "a.txt", .data = "hello", .size = 4}},
         "the sizes of the stored entry a.txt disagree"},
        {"corrupt Deflate data",
         {{.name = "a.txt", .data = data, .compressed = std::string(64, '\xff'), .method = 8}},
         "the compressed data of a.txt is corrupt"},
        {"Deflate data cut short",
         {{.name = "a.txt", .data = data, .compressed = deflated.substr(0, deflated.size() / 2), .method = 8}},
         "the compressed data of a.txt is corrupt (it ends early)"},
        {"bytes after the Deflate stream",
         {{.name = "a.txt", .data = data, .compressed = deflated + "extra", .method = 8}},
         "the compressed data of a.txt does not end where its size says"},
        {"local name differs",
         {{.name = "a.txt", .data = "hello", .local_name = "b.txt"}},
         "the local header of a.txt disagrees with the central directory"},
        {"local size differs",
         {{.name = "a.txt", .data = "hello", .deflate = true, .local_size = 4}},
         "the local header of a.txt disagrees with the central directory"},
        {"encrypted", {{.name = "a.txt", .data = "hello", .flags = 1}}, "a.txt is encrypted"},
        {"another method", {{.name = "a.txt", .data = "hello", .method = 12}},
         "a.txt uses an unsupported compression method (12)"},
        {"overlapping entries",
         {{.name = "a.txt", .data = "hello"}, {.name = "b.txt", .data = "world", .offset = 0}},
         "the entries a.txt and b.txt overlap"},
        {"entry beyond the archive",
         {{.name = "a.txt", .data = "hello", .offset = 0x7FFFFFFF}},
         "a.txt lies outside the archive"},
    };
    for (const Case& c : cases) {
        ZipTestArchive archive;
        archive.entries = c.entries;
        auto contents = read_all(build_zip(archive));
        ASSERT_FALSE(contents) << c.what;
        // The full text is compared because the kind is Corrupt in all these cases; only the text
        // shows that the intended check fired and not an earlier one.
        EXPECT_EQ(contents.error().text, c.error) << c.what;
        EXPECT_EQ(contents.error().kind, ZipError::Kind::Corrupt) << c.what;
    }
}

TEST(ZipReader, RefusesBrokenArchiveStructure) {
    ZipTestArchive good;
    good.entries = {{.name = "a.txt", .data = "hello"}, {.name = "b.txt", .data = "world"}};
    const std::string bytes = build_zip(good);
    ZipTestArchive miscounted = good;
    // The archive still holds two entries and only the count in its end record is changed.
    miscounted.declared_entries = 3;

    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // An end record without a comment is 22 bytes long. Dropping the last 10 bytes leaves just 12
    // of it, which must not be accepted as a record. The case with the cut directory joins the
    // first 40 bytes to an intact end record, so in that 62-byte file the record points at a
    // directory that is no longer there.
    const Case cases[] = {
        {"empty file", "", "not a ZIP archive"},
        {"text", std::string(100, 'a'), "not a ZIP archive (no end of central directory record)"},
        {"cut before its end", bytes.substr(0, bytes.size() - 10),
         "not a ZIP archive (no end of central directory record)"},
        {"central directory cut", bytes.substr(0, 40) + bytes.substr(bytes.size() - 22),
         "the central directory lies outside the file"},
        {"wrong entry count", build_zip(miscounted), "the central directory holds 2 entries, the end record says 3"},
    };
    for (const Case& c : cases) {
        auto contents = read_all(c.bytes);
        ASSERT_FALSE(contents) << c.what;
        EXPECT_EQ(contents.error().text, c.error) << c.what;
        EXPECT_EQ(contents.error().kind, ZipError::Kind::Corrupt) << c.what;
    }
}

TEST(ZipReader, ReadsZip64FieldsOfSmallEntries) {
    // All values here would fit the ordinary fields, so the reader has to follow the ZIP64 fields
    // wherever they are present and not only when a size calls for them.
    ZipTestArchive archive;
    archive.zip64_end = true;
    archive.entries = {{.name = "a.txt", .data = "hello", .zip64 = true},
                       {.name = "b.txt", .data = sample_data(10000), .deflate = true, .zip64 = true}};
    auto contents = read_all(build_zip(archive));
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(*contents, (Contents{{"a.txt", "hello"}, {"b.txt", sample_data(10000)}}));
}

TEST(ZipReader, CountsMoreThan65535Entries) {
    ZipTestArchive archive;
    // The ordinary end record counts entries in 16 bits, at most 65535. A count cut to 16 bits
    // would come out as 70000 - 65536 = 4464.
    constexpr std::size_t COUNT = 70000;
    archive.entries.reserve(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) {
        archive.entries.push_back({.name = "f" + std::to_string(i), .data = std::to_string(i)});
    }
    TempRoot root("zip");
    test::write_text(root / "many.zip", build_zip(archive));
    auto file = open_file_for_reading(root / "many.zip");
    ASSERT_TRUE(file);
    auto opened = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->entry_count(), COUNT);
    // The last entry is the one furthest past the 16-bit limit, so it shows that the high indexes
    // really lead to their own entries. Indexes start at 0, hence "f69999".
    auto last = opened->entry(COUNT - 1);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->name, "f69999");
    ZipEntryReader reader(*opened, std::move(*last));
    char buffer[16];
    // One read is enough: it fills the buffer until the entry ends, and the five characters fit
    // into 16 bytes.
    auto got = reader.read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, *got), "69999");
}

// An archive that begins 5 GiB into a sparse file: its offsets need 64 bits.
TEST(ZipReader, ReadsEntriesBeyondFourGibibytes) {
    // The ull suffix makes the shift 64 bits wide; in a 32-bit int it would overflow. The value is
    // 5368709120, and cut to 32 bits it would be 1073741824, a place inside the empty stretch
    // before the archive.
    constexpr std::uint64_t START = 5ull << 30;
    ZipTestArchive archive;
    archive.start = START;
    archive.entries = {{.name = "far.txt", .data = "far away"},
                       {.name = "far.bin", .data = sample_data(30000), .deflate = true}};
    TempRoot root("zip");
    {
        // The enclosing block closes the stream, which flushes its buffer, before the file is
        // opened for reading.
        std::ofstream out(root / "far.zip", std::ios::binary);
        // Seeking past the end and writing there leaves a hole, which file systems with sparse
        // files do not store. For the same reason the test avoids read_all, which would need the
        // leading 5 GiB in memory as a string.
        out.seekp(static_cast<std::streamoff>(START));
        const std::string bytes = build_zip(archive);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }
    auto contents = read_all_file(root / "far.zip");
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(*contents, (Contents{{"far.txt", "far away"}, {"far.bin", sample_data(30000)}}));
}

// Reads on after an error, which read_all cannot do because it stops at the first one. The reader
// has to remember its failure.
TEST(ZipReader, KeepsFailingAfterAFailure) {
    ZipTestArchive archive;
    archive.entries = {{.name = "a.txt", .data = "hello", .crc = 1}};
    TempRoot root("zip");
    test::write_text(root / "a.zip", build_zip(archive));
    auto file = open_file_for_reading(root / "a.zip");
    ASSERT_TRUE(file);
    auto opened = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(opened);
    auto entry = opened->entry(0);
    ASSERT_TRUE(entry);
    ZipEntryReader reader(*opened, std::move(*entry));
    char buffer[64];
    // The five bytes fit into the buffer, so this first read already reaches the end of the entry
    // and checks the CRC. It has to return the error in place of the data.
    EXPECT_FALSE(reader.read(buffer));
    // A zero here would look like a normal end of the entry, and a caller that ignored the first
    // error would take the data as complete. The same error has to come back.
    auto again = reader.read(buffer);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "the CRC of a.txt does not match");
    EXPECT_EQ(again.error().kind, ZipError::Kind::Corrupt);
}

// A sound archive whose file cannot be read, or is cut short once it is open, fails
// as a read (Io) rather than as damage: another attempt may read it.
TEST(ZipReader, TellsAFailedReadFromDamage) {
    // The data is stored, not deflated, so the archive is larger than 100000 bytes and a cut at
    // 40000 falls in the middle of the entry's data.
    const std::string big = sample_data(100000);
    const std::string bytes = build_zip({.entries = {{.name = "big.bin", .data = big}}});
    struct Case {
        const char* what;
        // Opens the archive's file as the case needs, and checks that it took effect.
        std::function<NativeFile(const std::filesystem::path&)> open;
        // Done once the archive is open and its entry's header read; checks that it took effect.
        std::function<void(const std::filesystem::path&)> after_open;
        // Tells at which stage the error has to appear: true for ZipArchive::open, false for a
        // later read of the entry.
        bool fails_at_open;
        // Left empty when the wording comes from the system and cannot be stated here; the text is
        // then not compared.
        std::string text;
        // Whether the error has to carry a system error code. A refused read has one; a file that
        // is merely too short does not, since the system reports no error for it.
        bool system_code;
    };
    const Case cases[] = {
        {"a file open for writing only",
         [&](const std::filesystem::path& path) {
             auto file = create_file_for_writing(path);
             // EXPECT is used because ASSERT returns without a value, which does not compile in a
             // lambda that returns a NativeFile. An empty NativeFile goes back instead, and the
             // ASSERT_TRUE on it in the loop ends the test.
             EXPECT_TRUE(file);
             if (!file) return NativeFile();
             EXPECT_TRUE(write_all(*file, bytes));
             char probe[4];
             // The case depends on the handle refusing reads. If it could read, the archive would
             // open normally and the failure would point at the wrong place.
             EXPECT_FALSE(read_file_at(*file, 0, probe)) << "the handle cannot read";
             return std::move(*file);
         },
         nullptr, true, "", true},
        {"a file cut short after the open",
         [&](const std::filesystem::path& path) {
             test::write_text(path, bytes);
             auto file = open_file_for_reading(path);
             EXPECT_TRUE(file);
             return file ? std::move(*file) : NativeFile();
         },
         [&](const std::filesystem::path& path) {
             // Happens while the archive holds its own handle to the file, so the sizes and
             // offsets it has already taken in no longer match what can be read.
             test::write_text(path, bytes.substr(0, 40000));
             EXPECT_EQ(std::filesystem::file_size(path), 40000u) << "the file was cut";
         },
         false, "reading big.bin: the archive is truncated", false},
    };
    for (const Case& c : cases) {
        TempRoot root("zip");
        const auto path = root / "a.zip";
        NativeFile file = c.open(path);
        ASSERT_TRUE(file) << c.what;
        auto archive = ZipArchive::open(std::move(file));
        // Collects the error from whichever stage fails, so the checks below serve both cases.
        std::optional<ZipError> error;
        if (!archive) {
            error = archive.error();
        } else {
            auto entry = archive->entry(0);
            ASSERT_TRUE(entry) << c.what << ": " << entry.error();
            // The cut has to come after entry(0) has succeeded. Done earlier, it could make the
            // open or the header fail, and the read of the data would not be tested.
            if (c.after_open) c.after_open(path);
            ZipEntryReader reader(*archive, std::move(*entry));
            std::vector<char> buffer(65536);
            for (;;) {
                auto got = reader.read(buffer);
                if (!got) {
                    error = got.error();
                    break;
                }
                // A normal end leaves the error empty, and the check after the loop then fails the
                // test, so an unnoticed cut cannot pass.
                if (*got == 0) break;
            }
        }
        ASSERT_TRUE(error) << c.what;
        // The file was moved into the open call, but the archive result itself is untouched, so it
        // still tells whether opening failed.
        EXPECT_EQ(!archive, c.fails_at_open) << c.what;
        EXPECT_EQ(error->kind, ZipError::Kind::Io) << c.what << ": " << *error;
        if (!c.text.empty()) EXPECT_EQ(error->text, c.text) << c.what;
        EXPECT_EQ(static_cast<bool>(error->code), c.system_code) << c.what << ": " << *error;
    }
}

}  // namespace
}  // namespace kestrove
