#pragma once
// Folders with an access list of their own: the current user, SYSTEM and the
// Administrators have full control of the folder and of everything made inside it,
// and nothing is taken from the folder above.

#include <windows.h>

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

// The user SID of the calling process's token as text ("S-1-5-21-..."), or the Win32
// error code of the call that failed (OpenProcessToken, GetTokenInformation,
// ConvertSidToStringSidW).
Result<std::wstring, unsigned long> current_user_sid();

// A self-relative security descriptor whose access list is protected from
// inheritance and holds exactly three entries, each allowing full control
// (FILE_ALL_ACCESS) and inherited by subfolders and files (object and container
// inherit): the current user (current_user_sid), SYSTEM and the Administrators group.
// It has no owner, group or audit list, so a folder made with it gets the creator's
// defaults for those. The caller owns the memory (freed with LocalFree); on failure the
// Win32 error code.
Result<LocalMemory, unsigned long> private_folder_descriptor();

// Creates one folder (CreateDirectoryW) with the given security descriptor, so that
// the folder never has another access list; a null descriptor gives the inherited
// one. ERROR_SUCCESS, or the call's error: ERROR_ALREADY_EXISTS when anything of that
// name exists (the existing entry is left as it is), ERROR_PATH_NOT_FOUND when the
// folder above is missing.
[[nodiscard]] unsigned long create_folder(const std::filesystem::path& folder, PSECURITY_DESCRIPTOR descriptor);

}  // namespace kestrove
