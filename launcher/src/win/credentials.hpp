#pragma once
// The sign-in the app keeps in the Windows credential store.

namespace kestrove {

// The credential store filter of Kestrove's entries: target names beginning with
// "Kestrove/".
inline constexpr const wchar_t* CREDENTIAL_FILTER = L"Kestrove/*";

// Deletes every credential of the current user that CREDENTIAL_FILTER finds, by its
// target name and type. Failures are ignored.
void remove_stored_credentials();

}  // namespace kestrove
