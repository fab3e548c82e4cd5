// minimal_starter ROOT VERSION: the least a launcher can do on the everyday road,
// the reference for Kestrove.exe's own cost: start ROOT\app-VERSION\kestrove.exe with
// the same KS_ environment, wait for the same up file (polled as often as the
// launcher polls it), then wait for the app to end.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring root = argv[1];
    const std::wstring folder = root + L"\\app-" + argv[2];
    const std::wstring program = folder + L"\\kestrove.exe";
    const std::wstring up = root + L"\\packages\\up-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW((root + L"\\packages").c_str(), nullptr);
    ::DeleteFileW(up.c_str());
    ::SetEnvironmentVariableW(L"KS_INSTALL_ROOT", root.c_str());
    ::SetEnvironmentVariableW(L"KS_LAUNCHER_EXE", (root + L"\\Kestrove.exe").c_str());
    ::SetEnvironmentVariableW(L"KS_UP_FILE", up.c_str());
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) {
        return 1;
    }
    while (::GetFileAttributesW(up.c_str()) == INVALID_FILE_ATTRIBUTES &&
           ::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
        ::Sleep(200);
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::DeleteFileW(up.c_str());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}
