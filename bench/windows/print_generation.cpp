// The least a Windows program can do to answer the generation question: the
// reference that Kestrove.exe --generation is measured against.
#include <windows.h>

int wmain() {
    static const char line[] = "kestrove-launcher 4\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
    return 0;
}
