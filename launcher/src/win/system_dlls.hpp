#pragma once
// System DLLs that the system's own libraries load lazily, on their first need, by
// name. Where such a library resolves its lazy loads itself, this program's DLL search
// rule (the system folder only, set first thing in wmain) does not reach them, and a
// DLL of that name planted beside the program would be loaded instead. Loading them
// from the system folder first closes that door: a later load by name finds the one
// already loaded.

namespace kestrove {

// Loads each DLL of the list from the system folder (LoadLibraryExW with
// LOAD_LIBRARY_SEARCH_SYSTEM32), once per process; a DLL that is not there is passed
// over. Called before the first use of any delay-loaded system library.
void preload_lazy_system_dlls();

}  // namespace kestrove
