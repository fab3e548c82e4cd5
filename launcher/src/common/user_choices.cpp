/*
 * Writes a Choices record as one line of text, fields in declaration order and each bool spelled
 * as a word.
 */
#include "common/user_choices.hpp"

namespace kestrove {
namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string choices_text(const Choices& choices) {
    return std::string("Choices { start_menu: ") + flag(choices.start_menu) + ", desktop: " + flag(choices.desktop) +
           ", start_with_windows: " + flag(choices.start_with_windows) +
           ", open_when_done: " + flag(choices.open_when_done) + " }";
}

}  // namespace kestrove
