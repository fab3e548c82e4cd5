/*
 * Checks how names stored in a ZIP archive become text and then relative paths that stay inside
 * the target folder. One test runs a table through enclosed_zip_name, which either gives a cleaned
 * path or nothing; the other checks how zip_name_text picks the encoding of raw name bytes. The
 * rules are those of Windows names: both slashes separate parts, and device names, streams and
 * refused characters are turned down.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "formats/zip_name.hpp"

namespace kestrove {
namespace {

TEST(ZipName, EnclosedNamesStayPlainFilesInsideTheFolder) {
    struct Case {
        // This is a std::string, not a C string, so that a case can hold a zero byte; the
        // "nul\0byte" case passes its length of 8 for the same reason.
        std::string name;
        const char* enclosed;  // with "/" between parts; nullptr: none
    };
    // Parts are resolved from left to right. "x/../y.txt" enters x, leaves it again and gives
    // "y.txt", while "a/../../evil.dll" climbs one level above the start and is refused. "a/.."
    // ends where it began, leaving no name, and is refused as well. Device names need an exact
    // match of the part before the extension, so "console.txt", "COM10" and "LPT" are ordinary
    // names.
    const Case cases[] = {
        {"kestrove.exe", "kestrove.exe"},
        {"dir/sub/file.dll", "dir/sub/file.dll"},
        {"dir\\sub\\file.dll", "dir/sub/file.dll"},
        {"dir/sub\\mixed.txt", "dir/sub/mixed.txt"},
        {"./a/./b.txt", "a/b.txt"},
        {"a//b.txt", "a/b.txt"},
        {"x/../y.txt", "y.txt"},
        {"dir/", "dir"},
        {".hidden", ".hidden"},
        {"a..b", "a..b"},
        {"console.txt", "console.txt"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"nulls/x", "nulls/x"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        // Climbing, absolute and rooted names.
        {"../evil.dll", nullptr},
        {"a/../../evil.dll", nullptr},
        {"a\\..\\..\\evil.dll", nullptr},
        {"..", nullptr},
        {"/x.exe", nullptr},
        {"\\x.exe", nullptr},
        {"//server/share/x.exe", nullptr},
        {"\\\\server\\share\\x.exe", nullptr},
        {"\\\\?\\C:\\x.exe", nullptr},
        // Drives and alternate data streams.
        {"C:/x.exe", nullptr},
        {"C:x.exe", nullptr},
        {"c:\\x.exe", nullptr},
        {"file.txt:stream", nullptr},
        {"kestrove.exe::$DATA", nullptr},
        // Device names, any case, with or without an extension.
        {"CON", nullptr},
        {"con.txt", nullptr},
        {"dir/Nul.tar.gz", nullptr},
        {"aux", nullptr},
        {"PRN.log", nullptr},
        {"com1", nullptr},
        {"COM9.dll", nullptr},
        {"lpt1.txt", nullptr},
        {"LPT9", nullptr},
        {"CON .txt", nullptr},
        {"COM\xC2\xB9.txt", nullptr},
        {"conin$", nullptr},
        // Parts that Windows would silently change, and characters it refuses.
        {"trailing.", nullptr},
        {"trailing ", nullptr},
        {"dir./x.txt", nullptr},
        {"dir /x.txt", nullptr},
        {"...", nullptr},
        {"a<b", nullptr},
        {"a>b", nullptr},
        {"a\"b", nullptr},
        {"a|b", nullptr},
        {"a?b", nullptr},
        {"a*b", nullptr},
        {"tab\there", nullptr},
        {std::string("nul\0byte", 8), nullptr},
        // Nothing left.
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"a/..", nullptr},
    };
    for (const Case& c : cases) {
        const auto enclosed = enclosed_zip_name(c.name);
        if (c.enclosed == nullptr) {
            // value_or keeps the failure message printable in both outcomes, since the message is
            // about a path that should not be there.
            EXPECT_FALSE(enclosed) << c.name << " gave " << path_to_utf8(enclosed.value_or(""));
            continue;
        }
        ASSERT_TRUE(enclosed) << c.name;
        // The generic form has "/" between parts on each platform, so the table needs one
        // spelling. It comes as char8_t text, hence the cast of the expected bytes.
        EXPECT_EQ(enclosed->generic_u8string(), reinterpret_cast<const char8_t*>(c.enclosed)) << c.name;
        EXPECT_TRUE(enclosed->is_relative()) << c.name;
    }
}

// The second argument says whether the entry is flagged as UTF-8.
TEST(ZipName, TextOfStoredNames) {
    // UTF-8 flagged or valid stays; other bytes are code page 437.
    EXPECT_EQ(zip_name_text("caf\xC3\xA9", true), "caf\xC3\xA9");
    // Without the flag, bytes that form valid UTF-8 are still taken as UTF-8; as code page 437 the
    // same two bytes would be two other characters.
    EXPECT_EQ(zip_name_text("caf\xC3\xA9", false), "caf\xC3\xA9");
    // A lone 0x82 is not valid UTF-8, so it is read as code page 437, where it is the same
    // accented e.
    EXPECT_EQ(zip_name_text("caf\x82", false), "caf\xC3\xA9");
    EXPECT_EQ(zip_name_text("\x80\xE1", false), "\xC3\x87\xC3\x9F");
    // With the flag set there is no fallback to code page 437: the invalid byte becomes U+FFFD and
    // the rest of the name stays.
    EXPECT_EQ(zip_name_text("bad\xFF", true), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kestrove
