// Kestrove.exe: setup program, everyday launcher, self-updater and uninstaller.
#include <windows.h>
#include <delayimp.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "questions/app_answer.hpp"
#include "entry.hpp"
#include "win/system_dlls.hpp"

namespace {

// Before the first delay-loaded system library loads (the everyday start loads none),
// the DLLs that system libraries load lazily are loaded from the system folder.
FARPROC WINAPI before_delay_load(unsigned notice, PDelayLoadInfo) {
    if (notice == dliNotePreLoadLibrary) kestrove::preload_lazy_system_dlls();
    return nullptr;  // the delay-load helper goes on as usual
}

}  // namespace

// The delay-load helper's notice hook (delayimp.h).
extern "C" PfnDliHook __pfnDliNotifyHook2 = before_delay_load;

int wmain(int argc, wchar_t** argv) {
    // Before anything can load a DLL: DLLs come from the system's folder only, never
    // from this program's own folder (a downloads folder where anyone may have dropped a
    // winhttp.dll) nor from the working folder. Only kernel32 and msvcrt, which Windows
    // always takes from its own folder, are loaded before this line; every other
    // library is delay-loaded.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::wstring> wide(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The generation question is answered before anything else happens.
    if (kestrove::answer_generation(wide)) return 0;
    std::vector<std::string> args;
    args.reserve(wide.size());
    for (const std::wstring& a : wide) args.push_back(kestrove::from_wide(a));
    // So is the app's question: no window, no lock, no app start.
    if (const auto answered = kestrove::answer_app_question(args)) return *answered;
    return kestrove::run_entry(args);
}
