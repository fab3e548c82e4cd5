#include <gtest/gtest.h>

#include <windows.h>

#include "base/text.hpp"
#include "flows/instance.hpp"

namespace kestrove {
namespace {

TEST(InstanceKey, LowerCasedWithEverythingElseReplaced) {
    EXPECT_EQ(instance_key(path_from_utf8("C:\\Users\\Ann\\AppData\\Local\\Kestrove")),
              "c__users_ann_appdata_local_kestrove");
    EXPECT_EQ(instance_name(path_from_utf8("C:\\Users\\Ann\\AppData\\Local\\Kestrove"), "Launcher", "main"),
              "Local\\Kestrove.Launcher.c__users_ann_appdata_local_kestrove.main");
    // Case and punctuation fold together; a final backslash does not.
    EXPECT_EQ(instance_key(path_from_utf8("C:\\A-B")), instance_key(path_from_utf8("c:\\a_b")));
    EXPECT_NE(instance_key(path_from_utf8("D:\\K")), instance_key(path_from_utf8("D:\\K\\")));
    // Non-ASCII letters are lower-cased, then replaced, one "_" per character.
    EXPECT_EQ(instance_key(path_from_utf8("C:\\\xC3\x89t\xC3\xA9\\\xF0\x9F\x8E\xA7")), "c___t___");
}

// Windows makes no mutex of a name above MAX_PATH characters: a long root or profile
// gets a hashed name that fits, and every root that fits keeps the name it has had.
TEST(InstanceKey, NamesStayWithinTheLimit) {
    const std::string prefix = "C:\\";
    // "Local\Kestrove.Launcher." + key + ".main" is 29 characters more than the key.
    const std::string fits(MAX_INSTANCE_NAME - 29 - prefix.size(), 'a');
    const std::string over = fits + "a";
    struct Case {
        std::string root;
        std::string scope;
        bool kept;
    };
    const Case cases[] = {
        {prefix + fits, "main", true},
        {prefix + over, "main", false},
        {prefix + std::string(230, 'b'), "main", false},
        {prefix + std::string(32000, 'c'), "main", false},
        {"C:\\K", std::string(300, 'p'), false},
        {prefix + std::string(200, '\xC3') + std::string(200, '\xA9'), "main", false},
    };
    for (const Case& c : cases) {
        const auto root = path_from_utf8(c.root);
        const std::string name = instance_name(root, "Launcher", c.scope);
        const std::string today = "Local\\Kestrove.Launcher." + instance_key(root) + "." + c.scope;
        EXPECT_LE(utf8_to_utf16(name).size(), MAX_INSTANCE_NAME) << c.root.size();
        if (c.kept) {
            EXPECT_EQ(name, today);
            EXPECT_EQ(name.size(), MAX_INSTANCE_NAME);
        } else {
            EXPECT_EQ(name.rfind("Local\\Kestrove.Launcher.sha256-", 0), 0u) << name;
            EXPECT_EQ(name.size(), std::string("Local\\Kestrove.Launcher.sha256-").size() + 64) << name;
        }
    }
    // The same root in other letters is the same lock; other roots, scopes and roles are not.
    const auto long_root = path_from_utf8(prefix + std::string(240, 'd'));
    const auto same_root = path_from_utf8(prefix + std::string(240, 'D'));
    const auto other_root = path_from_utf8(prefix + std::string(239, 'd') + "e");
    EXPECT_EQ(instance_name(long_root, "Launcher", "main"), instance_name(same_root, "Launcher", "main"));
    EXPECT_NE(instance_name(long_root, "Launcher", "main"), instance_name(other_root, "Launcher", "main"));
    EXPECT_NE(instance_name(long_root, "Launcher", "main"), instance_name(long_root, "Launcher", "work"));
    EXPECT_NE(instance_name(long_root, "Launcher", "main"), instance_name(long_root, "Setup", "main"));
}

// What a claim gave: "claimed", "held" (by another process) or the failure's text.
std::string outcome(const Result<InstanceClaim, std::string>& claim) {
    if (!claim) return claim.error();
    return claim->claimed ? "claimed" : "held";
}

TEST(ClaimInstance, ALongRootIsLockedToo) {
    const auto root = path_from_utf8("C:\\" + std::string(240, 'k'));
    auto first = claim_instance(root, "Launcher", "main");
    ASSERT_TRUE(first && first->claimed);
    ASSERT_TRUE(first->handle.valid());  // the mutex was made
    EXPECT_EQ(outcome(claim_instance(root, "Launcher", "main")), "held");
}

TEST(ClaimInstance, SecondClaimOfTheSameNameFailsUntilReleased) {
    const auto root = path_from_utf8("C:\\Kestrove-claim-test");
    auto first = claim_instance(root, "Launcher", "main");
    ASSERT_TRUE(first && first->claimed);
    ASSERT_TRUE(first->handle.valid());
    auto second = claim_instance(path_from_utf8("c:\\kestrove_claim_test"), "Launcher", "main");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->claimed);
    EXPECT_FALSE(second->handle.valid());
    // Another scope or role is another lock.
    EXPECT_EQ(outcome(claim_instance(root, "Launcher", "work")), "claimed");
    EXPECT_EQ(outcome(claim_instance(root, "Setup", "all")), "claimed");
    first->handle.reset();
    EXPECT_EQ(outcome(claim_instance(root, "Launcher", "main")), "claimed");
}

// A name taken by an object of another kind (an event here, as any program of the
// session could make one) leaves no mutex to claim: the claim fails and says why, so
// that no caller runs on as if it held the lock.
TEST(ClaimInstance, ANameTakenByAnotherKindOfObjectIsAFailure) {
    const auto root = path_from_utf8("C:\\Kestrove-taken-name-test");
    struct Case {
        const char* role;
        const char* scope;
    };
    const Case cases[] = {{"Launcher", "main"}, {"Setup", "all"}, {"Stage", "root"}};
    for (const Case& c : cases) {
        const std::string name = instance_name(root, c.role, c.scope);
        KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, to_wide(name).c_str()));
        ASSERT_TRUE(event.valid()) << name;
        ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << name;
        // The event holds the name: no mutex of that name can be made.
        ASSERT_FALSE(KernelHandle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str())).valid()) << name;

        const auto claim = claim_instance(root, c.role, c.scope);
        ASSERT_FALSE(claim.ok()) << name;
        EXPECT_EQ(claim.error().rfind("the lock " + name + " cannot be made: ", 0), 0u) << claim.error();
        EXPECT_NE(claim.error().find("(os error 6) (another kind of object has that name)"), std::string::npos)
            << claim.error();
        event.reset();
        EXPECT_EQ(outcome(claim_instance(root, c.role, c.scope)), "claimed") << name;
    }
}

}  // namespace
}  // namespace kestrove
