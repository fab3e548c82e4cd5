/*
 * Checks that write_package turns a release folder into a zip whose bytes depend only on the names
 * and contents of its files, and that unpack_package gives the same files back. Most tests build
 * the folder with make_release, list it with list_release_files, then pack the list with
 * WriteOptions that vary the thread count, the ZIP64 threshold or the stop flag. Listing comes
 * first and is where unsuitable names, links and special files are refused, so the writer receives
 * only entries that can be packed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.hpp"
#include "folder_tree.hpp"
#include "formats/zip_reader.hpp"
#include "package_writer.hpp"
#include "store/unpack_package.hpp"
#include "temp_root.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

// Bytes that Deflate cannot shrink much, longer than one 64 KiB read.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // The seed must not be 0: the shifts and XORs below would then give 0 for ever, and the result
    // would deflate to almost nothing.
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// The same release folder, its files made in the given order.
void make_release(const fs::path& folder, bool reversed) {
    // A large file that hardly shrinks, a long run that shrinks well, a one-byte file, an empty
    // one and a name outside ASCII. The order is deliberately not name order. The last name is
    // split in two literals because a hex escape takes as many hex digits as follow, so the b and
    // e of "ber" would be read as part of \xBC.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"kestrove.exe", noise(200000)},
        {"lib/b.dll", std::string(70000, 'b')},
        {"lib/a.dll", "a"},
        {"empty.txt", ""},
        {"\xC3\xBC" "ber.txt", "utf-8 name"},
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Reversed, i = 0 takes files[4] and i = 4 takes files[0], so the folder ends up the same
        // while its files are created in the opposite order.
        const auto& [name, data] = files[reversed ? files.size() - 1 - i : i];
        write_text(folder / path_from_utf8(name), data);
    }
    fs::create_directories(folder / "empty-folder");
}

std::string write(const fs::path& folder, const fs::path& out, std::uint64_t zip64_from = zip::MAX32) {
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and, when the listing fails, an empty string is returned.
    const auto entries = list_release_files(folder);
    EXPECT_TRUE(entries.ok()) << (entries.ok() ? "" : entries.error());
    if (!entries) return {};
    WriteOptions options;
    options.zip64_from = zip64_from;
    const auto written = write_package(*entries, out, options);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return read_text(out);
}

TEST(PackageWriter, SameFilesGiveTheSameBytesInNameOrder) {
    TempRoot root;
    make_release(root / "one", false);
    make_release(root / "two", true);
    const std::string first = write(root / "one", root / "one.zip");
    // Without this, two failed listings would both give an empty string and pass as equal.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(write(root / "two", root / "two.zip"), first);

    auto file = open_file_for_reading(root / "one.zip");
    ASSERT_TRUE(file.ok());
    auto archive = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(archive.ok()) << archive.error();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        const auto entry = archive->entry(i);
        ASSERT_TRUE(entry.ok()) << entry.error();
        // Deflate is expected for each entry, even for empty.txt, which has nothing to compress.
        EXPECT_EQ(entry->method, zip::METHOD_DEFLATE);
        names.push_back(entry->raw_name);
    }
    // Names sort by their bytes: "lib/a.dll" comes before "lib/b.dll" although it was created
    // after it, and the UTF-8 name comes last because its first byte, 0xC3, is above the ASCII
    // letters.
    EXPECT_EQ(names, (std::vector<std::string>{"empty.txt", "kestrove.exe", "lib/a.dll", "lib/b.dll",
                                               "\xC3\xBC" "ber.txt"}));
    // Fixed time (1980-01-01 00:00) and no attributes: bytes 10 to 13 of the first local header.
    EXPECT_EQ(first.substr(10, 4), std::string("\0\0\x21\0", 4));
}

TEST(PackageWriter, TheSameBytesWhateverTheThreadCount) {
    TempRoot root;
    make_release(root / "release", false);
    // Files larger than what is deflated ahead (streamed by the writing thread) among
    // many small ones (deflated ahead).
    write_text(root / "release" / "big1.pak", noise(5 << 20));
    // The two big files are opposites: 5 MiB that hardly shrinks and 6 MiB of one letter that
    // shrinks to very little.
    write_text(root / "release" / "big2.pak", std::string(6 << 20, 'z'));
    // Sizes run from 0 to 39,000 bytes in steps of 1,000, so the first of these files is empty.
    for (int i = 0; i < 40; ++i) write_text(root / "release" / "many" / std::to_string(i), noise(1000 * i));
    const auto entries = list_release_files(root / "release");
    ASSERT_TRUE(entries.ok());
    std::string first;
    // The single-threaded result is the reference for the others. Two threads run twice because a
    // result that depended on timing could differ between runs with the same count; the second run
    // writes over p2.zip.
    for (const unsigned threads : {1u, 2u, 2u, 4u}) {
        WriteOptions options;
        options.threads = threads;
        std::size_t last_files = 0;
        options.progress = [&](std::size_t files, std::uint64_t) { last_files = files; };
        const fs::path out = root / ("p" + std::to_string(threads) + ".zip");
        ASSERT_TRUE(write_package(*entries, out, options).ok()) << threads;
        // The last progress call has to report the full number of entries, whichever thread count
        // was used.
        EXPECT_EQ(last_files, entries->size());
        if (first.empty()) first = read_text(out);
        EXPECT_EQ(read_text(out), first) << threads;
    }
}

TEST(PackageWriter, StopsWhenAskedTo) {
    TempRoot root;
    make_release(root / "release", false);
    const auto entries = list_release_files(root / "release");
    ASSERT_TRUE(entries.ok());
    // The options hold only a pointer to this flag, so it has to outlive each write_package call;
    // it is atomic because it can be read and set from different threads.
    std::atomic<bool> stop{false};
    for (const unsigned threads : {1u, 2u}) {
        WriteOptions options;
        options.threads = threads;
        options.stop = &stop;
        // The flag goes up once two of the five files are done, so the writer is stopped with work
        // left and not before it has begun.
        options.progress = [&](std::size_t files, std::uint64_t) { stop = files >= 2; };
        // The first round leaves the flag set, so it is cleared again for the second to start from
        // the same state.
        stop = false;
        const auto written = write_package(*entries, root / "p.zip", options);
        ASSERT_FALSE(written.ok()) << threads;
        EXPECT_EQ(written.error(), "interrupted");
    }
}

TEST(PackageWriter, UnpacksToTheSameFilesWithAndWithoutZip64Fields) {
    TempRoot root;
    make_release(root / "release", false);
    // 0: every size and offset in ZIP64 fields; 100000: only the large entry's sizes
    // and the later offsets.
    for (const std::uint64_t zip64_from : {std::uint64_t{zip::MAX32}, std::uint64_t{100000}, std::uint64_t{0}}) {
        const fs::path package = root / ("p" + std::to_string(zip64_from) + ".zip");
        const std::string bytes = write(root / "release", package, zip64_from);
        // These four bytes are the signature of the ZIP64 end of central directory record.
        const bool zip64_end = bytes.find(std::string("PK\x06\x06", 4)) != std::string::npos;
        // With the normal limit of MAX32 this small package needs no such record. With 100000 it
        // does: kestrove.exe is 200,000 bytes of noise, so what follows it, the central directory
        // included, starts beyond the limit.
        EXPECT_EQ(zip64_end, zip64_from != zip::MAX32) << zip64_from;
        const fs::path out = root / ("out" + std::to_string(zip64_from));
        const auto unpacked = unpack_package(package, out);
        ASSERT_TRUE(unpacked.ok()) << zip64_from << ": " << unpacked.error().message();
        std::vector<std::string> files;
        // folder_tree also lists folders, which have no content to compare, so only regular files
        // are kept. The list comes from the source folder, so a file missing after unpacking shows
        // up as a difference.
        for (const std::string& name : test::folder_tree(root / "release")) {
            if (fs::is_regular_file(root / "release" / path_from_utf8(name))) files.push_back(name);
        }
        for (const std::string& name : files) {
            EXPECT_EQ(read_text(out / path_from_utf8(name)), read_text(root / "release" / path_from_utf8(name)))
                << zip64_from << " " << name;
        }
        // Only files are packed: no entry for the empty folder.
        EXPECT_FALSE(fs::exists(out / "empty-folder")) << zip64_from;
    }
}

#ifndef _WIN32
// Left out on Windows, where a backslash separates folders and mkfifo does not exist.
TEST(PackageWriter, RefusesWhatCannotBeAnEntry) {
    TempRoot root;
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"back\\slash.txt", "a file name holds a backslash or a control character: back\\slash.txt"},
        {"bad\xFF.txt", "a file name is not UTF-8: bad\xFF.txt"},
        {"fifo", "fifo is not a file or a folder"},
        {"link", "link is a link; links are not packed, since one can point out of the release folder (put the file "
                 "itself there)"},
    };
    for (const Case& c : cases) {
        // c refers to an element of the array, so subtracting the array's start gives its index.
        // Each case gets its own folder, so that a bad entry left by one case cannot cause the
        // refusal in the next.
        const fs::path folder = root / ("release-" + std::to_string(&c - cases));
        write_text(folder / "kestrove.exe", "app");
        // Opening a FIFO for reading normally waits for a writer, so the listing has to refuse it
        // by its type, without opening it.
        if (c.name == "fifo") {
            ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
        } else if (c.name == "link") {
            // The target is an ordinary file inside the same folder, which shows that a link is
            // refused wherever it points.
            fs::create_symlink("kestrove.exe", folder / "link");
        } else {
            write_text(folder / c.name, "x");
        }
        const auto entries = list_release_files(folder);
        ASSERT_FALSE(entries.ok()) << c.name;
        EXPECT_EQ(entries.error(), c.expected);
    }
}
#endif

}  // namespace
}  // namespace kestrove::publish
