#include "win/arguments_launch.hpp"

#include <windows.h>

#include "system/command_line.hpp"
#include "system/win_process.hpp"

namespace kestrove {

Result<KernelHandle, OsError> launch_with_arguments(const ArgumentsLaunch& start) {
    ProcessLaunch launch;
    launch.program = start.program;
    launch.command_line = build_command_line(start.program, start.args);
    launch.working_dir = start.working_dir;
    launch.environment = start.environment;
    // Hand on our standard handles, when we have any (a GUI program usually has none).
    launch.std_input = ::GetStdHandle(STD_INPUT_HANDLE);
    launch.std_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    launch.std_error = ::GetStdHandle(STD_ERROR_HANDLE);
    return launch_process(launch);
}

}  // namespace kestrove
