/*
 * Exercises the removal of what the launcher leaves with Windows for one user: registry entries
 * and stored credentials. Every test first sets up a ScratchCurrentUser, so that HKEY_CURRENT_USER
 * is a scratch key while it lives. Two of them then lay out names that should go beside near
 * misses that should stay, and the third starts from nothing. One call does the removal, and the
 * test reads the registry or the credential store back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include "base/text.hpp"
#include "flows/unregistration.hpp"
#include "scratch_current_user.hpp"
#include "test_credentials.hpp"
#include "win/credentials.hpp"
#include "win/registry.hpp"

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
