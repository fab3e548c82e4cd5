/*
 * Reads Windows access lists into plain values that tests can compare and print. read_access_list
 * fetches a path's descriptor and access_list_of copies the entries out of it, sorted;
 * user_system_administrators builds an expected list in the same order, so the two compare with
 * ==. The checks at the end rest on these readings, and a Windows call that fails shows as an
 * empty optional, an empty string, false or a failed assertion, not as an exception.
 */
#include "access_list.hpp"

#define SECURITY_WIN32
#include <aclapi.h>
#include <sddl.h>
#include <security.h>
#include <secext.h>

#include <algorithm>

#include "base/text.hpp"
#include "system/win_handles.hpp"

namespace kestrove::test {

// std::hex stays set on a stream, so std::dec has to follow or the next entry's type would print
// in hex. Full control for SYSTEM with both inherit flags prints as (type 0, flags 0x3, mask
// 0x1f01ff, S-1-5-18).
std::ostream& operator<<(std::ostream& out, const AccessEntry& entry) {
    return out << "(type " << entry.type << ", flags 0x" << std::hex << entry.flags << ", mask 0x" << entry.mask
               << std::dec << ", " << from_wide(entry.sid) << ")";
}

std::ostream& operator<<(std::ostream& out, const AccessList& list) {
    out << (list.is_protected ? "protected [" : "inherits [");
    for (const AccessEntry& entry : list.entries) out << entry;
    return out << "]";
}

AccessList user_system_administrators(const std::wstring& user, unsigned flags, bool is_protected) {
    AccessList list{is_protected, {}};
    for (const std::wstring& sid : {user, std::wstring(SYSTEM_SID), std::wstring(ADMINISTRATORS_SID)}) {
        list.entries.push_back(AccessEntry{sid, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS});
    }
    // Lists compare position by position, so this order must match that of access_list_of. SIDs
    // sort as text: S-1-5-18, then a user's S-1-5-21-..., then S-1-5-32-544.
    std::sort(list.entries.begin(), list.entries.end());
    return list;
}

std::optional<AccessList> access_list_of(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    // A null list grants everyone everything, while an empty one grants nothing; only the empty
    // one goes on from here, as a list without entries.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
        return std::nullopt;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return std::nullopt;
    AccessList list;
    list.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace)) return std::nullopt;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // An entry of another type keeps the empty SID and zero mask, so it still counts when
        // lists are compared.
        AccessEntry entry{L"", header->AceType, header->AceFlags, 0};
        // Allowed and denied entries share one layout: header, mask, SID.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            LocalMemory text;
            // SidStart is the first DWORD of a SID stored in place, so its address is the address
            // of the whole SID.
            if (!::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart),
                                          reinterpret_cast<LPWSTR*>(text.addressof()))) {
                return std::nullopt;
            }
            entry.sid = static_cast<const wchar_t*>(text.get());
        }
        list.entries.push_back(std::move(entry));
    }
    std::sort(list.entries.begin(), list.entries.end());
    return list;
}

std::optional<AccessList> read_access_list(const std::filesystem::path& path) {
    // Must outlive the call to access_list_of, which reads the list inside this memory and returns
    // copies.
    LocalMemory descriptor;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, descriptor.addressof()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return access_list_of(descriptor.get());
}

std::set<std::wstring> allowed_sids(const AccessList& list) {
    std::set<std::wstring> sids;
    for (const AccessEntry& entry : list.entries) {
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE) sids.insert(entry.sid);
    }
    return sids;
}

std::wstring user_sid_by_name() {
    // DOMAIN\name: a bare name could find a local account of the same name first.
    wchar_t name[512] = {};
    ULONG name_size = 512;
    if (!::GetUserNameExW(NameSamCompatible, name, &name_size)) return L"";
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    // Counts bytes, whereas name_size and domain_size count wide characters.
    DWORD sid_size = sizeof(sid);
    wchar_t domain[256] = {};
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (!::LookupAccountNameW(nullptr, name, sid, &sid_size, domain, &domain_size, &use)) return L"";
    LocalMemory text;
    if (!::ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.addressof()))) return L"";
    return static_cast<const wchar_t*>(text.get());
}

testing::AssertionResult grants_only_user_system_administrators(const std::filesystem::path& path) {
    const auto list = read_access_list(path);
    if (!list) return testing::AssertionFailure() << "no access list could be read from " << path;
    const std::wstring user = user_sid_by_name();
    // An empty SID would match no entry, and the user's own grant would be reported as a
    // stranger's.
    if (user.empty()) return testing::AssertionFailure() << "the user's SID could not be looked up";
    // Looks for strangers only: a list that lacks one of the three still passes.
    for (const std::wstring& sid : allowed_sids(*list)) {
        if (sid != user && sid != SYSTEM_SID && sid != ADMINISTRATORS_SID) {
            return testing::AssertionFailure() << path << " also grants " << from_wide(sid) << ": " << *list;
        }
    }
    return testing::AssertionSuccess();
}

bool keeps_access_lists(const std::filesystem::path& scratch) {
    LocalMemory descriptor;
    // D:P marks the list as protected; its two entries allow full file access to SYSTEM and to the
    // owner, inherited by files and folders made inside.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;OW)", SDDL_REVISION_1,
                                                               descriptor.addressof(), nullptr)) {
        return false;
    }
    const std::filesystem::path probe = scratch / L"access-list-probe";
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
    // Also fails when the probe folder already exists, which answers false.
    if (!::CreateDirectoryW(probe.c_str(), &attributes)) return false;
    const auto list = read_access_list(probe);
    ::RemoveDirectoryW(probe.c_str());
    return list && list->is_protected;
}

}  // namespace kestrove::test
