/*
 * Implements file access, the root lock, program runs and the PATH search with POSIX calls. File
 * functions pass an owned descriptor around as NativeFile and turn errno into an error value right
 * after the failing call. The lock is an flock on the root folder, polled until a deadline. A
 * program run spawns the child with its output on a pipe, then alternates between draining that
 * pipe and checking for the exit until the child ends or its time is up.
 */
#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "system/os.hpp"

extern char** environ;

namespace kestrove {

namespace fs = std::filesystem;
namespace {

int fd_of(const NativeFile& file) { return static_cast<int>(file.get()); }

// Reads everything the pipe holds now; true once the writer has closed it.
bool drain_pipe(int fd, std::string& output) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n == 0;  // end of file; otherwise EAGAIN (nothing more now) or an error
    }
}

// SIGKILL cannot be caught, so the blocking wait comes to an end. Reaping keeps the killed child
// from staying behind as a zombie, and a wait cut short by a signal is repeated.
void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void close_native_file(std::intptr_t file) { ::close(static_cast<int>(file)); }

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Call this straight after the failing call, since a later one may overwrite errno.
std::string last_os_error_text() { return os_error_text(errno); }

void release_root_lock(std::intptr_t lock) { ::close(static_cast<int>(lock)); }

Result<RootLock, std::string> lock_root(const fs::path& root, std::chrono::milliseconds limit) {
    // The folder itself carries the lock, so no lock file is created, but the root must exist
    // already. O_CLOEXEC matters: a started program that inherited the descriptor would keep the
    // flock alive after this process closes its own.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("the state's lock cannot be made: " + last_os_error_text());
    RootLock lock(fd);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // flock has no timeout, so it is tried without blocking and repeated. The deadline is checked
    // after a failed try, so even a limit of 0 makes one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return fail("the state's lock cannot be taken: " + last_os_error_text());
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(std::string("another launcher of this root holds the state's lock"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return lock;
}

OsError OsError::last() { return of_system(errno); }

std::string error_code_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<void, OsError> replace_file(const fs::path& from, const fs::path& to) {
    // rename switches the name in one step: whoever opens the target gets the old file or the new
    // one. It fails when the two paths are on different file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(OsError::last());
    return {};
}

bool entry_exists(const fs::path& path) {
    struct stat st{};
    // lstat looks at the entry itself, so a link whose target is gone still exists here.
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_link_entry(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<void, OsError> move_path(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
    // One step that fails when the name exists, as MoveFileExW without replacing does.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS mean the file system or the kernel lacks the flag. Another error, such as
    // EEXIST for a taken name, is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return fail(OsError::last());
#endif
    // A file system without that: look first.
    struct stat st{};
    // Plain rename would silently replace an existing file, so a taken name is turned into EEXIST
    // here.
    if (::lstat(to.c_str(), &st) == 0) return fail(OsError::of_system(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(OsError::last());
    return {};
}

Result<NativeFile, ReadFailure> open_file_for_reading(const fs::path& path) {
    NativeFile fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because building the failure may itself change errno.
        const int e = errno;
        // ENOTDIR counts as missing too: a parent in the path is a file, so nothing can exist
        // below it.
        return fail(ReadFailure{e == ENOENT || e == ENOTDIR, os_error_text(e)});
    }
    struct stat st{};
    if (::fstat(fd_of(fd), &st) != 0) return fail(ReadFailure{false, last_os_error_text()});
    // open accepts a folder for reading and only the later read would fail, so a folder is refused
    // here.
    if (S_ISDIR(st.st_mode)) return fail(ReadFailure{false, os_error_text(EISDIR)});
    return fd;
}

// POSIX open takes no sharing mode, so this is the same open as for plain reading and callers gain
// no exclusion from it.
Result<NativeFile, ReadFailure> open_file_refusing_writers(const fs::path& path) { return open_file_for_reading(path); }

namespace {
// The flag in how decides what happens to an existing file: O_TRUNC empties it, O_EXCL fails with
// EEXIST. The umask may narrow the 0644 of a new file.
Result<NativeFile, OsError> create_for_writing(const fs::path& path, int how) {
    NativeFile fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644));
    if (!fd) return fail(OsError::last());
    return fd;
}
}  // namespace

Result<NativeFile, OsError> create_file_for_writing(const fs::path& path) {
    return create_for_writing(path, O_TRUNC);
}

Result<NativeFile, OsError> create_new_file_for_writing(const fs::path& path) {
    return create_for_writing(path, O_EXCL);
}

Result<std::uint64_t, OsError> file_size(const NativeFile& file) {
    struct stat st{};
    if (::fstat(fd_of(file), &st) != 0) return fail(OsError::last());
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t, OsError> read_file(const NativeFile& file, std::span<char> out) {
    std::size_t total = 0;
    // A single read may return less than asked, so this goes on until out is full or the file
    // ends. A count below out.size() therefore means end of file. An empty span also gives 0, so
    // callers that take 0 as the end must pass room.
    while (total < out.size()) {
        const ssize_t n = ::read(fd_of(file), out.data() + total, out.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(OsError::last());
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return total;
}

Result<void, OsError> seek_file(const NativeFile& file, std::uint64_t offset) {
    if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(OsError::last());
    return {};
}

Result<std::size_t, OsError> read_file_at(const NativeFile& file, std::uint64_t offset, std::span<char> out) {
    // This moves the descriptor's own position, so a following read_file continues after the bytes
    // read here.
    if (auto moved = seek_file(file, offset); !moved) return fail(moved.error());
    return read_file(file, out);
}

Result<void, OsError> write_all(const NativeFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(OsError::last());
        }
        // write may accept only part of the bytes; the rest goes into the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void, OsError> flush_file(const NativeFile& file) {
    if (::fsync(fd_of(file)) != 0) return fail(OsError::last());
    return {};
}

Result<void, OsError> close_file(NativeFile& file) {
    // release gives up ownership before the close, so the descriptor is not closed a second time,
    // even when close reports an error.
    if (::close(static_cast<int>(file.release())) != 0) return fail(OsError::last());
    return {};
}

Result<ProgramRun, RunFailure> run_with_output(const fs::path& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                                               ErrorOutput errors) {
    // Both ends are close-on-exec, so the child keeps only the copies that dup2 places on 1 and 2,
    // where that flag is cleared.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(RunFailure{false, last_os_error_text()});
    NativeFile read_end(ends[0]);
    NativeFile write_end(ends[1]);

    posix_spawn_file_actions_t actions;
    if (const int e = ::posix_spawn_file_actions_init(&actions); e != 0) return fail(RunFailure{false, os_error_text(e)});
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    if (errors == ErrorOutput::Merged) {
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without O_CLOEXEC stay behind too.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and must outlive the spawn. The program's own path comes first, as argv[0].
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so errno is not consulted.
    if (spawned != 0) return fail(RunFailure{false, os_error_text(spawned)});
    const auto start = std::chrono::steady_clock::now();
    // While this process held a write end, the pipe would never report its end. The read end
    // becomes non-blocking so that draining cannot outlast the time limit.
    write_end.reset();
    ::fcntl(fd_of(read_end), F_SETFL, ::fcntl(fd_of(read_end), F_GETFL) | O_NONBLOCK);

    ProgramRun run;
    // Kept apart from the exit: a child may close its output and run on, or leave a descendant
    // that still holds the pipe.
    bool pipe_closed = false;
    for (;;) {
        if (!pipe_closed) pipe_closed = drain_pipe(fd_of(read_end), run.output);
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            // The child may have written between the last drain and its exit. This takes what is
            // there without waiting for the pipe to close.
            if (!pipe_closed) drain_pipe(fd_of(read_end), run.output);
            run.exited = true;
            // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        if (waited < 0 && errno != EINTR) {
            // The text is taken first because killing and reaping can change errno.
            const std::string text = last_os_error_text();
            kill_and_reap(pid);
            return fail(RunFailure{true, text});
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (elapsed >= limit) {
            kill_and_reap(pid);
            // On timeout the output collected so far is returned, without exited being set.
            return run;
        }
        // Never waits past the limit: with poll 50 ms, limit 1000 and 980 elapsed, it waits 20.
        const auto wait = std::min(poll, limit - elapsed);
        // Polling a closed pipe returns at once and would make this loop spin, so it sleeps
        // instead.
        if (pipe_closed) {
            ::usleep(static_cast<useconds_t>(wait.count() * 1000));
        } else {
            // Wakes early when output arrives, so a chatty program is read as it writes.
            pollfd p{fd_of(read_end), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(wait.count()));
        }
    }
}

Result<fs::path, std::string> find_program(std::string_view name) {
    // A name with a slash is taken as a path and returned without checking that it exists.
    if (name.find('/') != std::string_view::npos) return fs::path(std::string(name));
    const char* path = std::getenv("PATH");
    std::string_view folders = path == nullptr ? std::string_view() : std::string_view(path);
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // Shells read an empty PATH entry as the working folder; here it is skipped.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(std::string(folder)) / std::string(name);
        struct stat st {};
        // Folders usually carry the execute bit too, hence the test for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return fail(std::string(name) + " was not found in the folders of PATH");
}

}  // namespace kestrove
#endif
