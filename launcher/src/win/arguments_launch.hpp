#pragma once
// Starting programs by their arguments (the app, a second launcher, the hand-over):
// launch_process (system/win_process.hpp) with the command line built from an argument
// list and this process's own standard handles handed on.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

// Built with named fields (ArgumentsLaunch{.program = ..., .args = ...}); what is left
// out has its default.
struct ArgumentsLaunch {
    std::filesystem::path program{};
    std::vector<std::string> args{};                    // quoted as CommandLineToArgvW reads them
    std::optional<std::filesystem::path> working_dir{}; // none: this process's working folder
    std::optional<std::wstring> environment{};          // a block from environment_block; none: inherited
};

// Starts the program with this process's standard handles and no other handle of
// this process (launch_process); gives the process handle (the thread handle is
// closed), or the failed call's error (its system code and text).
Result<KernelHandle, OsError> launch_with_arguments(const ArgumentsLaunch& start);

}  // namespace kestrove
