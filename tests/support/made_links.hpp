#pragma once
// Links made by a test, each seen as a link before it counts: under Wine
// CreateSymbolicLinkW reports success and makes nothing, so a test that judges links
// skips, saying why, when none was made.

#include <filesystem>

namespace kestrove::test {

// Why no link could be made, for a test that skips: the Linux side makes real links in
// the shell-script tests (tests/e2e/root_links.sh, tests/e2e/uninstall_links.sh,
// tools/publish/tests/pack_links.sh).
inline constexpr const char* NO_LINK =
    "no link could be made here (under Wine CreateSymbolicLinkW makes none; the shell-script tests "
    "cover links made on the Linux side)";

// A link at link to the folder target (a symbolic link), made and seen as a link
// (is_link_entry). False when this system made none.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);
// The same for a file.
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace kestrove::test
