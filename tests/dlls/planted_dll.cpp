// planted_dll: a DLL that only tells that it was loaded. Copied beside a program under
// the name of a system DLL (winhttp.dll, version.dll, uxtheme.dll), as a stranger could
// drop one into a downloads folder, it writes "{its own path}.loaded" when a process
// loads it. It exports nothing: a program that loaded it would fail its first call.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 16] = {};
        const DWORD n = ::GetModuleFileNameW(instance, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            ::lstrcatW(path, L".loaded");
            const HANDLE marker =
                ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
        }
    }
    return TRUE;
}
