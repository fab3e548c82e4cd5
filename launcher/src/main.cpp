// Kestrove.exe: setup program, everyday launcher, self-updater and uninstaller.
#include <windows.h>
#include <delayimp.h>

#include "common/timing.hpp"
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

int wmain(int argc, wchar_t** argv) { return kestrove::launcher_main(argc, argv, kestrove::product_timing()); }
