/*
 * Builds an access list for the current user and creates folders with it. The user's SID is read
 * from the process token as text, placed in a descriptor string and converted by the system into
 * the descriptor that create_folder hands to CreateDirectoryW. Failures travel as Win32 codes,
 * read right after the failing call before another call can replace them.
 */
#include "win/private_folder.hpp"

#include <sddl.h>

#include <vector>

namespace kestrove {

Result<std::wstring, unsigned long> current_user_sid() {
    KernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.addressof())) return fail(::GetLastError());
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The sizing call above is expected to fail while reporting the bytes needed; a size still
    // zero means it failed for another reason.
    if (size == 0) return fail(::GetLastError());
    // DWORD-sized elements keep the TOKEN_USER record aligned.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return fail(::GetLastError());
    // The SID pointer in this record points into buffer, which must therefore live until the
    // conversion is done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LocalMemory text;
    if (!::ConvertSidToStringSidW(user->User.Sid, reinterpret_cast<LPWSTR*>(text.addressof()))) {
        return fail(::GetLastError());
    }
    return std::wstring(static_cast<const wchar_t*>(text.get()));
}

Result<LocalMemory, unsigned long> private_folder_descriptor() {
    auto sid = current_user_sid();
    if (!sid) return fail(sid.error());
    // D: the access list, P: protected from inheritance; each entry A (allow), OICI
    // (object and container inherit), FA (full file access), for the SID named last.
    const std::wstring text = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    LocalMemory descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                               descriptor.addressof(), nullptr)) {
        return fail(::GetLastError());
    }
    return descriptor;
}

unsigned long create_folder(const std::filesystem::path& folder, PSECURITY_DESCRIPTOR descriptor) {
    // FALSE is about handle inheritance and has no effect on the access list.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    if (::CreateDirectoryW(folder.c_str(), descriptor != nullptr ? &attributes : nullptr)) return ERROR_SUCCESS;
    return ::GetLastError();
}

}  // namespace kestrove
