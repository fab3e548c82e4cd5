#include <gtest/gtest.h>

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

TEST(ClaimInstance, SecondClaimOfTheSameNameFailsUntilReleased) {
    const auto root = path_from_utf8("C:\\Kestrove-claim-test");
    InstanceClaim first = claim_instance(root, "Launcher", "main");
    ASSERT_TRUE(first.claimed);
    ASSERT_TRUE(first.handle.valid());
    InstanceClaim second = claim_instance(path_from_utf8("c:\\kestrove_claim_test"), "Launcher", "main");
    EXPECT_FALSE(second.claimed);
    EXPECT_FALSE(second.handle.valid());
    // Another scope or role is another lock.
    EXPECT_TRUE(claim_instance(root, "Launcher", "work").claimed);
    EXPECT_TRUE(claim_instance(root, "Setup", "all").claimed);
    first.handle.reset();
    EXPECT_TRUE(claim_instance(root, "Launcher", "main").claimed);
}

}  // namespace
}  // namespace kestrove
