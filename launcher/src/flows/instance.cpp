/*
 * Keeps a second process from taking the same role for the same root, by means of named mutexes.
 * The root's text becomes a key, then key, role and scope become a name of bounded length, and
 * creating a mutex of that name shows whether another got there first. A claim lasts only while
 * its handle stays open.
 */
#include "flows/instance.hpp"

#include <windows.h>

#include "base/text.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "system/os.hpp"
#include "win/lower_case.hpp"

namespace kestrove {

std::string instance_key(const std::filesystem::path& root) {
    const std::u16string lower = utf8_to_utf16(lower_case(path_to_utf8(root)));
    std::string key;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char16_t c = lower[i];
        const bool ascii_alnum = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        // One underscore for each character replaced: C:\Games\K 2 gives c__games_k_2.
        key += ascii_alnum ? static_cast<char>(c) : '_';
        // A surrogate pair is one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < lower.size() && lower[i + 1] >= 0xDC00 && lower[i + 1] <= 0xDFFF) ++i;
    }
    return key;
}

std::string instance_name(const std::filesystem::path& root, std::string_view role, std::string_view scope) {
    const std::string key = instance_key(root);
    std::string name = "Local\\Kestrove." + std::string(role) + "." + key + "." + std::string(scope);
    // The name the launchers already installed use, wherever Windows takes it.
    if (utf8_to_utf16(name).size() <= MAX_INSTANCE_NAME) return name;
    if (!init_sodium()) return name.substr(0, MAX_INSTANCE_NAME);  // without a hash: still a name Windows takes
    Sha256Stream digest;
    digest.add(key);
    digest.add(".");
    digest.add(scope);
    // Whatever the root's length, this comes to 87 characters plus the role.
    return "Local\\Kestrove." + std::string(role) + ".sha256-" + digest.finish();
}

Result<InstanceClaim, std::string> claim_instance(const std::filesystem::path& root, std::string_view role,
                                                  std::string_view scope) {
    const std::string name = instance_name(root, role, scope);
    // Created without taking ownership: the mutex's existence is the lock, so no thread has to
    // release it.
    KernelHandle handle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str()));
    if (!handle) {
        const DWORD error = ::GetLastError();
        return fail("the lock " + name + " cannot be made: " + os_error_text(static_cast<int>(error)) +
                    (error == ERROR_INVALID_HANDLE ? " (another kind of object has that name)" : ""));
    }
    // CreateMutexW also succeeds when the mutex already exists, and only the last error tells the
    // two cases apart.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return InstanceClaim{false, KernelHandle()};
    return InstanceClaim{true, std::move(handle)};
}

}  // namespace kestrove
