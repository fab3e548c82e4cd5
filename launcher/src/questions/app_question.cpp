/*
 * Reads the app's question from the command line and shapes the JSON result line and exit code
 * that answer it. AnswerLine gathers members as text without braces, and QuestionAnswer::line puts
 * "result" in front of them. result_name and exit_code both switch on the same QuestionEnd, so a
 * new ending needs a case in each, or it is reported as a plain failure.
 */
#include "questions/app_question.hpp"

#include <string>
#include <utility>

#include "base/json_writer.hpp"
#include "common/channels.hpp"
#include "common/log.hpp"
#include "common/options.hpp"

namespace kestrove {

std::optional<Result<AppQuestion, std::string>> parse_app_question(const std::vector<std::string>& args) {
    // None means the words are not a question at all; a question asked wrongly gives a failure
    // instead, so the caller can answer it with a usage line.
    if (args.empty() || (args[0] != "--check-update" && args[0] != "--stage-update")) return std::nullopt;
    AppQuestion question;
    question.kind = args[0] == "--stage-update" ? AppQuestion::Kind::Stage : AppQuestion::Kind::Check;
    // Options may come in any order, and a repeated one overwrites the earlier: "--channel beta
    // --channel stable" asks for stable.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--now") {
            question.now = true;
        } else if (a == "--channel" || a == "--server") {
            // Checked before ++i, which would otherwise step past the end when the option is the
            // last argument.
            if (i + 1 >= args.size()) return Result<AppQuestion, std::string>(fail(a + " needs a value"));
            const std::string& value = args[++i];
            if (a == "--server") {
                question.server = value;
            } else if (is_channel(value)) {
                question.channel = value;
            } else {
                return Result<AppQuestion, std::string>(fail("--channel takes stable or beta"));
            }
        } else {
            return Result<AppQuestion, std::string>(fail("unknown argument: " + a));
        }
    }
    return Result<AppQuestion, std::string>(std::move(question));
}

// The comma goes before every member but the first, so members_ never ends in one. Names are not
// checked for duplicates.
void AnswerLine::name(std::string_view name) {
    if (!members_.empty()) members_ += ", ";
    json::append_string(members_, name);
    members_ += ": ";
}

AnswerLine& AnswerLine::text(std::string_view name, std::string_view value) {
    this->name(name);
    json::append_string(members_, value);
    return *this;
}

AnswerLine& AnswerLine::number(std::string_view name, std::uint64_t value) {
    this->name(name);
    members_ += std::to_string(value);
    return *this;
}

// Kept apart from number, where -1 would be written as 18446744073709551615.
AnswerLine& AnswerLine::signed_number(std::string_view name, std::int64_t value) {
    this->name(name);
    members_ += std::to_string(value);
    return *this;
}

AnswerLine& AnswerLine::flag(std::string_view name, bool value) {
    this->name(name);
    members_ += value ? "true" : "false";
    return *this;
}

// Without members this gives "{}", the two characters that QuestionAnswer::line tests for.
std::string AnswerLine::str() const { return "{" + members_ + "}"; }

std::string_view result_name(QuestionEnd end) {
    switch (end) {
        case QuestionEnd::Available: return "available";
        case QuestionEnd::Staged: return "staged";
        case QuestionEnd::UpToDate: return "up-to-date";
        case QuestionEnd::Cancelled: return "cancelled";
        case QuestionEnd::Failed: return "failed";
        case QuestionEnd::Usage: return "usage";
    }
    return "failed";
}

// UpToDate has a code of its own, so a caller can tell it from an offer without reading the
// output. Cancelled and Failed share 1 and differ in "result".
int exit_code(QuestionEnd end) {
    switch (end) {
        case QuestionEnd::Available: return 0;
        case QuestionEnd::Staged: return 0;
        case QuestionEnd::UpToDate: return 3;
        case QuestionEnd::Cancelled: return 1;
        case QuestionEnd::Failed: return 1;
        case QuestionEnd::Usage: return 2;
    }
    return 1;
}

// The ending is Failed even for a cancelled request; "cancelled" then stands in "error", not in
// "result".
QuestionAnswer answer_failure(const NetError& error) {
    log_line("failed: " + error.message());
    return QuestionAnswer::failed(error_name(error.kind), error.message());
}

std::string_view error_name(NetError::Kind kind) {
    using Kind = NetError::Kind;
    switch (kind) {
        case Kind::Unreachable: return "unreachable";
        case Kind::TimedOut: return "timed-out";
        case Kind::CutOff: return "cut-off";
        case Kind::Stalled: return "stalled";
        case Kind::Cancelled: return "cancelled";
        case Kind::HttpStatus: return "http-status";
        case Kind::TooLarge: return "too-large";
        case Kind::BadAnswer: return "bad-answer";
        case Kind::Refused: return "refused";
        case Kind::LocalFile: return "local-file";
        case Kind::Other: return "other";
    }
    return "other";
}

std::string QuestionAnswer::line() const {
    AnswerLine head;
    head.text("result", result_name(end));
    const std::string rest = members.str();
    std::string out = head.str();
    // Joins two objects into one: {"result": "failed"} loses its closing brace, and {"error":
    // "other"} is appended from its second character, bringing the final brace along. An empty
    // "{}" is left out, as it would leave a dangling comma.
    if (rest.size() > 2) {
        out.pop_back();
        out += ", ";
        out.append(rest, 1, std::string::npos);
    }
    return out;
}

QuestionAnswer QuestionAnswer::failed(std::string_view error, std::string_view message) {
    QuestionAnswer answer{QuestionEnd::Failed, {}};
    answer.members.text("error", error).text("message", message);
    return answer;
}

QuestionAnswer QuestionAnswer::usage(std::string_view message) {
    QuestionAnswer answer{QuestionEnd::Usage, {}};
    answer.members.text("error", "usage").text("message", message);
    return answer;
}

}  // namespace kestrove
