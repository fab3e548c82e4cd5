/*
 * Checks each folder below the base by its attributes, then opens the last part as itself and
 * judges it by the attributes of the open handle. A link found at either stage ends the open with
 * the same failure. System errors for a missing file or path set the first field of ReadFailure;
 * other system errors leave it false.
 */
#ifdef _WIN32
#include <windows.h>

#include "system/plain_file.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

Result<void, ReadFailure> check_plain_folders(const fs::path& base, const fs::path& folder) {
    fs::path at = base;
    for (const fs::path& part : folder) {
        at /= part;
        // Describes a link itself, not its target, so a link shows up here as a reparse point.
        const DWORD attributes = ::GetFileAttributesW(at.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD e = ::GetLastError();
            return fail(ReadFailure{is_missing(e), os_error_text(static_cast<int>(e))});
        }
        // Tested before the folder bit because a junction carries both: 0x410 is 0x400 (reparse
        // point) plus 0x10 (directory) and would otherwise pass as a folder.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(ReadFailure{false, "a link"});
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(ReadFailure{true, "not a folder"});
    }
    return {};
}

Result<NativeFile, ReadFailure> open_plain_file(const fs::path& base, const fs::path& relative, Writers writers) {
    if (auto folders = check_plain_folders(base, relative.parent_path()); !folders) return fail(folders.error());
    fs::path at = base / relative;
    // With Refused, the open fails while another handle has write access, and later opens for
    // writing or deleting fail until this handle closes.
    const DWORD sharing =
        writers == Writers::Refused ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
    const HANDLE handle =
        ::CreateFileW(at.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        return fail(ReadFailure{is_missing(e), os_error_text(static_cast<int>(e))});
    }
    NativeFile file(reinterpret_cast<std::intptr_t>(handle));
    // The attributes alone: GetFileInformationByHandle also asks for the volume's
    // serial number, which costs Wine about a millisecond a file.
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
        return fail(ReadFailure{false, last_os_error_text()});
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail(ReadFailure{false, "a link"});
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(ReadFailure{false, "not a file"});
    return file;
}

}  // namespace kestrove
#endif
