/*
 * Starts a program with an optional environment block and working directory, and hands the process
 * handle to the caller, who then owns it.
 */
#include "process_start.hpp"

#include <windows.h>

#include "command_line.hpp"
#include "os.hpp"

namespace kestrove {

Result<KernelHandle, std::string> start_process(const ProcessStart& start) {
    // CreateProcessW may write into the command line, so it gets a mutable buffer.
    std::wstring line = build_command_line(start.program, start.args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Hand on our standard handles, when we have any (a GUI program usually has none).
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    const auto usable = [](HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; };
    // One usable handle is enough to pass all three. STARTF_USESTDHANDLES needs handle inheritance
    // switched on, so both depend on this flag.
    const bool inherit = usable(in) || usable(out) || usable(err);
    if (inherit) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
    }
    // Without an environment the call gets null and the child inherits ours; the test is on the
    // optional, not on whether the block is empty.
    std::wstring environment = start.environment.value_or(std::wstring());
    const std::wstring dir = start.working_dir ? start.working_dir->wstring() : std::wstring();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                          start.environment ? CREATE_UNICODE_ENVIRONMENT : 0,
                          start.environment ? environment.data() : nullptr, dir.empty() ? nullptr : dir.c_str(), &si,
                          &pi)) {
        return fail(last_os_error_text());
    }
    ::CloseHandle(pi.hThread);
    return KernelHandle(pi.hProcess);
}

}  // namespace kestrove
