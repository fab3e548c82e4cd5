// Which folders of a new install root get an access list of their own: those setup
// makes outside the user's profile (under Wine the profile is C:\users\{name}, and
// C:\kestrove-test-... lies outside it). The tests hold the session lock: an
// end-to-end test names another profile folder for the whole prefix while it holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include "access_list.hpp"
#include "flows/root_folder.hpp"
#include "session_lock.hpp"
#include "temp_root.hpp"
#include "win/private_folder.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

constexpr unsigned INHERIT = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

class RootFolder : public ::testing::Test {
protected:
    test::SessionLock lock;
    fs::path profile = profile_folder().value_or(fs::path());
    test::TempRoot outside{"root-folder", fs::path(L"C:\\")};
    test::TempRoot inside{"root-folder"};

    void SetUp() override {
        ASSERT_FALSE(profile.empty());
        ASSERT_TRUE(fs::is_directory(profile));
        // The temporary folder lies in the profile here, the drive's top level outside it.
        ASSERT_TRUE(is_inside_profile(inside.path())) << inside.path() << " is not in " << profile;
        ASSERT_FALSE(is_inside_profile(outside.path())) << outside.path() << " is in " << profile;
    }
    // A folder made as any other folder there, beside the folders under test.
    fs::path plain_folder(const test::TempRoot& parent) const {
        const fs::path folder = parent / "plain";
        fs::create_directory(folder);
        return folder;
    }
};

TEST_F(RootFolder, InsideTheProfileIsWhereAFolderIsOnTheDisk) {
    // A sibling of the profile whose name begins with the profile's.
    const fs::path sibling(profile.native() + L"-kestrove-test");
    fs::create_directory(sibling);
    struct Case {
        fs::path path;
        bool inside;
    };
    const Case cases[] = {
        {profile, true},
        {profile / "", true},
        {profile / "AppData" / "Local" / "Kestrove", true},
        {profile / "missing" / "deeper" / "Kestrove", true},
        {inside.path() / "Kestrove", true},
        {fs::path(L"C:\\USERS") / profile.filename() / "Kestrove", true},  // another case, one folder
        {profile / "missing" / ".." / ".." / "Kestrove", false},           // beside the profile
        {sibling / "Kestrove", false},
        {outside.path() / "Apps" / "Kestrove", false},
        {fs::path(L"C:\\"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_inside_profile(c.path), c.inside) << c.path;
    fs::remove(sibling);
}

TEST_F(RootFolder, OutsideTheProfileEveryFolderMadeGrantsOnlyTheUserSystemAndAdministrators) {
    // What a folder made there otherwise gets: this check tells the two apart.
    const fs::path plain = plain_folder(outside);
    ASSERT_FALSE(test::grants_only_user_system_administrators(plain))
        << "a plain folder already grants only the three: nothing to show";
    const auto parent_before = test::read_access_list(outside.path());
    const fs::path root = outside / "Apps" / "Kestrove";

    const auto made = make_install_root(root);

    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(test::grants_only_user_system_administrators(root));
    EXPECT_TRUE(test::grants_only_user_system_administrators(root.parent_path()));
    EXPECT_EQ(test::read_access_list(outside.path()), parent_before) << "the folder that was there is unchanged";
}

TEST_F(RootFolder, OutsideTheProfileTheListIsProtectedAndInheritedInside) {
    if (!test::keeps_access_lists(outside.path())) GTEST_SKIP() << test::ACCESS_LISTS_NOT_KEPT;
    const auto user = current_user_sid();
    ASSERT_TRUE(user);
    const fs::path root = outside / "Apps" / "Kestrove";

    ASSERT_TRUE(make_install_root(root));
    test::write_text(root / "Kestrove.exe", "launcher");

    for (const fs::path& folder : {root, root.parent_path()}) {
        EXPECT_EQ(test::read_access_list(folder), test::user_system_administrators(*user, INHERIT, true)) << folder;
    }
    EXPECT_EQ(test::read_access_list(root / "Kestrove.exe"),
              test::user_system_administrators(*user, INHERITED_ACE, false));
}

TEST_F(RootFolder, InsideTheProfileTheFoldersMadeInheritTheProfilesList) {
    const fs::path plain = plain_folder(inside);
    // The check must be able to see a list of its own here.
    const auto descriptor = private_folder_descriptor();
    ASSERT_TRUE(descriptor);
    const fs::path own = inside / "own";
    ASSERT_EQ(create_folder(own, descriptor->get()), 0u);
    ASSERT_NE(test::read_access_list(own), test::read_access_list(plain))
        << "a folder of its own reads back as a plain one: nothing to show";
    const fs::path root = inside / "Apps" / "Kestrove";

    const auto made = make_install_root(root);

    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(test::read_access_list(root), test::read_access_list(plain));
    EXPECT_EQ(test::read_access_list(root.parent_path()), test::read_access_list(plain));
}

TEST_F(RootFolder, ARootThatExistsKeepsItsList) {
    const fs::path root = plain_folder(outside);
    test::write_text(root / "Kestrove.exe", "launcher");
    const auto before = test::read_access_list(root);
    ASSERT_TRUE(before);
    ASSERT_FALSE(test::grants_only_user_system_administrators(root)) << "its list would not show a change";

    const auto made = make_install_root(root);

    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(test::read_access_list(root), before);
    EXPECT_EQ(test::read_text(root / "Kestrove.exe"), "launcher");
}

TEST_F(RootFolder, AFolderThatCannotBeMadeIsAClearFailure) {
    test::write_text(outside / "file", "x");
    // A drive letter that names no drive.
    const DWORD drives = ::GetLogicalDrives();
    wchar_t letter = L'Z';
    while (letter > L'D' && (drives & (1u << (letter - L'A')))) --letter;
    ASSERT_FALSE(drives & (1u << (letter - L'A'))) << "every drive letter is taken";
    struct Case {
        fs::path root;
        std::string error;  // empty: the system's reason
    };
    const Case cases[] = {
        {outside / "file", "it is not a folder"},
        {outside / "file" / "Kestrove", ""},
        {fs::path(std::wstring(1, letter) + L":\\Apps\\Kestrove"), ""},
    };
    for (const Case& c : cases) {
        const auto made = make_install_root(c.root);
        ASSERT_FALSE(made) << c.root;
        if (c.error.empty()) {
            EXPECT_NE(made.error().find("(os error "), std::string::npos) << made.error();
        } else {
            EXPECT_EQ(made.error(), c.error);
        }
        EXPECT_FALSE(fs::is_directory(c.root)) << c.root;
    }
    EXPECT_EQ(test::read_text(outside / "file"), "x");
}

}  // namespace
}  // namespace kestrove
