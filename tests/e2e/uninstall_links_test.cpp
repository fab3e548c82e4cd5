// The uninstall of roots that hold symbolic links to the user's own folders: the data
// folder, and a folder link deeper in (packages\more). A Windows program under this
// Wine cannot make a link, so
// tests/e2e/uninstall_links.sh makes them on the Linux side, under the folder named by
// KESTROVE_LINKED_ROOTS, and runs this program over them:
//   {case}\Kestrove        the install (launcher, release 1.0.0, current.json)
//   {case}\mine            what root\data links to: settings.json, photos\one.jpg, cache.bin
//   {case}\more            what root\packages\more links to: kept.txt
// No link to a file: this Wine shows a Unix link to a file as the file itself, and
// deleting it deletes the file it points at, so no Windows program there can tell one
// or remove one safely (on Windows such a link is a reparse point, removed as a link).
// These tests change the Wine prefix's current user and answer boxes: each holds the
// session lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <utility>

#include "base/text.hpp"
#include "session_lock.hpp"
#include "store/root_mark.hpp"
#include "system/os.hpp"
#include "system/win_environment.hpp"
#include "temp_root.hpp"
#include "uninstall_run.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::read_text;

struct LinkedInstall {
    fs::path at;    // the case's folder; empty when the script named none
    fs::path root;

    explicit LinkedInstall(const char* name) {
        if (const auto folder = environment_variable(L"KESTROVE_LINKED_ROOTS")) {
            at = fs::path(*folder) / name;
            root = at / "Kestrove";
        }
    }

    // The set-up took effect: the links are seen as links, and the user's files
    // through them.
    testing::AssertionResult made() const {
        if (at.empty()) {
            return testing::AssertionFailure()
                   << "KESTROVE_LINKED_ROOTS is not set: tests/e2e/uninstall_links.sh makes the links and runs this";
        }
        for (const fs::path& link : {root / "data", root / "packages" / "more"}) {
            if (!is_link_entry(link)) return testing::AssertionFailure() << path_to_utf8(link) << " is no link";
        }
        if (read_text(root / "data" / "photos" / "one.jpg") != "photo" ||
            read_text(root / "packages" / "more" / "kept.txt") != "more") {
            return testing::AssertionFailure() << "the links do not lead to the user's files";
        }
        if (!is_file(root / "Kestrove.exe") || !is_file(root / "app-1.0.0" / "kestrove.exe")) {
            return testing::AssertionFailure() << "the install is not there";
        }
        return testing::AssertionSuccess();
    }

    // Every file the links pointed at, with its bytes.
    testing::AssertionResult users_files_whole() const {
        const std::pair<fs::path, const char*> files[] = {
            {at / "mine" / "settings.json", "settings"}, {at / "mine" / "photos" / "one.jpg", "photo"},
            {at / "mine" / "cache.bin", "cache"},        {at / "more" / "kept.txt", "more"},
        };
        for (const auto& [file, text] : files) {
            if (read_text(file) != text) return testing::AssertionFailure() << path_to_utf8(file) << " was changed";
        }
        return testing::AssertionSuccess();
    }

    // What the uninstall removes in any case.
    testing::AssertionResult install_gone() const {
        for (const char* name : {"Kestrove.exe", "app-1.0.0", "current.json"}) {
            if (entry_exists(root / name)) return testing::AssertionFailure() << name << " is still in the root";
        }
        return testing::AssertionSuccess();
    }
};

TEST(UninstallOverLinks, KeepingTheSettingsLeavesALinkedDataFolderAndAllItHolds) {
    test::SessionLock lock;
    const LinkedInstall linked("keep");
    ASSERT_TRUE(linked.made());
    const test::ProcessGroup group;

    const test::Uninstalled done =
        test::uninstall(linked.root / "Kestrove.exe", linked.root, IDYES, test::in_group(group));

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(done.final_text, "Kestrove was removed from this PC.");
    // The clean-up shell deletes the launcher; by its end it has done all it does.
    EXPECT_TRUE(test::all_ended(group, true));
    EXPECT_TRUE(linked.users_files_whole());
    EXPECT_TRUE(linked.install_gone());
    EXPECT_TRUE(is_link_entry(linked.root / "data"));
    EXPECT_EQ(read_text(linked.root / "data" / "settings.json"), "settings") << "the settings are found as before";
    EXPECT_TRUE(has_root_mark(linked.root)) << "a later setup takes the folder with its settings";
}

TEST(UninstallOverLinks, RemovingEverythingTakesNothingALinkPointsAt) {
    test::SessionLock lock;
    const LinkedInstall linked("all");
    ASSERT_TRUE(linked.made());
    const test::ProcessGroup group;

    const test::Uninstalled done =
        test::uninstall(linked.root / "Kestrove.exe", linked.root, IDNO, test::in_group(group));

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(test::all_ended(group, true));
    EXPECT_TRUE(linked.users_files_whole());
    EXPECT_TRUE(linked.install_gone());
    // Windows takes a link to a folder away, and the shell the root after it. This Wine
    // cannot remove such a link without following it: the links stay, as links, and
    // with them the root, which no rmdir /s may then meet.
    if (entry_exists(linked.root)) {
        for (const fs::path& link : {linked.root / "data", linked.root / "packages" / "more"}) {
            EXPECT_TRUE(!entry_exists(link) || is_link_entry(link)) << path_to_utf8(link);
        }
        const std::string log = read_text(linked.at / "mine" / "logs" / "launcher.log");
        EXPECT_NE(log.find("] the install folder stays: a link in it could not be removed\n"), std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace kestrove
