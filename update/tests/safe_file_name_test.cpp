/*
 * Checks that is_safe_file_name takes only 1 to 128 ASCII letters, digits, dots, underscores and
 * dashes, starting with a letter or digit and without two dots in a row.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/safe_file_name.hpp"

namespace kestrove {
namespace {

TEST(SafeFileName, LettersDigitsDotsUnderscoresDashes) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"kestrove-1.4.0-full.zip", true},
        {"a", true},
        {"0_x.Z-y", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {".zip", false},
        {"_x.zip", false},
        {"-x.zip", false},
        {"a..zip", false},
        {"../x.zip", false},
        {"x/y.zip", false},
        {"x\\y.zip", false},
        {"C:x.zip", false},
        {"x y.zip", false},
        {"\xC3\xA9.zip", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
    }
    // The length 3 keeps the zero byte; a plain literal would end there and test just "x".
    EXPECT_FALSE(is_safe_file_name(std::string("x\0y", 3)));
}

}  // namespace
}  // namespace kestrove
