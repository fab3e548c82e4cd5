// The apps' header reads what the launcher writes: every kind of answer line, texts
// with escapes and characters beyond ASCII, the progress line; and refuses what is not
// a line of an answer. Its copy of the launcher's promises to the app holds the same
// values as the launcher's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "questions/app_question.hpp"
#include "kestrove_app_updates.hpp"
#include "store/app_contract.hpp"
#include "temp_root.hpp"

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

std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Sets an environment variable of this process for the life of the object, then unsets it.
class ScopedVariable {
public:
    ScopedVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        ::SetEnvironmentVariableW(name_.c_str(), value.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

private:
    std::wstring name_;
};

TEST(AppHeader, HoldsTheLaunchersPromises) {
    const std::vector<std::pair<std::wstring, std::string_view>> variables = {
        {kestrove_app::INSTALL_ROOT_VARIABLE, INSTALL_ROOT_VARIABLE},
        {kestrove_app::LAUNCHER_EXE_VARIABLE, LAUNCHER_EXE_VARIABLE},
        {kestrove_app::UP_FILE_VARIABLE, UP_FILE_VARIABLE},
        {kestrove_app::ROLLED_BACK_VARIABLE, ROLLED_BACK_VARIABLE},
        {kestrove_app::UPDATE_FAILED_VARIABLE, UPDATE_FAILED_VARIABLE},
    };
    for (const auto& [apps, launchers] : variables) EXPECT_EQ(apps, wide(launchers)) << launchers;
    EXPECT_EQ(kestrove_app::RESTART_EXIT_CODE, RESTART_EXIT_CODE);
    EXPECT_EQ(std::chrono::milliseconds(kestrove_app::UP_TIME_LIMIT_MS), UP_TIMEOUT);
}

// The header's calls read the variables by the names the launcher sets.
TEST(AppHeader, ReadsTheVariablesTheLauncherSets) {
    const test::TempRoot folder("app-header");
    const std::filesystem::path up = folder / "up-1";
    const std::wstring launcher = (folder.path() / "Kestrove.exe").wstring();
    const ScopedVariable up_variable(wide(UP_FILE_VARIABLE), up.wstring());
    const ScopedVariable launcher_variable(wide(LAUNCHER_EXE_VARIABLE), launcher);
    ASSERT_FALSE(std::filesystem::exists(up));

    EXPECT_EQ(kestrove_app::launcher_path(), launcher);
    EXPECT_TRUE(kestrove_app::report_up());
    EXPECT_TRUE(std::filesystem::is_regular_file(up));
}

}  // namespace
}  // namespace kestrove
