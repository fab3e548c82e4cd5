/*
 * Fetches the matching credentials as one list, then deletes them one by one.
 */
#include "win/credentials.hpp"

#include <windows.h>
#include <wincred.h>

#include "base/unique_handle.hpp"

namespace kestrove {

void remove_stored_credentials() {
    DWORD count = 0;
    UniqueHandle<PCREDENTIALW*, &::CredFree> found;
    // Finding no match also counts as failure here, leaving nothing to delete.
    if (!::CredEnumerateW(CREDENTIAL_FILTER, 0, &count, found.addressof())) return;
    for (DWORD i = 0; i < count; ++i) ::CredDeleteW(found.get()[i]->TargetName, found.get()[i]->Type, 0);
}

}  // namespace kestrove
