#pragma once
// Shell link (.lnk) files carrying an application user model ID.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace kestrove {

struct ShortcutContent {
    std::filesystem::path target;
    std::filesystem::path working_dir;
    std::string description;
    std::optional<std::filesystem::path> icon;  // used with index 0; none: no icon set
    std::string app_id;                         // PKEY_AppUserModel_ID, as VT_LPWSTR
};

// Initialises COM on this thread as a single-threaded apartment (the result is
// ignored and COM stays initialised), builds a shell link with the content, creates
// the file's folder with its parents (a failure is ignored) and saves the link to
// file. Fails at the first failing call with its error text: the system's message
// followed by "(os error N)" for Win32 errors, else by the HRESULT in hexadecimal,
// or that code alone when the system has no message.
[[nodiscard]] Result<void, std::string> make_shortcut(const std::filesystem::path& file,
                                                      const ShortcutContent& content);

// The target path stored in a shell link file, as stored (SLGP_RAWPATH); none when the
// file cannot be loaded as a shell link or names no path. Initialises COM as
// make_shortcut does.
std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& file);

// The text described above for an HRESULT.
std::string hresult_text(long hr);

}  // namespace kestrove
