#pragma once
// Running the real Kestrove.exe's uninstall from a test, answered as a user would answer
// it, and judging when all it set going has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "process_runner.hpp"

namespace kestrove::test {

struct Uninstalled {
    std::optional<long> exit_code;           // none: still running after 60 s (then ended)
    std::optional<std::string> question;     // the question's text, when it was asked
    std::optional<std::string> final_text;   // the final box's text, when it was shown
};

// Runs exe --uninstall --root root, answering the question with answer (IDYES, IDNO,
// IDCANCEL), or with --quiet when answer is 0; the final box is pressed OK.
Uninstalled uninstall(const std::filesystem::path& exe, const std::filesystem::path& root, int answer,
                      const RunOptions& options = {});

// Run in a group, the uninstall has done all it does once every process of the group
// has ended, the clean-up shell it starts after itself too. Waits for that, and checks
// that the shell ran (cleanup_shell) or that nothing but the uninstall did.
testing::AssertionResult all_ended(const ProcessGroup& group, bool cleanup_shell);

// Run options that start the program in the group.
RunOptions in_group(const ProcessGroup& group);

}  // namespace kestrove::test
