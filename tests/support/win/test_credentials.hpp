#pragma once
// Generic credentials in the current user's credential store, for tests.

#include <string>

namespace kestrove::test {

// Stores a generic credential with a small secret under target; false on failure.
bool write_generic_credential(const std::wstring& target);
// True when a generic credential with that target name is stored.
bool generic_credential_exists(const std::wstring& target);
// Deletes it (ignoring failure).
void delete_generic_credential(const std::wstring& target);

}  // namespace kestrove::test
