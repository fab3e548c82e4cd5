#pragma once
// The release store's few operating-system calls, with a Windows and a POSIX
// implementation (os_windows.cpp, os_posix.cpp; os_files.cpp builds the whole-file
// operations on them). Portable code includes only this.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "base/unique_handle.hpp"

namespace kestrove {

// "{the system's description} (os error {code})" for a Win32 error code on
// Windows, an errno value elsewhere.
std::string os_error_text(int code);
// os_error_text of the calling thread's last error (GetLastError / errno).
std::string last_os_error_text();
// The same form for an error reported through std::error_code.
std::string error_code_text(const std::error_code& error);

// A system call that failed: the system's code, in the system category, and its text
// (error_code_text of it) for users and logs.
struct OsError {
    std::error_code code;
    std::string text;

    static OsError of(std::error_code code) { return OsError{code, error_code_text(code)}; }
    // A Win32 error code on Windows, an errno value elsewhere.
    static OsError of_system(int code) { return of(std::error_code(code, std::system_category())); }
    // The calling thread's last error (GetLastError / errno).
    static OsError last();
};
// Writes the error's text.
std::ostream& operator<<(std::ostream& out, const OsError& error);

// Why a file could not be read whole.
struct ReadFailure {
    bool not_found = false;  // the file (or a folder on its path) does not exist
    std::string text;        // os_error_text of the failure
    bool too_large = false;  // the file holds more than the limit (text says so)
    std::uint64_t size = 0;  // too_large: the file's size as the system gives it, or at least limit + 1
};
// The whole content of a file that must hold at most limit bytes (every reader names
// its format's limit, so no file makes it hold more in memory). One that holds more
// fails with too_large, "the file holds more than {limit} bytes": at once when its
// size says so, else after reading at most limit + 1 bytes of it.
Result<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path, std::size_t limit);

// Creates or truncates path, writes all bytes, flushes them to the disk
// (FlushFileBuffers / fsync) and closes.
Result<void, OsError> write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// Copies the file at from, whatever its size (64 KiB at a time, never held whole), to
// to (created or truncated), flushes the copy to the disk and closes it. Fails with
// the system's text of the first step that failed (from missing or a folder
// included); to may then hold part of the bytes.
Result<void, std::string> copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file over another one in one step, replacing it (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH / rename).
Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// True when anything (a file, a folder, a link) exists at the path.
bool entry_exists(const std::filesystem::path& path);
// True when the path names a regular file (following links); false on any error.
bool is_file(const std::filesystem::path& path);

// True when the entry at path is itself a link (a symbolic link or a junction: a reparse
// point on Windows), judged from the attributes its folder's listing gives, not from a
// handle opened on it: under Wine a handle on a Unix symbolic link describes what it
// points at. Wine lists a Unix link to a folder as a reparse point but one to a file as
// a plain file, so on Windows a file also counts as a link when it opens as another
// file: its final path is not its folder's final path with its own name (a hard link,
// a file's second name, is none). False when nothing is there or it cannot be asked.
bool is_link_entry(const std::filesystem::path& path);

// Renames a file or folder to a name that must not exist yet.
Result<void, OsError> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes what is at path: a file, or a folder with everything in it. A link (a
// symbolic link or a junction, at path or anywhere below it) is removed itself and
// never followed, so nothing outside the folder is touched. Read-only files go too.
// What cannot be removed (in use, no access) stays; true when nothing is left at path.
[[nodiscard]] bool remove_tree(const std::filesystem::path& path);

// remove_tree for a removal whose outcome changes nothing the caller does: a scratch
// folder, a file that no state names and a later run removes again or replaces, what
// an uninstall leaves to its clean-up command. What cannot be removed (in use, no
// access) stays, and the caller goes on as it would anyway, so the outcome is dropped
// here, in one place, rather than at each caller.
void remove_tree_best_effort(const std::filesystem::path& path);

// The bytes of the files in the folder and below it; links are neither followed nor
// counted, and what cannot be read counts nothing.
std::uint64_t tree_size(const std::filesystem::path& folder);

// True when a file in the folder or below it is in use so that it could not be
// removed or replaced: a running program, or a file another process holds open
// without letting others delete or write it (Windows). Links are not followed. A
// file that cannot be checked counts as in use. Elsewhere nothing is ever in use.
bool tree_in_use(const std::filesystem::path& folder);

// An open file: a file HANDLE on Windows, a descriptor elsewhere, held as an integer
// so that portable code can own one. Closed when the owner goes away.
void close_native_file(std::intptr_t file);
using NativeFile = UniqueHandle<std::intptr_t, &close_native_file, -1>;

// Opens an existing file for reading (others may read, write and delete it meanwhile).
// A folder does not open.
Result<NativeFile, ReadFailure> open_file_for_reading(const std::filesystem::path& path);
// The same for a file whose bytes must stay as they are while it is open: on Windows
// others may only read it meanwhile (opening it for writing, renaming or deleting it
// fails with a sharing violation), and the open itself fails when another handle may
// write it. POSIX has no such sharing mode: the file opens as open_file_for_reading
// opens it, and only reading it all through this one descriptor keeps out a file put
// in its place (renamed over it); a writer of the same file is not kept out there.
Result<NativeFile, ReadFailure> open_file_refusing_writers(const std::filesystem::path& path);
// True where an open file keeps writers out (open_file_refusing_writers and
// Writers::Refused of open_plain_file): Windows. Elsewhere holding a file open keeps
// nothing out.
#ifdef _WIN32
inline constexpr bool OPEN_FILES_KEEP_WRITERS_OUT = true;
#else
inline constexpr bool OPEN_FILES_KEEP_WRITERS_OUT = false;
#endif
// Creates a file for writing, replacing a file of that name.
Result<NativeFile, OsError> create_file_for_writing(const std::filesystem::path& path);
// Creates a file for writing that must not exist yet (CREATE_NEW / O_EXCL); fails also
// when anything of that name exists.
Result<NativeFile, OsError> create_new_file_for_writing(const std::filesystem::path& path);
// The size of an open file in bytes.
Result<std::uint64_t, OsError> file_size(const NativeFile& file);
// Reads the next bytes into out; fewer than asked only at the end (0 there).
Result<std::size_t, OsError> read_file(const NativeFile& file, std::span<char> out);
// Moves the position of sequential reads and writes to offset.
Result<void, OsError> seek_file(const NativeFile& file, std::uint64_t offset);
// Reads up to out.size() bytes at offset; fewer only at the end of the file. Moves
// the position of sequential reads.
Result<std::size_t, OsError> read_file_at(const NativeFile& file, std::uint64_t offset, std::span<char> out);
// Writes all bytes at the current position.
Result<void, OsError> write_all(const NativeFile& file, std::string_view bytes);
// Flushes the file's data to the disk (FlushFileBuffers / fsync).
Result<void, OsError> flush_file(const NativeFile& file);
// Closes the file now and reports a failure of the close itself.
Result<void, OsError> close_file(NativeFile& file);

// The lock of an install root's state, held by one process (and thread) at a time
// for the root: a named mutex keyed on the root's path, letter case aside, on
// Windows; an exclusive lock on the root folder itself elsewhere. Released when the
// owner goes away, also when the holding process dies.
void release_root_lock(std::intptr_t lock);
using RootLock = UniqueHandle<std::intptr_t, &release_root_lock, -1>;
// Takes the root's lock, waiting at most limit for another holder to let it go.
// Fails with a text that says why (still held at the limit, or the system's error).
// A mutex that cannot be made or opened (its name taken by another kind of object, or
// access to it denied) is a failure too, never a lock taken.
Result<RootLock, std::string> lock_root(const std::filesystem::path& root, std::chrono::milliseconds limit);
#ifdef _WIN32
// The name of the root's mutex: "Local\Kestrove.State.{16 hexadecimal digits}", the
// 64-bit FNV-1a hash of the lower-cased path, so roots of any length fit in a name
// (two roots sharing a hash merely wait for each other).
std::wstring root_lock_name(const std::filesystem::path& root);
#endif

// What run_with_output saw of a program that was started.
struct ProgramRun {
    bool exited = false;  // false: still running at the time limit, then terminated
    std::string output;   // its standard output (and error, when asked); all of it when it exited
    long exit_code = 0;   // when it exited: its exit code (POSIX: 128 + the signal's number
                          // when a signal ended it)
};
// Why run_with_output has no ProgramRun.
struct RunFailure {
    bool started = false;  // false: the program could not be started at all
    std::string text;      // os_error_text of the failure
};
// What run_with_output reads of the program.
enum class ErrorOutput {
    Dropped,  // standard error on the null device
    Merged,   // standard error on the same pipe as standard output, in the order written
};
// Runs program with args, standard input (and, unless merged, error) on the null
// device and standard output on a pipe that is read while the program runs, so a
// chatty program never blocks. Asks every poll whether it has exited; once it has,
// takes what is left in the pipe without waiting for the pipe to close. At the limit
// the program is terminated. The child inherits no other handle of this process.
// The program is run directly (no shell), and on Windows only as a program: a batch
// file, which cmd.exe would run reading its arguments again, is not started, under
// any name Windows reads as one (.bat or .cmd in any letter case, with dots or spaces
// after it, or a stream: "signer.BAT. ", "signer.cmd::$DATA"); that fails, not
// started, with "a batch file is not started (cmd.exe would read its arguments as
// commands)".
Result<ProgramRun, RunFailure> run_with_output(const std::filesystem::path& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                                               ErrorOutput errors = ErrorOutput::Dropped);

// The program that the first word of a command line names: a name with a folder in it
// as it is, a bare name looked up in the folders of PATH in order (empty entries and
// the working folder are never searched; on Windows ".exe" is added to a name without
// an extension). Fails with a text that says it was not found.
Result<std::filesystem::path, std::string> find_program(std::string_view name);

}  // namespace kestrove
