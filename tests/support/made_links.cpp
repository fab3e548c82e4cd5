/*
 * Makes symbolic links through the platform's own call and judges success by looking at the link
 * path afterwards, not by what the call reported.
 */
#include "made_links.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <system_error>

#include "system/os.hpp"

namespace kestrove::test {

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    (void)::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
    // Taken so that a failure does not throw; it stays unread, because the look at link below
    // decides.
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
#endif
    return is_link_entry(link);
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    (void)::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
#endif
    return is_link_entry(link);
}

}  // namespace kestrove::test
