#include "win/system_dlls.hpp"

#include <windows.h>

namespace kestrove {
namespace {

// Found under Wine with WINEDEBUG=+loaddll, from the DLLs the program's own process
// loads after its start in a quiet setup against a server that refuses (with its error
// box), on the choices page and the progress window after it, with a command-line
// error box, in a repair against a server that refuses and in an uninstall: of those
// that are not among Windows's known DLLs (which always come from the system folder), planted
// copies beside the program were loaded for crypt32.dll (WinHTTP loads it on its first
// request, and bcrypt.dll through it) and msimg32.dll (the message box's common
// controls). Entry.DllsPlantedBesideTheProgramAreNotLoaded plants these names and the
// others of that log in those modes, the everyday start and the app's question.
constexpr const wchar_t* LAZY_SYSTEM_DLLS[] = {L"bcrypt.dll", L"crypt32.dll", L"msimg32.dll"};

}  // namespace

void preload_lazy_system_dlls() {
    static const bool done = [] {
        for (const wchar_t* name : LAZY_SYSTEM_DLLS) (void)::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return true;
    }();
    (void)done;
}

}  // namespace kestrove
