/*
 * Runs an uninstall through process_runner, plays the user at its message boxes, and checks
 * afterwards how many processes it set going. For that check, the options from in_group go to
 * uninstall and the same group then goes to all_ended.
 */
#include "uninstall_run.hpp"

#include <windows.h>

#include <vector>

#include "base/text.hpp"
#include "box_answer.hpp"

namespace kestrove::test {

using namespace std::chrono_literals;

Uninstalled uninstall(const std::filesystem::path& exe, const std::filesystem::path& root, int answer,
                      const RunOptions& options) {
    std::vector<std::string> args{"--uninstall", "--root", path_to_utf8(root)};
    if (answer == 0) args.push_back("--quiet");
    Uninstalled result;
    const KernelHandle process = start_program(exe, args, options);
    // A failed start leaves exit_code empty, just as a timeout does.
    if (!process) return result;
    if (answer != 0) {
        if (auto box = answer_box("Remove Kestrove", answer)) result.question = box->text;
        // After IDCANCEL no final box is awaited; after IDYES or IDNO one is.
        if (answer != IDCANCEL) {
            if (auto box = answer_box("Kestrove", IDOK)) result.final_text = box->text;
        }
    }
    result.exit_code = wait_for_exit(process, 60s);
    if (!result.exit_code) ::TerminateProcess(process.get(), 99);
    return result;
}

testing::AssertionResult all_ended(const ProcessGroup& group, bool cleanup_shell) {
    if (!group.wait_until_all_ended()) return testing::AssertionFailure() << "a process of the uninstall still runs";
    // The uninstall alone, or with the shell (and what the shell runs).
    const unsigned long processes = group.processes();
    if (processes == 0) return testing::AssertionFailure() << "the uninstall was not in its group";
    // The count is read after the wait, when it can no longer grow. With cleanup_shell true, 1
    // process fails and 2 or more pass; with false, only 1 passes. Zero was turned away above, so
    // processes - 1 cannot wrap.
    if (cleanup_shell != (processes > 1)) {
        return testing::AssertionFailure() << "the uninstall started " << processes - 1 << " process(es)";
    }
    return testing::AssertionSuccess();
}

RunOptions in_group(const ProcessGroup& group) {
    RunOptions options;
    // Only the address is kept, so the group must outlive the use of these options.
    options.group = &group;
    return options;
}

}  // namespace kestrove::test
