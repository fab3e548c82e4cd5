/*
 * Checks that parse_choose reads its text as a set of lower-case letters, where order and repeats
 * make no difference and an empty text turns everything off.
 */
#include <gtest/gtest.h>

#include "setup/setup_flow.hpp"

namespace kestrove {
namespace {

TEST(ParseChoose, EachLetterTurnsOnItsChoiceAndNothingElseCounts) {
    struct Case {
        const char* text;
        Choices expected;  // start menu, desktop, start with Windows, open when done
    };
    // Other characters are skipped, not rejected: "--start" gives only the start menu, through its
    // "s".
    const Case cases[] = {
        {"sdo", USUAL_CHOICES},
        {"ods", USUAL_CHOICES},
        {"wo", {false, false, true, true}},
        {"", {false, false, false, false}},
        {"sdwo", {true, true, true, true}},
        {"s", {true, false, false, false}},
        {"dd", {false, true, false, false}},
        {"SDWO", {false, false, false, false}},
        {"Sd", {false, true, false, false}},
        {"x-w,1 ", {false, false, true, false}},
        {"--start", {true, false, false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_choose(c.text), c.expected) << "--choose \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace kestrove
