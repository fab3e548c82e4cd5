#pragma once
// Access lists of files and folders read back, for tests of the lists setup gives.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace kestrove::test {

inline constexpr const wchar_t* SYSTEM_SID = L"S-1-5-18";
inline constexpr const wchar_t* ADMINISTRATORS_SID = L"S-1-5-32-544";

// One entry of an access list.
struct AccessEntry {
    std::wstring sid;         // whom it names, as SID text
    unsigned type = 0;        // ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...
    unsigned flags = 0;       // OBJECT_INHERIT_ACE, CONTAINER_INHERIT_ACE, INHERITED_ACE, ...
    unsigned long mask = 0;   // the rights
    bool operator==(const AccessEntry&) const = default;
    auto operator<=>(const AccessEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const AccessEntry& entry);

// A discretionary access list and whether it is protected from inheritance.
struct AccessList {
    bool is_protected = false;         // SE_DACL_PROTECTED
    std::vector<AccessEntry> entries;  // sorted, so that lists compare whatever their order
    bool operator==(const AccessList&) const = default;
};
std::ostream& operator<<(std::ostream& out, const AccessList& list);

// The list that a folder of its own has, or that what is made inside it inherits: for
// the user, SYSTEM and the Administrators, an entry allowing full control with these
// flags (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE on the folder itself).
AccessList user_system_administrators(const std::wstring& user, unsigned flags, bool is_protected);

// The access list of a security descriptor in memory; none when it has none (or a
// null one) or it cannot be read.
std::optional<AccessList> access_list_of(PSECURITY_DESCRIPTOR descriptor);

// The access list of an existing file or folder (GetNamedSecurityInfoW); none when it
// cannot be read.
std::optional<AccessList> read_access_list(const std::filesystem::path& path);

// The SIDs that the list's allowing entries name.
std::set<std::wstring> allowed_sids(const AccessList& list);

// The SID of the user this process runs as, found by the user's name
// (GetUserNameExW as DOMAIN\name, LookupAccountNameW); empty when either fails.
std::wstring user_sid_by_name();

// Success when the access list of the file or folder can be read and allows no one but
// the user (user_sid_by_name), SYSTEM and the Administrators.
testing::AssertionResult grants_only_user_system_administrators(const std::filesystem::path& path);

// Whether this system keeps the access list a folder is made with: a folder made
// inside scratch with a protected list of its own reads back protected. Wine does
// not: it derives a list from the file's Unix mode bits.
bool keeps_access_lists(const std::filesystem::path& scratch);

// Why a test of protected and inherited access lists is skipped where they are not kept.
inline constexpr const char* ACCESS_LISTS_NOT_KEPT =
    "this system does not keep a folder's access list: it reads back as a list derived from the "
    "file's mode (owner, SYSTEM, Everyone), never protected and never inherited (Wine)";

}  // namespace kestrove::test
