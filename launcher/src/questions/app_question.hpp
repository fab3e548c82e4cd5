#pragma once
// The app's questions to its installed launcher, asked as the first argument (the way
// --generation is; in any later place these words go to the app as before):
//   Kestrove.exe --check-update [--channel stable|beta] [--server URL] [--now]
//   Kestrove.exe --stage-update [--channel stable|beta] [--server URL] [--now]
// The answer is JSON Lines on standard output: one object a line, the result line
// last, with the exit code agreeing with its "result".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/net_error.hpp"

namespace kestrove {

struct AppQuestion {
    enum class Kind { Check, Stage };
    Kind kind = Kind::Check;
    std::optional<std::string> channel;  // "stable" or "beta"
    std::optional<std::string> server;
    bool now = false;                     // the user asked ("check for updates" clicked)
};

// None when args (without the program name) do not begin with a question; else the
// question, or the usage failure's text: an unknown argument, an option without its
// value, a channel other than stable and beta.
std::optional<Result<AppQuestion, std::string>> parse_app_question(const std::vector<std::string>& args);

// One JSON object on one line, its members in the order they are added. Texts are
// written as JSON strings (bytes that are not UTF-8 as U+FFFD).
class AnswerLine {
public:
    AnswerLine& text(std::string_view name, std::string_view value);
    AnswerLine& number(std::string_view name, std::uint64_t value);
    AnswerLine& signed_number(std::string_view name, std::int64_t value);
    AnswerLine& flag(std::string_view name, bool value);
    // "{...}" without a line feed.
    std::string str() const;

private:
    void name(std::string_view name);
    std::string members_;
};

// How a question ended: the "result" member and the exit code that agrees with it.
enum class QuestionEnd { Available, Staged, UpToDate, Cancelled, Failed, Usage };
std::string_view result_name(QuestionEnd end);
int exit_code(QuestionEnd end);

// The stable lower-case name of a failure's kind for the "error" member.
std::string_view error_name(NetError::Kind kind);

// The answer: the result line's members after "result", and how it ended.
struct QuestionAnswer {
    QuestionEnd end = QuestionEnd::Failed;
    AnswerLine members;

    // The result line: {"result": ..., members...}.
    std::string line() const;
    // Failed with "error" and "message"; Usage with "error": "usage" and "message".
    static QuestionAnswer failed(std::string_view error, std::string_view message);
    static QuestionAnswer usage(std::string_view message);
};

// A question ended by a failure: logs "failed: {message}" and gives Failed with the
// failure's error_name and its message.
QuestionAnswer answer_failure(const NetError& error);

}  // namespace kestrove
