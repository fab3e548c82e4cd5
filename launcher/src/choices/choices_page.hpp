#pragma once
// The setup's first page: install or repair, and the four integration choices.

#include <optional>

#include "common/user_choices.hpp"

namespace kestrove {

// Shows the page (in repair mode when repair is set) on the calling thread and
// blocks until the user decides. The chosen values, or none when the user
// cancelled. When the window cannot be made, the usual choices at once, and nothing
// is shown.
std::optional<Choices> show_choices_page(bool repair);

}  // namespace kestrove
