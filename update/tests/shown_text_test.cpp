/*
 * Checks that shown_text makes outside text fit for one line: cut to 64 characters unless another
 * limit is given, controls and line separators escaped, malformed UTF-8 replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace kestrove {
namespace {

// What a server's text looks like once it is fit to show on one line.
TEST(ShownText, CutsAndEscapesOutsideText) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string accented = "\xC3\xA9";  // é: two bytes, one character
    // The limit counts shown characters, not bytes: 63 k's and an é fit although they take 65
    // bytes, while an escaped line break counts as two and is dropped whole after 63. Literals are
    // split before "b" because it would be read as another hex digit.
    const Case cases[] = {
        {"plain", "main", "main"},
        {"empty", "", ""},
        {"exactly the limit", std::string(64, 'k'), std::string(64, 'k')},
        {"one past the limit", std::string(65, 'k'), std::string(64, 'k') + "..."},
        {"100,000 characters", std::string(100000, 'k'), std::string(64, 'k') + "..."},
        {"whole characters", std::string(63, 'k') + accented + accented, std::string(63, 'k') + accented + "..."},
        {"line breaks", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"other controls", std::string("\x1b[2J\x7f", 5) + std::string("\0", 1) + "\xC2\x85",
         "\\u001b[2J\\u007f\\u0000\\u0085"},
        {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
        {"malformed UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"an escape is never split", std::string(63, 'k') + "\n", std::string(63, 'k') + "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_text(c.text), c.shown) << c.name;
    }
    EXPECT_EQ(shown_text("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace kestrove
