#pragma once
// Answers the app's questions (app_question.hpp) as the running installed launcher:
// the question read, the root checked, the check or the stage run and its lines written.

#include <optional>
#include <string>
#include <vector>

namespace kestrove {

// Answers a question when args begin with one: writes the answer's lines to standard
// output and gives the exit code; none when args are not a question. The root is the
// running program's folder; a program that is not root\Kestrove.exe of a root that
// holds a state file answers with a usage failure.
std::optional<int> answer_app_question(const std::vector<std::string>& args);

}  // namespace kestrove
