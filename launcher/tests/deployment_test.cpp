// The deployment's start at a user's sign-in: what it finds at the default root, the
// user's record of removing Kestrove, the administrator's DeploymentReinstall policy,
// and the decision they make together.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "flows/deployment.hpp"
#include "flows/removal_record.hpp"
#include "flows/unregistration.hpp"
#include "flows/update_ring.hpp"
#include "scratch_current_user.hpp"
#include "session_lock.hpp"
#include "store/root_mark.hpp"
#include "temp_root.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Relative to HKEY_CURRENT_USER wherever it is used here: the decision table puts an
// InstallLocation into this key, and the removal test uses it as the registration that has to go.
constexpr const char* UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";

// The policy value under a hive's policy key for as long as it lives (a number is a
// REG_DWORD, a text a REG_SZ); the key goes after. Checks that the value is there, so a
// case never judges without it.
class PolicyValue {
public:
    PolicyValue(HKEY hive, const std::variant<std::uint32_t, std::string>& value) : hive_(hive) {
        // Read access is asked for besides write access because the value is read back through the
        // same handle.
        auto key = create_key(hive, UPDATE_POLICY_KEY, KEY_WRITE | KEY_READ);
        if (!key) {
            // A constructor cannot return an error, so the failure is recorded here and the test
            // goes on; the destructor still runs for the object.
            ADD_FAILURE() << "cannot make the policy key: " << key.error().text;
            return;
        }
        if (const auto* number = std::get_if<std::uint32_t>(&value)) {
            EXPECT_TRUE(set_dword_value(key->get(), DEPLOYMENT_REINSTALL_VALUE, *number).ok());
            const auto read = read_dword_value(key->get(), DEPLOYMENT_REINSTALL_VALUE);
            EXPECT_TRUE(read && *read == *number);
        } else {
            const std::string& text = std::get<std::string>(value);
            EXPECT_TRUE(set_string_value(key->get(), DEPLOYMENT_REINSTALL_VALUE, text).ok());
            EXPECT_EQ(read_string_value(key->get(), DEPLOYMENT_REINSTALL_VALUE), std::optional<std::string>(text));
        }
    }
    // The whole policy key is deleted, not just the value, so two of these on the same hive must
    // not overlap: the first to end would take the other's value with it. The result is dropped
    // because a destructor has nobody to hand it to.
    ~PolicyValue() { (void)delete_tree(hive_, UPDATE_POLICY_KEY); }
    // A copy's destructor would delete the key while the original still counts on it.
    PolicyValue(const PolicyValue&) = delete;
    PolicyValue& operator=(const PolicyValue&) = delete;

private:
    HKEY hive_;
};

// Writes the entries into the root, each by its name: the mark and a release state as
// Kestrove writes them, a folder for a name ending in '/', any other file with a line
// of text.
void write_entries(const fs::path& root, const std::vector<std::string>& entries) {
    // The special names are compared with the whole entry, so they count directly under the root;
    // a "current.json" inside a subfolder would get the plain line of text.
    for (const std::string& entry : entries) {
        if (entry.ends_with('/')) {
            fs::create_directories(root / entry);
        } else if (entry == "kestrove-root.json") {
            test::write_text(root / entry, ROOT_MARK_TEXT);
        } else if (entry == "current.json") {
            // The state names 2.0.0 to agree with the app-2.0.0 folder that the table's install
            // lists.
            test::write_text(root / entry, R"({"current": "2.0.0", "good": ["2.0.0"], "channel": "stable"})");
        } else {
            test::write_text(root / entry, "not empty\n");
        }
    }
}

// The root's entries, folders with a '/' after their name, in name order; every entry
// below the root, so that a case sees everything it wrote.
std::vector<std::string> entries_of(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing. The walk then just
    // ends, and the short list fails the caller's comparison with what it wrote.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The generic form separates with '/' on Windows too, so the names match the table's
        // spelling, such as "app-2.0.0/kestrove.exe".
        names.push_back(it->path().lexically_relative(root).generic_string() + (it->is_directory() ? "/" : ""));
    }
    // Directory iteration has no promised order, so a comparison needs sorted names. Capitals sort
    // first: "Kestrove.exe" comes before "app-2.0.0/".
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Deployment, DecidesByTheRootTheUsersRecordAndThePolicy) {
    const test::SessionLock session;  // the machine's policy values are the Wine prefix's
    using Policy = std::optional<std::variant<std::uint32_t, std::string>>;
    struct Case {
        std::string what;
        // An empty list is a case of its own: the folder is made but holds nothing, whereas none
        // leaves the path absent.
        std::optional<std::vector<std::string>> root;  // none: nothing of that name
        bool removed;
        // An empty policy leaves that hive without the value. Otherwise the type held decides what
        // is written: 1u becomes a REG_DWORD, std::string("1") a REG_SZ.
        Policy machine, user;
        DeploymentDecision decision;
        // The line depends on the finding as well as the decision: RemovedByUser expects one when
        // settings were kept at the root and none when nothing is there.
        std::optional<std::string> line;
        // A folder of the user's that the installed-apps entry names, with these entries.
        std::optional<std::vector<std::string>> elsewhere = std::nullopt;
    };
    // Folders need entries of their own, because entries_of lists them too; leaving out
    // "app-2.0.0/" would fail the check made after writing.
    const std::vector<std::string> install = {"Kestrove.exe", "app-2.0.0/", "app-2.0.0/kestrove.exe", "current.json",
                                              "kestrove-root.json"};
    // The mark and the settings without launcher or state: this has to count as Kestrove's folder
    // but not as an install.
    const std::vector<std::string> settings_kept = {"data/", "data/settings.json", "kestrove-root.json"};
    const std::string installed = "deployment: already installed";
    // The rows fix an order of precedence. An install at the root wins even with the record set
    // and both policies at 1. Without one, the record stops the setup unless a policy of 1 counts.
    // A machine value of 0 is valid and beats the user's 1, giving RemovedByUser; a machine text
    // "1" is passed over, so the user's 1 gives SetUp.
    const Case cases[] = {
        {"no root", std::nullopt, false, {}, {}, DeploymentDecision::SetUp, std::nullopt},
        {"an empty folder", std::vector<std::string>{}, false, {}, {}, DeploymentDecision::SetUp, std::nullopt},
        {"an install", install, false, {}, {}, DeploymentDecision::AlreadyInstalled, installed},
        {"an install, whatever the record and the policy", install, true, 1u, 1u, DeploymentDecision::AlreadyInstalled,
         installed},
        {"a broken install: the launcher without mark or state", std::vector<std::string>{"Kestrove.exe", "packages/"},
         false, {}, {}, DeploymentDecision::AlreadyInstalled, installed},
        {"a broken install: the state without the launcher",
         std::vector<std::string>{"app-2.0.0/", "app-2.0.0/kestrove.exe", "current.json"}, false, {}, {},
         DeploymentDecision::AlreadyInstalled, installed},
        {"the settings an uninstall kept", settings_kept, false, {}, {}, DeploymentDecision::SetUp, std::nullopt},
        {"removed, nothing left", std::nullopt, true, {}, {}, DeploymentDecision::RemovedByUser, std::nullopt},
        {"removed, the settings kept", settings_kept, true, {}, {}, DeploymentDecision::RemovedByUser,
         "deployment: removed by the user"},
        {"removed, the machine's policy", std::nullopt, true, 1u, {}, DeploymentDecision::SetUp, std::nullopt},
        {"removed, the user's policy", settings_kept, true, {}, 1u, DeploymentDecision::SetUp, std::nullopt},
        {"removed, the machine's 0 wins over the user's 1", std::nullopt, true, 0u, 1u,
         DeploymentDecision::RemovedByUser, std::nullopt},
        {"removed, a machine's value that is no number is ignored", std::nullopt, true, std::string("1"), 1u,
         DeploymentDecision::SetUp, std::nullopt},
        {"removed, a policy of 2 is ignored", std::nullopt, true, 2u, {}, DeploymentDecision::RemovedByUser,
         std::nullopt},
        {"another program's folder", std::vector<std::string>{"Kestrove.exe", "notes.txt"}, false, {}, {},
         DeploymentDecision::OtherFiles, std::nullopt},
        {"an install in a folder of the user's, named by the installed-apps entry", std::nullopt, false, {}, {},
         DeploymentDecision::AlreadyInstalled, std::nullopt, install},
        {"the same, beside the settings an uninstall kept", settings_kept, false, {}, {},
         DeploymentDecision::AlreadyInstalled, installed, install},
        {"the installed-apps entry names a folder without an install", std::nullopt, false, {}, {},
         DeploymentDecision::SetUp, std::nullopt, settings_kept},
        {"the mark makes a folder Kestrove's, whatever else it holds",
         std::vector<std::string>{"kestrove-root.json", "notes.txt"}, false, {}, {}, DeploymentDecision::SetUp,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that a record or an installed-apps entry does not reach the
        // next one. It is declared before the policy values and so outlives them, whose destructor
        // still deletes under HKEY_CURRENT_USER.
        test::ScratchCurrentUser user;
        test::TempRoot local("deployment");
        // This forms the path and creates nothing, which is what the cases without a root rely on.
        const fs::path root = local / "Kestrove";
        if (c.root) {
            fs::create_directories(root);
            write_entries(root, *c.root);
            std::vector<std::string> expected = *c.root;
            std::sort(expected.begin(), expected.end());
            // Checks the arrangement before anything is judged, so a file that was not written
            // cannot pass for a finding.
            ASSERT_EQ(entries_of(root), expected);
        }
        if (c.removed) {
            ASSERT_TRUE(record_removed_by_user().ok());
            // Looks at the registry directly: the record is a REG_DWORD of 1, checked without
            // going through removed_by_user.
            ASSERT_EQ(test::raw_value(USER_KEY, REMOVED_BY_USER_VALUE), test::dword_value(1));
        }
        if (c.elsewhere) {
            // Ends in the same folder name as the root but lies under another parent, so the two
            // can be told apart by the full path alone.
            const fs::path other = local / "Apps" / "Kestrove";
            fs::create_directories(other);
            write_entries(other, *c.elsewhere);
            ASSERT_EQ(entries_of(other).size(), c.elsewhere->size());
            auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_WRITE | KEY_READ);
            ASSERT_TRUE(entry.ok());
            ASSERT_TRUE(set_string_value(entry->get(), "InstallLocation", path_to_utf8(other)).ok());
            ASSERT_EQ(read_string_value(entry->get(), "InstallLocation"), path_to_utf8(other));
        }
        // Optional, so that a hive without a policy in the table is not touched. The values are
        // built in place, as the class cannot be copied, and they last until the end of this case,
        // past the reads below.
        std::optional<PolicyValue> machine, user_policy;
        if (c.machine) machine.emplace(HKEY_LOCAL_MACHINE, *c.machine);
        if (c.user) user_policy.emplace(HKEY_CURRENT_USER, *c.user);

        // Taken after everything is arranged, and once: the same finding goes into the decision
        // and into the line expected for it.
        const RootFinding finding = find_root(root);
        const DeploymentDecision decision = decide_deployment(DeploymentFacts{.root = finding,
                                                                              .installed_elsewhere = installed_elsewhere(root),
                                                                              .removed_by_user = removed_by_user(),
                                                                              .reinstall_policy = read_reinstall_policy().reinstall});
        EXPECT_EQ(decision, c.decision);
        EXPECT_EQ(deployment_end_line(decision, finding), c.line);
    }
}

TEST(Deployment, AFileInTheRootsPlaceIsAnotherProgramsAndIsLeftAlone) {
    test::TempRoot local("deployment");
    test::write_text(local / "Kestrove", "a file\n");
    // Makes sure the path really is a plain file, so that the finding below is not about a missing
    // or an empty folder.
    ASSERT_TRUE(fs::is_regular_file(local / "Kestrove"));
    EXPECT_EQ(find_root(local / "Kestrove"), RootFinding::OtherFiles);
    // The facts not named keep their defaults; no registry is arranged for this test.
    EXPECT_EQ(decide_deployment(DeploymentFacts{.root = RootFinding::OtherFiles}), DeploymentDecision::OtherFiles);
    EXPECT_EQ(deployment_end_line(DeploymentDecision::OtherFiles, RootFinding::OtherFiles), std::nullopt);
}

TEST(Deployment, ThePolicySaysWhatItTookAndWhatItIgnored) {
    const test::SessionLock session;
    test::ScratchCurrentUser user;
    {
        // Both values live until the end of this block, so the second read of the policy, after
        // it, must find neither.
        PolicyValue machine(HKEY_LOCAL_MACHINE, std::string("yes"));
        PolicyValue mine(HKEY_CURRENT_USER, 1u);
        const ReinstallPolicy policy = read_reinstall_policy();
        EXPECT_TRUE(policy.reinstall);
        // The order counts: the machine's value is reported as ignored first, then the user's
        // value that turned the reinstall on.
        EXPECT_EQ(policy.notes,
                  (std::vector<std::string>{
                      "policy HKLM\\Software\\Policies\\Kestrove\\DeploymentReinstall ignored: not a REG_DWORD of 0 or 1",
                      "deployment reinstall on (policy HKCU\\Software\\Policies\\Kestrove\\DeploymentReinstall)"}));
    }
    // Without a value in either hive the answer is off, and nothing is noted about it.
    const ReinstallPolicy none = read_reinstall_policy();
    EXPECT_FALSE(none.reinstall);
    EXPECT_TRUE(none.notes.empty());
}

// The record is the user's, not a registration: the uninstall's removal of every
// registration keeps it, and only the user's own setup clears it.
TEST(RemovalRecord, OutlivesTheUnregistrationUntilCleared) {
    test::ScratchCurrentUser user;
    ASSERT_FALSE(removed_by_user());
    {
        auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY);
        ASSERT_TRUE(entry.ok());
        ASSERT_TRUE(set_string_value(entry->get(), "DisplayName", "Kestrove").ok());
    }
    // Without this check the later one would also pass if the key had never been made.
    ASSERT_TRUE(test::key_exists(UNINSTALL_KEY));
    ASSERT_TRUE(record_removed_by_user().ok());

    unregister_from_windows();
    EXPECT_FALSE(test::key_exists(UNINSTALL_KEY));
    // The stored value is compared as well as the answer, which shows that the unregistration left
    // it unchanged.
    EXPECT_EQ(test::raw_value(USER_KEY, REMOVED_BY_USER_VALUE), test::dword_value(1));
    EXPECT_TRUE(removed_by_user());

    EXPECT_TRUE(clear_removed_by_user().ok());
    // Clearing deletes the value; writing a 0 would also read as no record but would fail here.
    EXPECT_EQ(test::raw_value(USER_KEY, REMOVED_BY_USER_VALUE), std::nullopt);
    EXPECT_FALSE(removed_by_user());
    EXPECT_TRUE(clear_removed_by_user().ok());  // nothing to clear is no failure
}

TEST(RemovalRecord, OnlyANonZeroNumberIsARecord) {
    test::ScratchCurrentUser user;
    struct Case {
        std::string what;
        std::variant<std::uint32_t, std::string> value;
        bool record;
    };
    const Case cases[] = {{"1", 1u, true}, {"0", 0u, false}, {"another number", 7u, true},
                          {"a text", std::string("1"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one scratch user, so each write replaces the number or text that the
        // case before it left under the same name.
        auto key = create_key(HKEY_CURRENT_USER, USER_KEY, KEY_WRITE | KEY_READ);
        ASSERT_TRUE(key.ok());
        if (const auto* number = std::get_if<std::uint32_t>(&c.value)) {
            ASSERT_TRUE(set_dword_value(key->get(), REMOVED_BY_USER_VALUE, *number).ok());
        } else {
            ASSERT_TRUE(set_string_value(key->get(), REMOVED_BY_USER_VALUE, std::get<std::string>(c.value)).ok());
        }
        const auto there = read_dword_value(key->get(), REMOVED_BY_USER_VALUE);
        // Reading a text as a number fails, but with an error other than Missing. Accepting that
        // error proves the text is there; otherwise the last case, which expects no record, would
        // pass with nothing written.
        ASSERT_TRUE(there || there.error().kind != RegistryError::Kind::Missing) << "the value was not written";
        EXPECT_EQ(removed_by_user(), c.record);
    }
}

}  // namespace
}  // namespace kestrove
