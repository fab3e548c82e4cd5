/*
 * Creates the file with its final mode in the open call itself, so the secret never lies in a file
 * open to others, and removes it again if writing, flushing or closing fails.
 */
#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "secret_file.hpp"
#include "system/os.hpp"

namespace kestrove::publish {

Result<void, std::string> write_new_secret_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(last_os_error_text());
    std::string failure;
    // A short write drops just the bytes taken and goes round for the rest; EINTR counts as no
    // failure and is retried.
    while (!bytes.empty() && failure.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno != EINTR) failure = last_os_error_text();
        if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure.empty() && ::fsync(fd) != 0) failure = last_os_error_text();
    if (::close(fd) != 0 && failure.empty()) failure = last_os_error_text();
    if (!failure.empty()) {
        ::unlink(path.c_str());
        return fail(failure);
    }
    return {};
}

}  // namespace kestrove::publish
#endif
