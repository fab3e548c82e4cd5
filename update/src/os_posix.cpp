/*
 * Wraps the POSIX file calls for reading, writing and renaming, and turns a failed call into text
 * taken from errno. Both whole-file functions hold their descriptor in an Fd, so that an early
 * return closes it too. errno has to be read right after the failing call, before another one,
 * such as the close in Fd's destructor, can change it.
 */
#ifndef _WIN32
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os.hpp"

namespace kestrove {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    // Closes now and reports a failure of the close itself.
    bool close() { const int fd = fd_; fd_ = -1; return ::close(fd) == 0; }
private:
    // Negative when nothing is held: the open failed, or close() has already given the number up,
    // which keeps the destructor from closing it twice.
    int fd_;
};

}  // namespace

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string error_code_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        return fail(ReadFailure{e == ENOENT || e == ENOTDIR, os_error_text(e)});
    }
    struct stat st{};
    // Opening a folder read-only succeeds on POSIX, so it is refused here with the text for EISDIR
    // before any read.
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(ReadFailure{false, os_error_text(EISDIR)});
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ReadFailure{false, last_os_error_text()});
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void, std::string> write_file_flushed(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(last_os_error_text());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        // write may take fewer bytes than offered; the rest goes out on the next turn.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
    if (!fd.close()) return fail(last_os_error_text());
    return {};
}

Result<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

Result<void, std::string> move_path(const fs::path& from, const fs::path& to) {
    struct stat st{};
    // rename would silently replace an existing file, so the target is looked for first; lstat
    // also finds a link whose own target is gone.
    if (::lstat(to.c_str(), &st) == 0) return fail(os_error_text(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
    return {};
}

}  // namespace kestrove
#endif
