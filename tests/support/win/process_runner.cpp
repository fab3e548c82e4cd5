#include "process_runner.hpp"

#include <windows.h>

#include <atomic>

#include "command_line.hpp"
#include "file_identity.hpp"
#include "temp_root.hpp"
#include "text.hpp"

namespace kestrove::test {
namespace {

// A copy of this process's environment with the given changes, as a Unicode block.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
        std::wstring entry(p);
        const std::size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        const std::wstring wname = to_wide(name);
        // Windows variable names are case-insensitive.
        for (auto it = vars.begin(); it != vars.end();) {
            it = _wcsicmp(it->first.c_str(), wname.c_str()) == 0 ? vars.erase(it) : std::next(it);
        }
        if (value) vars[wname] = to_wide(*value);
    }
    std::wstring out;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    out += L'\0';
    return out;
}

struct Started {
    KernelHandle process;
    std::filesystem::path output_file;
};

Started start(const std::filesystem::path& exe, const std::vector<std::string>& args, const RunOptions& options) {
    static std::atomic<unsigned> counter{0};
    Started started;
    std::wstring line = build_command_line(exe, args);
    std::wstring env = environment_block(options.env);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    FileHandle out_file;
    if (options.capture_stdout) {
        started.output_file = std::filesystem::temp_directory_path() /
                              ("kestrove-out-" + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(counter++) + ".txt");
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        out_file.reset(::CreateFileW(started.output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_file.get();
        si.hStdInput = nullptr;
        si.hStdError = nullptr;
    }
    PROCESS_INFORMATION pi{};
    const std::wstring dir = options.working_dir ? options.working_dir->wstring() : std::wstring();
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, options.capture_stdout ? TRUE : FALSE,
                         CREATE_UNICODE_ENVIRONMENT, env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        ::CloseHandle(pi.hThread);
        started.process.reset(pi.hProcess);
    }
    return started;
}

}  // namespace

RunResult run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
    Started started = start(exe, args, options);
    RunResult result;
    if (!started.process) return result;
    if (const auto code = wait_for_exit(started.process, options.timeout)) {
        result.exited = true;
        result.exit_code = *code;
    } else {
        ::TerminateProcess(started.process.get(), 1);
        ::WaitForSingleObject(started.process.get(), 5000);
    }
    if (options.capture_stdout) {
        result.output = read_text(started.output_file);
        std::error_code ignored;
        std::filesystem::remove(started.output_file, ignored);
    }
    return result;
}

KernelHandle start_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const RunOptions& options) {
    return std::move(start(exe, args, options).process);
}

std::optional<long> wait_for_exit(const KernelHandle& process, std::chrono::milliseconds timeout) {
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<long>(static_cast<LONG>(code));
}

std::filesystem::path programs_dir() { return running_program_path().value_or("").parent_path(); }

}  // namespace kestrove::test
