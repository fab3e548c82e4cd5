/*
 * Pins how version text is parsed, ordered and written back, and how a version maps to a folder
 * name and back again. The two are tied together because a pre-release may contain dots and words,
 * so the name of a temporary side folder can read as a version in its own right; the layout tests
 * make sure it is never taken for a release. The last test covers the UTF-8 and UTF-16 conversions
 * that paths go through.
 */
#include <gtest/gtest.h>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "store/layout.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

TEST(VersionGrammar, AcceptsAndRefuses) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: must not parse
    };
    // Leading zeros go from the three numbers, while the pre-release part keeps its spelling and
    // letter case. Each number must fit in 64 bits: 18446744073709551615 is accepted, and one more
    // is refused instead of wrapping to 0. Build metadata after a plus sign is refused, although
    // SemVer allows it.
    const Case cases[] = {
        {"1.4.0", "1.4.0"},
        {"2.0.0-beta.3", "2.0.0-beta.3"},
        {"1.4.0-rc-1", "1.4.0-rc-1"},
        {"01.004.0", "1.4.0"},
        {"0.0.0", "0.0.0"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
        {"1.4", nullptr},
        {"1.4.0.1", nullptr},
        {"1.4.0-", nullptr},
        {"1.4.0-a..b", nullptr},
        {"1.4.0-.a", nullptr},
        {"1.4.0-a.", nullptr},
        {"1.4.0+build", nullptr},
        {"v1.4.0", nullptr},
        {"", nullptr},
        {"1..0", nullptr},
        {"1.4.x", nullptr},
        {" 1.4.0", nullptr},
        {"1.4.0 ", nullptr},
        {"18446744073709551616.0.0", nullptr},  // one above 2^64 - 1
        {"1.99999999999999999999.0", nullptr},
        {"1.4.0-\xC3\xA9", nullptr},
        {"-1.4.0", nullptr},
    };
    for (const Case& c : cases) {
        const auto v = parse_version(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(v.has_value()) << c.text;
        } else {
            ASSERT_TRUE(v.has_value()) << c.text;
            EXPECT_EQ(v->to_string(), c.canonical) << c.text;
        }
    }
}

TEST(VersionOrder, FollowsSemVerPrecedence) {
    // Each entry must rank just below the next. A pre-release comes before its release; numeric
    // identifiers compare as numbers, so beta.2 is below beta.11; and any number, even the largest
    // 64-bit one, is below a word. A new entry has to go in at its exact place.
    const char* ascending[] = {
        "0.9.99",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
        "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",
        "1.2.0",         "1.10.0",       "2.0.0-0",       "2.0.0-9",          "2.0.0-10",
        "2.0.0-18446744073709551615", "2.0.0-a", "2.0.0", "18446744073709551615.0.0",
    };
    // Compares neighbours only and stops one short of the end, so i + 1 stays inside the array.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = parse_version(ascending[i]);
        const auto b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a) << ascending[i + 1] << " > " << ascending[i];
        EXPECT_NE(*a, *b);
    }
}

TEST(VersionEquality, ComparesParsedValues) {
    EXPECT_EQ(*parse_version("1.4.0"), *parse_version("01.4.00"));
    EXPECT_EQ(*parse_version("1.4.0") <=> *parse_version("01.4.00"), std::strong_ordering::equal);
    // Letter case counts in a version, unlike in the check for side folder suffixes further down.
    EXPECT_NE(*parse_version("1.4.0-a"), *parse_version("1.4.0-A"));
    // A numeric identifier with a leading zero is still a number, but 1.0.0-01 and
    // 1.0.0-1 are different versions: the order agrees with equality.
    const Version a = *parse_version("1.0.0-01");
    const Version b = *parse_version("1.0.0-1");
    EXPECT_NE(a, b);
    EXPECT_NE(a <=> b, std::strong_ordering::equal);
    // Although 01 and 1 are different versions, 01 still ranks by its value, below 2.
    EXPECT_LT(*parse_version("1.0.0-01"), *parse_version("1.0.0-2"));
}

TEST(Layout, NamesUnderTheRoot) {
    const fs::path root = path_from_utf8("root");
    const Version v = *parse_version("2.0.0-beta.3");
    EXPECT_EQ(app_dir(root, v), root / "app-2.0.0-beta.3");
    EXPECT_EQ(program_path(root, v), root / "app-2.0.0-beta.3" / "kestrove.exe");
    // The folder is named after the canonical form, so two spellings of one version share a single
    // folder.
    EXPECT_EQ(app_dir(root, *parse_version("01.4.0")), root / "app-1.4.0");
    EXPECT_EQ(data_dir(root), root / "data");
    // This name and the program's differ only in the case of the first letter, which Windows
    // ignores; it is the separate folders that keep the two files apart.
    EXPECT_EQ(launcher_path(root), root / "Kestrove.exe");
    EXPECT_EQ(packages_dir(root), root / "packages");
    EXPECT_EQ(waiting_release_path(root, "beta"), root / "packages" / "beta.json");
}

// Two rules of different strictness: release_folder_version wants the prefix and a valid version
// that is not a side folder, while has_release_prefix asks for the prefix alone. Both mind the
// letter case of "app-".
TEST(Layout, ReleaseFolderRule) {
    EXPECT_EQ(release_folder_version("app-1.4.0"), parse_version("1.4.0"));
    EXPECT_FALSE(release_folder_version("app-1.4.0.unpacking"));
    EXPECT_FALSE(release_folder_version("app-1.4.0.replaced"));
    EXPECT_FALSE(release_folder_version("App-1.4.0"));
    EXPECT_FALSE(release_folder_version("app-junk"));
    EXPECT_TRUE(has_release_prefix("app-1.4.0.unpacking"));
    EXPECT_TRUE(has_release_prefix("app-junk"));
    EXPECT_FALSE(has_release_prefix("App-1.4.0"));
    EXPECT_FALSE(has_release_prefix("data"));
}

// A pre-release may hold dots and letters, so the name of every side folder of a
// release parses as a version after "app-", one that sorts above the release itself.
// Such a name is never a release's, in any letter case (Windows names ignore it); a
// name with the word elsewhere is.
TEST(Layout, ASideFolderIsNeverARelease) {
    struct SideFolder {
        std::string release;
        std::string name;
    };
    std::vector<SideFolder> side_folders;
    // Each of these has a pre-release part, which is what lets a suffix such as ".unpacking" parse
    // as one more identifier.
    for (const std::string release : {"2.0.0-beta.1", "1.4.0-rc", "3.0.0-x.y.z"}) {
        for (const std::string_view suffix : RELEASE_SIDE_SUFFIXES) {
            side_folders.push_back({release, "app-" + release + std::string(suffix)});
            side_folders.push_back({release, "app-" + release + ascii_upper(suffix)});
        }
        // Two suffixes in a row, as when a side folder is itself given the removing suffix.
        side_folders.push_back({release, "app-" + release + ".unpacking.removing"});
        side_folders.push_back({release, "app-" + release + ".replaced.removing"});
    }
    for (const SideFolder& side : side_folders) {
        // Skips the four characters of "app-". For "app-2.0.0-beta.1.unpacking" this leaves a
        // valid version with one identifier more than 2.0.0-beta.1, and so a higher one: without
        // the suffix rule, a search for the newest release would prefer the side folder.
        const auto grammar = parse_version(std::string_view(side.name).substr(4));
        ASSERT_TRUE(grammar) << side.name << " parses as a version";
        EXPECT_GT(*grammar, *parse_version(side.release)) << side.name << " sorts above its release";
        EXPECT_EQ(release_folder_version(side.name), std::nullopt) << side.name;
        EXPECT_TRUE(has_release_prefix(side.name)) << side.name << " is still swept as one of ours";
    }
    // Plain versions' side folders never parsed; they stay what they were.
    for (const std::string_view suffix : RELEASE_SIDE_SUFFIXES) {
        // Here the suffix follows a plain number with no hyphen before it, so the grammar itself
        // refuses the name.
        EXPECT_EQ(release_folder_version("app-1.4.0" + std::string(suffix)), std::nullopt) << suffix;
    }

    struct Release {
        const char* name;
        const char* version;
    };
    // The word counts as a suffix only when it follows a dot and ends the name. "-unpacking" has a
    // hyphen before it, "unpackingx" goes on, and "x.unpacking.1" has another identifier after it,
    // so all of these remain releases.
    const Release releases[] = {
        {"app-2.0.0-beta.unpackingx", "2.0.0-beta.unpackingx"},
        {"app-2.0.0-beta.replaced1", "2.0.0-beta.replaced1"},
        {"app-2.0.0-unpacking", "2.0.0-unpacking"},
        {"app-2.0.0-replaced", "2.0.0-replaced"},
        {"app-2.0.0-removing.2", "2.0.0-removing.2"},
        {"app-2.0.0-x.unpacking.1", "2.0.0-x.unpacking.1"},
        {"app-2.0.0-beta.1", "2.0.0-beta.1"},
    };
    for (const Release& r : releases) EXPECT_EQ(release_folder_version(r.name), parse_version(r.version)) << r.name;
}

TEST(Layout, AVersionWhoseFolderWouldBeASideFolderClashes) {
    struct Case {
        const char* version;
        std::optional<std::string_view> clash;
    };
    // The suffix is found in any letter case, but the answer is the matching constant and not the
    // spelling used in the version.
    const Case cases[] = {
        {"2.0.0-beta.1.unpacking", UNPACKING_SUFFIX}, {"2.0.0-rc.Replaced", REPLACED_SUFFIX},
        {"1.4.0-x.REMOVING", REMOVING_SUFFIX},        {"2.0.0-beta.unpackingx", std::nullopt},
        {"2.0.0-replaced", std::nullopt},             {"1.4.0", std::nullopt},
    };
    for (const Case& c : cases) {
        const Version version = *parse_version(c.version);
        EXPECT_EQ(release_folder_clash(version), c.clash) << c.version;
        // The rule agrees with the folder's name.
        const std::string folder = path_to_utf8(app_dir("root", version).filename());
        // Both functions must give the same verdict. If they drifted apart, a version could be
        // accepted whose folder is afterwards not recognised as a release.
        EXPECT_EQ(release_folder_version(folder).has_value(), !c.clash) << c.version;
    }
}

TEST(Text, Utf16RoundTripAndRepair) {
    // Holds characters of two, three and four UTF-8 bytes; the last needs a surrogate pair in
    // UTF-16, so the pairing is tested in both directions.
    const std::string s = "K\xC3\xA9st \xE2\x9C\x93 \xF0\x9F\x8E\xA7";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(s)), s);
    EXPECT_TRUE(is_valid_utf8(s));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("abc\xF0\x9F"));       // cut short
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));       // U+FFFD itself
    // A surrogate without its partner has no UTF-8 form, so it must become U+FFFD, which keeps the
    // result valid UTF-8.
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(path_to_utf8(path_from_utf8(s)), s);
}

}  // namespace
}  // namespace kestrove
