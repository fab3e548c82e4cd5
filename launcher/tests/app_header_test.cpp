// The apps' header reads what the launcher writes: every kind of answer line, texts
// with escapes and characters beyond ASCII, the progress line; and refuses what is not
// a line of an answer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "questions/app_question.hpp"
#include "kestrove_app_updates.hpp"

namespace kestrove {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(AppHeader, ReadsTheLaunchersLines) {
    QuestionAnswer staged{QuestionEnd::Staged, {}};
    staged.members.text("version", "1.5.0").number("fetched_bytes", 18446744073709551615u).flag("by_difference", true);
    QuestionAnswer failed = QuestionAnswer::failed("refused", "the \"release\" was refused:\n\tsigné \xF0\x9F\x94\x91");
    AnswerLine progress;
    progress.number("received", 10).number("total", 20);
    const std::vector<std::pair<std::string, Fields>> cases = {
        {staged.line(),
         {{"result", "staged"}, {"version", "1.5.0"}, {"fetched_bytes", "18446744073709551615"}, {"by_difference", "true"}}},
        {failed.line(),
         {{"result", "failed"}, {"error", "refused"}, {"message", "the \"release\" was refused:\n\tsigné \xF0\x9F\x94\x91"}}},
        {R"({"progress": )" + progress.str() + "}", {{"progress.received", "10"}, {"progress.total", "20"}}},
        {R"({"a": "\u00e9\ud83d\udd11\/"})", {{"a", "é\xF0\x9F\x94\x91/"}}},
    };
    for (const auto& [line, expected] : cases) {
        Fields read;
        EXPECT_TRUE(kestrove_app::read_line(line, read)) << line;
        EXPECT_EQ(read, expected) << line;
    }
}

TEST(AppHeader, RefusesWhatIsNoAnswerLine) {
    for (const std::string line : {"", "not json", R"({"a": "open)", R"({"a": 1} trailing)", R"({"a" 1})", R"({"a": })",
                                   R"({"a": "\q"})", R"(["a"])"}) {
        Fields read;
        EXPECT_FALSE(kestrove_app::read_line(line, read)) << line;
    }
}

}  // namespace
}  // namespace kestrove
