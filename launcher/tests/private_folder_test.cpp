// The access list of a folder of its own, as built in memory and as read back from a
// folder made with it.
#include <gtest/gtest.h>

#include <windows.h>

#include "access_list.hpp"
#include "temp_root.hpp"
#include "win/private_folder.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Both bits together hand an entry on to files and to subfolders made inside.
constexpr unsigned INHERIT = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

TEST(PrivateFolder, TheUserIsTheTokensUser) {
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid) << sid.error();
    // The SID is looked up a second way, by account name, so that the function is not compared
    // with itself.
    const std::wstring by_name = test::user_sid_by_name();
    ASSERT_FALSE(by_name.empty()) << "the user's SID could not be looked up by name";
    EXPECT_EQ(*sid, by_name);
}

// A protected list takes no inheritable entries from the parent folder, so the access does not
// depend on where the folder is made.
TEST(PrivateFolder, TheDescriptorIsProtectedAndGivesTheThreeEverythingInside) {
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid);
    const auto descriptor = private_folder_descriptor();
    ASSERT_TRUE(descriptor) << descriptor.error();

    const auto list = test::access_list_of(descriptor->get());
    ASSERT_TRUE(list) << "the descriptor has no access list";
    EXPECT_EQ(*list, test::user_system_administrators(*sid, INHERIT, true));
    // Owner and group stay the creator's defaults.
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(descriptor->get(), &owner, &defaulted));
    // The call also succeeds for a descriptor without an owner and then gives a null pointer, so
    // the null needs its own check.
    EXPECT_EQ(owner, nullptr);
}

TEST(PrivateFolder, CreateFolderSaysWhyItMadeNothing) {
    test::TempRoot parent("private-folder");
    test::write_text(parent / "file", "x");
    fs::create_directory(parent / "folder");
    const auto descriptor = private_folder_descriptor();
    ASSERT_TRUE(descriptor);
    struct Case {
        const char* name;
        unsigned long code;
    };
    // In "missing\folder" the parent does not exist: one level is made at a time, and the missing
    // parent is an error.
    for (const Case& c : {Case{"folder", ERROR_ALREADY_EXISTS}, Case{"file", ERROR_ALREADY_EXISTS},
                          Case{"missing\\folder", ERROR_PATH_NOT_FOUND}}) {
        EXPECT_EQ(create_folder(parent / c.name, descriptor->get()), c.code) << c.name;
        // Without a descriptor the codes are the same.
        EXPECT_EQ(create_folder(parent / c.name, nullptr), c.code) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(parent / "file"));
    EXPECT_FALSE(fs::exists(parent / "missing"));

    EXPECT_EQ(create_folder(parent / "made", descriptor->get()), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(parent / "made"));
}

TEST(PrivateFolder, AFolderMadeWithItKeepsItAndWhatIsMadeInsideInheritsIt) {
    test::TempRoot parent("private-folder");
    // On a volume that keeps no access lists there is nothing to read back, so the test is skipped
    // instead of failing.
    if (!test::keeps_access_lists(parent.path())) GTEST_SKIP() << test::ACCESS_LISTS_NOT_KEPT;
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid);
    const auto descriptor = private_folder_descriptor();
    ASSERT_TRUE(descriptor);
    const fs::path folder = parent / "private";
    ASSERT_EQ(create_folder(folder, descriptor->get()), ERROR_SUCCESS);
    test::write_text(folder / "file.txt", "x");
    // The subfolder is made without a descriptor, so its access has to come from the folder above.
    fs::create_directory(folder / "sub");

    // Entries set on the folder itself lack INHERITED_ACE. The flag on the file and the subfolder
    // below shows that theirs were handed down.
    EXPECT_EQ(test::read_access_list(folder), test::user_system_administrators(*sid, INHERIT, true));
    // A file takes the entries without their inheritance to further levels; a folder keeps it.
    EXPECT_EQ(test::read_access_list(folder / "file.txt"),
              test::user_system_administrators(*sid, INHERITED_ACE, false));
    EXPECT_EQ(test::read_access_list(folder / "sub"),
              test::user_system_administrators(*sid, INHERIT | INHERITED_ACE, false));
}

}  // namespace
}  // namespace kestrove
