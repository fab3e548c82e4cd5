#pragma once
// Reading and answering message boxes of other processes, as a user would.

#include <chrono>
#include <optional>
#include <string>

namespace kestrove::test {

struct AnsweredBox {
    std::string text;  // the box's message text
};

// Waits for a message box with this caption, reads its text and presses the button
// (IDOK, IDYES, IDNO, IDCANCEL). None when no such box appeared in time.
std::optional<AnsweredBox> answer_box(const std::string& caption, int button,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kestrove::test
