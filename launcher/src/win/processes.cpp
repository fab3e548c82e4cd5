/*
 * Ends the programs running from a folder by walking a process snapshot and comparing paths as
 * text. The root passes through process_root_text once and each program path through lower_case,
 * so program_is_inside can compare plain bytes.
 */
#include "win/processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include "base/text.hpp"
#include "system/win_handles.hpp"
#include "win/lower_case.hpp"

namespace kestrove {
namespace {

// The program path buffer, in UTF-16 units.
constexpr DWORD PROGRAM_PATH_BUFFER = 1024;
// Applies to each ended process in turn, so several slow ones add up.
constexpr DWORD END_WAIT_MS = 3000;

}  // namespace

std::string process_root_text(const std::filesystem::path& root) {
    std::string text = lower_case(path_to_utf8(root));
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    return text;
}

bool program_is_inside(std::string_view root_text, std::string_view lower_program_path) {
    if (root_text.empty() || !lower_program_path.starts_with(root_text)) return false;
    // Equal lengths would leave no next character to look at.
    if (lower_program_path.size() == root_text.size()) return false;
    // The separator keeps sibling folders out: with root "c:\app", the path "c:\application\x.exe"
    // has 'l' at index 6 and does not match.
    const char next = lower_program_path[root_text.size()];
    return next == '\\' || next == '/';
}

void end_app_processes(const std::filesystem::path& root) {
    const std::string root_text = process_root_text(root);
    // Toolhelp snapshots are INVALID_HANDLE_VALUE when absent, like file handles.
    const FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) continue;
        // The wait needs SYNCHRONIZE, the path query PROCESS_QUERY_LIMITED_INFORMATION and the
        // ending PROCESS_TERMINATE.
        const KernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                                 FALSE, entry.th32ProcessID));
        if (!process) continue;
        wchar_t path[PROGRAM_PATH_BUFFER];
        // Goes in as the buffer size and comes back as the path length, so it is set anew for each
        // process.
        DWORD length = PROGRAM_PATH_BUFFER;
        if (!::QueryFullProcessImageNameW(process.get(), 0, path, &length)) continue;
        if (!program_is_inside(root_text, lower_case(from_wide(std::wstring_view(path, length))))) continue;
        // TerminateProcess returns before the process is gone, hence the wait.
        if (::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), END_WAIT_MS);
    }
}

}  // namespace kestrove
