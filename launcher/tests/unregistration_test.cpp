#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include "credentials.hpp"
#include "registry.hpp"
#include "scratch_current_user.hpp"
#include "text.hpp"
#include "unregistration.hpp"

namespace kestrove {
namespace {

const std::string RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string IDS = "Software\\Classes\\AppUserModelId";
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";

TEST(UnregisterFromWindows, RemovesTheEntryAndEveryNameWithTheCaseSensitivePrefixes) {
    test::ScratchCurrentUser user;
    {
        const RegistryKey entry = create_key(HKEY_CURRENT_USER, UNINSTALL + "\\Deeper");
        ASSERT_TRUE(entry);
        const RegistryKey run = create_key(HKEY_CURRENT_USER, RUN);
        ASSERT_TRUE(run);
        // Names are case-insensitive in the registry: no two of these differ only in case.
        for (const char* name : {"Kestrove", "Kestrove-beta", "KestroveX", "kestrove-old", "KESTROVE.x", "Other",
                                 "My Kestrove"}) {
            ASSERT_EQ(set_string_value(run.get(), name, "x"), ERROR_SUCCESS);
        }
        for (const char* id : {"Kestrove.App", "Kestrove.App.Beta\\Deeper", "Kestrove.Apps", "kestrove.app.old", "Kestrove",
                               "Other.App"}) {
            ASSERT_TRUE(create_key(HKEY_CURRENT_USER, IDS + "\\" + id));
        }
    }

    unregister_from_windows();

    EXPECT_FALSE(test::key_exists(UNINSTALL));
    EXPECT_TRUE(test::key_exists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    const RegistryKey run = open_key(HKEY_CURRENT_USER, RUN, KEY_READ);
    std::vector<std::string> left = value_names(run.get());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"KESTROVE.x", "My Kestrove", "Other", "kestrove-old"}));
    const RegistryKey ids = open_key(HKEY_CURRENT_USER, IDS, KEY_READ);
    std::vector<std::string> kept = subkey_names(ids.get());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"Kestrove", "Other.App", "kestrove.app.old"}));
}

TEST(UnregisterFromWindows, NothingToRemoveIsFine) {
    test::ScratchCurrentUser user;
    unregister_from_windows();
    EXPECT_FALSE(test::key_exists(UNINSTALL));
    EXPECT_FALSE(test::key_exists(RUN));
}

bool write_credential(const std::wstring& target, DWORD type) {
    CREDENTIALW credential{};
    credential.Type = type;
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    BYTE secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
    credential.CredentialBlob = secret;
    credential.CredentialBlobSize = sizeof secret;
    credential.UserName = const_cast<wchar_t*>(L"someone");
    return ::CredWriteW(&credential, 0) != FALSE;
}

bool credential_exists(const std::wstring& target, DWORD type) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), type, 0, &found)) return false;
    ::CredFree(found);
    return true;
}

TEST(RemoveStoredCredentials, DeletesOnlyTargetsBeginningWithKestroveAndASlash) {
    // The credential store lives under HKEY_CURRENT_USER here, so the scratch key holds it.
    test::ScratchCurrentUser user;
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    struct Case {
        std::wstring target;
        DWORD type;
        bool removed;
    };
    const Case cases[] = {
        {L"Kestrove/x" + tag, CRED_TYPE_GENERIC, true},
        {L"Kestrove/sign-in/" + tag, CRED_TYPE_GENERIC, true},
        {L"KestroveX/" + tag, CRED_TYPE_GENERIC, false},
        {L"Other/" + tag, CRED_TYPE_GENERIC, false},
        {L"Kestrove" + tag, CRED_TYPE_GENERIC, false},
    };
    for (const Case& c : cases) ASSERT_TRUE(write_credential(c.target, c.type));

    remove_stored_credentials();

    for (const Case& c : cases) {
        EXPECT_EQ(credential_exists(c.target, c.type), !c.removed) << from_wide(c.target);
        ::CredDeleteW(c.target.c_str(), c.type, 0);
    }
}

}  // namespace
}  // namespace kestrove
