#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/os.hpp"
#include "base/text.hpp"
#include "flows/cleanup_command.hpp"
#include "flows/install_root.hpp"
#include "folder_tree.hpp"
#include "store/root_mark.hpp"
#include "session_lock.hpp"
#include "made_links.hpp"
#include "temp_root.hpp"
#include "win/processes.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

TEST(EndAppProcesses, RootTextAndTheSeparatorRule) {
    // Full Unicode lower case, trailing separators gone.
    EXPECT_EQ(process_root_text(path_from_utf8("C:\\X\\KESTROVE\\")), "c:\\x\\kestrove");
    // Lowering ASCII alone would fail here: Ä (C3 84) must become ä (C3 A4), and Σ (CE A3) the
    // plain σ (CF 83), not the word-final form. The mixed run of separators at the end goes as a
    // whole.
    EXPECT_EQ(process_root_text(path_from_utf8("C:\\\xC3\x84rger\\\xCE\xA3\\//")), "c:\\\xC3\xA4rger\\\xCF\x83");
    struct Case {
        const char* program;
        bool inside;
    };
    // A matching prefix is not enough; a separator of either kind must follow it. The root has 13
    // characters, so the 14th decides: "\" and "/" pass, while "2" and "." do not.
    const Case cases[] = {
        {"c:\\x\\kestrove\\app-1.4.0\\kestrove.exe", true},
        {"c:\\x\\kestrove/kestrove.exe", true},
        {"c:\\x\\kestrove2\\app.exe", false},   // a sibling whose name begins with the root's
        {"c:\\x\\kestrove", false},             // the folder itself is no program inside it
        {"c:\\x\\kestrove.exe", false},
        {"d:\\x\\kestrove\\app.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(program_is_inside("c:\\x\\kestrove", c.program), c.inside) << c.program;
    // A root that is nothing after stripping matches nothing.
    EXPECT_EQ(process_root_text(path_from_utf8("\\")), "");
    // An empty root is a prefix of every path, and this one goes on with a backslash, so the
    // separator rule alone would accept it.
    EXPECT_FALSE(program_is_inside("", "\\\\server\\share\\app.exe"));
}

// What the uninstall clears and what setup takes, by what the folder holds. Which files
// make a folder Kestrove's is shown in detail by the release store's RootMark tests.
TEST(InstallRoot, OnlyAFolderKestroveWroteIsClearedOrTakenOverBySetup) {
    using Files = std::vector<std::pair<const char*, const char*>>;  // name under the root, content
    struct Case {
        const char* what;
        Files files;
        bool install;
    };
    const Case cases[] = {
        {"the setup file beside the user's files", {{"Kestrove.exe", "MZ"}, {"notes.txt", "mine"}}, false},
        {"folders named like an install's",
         {{"app-1.4.0/kestrove.exe", "MZ"}, {"data/settings.json", "{}"}, {"packages/a.zip", "zip"}}, false},
        {"a state file of no release", {{"current.json", "{}"}}, false},
        {"a release state", {{"current.json", "{\"current\": \"1.4.0\"}"}}, true},
        {"the mark", {{"kestrove-root.json", ROOT_MARK_TEXT.data()}}, true},
    };
    for (const Case& c : cases) {
        test::TempRoot root("recognise");
        for (const auto& [name, content] : c.files) test::write_text(root / name, content);
        const auto refusal = install_root_refusal(root.path());
        const std::optional<std::string> expected =
            c.install ? std::nullopt : std::optional<std::string>("holds no Kestrove install");
        EXPECT_EQ(refusal, expected) << c.what;
        EXPECT_EQ(holds_other_files(root.path()), !c.install) << c.what;
    }
    test::TempRoot empty("empty");
    EXPECT_EQ(install_root_refusal(empty.path()), "holds no Kestrove install");
    EXPECT_EQ(install_root_refusal(empty / "missing"), "holds no Kestrove install");
    EXPECT_FALSE(holds_other_files(empty.path())) << "an empty folder is taken";
    EXPECT_FALSE(holds_other_files(empty / "missing")) << "a missing folder is made";
}

TEST(InstallRoot, DriveRootAndProfileFolderAreNeverCleared) {
    // An end-to-end uninstall test names another profile folder for the prefix while it
    // holds the lock.
    test::SessionLock lock;
    EXPECT_EQ(install_root_refusal(path_from_utf8("C:\\")), "is a drive root");
    EXPECT_EQ(install_root_refusal(path_from_utf8("C:")), "is a drive root");
    const std::optional<std::filesystem::path> profile = profile_folder();
    ASSERT_TRUE(profile);
    const std::filesystem::path& folder = *profile;
    EXPECT_EQ(install_root_refusal(folder), "is the user's profile folder");
    EXPECT_EQ(install_root_refusal(folder / ""), "is the user's profile folder");
}

TEST(InstallRoot, SettingsNames) {
    // The rule is a prefix match on "settings.json" that ignores case, so backups and longer names
    // are kept too. In the second list "settings.jso" is one character short, and "my
    // settings.json" has the text but not at its start.
    for (const char* kept : {"settings.json", "Settings.JSON", "settings.json.bak", "SETTINGS.JSON.d", "settings.jsonx"}) {
        EXPECT_TRUE(is_settings_name(kept)) << kept;
    }
    for (const char* gone : {"logs", "settings.jso", "my settings.json", "settings_json", ""}) {
        EXPECT_FALSE(is_settings_name(gone)) << gone;
    }
}

void fill_install(const test::TempRoot& root) {
    test::write_text(root / "Kestrove.exe", "launcher");
    test::write_text(root / "current.json", "{}");
    test::write_text(root / "kestrove-root.json", ROOT_MARK_TEXT);
    test::write_text(root / "app-1.4.0" / "kestrove.exe", "app");
    test::write_text(root / "packages" / "stable.json", "{}");
    test::write_text(root / "notes.txt", "the user's own");
    test::write_text(root / "data" / "Settings.JSON", "a");
    test::write_text(root / "data" / "settings.json.bak", "b");
    test::write_text(root / "data" / "settings.json.d" / "window.json", "c");
    test::write_text(root / "data" / "logs" / "launcher.log", "d");
    test::write_text(root / "data" / "cache.bin", "e");
    test::write_text(root / "data-work" / "settings.json", "f");
    ::SetFileAttributesW((root / "app-1.4.0" / "kestrove.exe").c_str(), FILE_ATTRIBUTE_READONLY);
}

TEST(ClearRoot, KeepingSettingsLeavesOnlyTheSettingsInTheDataFolderAndTheMark) {
    test::TempRoot root("keep");
    fill_install(root);
    clear_root(root.path(), true);
    EXPECT_EQ(test::folder_tree(root.path()),
              (std::vector<std::string>{"data", "data\\Settings.JSON", "data\\settings.json.bak",
                                        "data\\settings.json.d", "data\\settings.json.d\\window.json",
                                        "kestrove-root.json"}));
    EXPECT_EQ(test::read_text(root / "kestrove-root.json"), ROOT_MARK_TEXT);
}

TEST(ClearRoot, RemovingEverythingEmptiesTheRoot) {
    test::TempRoot root("all");
    fill_install(root);
    clear_root(root.path(), false);
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
    // clear_root leaves the root folder itself; removing that is left to the command tested below.
    EXPECT_TRUE(std::filesystem::exists(root.path()));
}

TEST(ClearRoot, LinksAreRemovedWithoutTouchingWhatTheyPointAt) {
    test::TempRoot root("links");
    test::TempRoot outside("outside");
    test::write_text(outside / "precious.txt", "keep me");
    test::write_text(root / "Kestrove.exe", "launcher");
    std::filesystem::create_directories(root / "data");
    if (!test::make_folder_link(outside.path(), root / "data" / "linked") ||
        !test::make_folder_link(outside.path(), root / "linked")) {
        GTEST_SKIP() << test::NO_LINK;
    }
    clear_root(root.path(), false);
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));
    EXPECT_EQ(test::read_text(outside / "precious.txt"), "keep me");
}

// A data folder that is a link to the user's own folder: keeping the settings leaves
// the link and all it points at; removing everything takes the link away alone.
TEST(ClearRoot, ALinkedDataFolderIsNeverEmptied) {
    for (const bool keep_settings : {true, false}) {
        test::TempRoot root("linked-data");
        test::TempRoot outside("outside");
        test::write_text(outside / "settings.json", "a");
        test::write_text(outside / "photos" / "one.jpg", "b");
        test::write_text(outside / "cache.bin", "c");
        test::write_text(root / "Kestrove.exe", "launcher");
        if (!test::make_folder_link(outside.path(), root / "data")) GTEST_SKIP() << test::NO_LINK;
        clear_root(root.path(), keep_settings);
        EXPECT_EQ(is_link_entry(root / "data"), keep_settings) << keep_settings;
        EXPECT_EQ(test::folder_tree(outside.path()),
                  (std::vector<std::string>{"cache.bin", "photos", "photos\\one.jpg", "settings.json"}))
            << keep_settings;
    }
}

TEST(CleanupCommand, DeletesTheLauncherAndTheRootUnlessKept) {
    const auto root = path_from_utf8("C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^");
    EXPECT_EQ(cleanup_command(root, false).value(),
              "ping -n 3 127.0.0.1 >nul & del /f /q \"C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^\\Kestrove.exe\"");
    EXPECT_EQ(cleanup_command(root, true).value(),
              "ping -n 3 127.0.0.1 >nul & del /f /q \"C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^\\Kestrove.exe\""
              " & rmdir /s /q \"C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^\"");
    // The shell is started with /d, so the user's AutoRun commands never run before the
    // command (Wine 8's shell runs none either way, so only the line can be checked here).
    EXPECT_EQ(from_wide(cleanup_shell_line(cleanup_command(root, true).value())),
              "cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^"
              "\\Kestrove.exe\" & rmdir /s /q \"C:\\Users\\Ann & Bob\\AppData\\Local\\Kestrove (1)^\"");
}

TEST(CleanupCommand, PathsTheShellWouldChangeNeverReachIt) {
    // Quoting does not help with these: "%" is expanded even inside quotes, "!" too when delayed
    // expansion is on, a quote ends the quoting, and a line break ends the command. Such a path
    // gives an error and no command.
    for (const char* root : {"C:\\100%\\Kestrove", "C:\\%TEMP%\\Kestrove", "C:\\Wow!\\Kestrove",
                             "C:\\x\" & calc & \"\\Kestrove", "C:\\x\n\\Kestrove"}) {
        const auto command = cleanup_command(path_from_utf8(root), true);
        ASSERT_FALSE(command.ok()) << root;
        EXPECT_EQ(command.error(),
                  "the path " + std::string(root) + " holds characters that the command shell would change");
    }
}

}  // namespace
}  // namespace kestrove
