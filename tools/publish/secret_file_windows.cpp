/*
 * Builds an access list for the current user from the process token and hands it to CreateFileW,
 * so the file is restricted from the moment it exists. A file that cannot be written and flushed
 * in full is deleted again.
 */
#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "secret_file.hpp"
#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove::publish {

Result<LocalMemory, std::string> owner_only_descriptor() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return fail(last_os_error_text());
    const KernelHandle token(raw_token);
    // The first query passes no buffer and is expected to fail; it only reports the size needed.
    DWORD needed = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
    std::vector<char> user(needed);
    if (needed == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), needed, &needed)) {
        return fail(last_os_error_text());
    }
    wchar_t* raw_sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &raw_sid)) {
        return fail(last_os_error_text());
    }
    // Owns the string that raw_sid still points to, so it must outlive the use below.
    const LocalMemory sid(raw_sid);
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(raw_sid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return fail(last_os_error_text());
    }
    return LocalMemory(descriptor);
}

Result<void, std::string> write_new_secret_file(const std::filesystem::path& path, std::string_view bytes) {
    auto descriptor = owner_only_descriptor();
    if (!descriptor) return fail(descriptor.error());
    // Only points to the descriptor, which must therefore live past CreateFileW. FALSE keeps child
    // processes from inheriting the handle.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    FileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(last_os_error_text());
    std::string failure;
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get())) {
        failure = last_os_error_text();
    }
    // Closed before the delete, which would fail while a handle without sharing is open. The error
    // text is taken earlier, as closing may change the last error.
    file.reset();
    if (!failure.empty()) {
        ::DeleteFileW(path.c_str());
        return fail(failure);
    }
    return {};
}

}  // namespace kestrove::publish
#endif
