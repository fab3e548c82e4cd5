#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <windows.h>

#include "base/text.hpp"
#include "flows/unregistration.hpp"
#include "scratch_current_user.hpp"
#include "store/root_mark.hpp"
#include "temp_root.hpp"
#include "test_credentials.hpp"
#include "win/credentials.hpp"
#include "win/registry.hpp"
#include "win/shell_folders.hpp"
#include "win/shortcuts.hpp"

namespace kestrove {
namespace {

const std::string RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string IDS = "Software\\Classes\\AppUserModelId";
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";

TEST(UnregisterFromWindows, RemovesTheEntryAndEveryNameWithTheCaseSensitivePrefixes) {
    test::ScratchCurrentUser user;
    {
        // The subkey matters: a plain key deletion fails on Windows while subkeys remain, so the
        // removal has to take the whole tree.
        const auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL + "\\Deeper");
        ASSERT_TRUE(entry);
        const auto run = create_key(HKEY_CURRENT_USER, RUN);
        ASSERT_TRUE(run);
        // Names are case-insensitive in the registry: no two of these differ only in case.
        for (const char* name : {"Kestrove", "Kestrove-beta", "KestroveX", "kestrove-old", "KESTROVE.x", "Other",
                                 "My Kestrove"}) {
            ASSERT_TRUE(set_string_value(run->get(), name, "x"));
        }
        for (const char* id : {"Kestrove.App", "Kestrove.App.Beta\\Deeper", "Kestrove.Apps", "kestrove.app.old", "Kestrove",
                               "Other.App"}) {
            ASSERT_TRUE(create_key(HKEY_CURRENT_USER, IDS + "\\" + id));
        }
    }

    unregister_from_windows();

    EXPECT_FALSE(test::key_exists(UNINSTALL));
    EXPECT_TRUE(test::key_exists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    const auto run = open_key(HKEY_CURRENT_USER, RUN, KEY_READ);
    // Sorted because the registry promises no order for values; the sort is by byte, so capitals
    // come before small letters and kestrove-old ends up last.
    std::vector<std::string> left = value_names(run->get());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"KESTROVE.x", "My Kestrove", "Other", "kestrove-old"}));
    const auto ids = open_key(HKEY_CURRENT_USER, IDS, KEY_READ);
    std::vector<std::string> kept = subkey_names(ids->get());
    std::sort(kept.begin(), kept.end());
    // Kestrove stays here because the prefix is Kestrove.App, while Kestrove.Apps goes although no
    // dot follows the prefix.
    EXPECT_EQ(kept, (std::vector<std::string>{"Kestrove", "Other.App", "kestrove.app.old"}));
}

TEST(UnregisterFromWindows, NothingToRemoveIsFine) {
    test::ScratchCurrentUser user;
    unregister_from_windows();
    EXPECT_FALSE(test::key_exists(UNINSTALL));
    // Run was not created by this test, so it would exist now only if the removal had made it
    // while looking.
    EXPECT_FALSE(test::key_exists(RUN));
}

// The names, in sorted order, of the values or subkeys of HKEY_CURRENT_USER\path.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A root whose files the uninstall leaves: of all the registrations under Kestrove's
// names, only those naming that root go. Another root whose name begins with the
// root's own (Apps2 beside Apps) keeps all of its own, and so does an install inside
// the root (Apps\Kestrove, marked), while a plain folder inside it (Apps\Tools) is the
// root's.
TEST(UnregisterRootFromWindows, RemovesOnlyWhatNamesTheRoot) {
    test::ScratchCurrentUser user;
    test::TempRoot parent("names");
    const std::string root = path_to_utf8(parent / "Apps");
    const std::string upper = path_to_utf8(parent.path()) + "\\APPS";
    const std::string other = path_to_utf8(parent / "Apps2");
    test::write_text(parent / "Apps" / "Kestrove" / "kestrove-root.json", ROOT_MARK_TEXT);
    ASSERT_TRUE(is_kestrove_root(parent / "Apps" / "Kestrove"));
    {
        const auto run = create_key(HKEY_CURRENT_USER, RUN);
        ASSERT_TRUE(run);
        const std::pair<const char*, std::string> values[] = {
            {"Kestrove", "\"" + root + "\\Kestrove.exe\" --root \"" + root + "\" --minimised"},
            {"Kestrove-beta", "\"" + upper + "\\Kestrove.exe\" --minimised"},
            {"Kestrove-unquoted", root + "\\Kestrove.exe --minimised"},
            {"Kestrove-dots", "\"" + other + "\\..\\Apps\\Kestrove.exe\""},
            {"Kestrove-sibling", "\"" + other + "\\Kestrove.exe\" --minimised"},
            {"Kestrove-elsewhere", "\"C:\\elsewhere\\Kestrove.exe\" --root \"" + root + "\""},
            {"Kestrove-folder", "\"" + root + "\""},
            {"Kestrove-nested", "\"" + root + "\\Kestrove\\Kestrove.exe\" --minimised"},
            {"Kestrove-tools", "\"" + root + "\\Tools\\Kestrove.exe\" --minimised"},
            {"Other", "\"" + root + "\\tool.exe\""},
        };
        for (const auto& [name, command] : values) ASSERT_TRUE(set_string_value(run->get(), name, command));
        const std::pair<const char*, std::string> ids[] = {
            {"Kestrove.App", root + "\\Kestrove.ico"},
            {"Kestrove.App.Toast", "\"" + upper + "\\Kestrove.exe\" --toast"},
            {"Kestrove.App.Beta", other + "\\Kestrove.ico"},
            {"Kestrove.App.Named", "Kestrove"},
            {"Other.App", root + "\\Kestrove.ico"},
        };
        for (const auto& [id, value] : ids) {
            const auto key = create_key(HKEY_CURRENT_USER, IDS + "\\" + id);
            ASSERT_TRUE(key);
            ASSERT_TRUE(set_string_value(key->get(), "DisplayName", "Kestrove"));
            ASSERT_TRUE(set_string_value(key->get(), "IconUri", value));
        }
        ASSERT_TRUE(create_key(HKEY_CURRENT_USER, IDS + "\\Kestrove.App.Empty"));
    }
    const auto start_menu = start_menu_shortcut_path();
    const auto desktop = desktop_shortcut_path();
    ASSERT_TRUE(start_menu && desktop);
    ASSERT_TRUE(make_shortcut(*start_menu, {path_from_utf8(upper + "\\Kestrove.exe"), parent / "Apps", "", {}, ""}));
    ASSERT_TRUE(make_shortcut(*desktop, {parent / "Apps2" / "Kestrove.exe", parent / "Apps2", "", {}, ""}));
    ASSERT_EQ(shortcut_target(*desktop), parent / "Apps2" / "Kestrove.exe") << "the shortcut reads back";

    unregister_root_from_windows(parent / "Apps");

    const auto run = open_key(HKEY_CURRENT_USER, RUN, KEY_READ);
    ASSERT_TRUE(run);
    EXPECT_EQ(sorted(value_names(run->get())),
              (std::vector<std::string>{"Kestrove-elsewhere", "Kestrove-folder", "Kestrove-nested", "Kestrove-sibling",
                                        "Other"}));
    const auto ids = open_key(HKEY_CURRENT_USER, IDS, KEY_READ);
    ASSERT_TRUE(ids);
    EXPECT_EQ(sorted(subkey_names(ids->get())),
              (std::vector<std::string>{"Kestrove.App.Beta", "Kestrove.App.Empty", "Kestrove.App.Named", "Other.App"}));
    EXPECT_FALSE(std::filesystem::exists(*start_menu));
    EXPECT_TRUE(std::filesystem::exists(*desktop));
}

// The installed-apps entry goes only when its InstallLocation is the root itself.
TEST(UnregisterRootFromWindows, TheInstalledAppsEntryGoesOnlyWhenItNamesTheRoot) {
    test::ScratchCurrentUser user;
    struct Case {
        std::optional<std::string> location;  // none: no InstallLocation value
        bool removed;
    };
    const Case cases[] = {
        {"D:\\Apps", true},
        {"d:\\APPS\\", true},
        {"D:/Apps", true},
        {"D:\\Apps\\.\\x\\..", true},
        {"D:\\Apps2", false},
        {"D:\\Apps\\Kestrove", false},
        {"D:\\", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        {
            const auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL);
            ASSERT_TRUE(entry);
            ASSERT_TRUE(set_string_value(entry->get(), "DisplayName", "Kestrove"));
            if (c.location) ASSERT_TRUE(set_string_value(entry->get(), "InstallLocation", *c.location));
        }
        unregister_root_from_windows(path_from_utf8("D:\\Apps"));
        EXPECT_EQ(test::key_exists(UNINSTALL), !c.removed) << c.location.value_or("(none)");
        (void)delete_tree(HKEY_CURRENT_USER, UNINSTALL);
    }
}

TEST(RemoveStoredCredentials, DeletesOnlyTargetsBeginningWithKestroveAndASlash) {
    // Under Wine the credential store lives under HKEY_CURRENT_USER, so the scratch key
    // holds it; the targets carry the process id all the same.
    test::ScratchCurrentUser user;
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    struct Case {
        std::wstring target;
        bool removed;
    };
    const Case cases[] = {
        {L"Kestrove/x" + tag, true},
        {L"Kestrove/sign-in/" + tag, true},
        {L"KestroveX/" + tag, false},
        {L"Other/" + tag, false},
        {L"Kestrove" + tag, false},
    };
    for (const Case& c : cases) ASSERT_TRUE(test::write_generic_credential(c.target));

    remove_stored_credentials();

    for (const Case& c : cases) {
        EXPECT_EQ(test::generic_credential_exists(c.target), !c.removed) << from_wide(c.target);
        // Those meant to stay are deleted here, so none is left behind where the store lies
        // outside the scratch key.
        test::delete_generic_credential(c.target);
    }
}

}  // namespace
}  // namespace kestrove
