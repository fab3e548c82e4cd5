#include <gtest/gtest.h>

#include <set>

#include "temp_root.hpp"
#include "text.hpp"
#include "unpack_package.hpp"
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

fs::path write_package(const TempRoot& root, std::vector<ZipTestEntry> entries) {
    test::write_zip(root / "package.zip", std::move(entries));
    return root / "package.zip";
}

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
    const fs::path package = write_package(root, {
                                                     {.name = "kestrove.exe", .data = "program"},
                                                     {.name = "empty/", .data = ""},
                                                     {.name = "sub\\deep/lib.dll", .data = library, .deflate = true},
                                                     {.name = "readme.txt", .data = "new text"},
                                                 });
    const fs::path destination = root / "app-1.0.0.unpacking" / "inner";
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
    };
    ZipTestArchive local_mismatch;
    local_mismatch.entries = {{.name = "a.txt", .data = "hello", .local_name = "b.txt"}};
    ZipTestArchive bad_crc;
    bad_crc.entries = {{.name = "a.txt", .data = "hello", .crc = 5}};
    ZipTestArchive encrypted;
    encrypted.entries = {{.name = "a.txt", .data = "hello", .flags = 1}};
    const Case cases[] = {
        {"no package", "", Kind::Other, "*"},
        {"not an archive", "just text",
         Kind::PackageMismatch, "the package does not match the manifest: not a ZIP archive"},
        {"local header disagrees", build_zip(local_mismatch), Kind::PackageMismatch,
         "the package does not match the manifest: the local header of a.txt disagrees with the central directory"},
        {"encrypted entry", build_zip(encrypted), Kind::PackageMismatch,
         "the package does not match the manifest: a.txt is encrypted"},
        {"CRC mismatch", build_zip(bad_crc), Kind::Other, "the CRC of a.txt does not match"},
    };
    for (const Case& c : cases) {
        fs::remove(root / "package.zip");
        if (!c.bytes.empty()) write_text(root / "package.zip", c.bytes);
        auto unpacked = unpack_package(root / "package.zip", root / "dest");
        ASSERT_FALSE(unpacked) << c.what;
        EXPECT_EQ(unpacked.error().kind, c.kind) << c.what;
        if (c.message == "*") {
            EXPECT_NE(unpacked.error().message().find("(os error "), std::string::npos) << unpacked.error().message();
        } else {
            EXPECT_EQ(unpacked.error().message(), c.message) << c.what;
        }
    }
}

TEST(UnpackPackage, DestinationThatCannotBeMadeIsASystemError) {
    TempRoot root("unpack");
    const fs::path package = write_package(root, {{.name = "a.txt", .data = "hello"}});
    write_text(root / "blocker", "a file where a folder should be");
    auto unpacked = unpack_package(package, root / "blocker" / "dest");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, Kind::Other);
    EXPECT_NE(unpacked.error().message().find("(os error "), std::string::npos) << unpacked.error().message();
}

TEST(UnpackPackage, FlushesExeAndDllFilesOnly) {
    struct Case {
        const char* path;
        bool flushed;
    };
    const Case cases[] = {
        {"FOO.EXE", true},       {"foo.exe", true},      {"dir/Lib.Dll", true}, {"foo.txt", false},
        {"exe", false},          {"foo.exe.txt", false}, {"foo.exex", false},   {"dll.d/readme", false},
        {"kestrove.eXe", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_flushed_when_unpacked(path_from_utf8(c.path)), c.flushed) << c.path;
    }
}

}  // namespace
}  // namespace kestrove
