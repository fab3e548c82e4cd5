/*
 * Builds ZIP archives, unpacks them into a temporary root and checks what is left on disk together
 * with the kind and text of the error. write_package puts the archive in the root and names_in
 * lists a whole folder, so leftovers show up as well as missing files. The error kinds are kept
 * apart throughout: PackageMismatch when the archive itself is at fault, TryLater when the system
 * refuses an operation. Unpacking goes in the order of the entries, and many cases rest on this:
 * what came before the faulty entry stays, and what comes after it must not appear.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "store/unpack_package.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

using test::build_zip;
using test::read_text;
using test::TempRoot;
using test::write_text;
using test::ZipTestArchive;
using test::ZipTestEntry;
using Kind = UpdateError::Kind;

// Writes to the same name each time, so a root holds one package and a second call replaces it.
fs::path write_package(const TempRoot& root, std::vector<ZipTestEntry> entries) {
    test::write_zip(root / "package.zip", std::move(entries));
    return root / "package.zip";
}

// Folders are listed as entries of their own, and the names use forward slashes on each platform,
// so one expected set serves them all. The iterator throws if the folder does not exist.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        names.insert(path_to_utf8(fs::relative(item.path(), folder).generic_string()));
    }
    return names;
}

TEST(UnpackPackage, UnpacksFilesAndFoldersReplacingOldFiles) {
    TempRoot root("unpack");
    const std::string library(100000, 'L');
    // A name that ends in a slash makes a folder, even an empty one. In the third name the
    // backslash separates just as the slash does, and neither "sub" nor "sub/deep" has an entry,
    // so both are made on the way to the file.
    const fs::path package = write_package(root, {
                                                     {.name = "kestrove.exe", .data = "program"},
                                                     {.name = "empty/", .data = ""},
                                                     {.name = "sub\\deep/lib.dll", .data = library, .deflate = true},
                                                     {.name = "readme.txt", .data = "new text"},
                                                 });
    const fs::path destination = root / "app-1.0.0.unpacking" / "inner";
    // Longer than the new text on purpose: written over without being cut, the file would read
    // "new text that is longer".
    write_text(destination / "readme.txt", "old text that is longer");

    auto unpacked = unpack_package(package, destination);
    ASSERT_TRUE(unpacked) << unpacked.error().message();
    EXPECT_EQ(names_in(destination),
              (std::set<std::string>{"kestrove.exe", "empty", "sub", "sub/deep", "sub/deep/lib.dll", "readme.txt"}));
    EXPECT_EQ(read_text(destination / "kestrove.exe"), "program");
    EXPECT_EQ(read_text(destination / "sub" / "deep" / "lib.dll"), library);
    EXPECT_EQ(read_text(destination / "readme.txt"), "new text");
    EXPECT_TRUE(fs::is_directory(destination / "empty"));
}

TEST(UnpackPackage, StopsAtAnUnsafeNameKeepingWhatWasWritten) {
    // These names climb out of the destination, start at a root, a drive or a network share, or
    // mean something special to Windows: a device name with an extension, and a stream after a
    // colon. "sub/../../x.exe" goes down one folder and up two, so it would land beside the
    // destination. They are refused on each platform, not just on Windows.
    const std::string names[] = {"../evil.dll", "/x.exe", "C:\\x.exe", "sub/../../x.exe", "con.txt",
                                 "kestrove.exe:hidden", "\\\\server\\share\\x.exe"};
    for (const std::string& name : names) {
        TempRoot root("unpack");
        const fs::path package = write_package(root, {{.name = "first.txt", .data = "1"},
                                                      {.name = name, .data = "evil"},
                                                      {.name = "last.txt", .data = "3"}});
        auto unpacked = unpack_package(package, root / "dest");
        ASSERT_FALSE(unpacked) << name;
        EXPECT_EQ(unpacked.error().kind, Kind::PackageMismatch);
        EXPECT_EQ(unpacked.error().message(), "the package does not match the manifest: unsafe path " + name);
        // Lists the root and not just dest, so a file that had landed outside the destination
        // would be seen. The missing last.txt shows that the unpack stopped and did not skip the
        // entry.
        EXPECT_EQ(names_in(root.path()), (std::set<std::string>{"package.zip", "dest", "dest/first.txt"})) << name;
    }
}

TEST(UnpackPackage, TellsArchiveFaultsFromReadAndSystemFaults) {
    TempRoot root("unpack");
    struct Case {
        const char* what;
        std::string bytes;  // the package; empty: none
        Kind kind;
        std::string message;  // exact, or the start when it ends with "*"
        bool write_only = false;  // handed over as a file open for writing only
    };
    ZipTestArchive local_mismatch;
    // The central directory says a.txt while the header in front of the data says b.txt.
    local_mismatch.entries = {{.name = "a.txt", .data = "hello", .local_name = "b.txt"}};
    ZipTestArchive bad_crc;
    bad_crc.entries = {{.name = "a.txt", .data = "hello", .crc = 5}};
    ZipTestArchive corrupt;
    // Method 8 is Deflate. The first three bits of 0xFF announce a last block of the reserved type
    // 3, so decoding fails at once.
    corrupt.entries = {{.name = "a.txt", .data = "hello", .compressed = std::string(16, '\xff'), .method = 8}};
    ZipTestArchive encrypted;
    // Bit 0 of the flags marks an entry as encrypted in the ZIP format; the data itself is plain.
    encrypted.entries = {{.name = "a.txt", .data = "hello", .flags = 1}};
    // The last case uses the archive with the wrong CRC but expects TryLater: when the package
    // cannot be read, that fault has to be reported, and not a mismatch in content that was never
    // seen.
    const Case cases[] = {
        {"no package", "", Kind::TryLater, "*"},
        {"not an archive", "just text",
         Kind::PackageMismatch, "the package does not match the manifest: not a ZIP archive"},
        {"local header disagrees", build_zip(local_mismatch), Kind::PackageMismatch,
         "the package does not match the manifest: the local header of a.txt disagrees with the central directory"},
        {"encrypted entry", build_zip(encrypted), Kind::PackageMismatch,
         "the package does not match the manifest: a.txt is encrypted"},
        {"CRC mismatch", build_zip(bad_crc), Kind::PackageMismatch,
         "the package does not match the manifest: the CRC of a.txt does not match"},
        {"corrupt Deflate data", build_zip(corrupt), Kind::PackageMismatch,
         "the package does not match the manifest: the compressed data of a.txt is corrupt"},
        {"a package that cannot be read", build_zip(bad_crc), Kind::TryLater, "*", true},
    };
    for (const Case& c : cases) {
        fs::remove(root / "package.zip");
        if (!c.bytes.empty()) write_text(root / "package.zip", c.bytes);
        // The lambda returns a value, so the checks inside are EXPECT; an ASSERT needs a function
        // that returns void.
        auto unpacked = [&]() -> Result<void, UpdateError> {
            if (!c.write_only) return unpack_package(root / "package.zip", root / "dest");
            auto file = create_file_for_writing(root / "package.zip");
            if (!file) return fail(UpdateError::try_later("not made: " + file.error().text));
            EXPECT_TRUE(write_all(*file, c.bytes));
            // Together with the probe below this proves the set-up: the bytes are on disk, and
            // only the handle's missing read access can make the unpack fail.
            EXPECT_EQ(fs::file_size(root / "package.zip"), c.bytes.size()) << "the package was written";
            char probe[4];
            EXPECT_FALSE(read_file_at(*file, 0, probe)) << "the file cannot be read through its handle";
            return unpack_package(std::move(*file), root / "dest");
        }();
        ASSERT_FALSE(unpacked) << c.what;
        EXPECT_EQ(unpacked.error().kind, c.kind) << c.what;
        // A bare "*" asks only for the system's code in the text, since its wording differs
        // between platforms.
        if (c.message == "*") {
            EXPECT_NE(unpacked.error().message().find("(os error "), std::string::npos) << unpacked.error().message();
        } else {
            EXPECT_EQ(unpacked.error().message(), c.message) << c.what;
        }
    }
}

// Files are made a few entries ahead of the writing. A fault stops the unpack at its
// entry as before: files made ahead for later entries are gone again, and the faulty
// entry's file stays only when its writing had begun.
TEST(UnpackPackage, FaultPartWayLeavesNothingMadeAheadBehind) {
    struct Case {
        const char* what;
        ZipTestEntry faulty;
        bool faulty_file_stays;
        std::string message;
    };
    // A CRC can be judged only after the data has been unpacked, so by then the file exists and
    // stays. The name and the local header are judged before any writing, so f040.txt must be
    // absent in those two cases.
    const Case cases[] = {
        {"CRC mismatch", {.name = "f040.txt", .data = "bad", .crc = 5}, true,
         "the package does not match the manifest: the CRC of f040.txt does not match"},
        {"local header disagrees", {.name = "f040.txt", .data = "bad", .local_name = "g040.txt"}, false,
         "the package does not match the manifest: the local header of f040.txt disagrees with the central "
         "directory"},
        {"unsafe name", {.name = "../f040.txt", .data = "bad"}, false,
         "the package does not match the manifest: unsafe path ../f040.txt"},
    };
    for (const Case& c : cases) {
        TempRoot root("unpack");
        std::vector<ZipTestEntry> entries;
        std::set<std::string> written;
        // The fault sits at entry 40 with 79 entries after it, which leaves plenty that could have
        // been made ahead.
        for (int i = 0; i < 120; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03d.txt", i);
            if (i == 40) {
                entries.push_back(c.faulty);
                if (c.faulty_file_stays) written.insert(name);
                continue;
            }
            // The size equals the index, so f000.txt is empty and each file has a length of its
            // own; odd entries are deflated and even ones stored.
            entries.push_back({.name = name, .data = std::string(i, 'x'), .deflate = i % 2 == 1});
            if (i < 40) written.insert(name);
        }
        auto unpacked = unpack_package(write_package(root, std::move(entries)), root / "dest");
        ASSERT_FALSE(unpacked) << c.what;
        EXPECT_EQ(unpacked.error().message(), c.message) << c.what;
        EXPECT_EQ(names_in(root / "dest"), written) << c.what;
        // The last file before the fault must be complete and not merely created: 39 bytes, from a
        // deflated entry.
        EXPECT_EQ(read_text(root / "dest" / "f039.txt"), std::string(39, 'x')) << c.what;
    }
}

// A name met again (in another case too, where names ignore case) replaces the
// earlier file: the later entry's bytes win, as when the entries are written one by
// one. A file and a folder of the same name fail with the system's text.
TEST(UnpackPackage, NameMetAgainIsReplacedAndFileFolderClashFails) {
    TempRoot root("unpack");
    // The second a.txt has 6 bytes against 17 in the first, so a remainder of the earlier file
    // would show in the comparison.
    const fs::path package = write_package(root, {
                                                     {.name = "a.txt", .data = "first, and longer"},
                                                     {.name = "b/c.txt", .data = "c"},
                                                     {.name = "a.txt", .data = "second", .deflate = true},
                                                     {.name = "B/C.TXT", .data = "C"},
                                                 });
    auto unpacked = unpack_package(package, root / "dest");
    ASSERT_TRUE(unpacked) << unpacked.error().message();
    EXPECT_EQ(read_text(root / "dest" / "a.txt"), "second");
#ifdef _WIN32
    // The file keeps the spelling it was first made with, but holds the bytes of the later entry.
    EXPECT_EQ(names_in(root / "dest"), (std::set<std::string>{"a.txt", "b", "b/c.txt"}));
    EXPECT_EQ(read_text(root / "dest" / "b" / "c.txt"), "C");
#else
    // Names that differ in case are two separate files here, so nothing is replaced.
    EXPECT_EQ(read_text(root / "dest" / "b" / "c.txt"), "c");
    EXPECT_EQ(read_text(root / "dest" / "B" / "C.TXT"), "C");
#endif

    struct Clash {
        std::vector<ZipTestEntry> entries;
        const char* kept;  // what the first entry made
        const char* text;  // its text; nullptr for a folder
    };
    // Three ways to clash: a file where a folder is needed, a folder from its own entry where a
    // file should go, and the same with a folder made only on the way to another file. What the
    // first entry made has to survive in each.
    const Clash clashes[] = {
        {{{.name = "x", .data = "file"}, {.name = "x/y.txt", .data = "y"}}, "x", "file"},
        {{{.name = "x/", .data = ""}, {.name = "x", .data = "file"}}, "x", nullptr},
        {{{.name = "x/y.txt", .data = "y"}, {.name = "x", .data = "file"}}, "x/y.txt", "y"},
    };
    for (const Clash& clash : clashes) {
        TempRoot other("unpack");
        auto failed = unpack_package(write_package(other, clash.entries), other / "dest");
        ASSERT_FALSE(failed) << clash.kept;
        EXPECT_EQ(failed.error().kind, Kind::TryLater);
        EXPECT_NE(failed.error().message().find("(os error "), std::string::npos) << failed.error().message();
        const fs::path kept = other / "dest" / path_from_utf8(clash.kept);
        if (clash.text) {
            EXPECT_EQ(read_text(kept), clash.text);
        } else {
            EXPECT_TRUE(fs::is_directory(kept));
        }
    }
}

TEST(UnpackPackage, DestinationThatCannotBeMadeIsASystemError) {
    TempRoot root("unpack");
    const fs::path package = write_package(root, {{.name = "a.txt", .data = "hello"}});
    // A plain file cannot contain a folder, so making blocker/dest fails whatever rights the user
    // running the test has.
    write_text(root / "blocker", "a file where a folder should be");
    auto unpacked = unpack_package(package, root / "blocker" / "dest");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, Kind::TryLater);
    EXPECT_NE(unpacked.error().message().find("(os error "), std::string::npos) << unpacked.error().message();
}

}  // namespace
}  // namespace kestrove
