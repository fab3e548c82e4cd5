// Removing folders and measuring them never follows a link out of the folder, plain
// files and folders are never taken for links, and listings of the install root pass
// over names that are not text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "system/os.hpp"
#include "made_links.hpp"
#include "temp_root.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

using test::make_file_link;
using test::make_folder_link;
using test::NO_LINK;

// Someone else's folder, outside the install, that links inside the install point at.
struct Outside {
    TempRoot folder{"outside"};
    Outside() {
        write_text(folder / "mine.txt", "mine");
        write_text(folder / "deep" / "also-mine.txt", "also mine");
    }
    bool intact() const {
        return read_text(folder / "mine.txt") == "mine" && read_text(folder / "deep" / "also-mine.txt") == "also mine";
    }
};

TEST(RemoveTree, RemovesLinksThemselvesAndNeverWhatTheyPointAt) {
    struct Case {
        const char* name;
        bool (*lay_out)(const fs::path& tree, const fs::path& outside);
    };
    const Case cases[] = {
        {"the path is a link to a folder", [](const fs::path& tree, const fs::path& outside) {
             return make_folder_link(outside, tree);
         }},
        {"a folder link inside", [](const fs::path& tree, const fs::path& outside) {
             write_text(tree / "sub" / "own.txt", "x");
             return make_folder_link(outside, tree / "sub" / "link");
         }},
        {"a file link inside", [](const fs::path& tree, const fs::path& outside) {
             write_text(tree / "own.txt", "x");
             return make_file_link(outside / "mine.txt", tree / "mine.txt");
         }},
    };
    for (const Case& c : cases) {
        Outside outside;
        TempRoot parent("remove");
        const fs::path tree = parent / "tree";
        if (!c.lay_out(tree, outside.folder.path())) GTEST_SKIP() << NO_LINK;
        EXPECT_TRUE(remove_tree(tree)) << c.name;
        EXPECT_FALSE(entry_exists(tree)) << c.name;
        EXPECT_TRUE(outside.intact()) << c.name;
    }
}

TEST(RemoveTree, RemovesFilesFoldersAndReadOnlyFiles) {
    TempRoot parent("remove");
    write_text(parent / "tree" / "a" / "b" / "c.txt", "c");
    write_text(parent / "tree" / "read-only.txt", "r");
    fs::permissions(parent / "tree" / "read-only.txt", fs::perms::owner_read);
    EXPECT_TRUE(remove_tree(parent / "tree"));
    EXPECT_FALSE(entry_exists(parent / "tree"));
    write_text(parent / "file.txt", "f");
    EXPECT_TRUE(remove_tree(parent / "file.txt"));
    EXPECT_TRUE(remove_tree(parent / "missing"));
}

TEST(TreeSize, CountsFilesAndNoLinks) {
    Outside outside;
    TempRoot tree("size");
    write_text(tree / "ten.bin", std::string(10, 'x'));
    write_text(tree / "sub" / "twenty.bin", std::string(20, 'x'));
    const bool linked = make_folder_link(outside.folder.path(), tree / "sub" / "elsewhere") &&
                        make_file_link(outside.folder / "mine.txt", tree / "mine.txt");
    EXPECT_EQ(tree_size(tree.path()), 30u);
    EXPECT_EQ(tree_size(tree / "missing"), 0u);
    if (!linked) GTEST_SKIP() << NO_LINK;
}

// A plain file or folder is never taken for a link, however the path names it: through
// a second name of the file (a hard link), in other letter case, by its short (8.3) name
// (on Windows a file counts as a link when it opens as another file).
TEST(IsLinkEntry, PlainEntriesAreNotLinksHoweverNamed) {
    TempRoot root("plain");
    const fs::path file = root / "folder" / "a long file name.txt";
    write_text(file, "x");
    std::error_code ec;
    fs::create_hard_link(file, root / "folder" / "second name.txt", ec);
    // One file under two names: what is written through one is read through the other.
    write_text(root / "folder" / "second name.txt", "through the second name");
    ASSERT_EQ(read_text(file), "through the second name") << "no second name was made: " << ec.message();
    std::vector<std::pair<std::string, fs::path>> paths = {
        {"the file", file},
        {"the folder", root / "folder"},
        {"the file's second name", root / "folder" / "second name.txt"},
    };
#ifdef _WIN32
    paths.push_back({"the file in other letter case", root / "FOLDER" / "A LONG FILE NAME.TXT"});
    std::wstring short_name(MAX_PATH, L'\0');
    const DWORD length = ::GetShortPathNameW(file.c_str(), short_name.data(), MAX_PATH);
    short_name.resize(length < MAX_PATH ? length : 0);
    // Where this file system keeps no short names, the long name is all there is.
    if (!short_name.empty() && fs::path(short_name).filename() != file.filename()) {
        paths.push_back({"the file by its short name", fs::path(short_name)});
    }
#endif
    for (const auto& [what, path] : paths) {
        ASSERT_TRUE(entry_exists(path)) << what << ": " << path_to_utf8(path);
        EXPECT_FALSE(is_link_entry(path)) << what << ": " << path_to_utf8(path);
    }
}

// A link named like an old release, pointing outside the root: the sweep of old release
// folders removes the link and leaves its target's files alone.
TEST(RemoveUnusedReleases, ALinkNamedLikeAReleaseIsRemovedNotFollowed) {
    Outside outside;
    TempRoot root("sweep");
    write_text(root / "app-1.0.0" / "kestrove.exe", "current");
    if (!make_folder_link(outside.folder.path(), root / "app-0.0.1")) GTEST_SKIP() << NO_LINK;
    State state;
    state.current = "1.0.0";
    remove_unused_releases(root.path(), state);
    EXPECT_FALSE(entry_exists(root / "app-0.0.1"));
    EXPECT_TRUE(outside.intact());
    EXPECT_EQ(read_text(root / "app-1.0.0" / "kestrove.exe"), "current");
}

#ifdef _WIN32
// NTFS allows a name holding an unpaired surrogate; no conversion of one may fail.
TEST(PathText, NamesThatAreNotValidUtf16) {
    const fs::path odd = fs::path(std::wstring(L"app-1.0.0") + wchar_t(0xD800));
    EXPECT_EQ(path_to_utf8(odd), "app-1.0.0\xEF\xBF\xBD");
    EXPECT_FALSE(exact_path_utf8(odd).has_value());
    EXPECT_EQ(exact_path_utf8(fs::path(L"app-1.0.0\u00e9")), std::optional<std::string>("app-1.0.0\xC3\xA9"));
    EXPECT_EQ(path_from_utf8("\xC3\xA9\xFF").native(), std::wstring(L"\u00e9\uFFFD"));
}
#endif

// Names in the root that are not text (an unpaired surrogate on NTFS, bytes that are
// not UTF-8 elsewhere) are never release folders: the listings pass over them.
TEST(InstallRootListings, NamesThatAreNotTextArePassedOver) {
    TempRoot root("odd-names");
#ifdef _WIN32
    const fs::path odd = root.path() / fs::path(std::wstring(L"app-2.0.0") + wchar_t(0xD800));
    const bool made = ::CreateDirectoryW(odd.c_str(), nullptr) != 0;
#else
    const fs::path odd = root.path() / fs::path("app-2.0.0\xFF");
    const bool made = ::mkdir(odd.c_str(), 0700) == 0;
#endif
    if (!made) GTEST_SKIP() << "this file system keeps no such name";
    write_text(root / "app-1.0.0" / "kestrove.exe", "good");
    write_text(root / "app-0.9.0" / "kestrove.exe", "old");
    State state;
    state.current = "1.0.0";
    EXPECT_EQ(newest_installed_version(root.path(), state), parse_version("1.0.0"));
    remove_unused_releases(root.path(), state);
    EXPECT_FALSE(entry_exists(root / "app-0.9.0"));
    EXPECT_TRUE(entry_exists(odd)) << "not ours: left alone";
    EXPECT_TRUE(remove_tree(odd));
}

}  // namespace
}  // namespace kestrove
