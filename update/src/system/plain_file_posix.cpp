/*
 * Walks the folders below the base one at a time without following links, then opens the last part
 * and asks the open descriptor itself what it is.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/plain_file.hpp"

namespace kestrove {

namespace fs = std::filesystem;

Result<void, ReadFailure> check_plain_folders(const fs::path& base, const fs::path& folder) {
    fs::path at = base;
    // For base /b and folder x/y this checks /b/x, then /b/x/y; an empty folder checks nothing and
    // succeeds.
    for (const fs::path& part : folder) {
        at /= part;
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0) return fail(ReadFailure{errno == ENOENT || errno == ENOTDIR, last_os_error_text()});
        if (S_ISLNK(status.st_mode)) return fail(ReadFailure{false, "a link"});
        // Nothing can exist below a non-folder, so this counts as not found, as ENOTDIR does
        // above.
        if (!S_ISDIR(status.st_mode)) return fail(ReadFailure{true, "not a folder"});
    }
    return {};
}

// POSIX has no sharing mode: writers are never refused (OPEN_FILES_KEEP_WRITERS_OUT).
Result<NativeFile, ReadFailure> open_plain_file(const fs::path& base, const fs::path& relative, Writers) {
    if (auto folders = check_plain_folders(base, relative.parent_path()); !folders) return fail(folders.error());
    fs::path at = base / relative;
    // O_NOFOLLOW refuses a link as the last part; O_NONBLOCK keeps a FIFO from waiting.
    NativeFile fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int e = errno;
        if (e == ELOOP) return fail(ReadFailure{false, "a link"});
        return fail(ReadFailure{e == ENOENT || e == ENOTDIR, os_error_text(e)});
    }
    struct stat status {};
    // Asks about the open descriptor rather than the path, so the answer holds for the very file
    // handed back.
    if (::fstat(static_cast<int>(fd.get()), &status) != 0) return fail(ReadFailure{false, last_os_error_text()});
    if (!S_ISREG(status.st_mode)) return fail(ReadFailure{false, "not a file"});
    return fd;
}

}  // namespace kestrove
#endif
