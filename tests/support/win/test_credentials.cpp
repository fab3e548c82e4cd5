/*
 * Writes, looks up and deletes generic credentials by target name through the Windows credential
 * API.
 */
#include "test_credentials.hpp"

#include <windows.h>
#include <wincred.h>

#include "base/unique_handle.hpp"

namespace kestrove::test {

bool write_generic_credential(const std::wstring& target) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    // The structure takes non-const pointers, hence the casts here and for the user name.
    credential.TargetName = const_cast<wchar_t*>(target.c_str());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    BYTE secret[] = {'t', 'o', 'k', 'e', 'n'};
    credential.CredentialBlob = secret;
    credential.CredentialBlobSize = sizeof secret;
    credential.UserName = const_cast<wchar_t*>(L"someone");
    return ::CredWriteW(&credential, 0) != FALSE;
}

bool generic_credential_exists(const std::wstring& target) {
    // CredReadW allocates the result, which the handle gives back through CredFree. Any failed
    // read counts as not stored.
    UniqueHandle<PCREDENTIALW, &::CredFree> found;
    return ::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, found.addressof()) != FALSE;
}

void delete_generic_credential(const std::wstring& target) { ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); }

}  // namespace kestrove::test
