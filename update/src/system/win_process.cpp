/*
 * Launches a program with an explicit list of inheritable handles, and reads exit codes. The given
 * standard handles are duplicated as inheritable, the duplicates are named in an attribute list,
 * and CreateProcessW is told to inherit just those. The duplicates, the list and its memory are
 * locals that must live until that call returns, and they are released when the function ends.
 */
#ifdef _WIN32
#include "system/win_process.hpp"

#include <array>
#include <vector>

#include "system/os.hpp"

namespace kestrove {

Result<KernelHandle, OsError> launch_process(const ProcessLaunch& launch) {
    // An inheritable duplicate of each distinct standard handle given; the same handle
    // given twice (output and error) is one duplicate.
    const HANDLE self = ::GetCurrentProcess();
    const std::array<HANDLE, 3> given = {launch.std_input, launch.std_output, launch.std_error};
    std::array<HANDLE, 3> child = {nullptr, nullptr, nullptr};
    std::vector<KernelHandle> duplicates;
    std::vector<HANDLE> inherited;
    bool any = false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] == nullptr || given[i] == INVALID_HANDLE_VALUE) continue;
        any = true;
        for (std::size_t j = 0; j < i; ++j) {
            // With output and error both H, error finds output's duplicate here and reuses it, so
            // the inherited list holds that handle once.
            if (given[j] == given[i]) child[i] = child[j];
        }
        if (child[i] != nullptr) continue;
        KernelHandle duplicate;
        if (!::DuplicateHandle(self, given[i], self, duplicate.addressof(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            return fail(OsError::last());
        }
        child[i] = duplicate.get();
        inherited.push_back(duplicate.get());
        duplicates.push_back(std::move(duplicate));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Declared before the list so that it is destroyed after it: deleting the list still needs
    // this memory.
    std::vector<char> list_memory;
    AttributeList list;
    DWORD flags = launch.flags;
    if (any) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = child[0];
        startup.StartupInfo.hStdOutput = child[1];
        startup.StartupInfo.hStdError = child[2];
        // The child inherits exactly these handles.
        SIZE_T list_size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        // The sizing call above fails by design and only fills in list_size.
        list_memory.resize(list_size);
        auto* memory = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
        if (!::InitializeProcThreadAttributeList(memory, 1, 0, &list_size)) return fail(OsError::last());
        list.reset(memory);
        // The list keeps a pointer to inherited's storage, not a copy, so inherited must stay
        // unchanged until the process is created.
        if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return fail(OsError::last());
        }
        startup.lpAttributeList = list.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (launch.environment) flags |= CREATE_UNICODE_ENVIRONMENT;

    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::wstring line = launch.command_line;
    std::wstring environment = launch.environment.value_or(std::wstring());
    const std::wstring dir = launch.working_dir ? launch.working_dir->wstring() : std::wstring();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(launch.program.c_str(), line.data(), nullptr, nullptr, any ? TRUE : FALSE, flags,
                          launch.environment ? environment.data() : nullptr, dir.empty() ? nullptr : dir.c_str(),
                          &startup.StartupInfo, &info)) {
        return fail(OsError::last());
    }
    // Closes the thread handle on return; the process itself runs on.
    const KernelHandle thread(info.hThread);
    return KernelHandle(info.hProcess);
}

std::optional<long> process_exit_code(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
    // Reinterprets the unsigned code as signed: 0xC0000005 becomes -1073741819.
    return static_cast<LONG>(code);
}

}  // namespace kestrove
#endif
