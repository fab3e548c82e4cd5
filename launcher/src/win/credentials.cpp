#include "credentials.hpp"

#include <windows.h>
#include <wincred.h>

namespace kestrove {

void remove_stored_credentials() {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    if (!::CredEnumerateW(CREDENTIAL_FILTER, 0, &count, &found)) return;
    for (DWORD i = 0; i < count; ++i) ::CredDeleteW(found[i]->TargetName, found[i]->Type, 0);
    ::CredFree(found);
}

}  // namespace kestrove
