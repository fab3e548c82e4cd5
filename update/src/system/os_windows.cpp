#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "system/command_line.hpp"
#include "system/os.hpp"
#include "system/win_environment.hpp"
#include "system/win_files.hpp"
#include "system/win_final_path.hpp"
#include "system/win_handles.hpp"
#include "system/win_process.hpp"
#include "system/win_system_message.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

// INVALID_HANDLE_VALUE is -1 as an integer, so a failed CreateFileW passes through own and shows
// up in the caller's !file test.
HANDLE handle_of(const NativeFile& file) { return reinterpret_cast<HANDLE>(file.get()); }
NativeFile own(HANDLE handle) { return NativeFile(reinterpret_cast<std::intptr_t>(handle)); }

// ReadFile and WriteFile take at most a DWORD at a time.
DWORD chunk_of(std::size_t size) { return size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size); }

// Reads everything the pipe holds now, without blocking; true when something came.
bool drain_pipe(HANDLE pipe, std::string& output) {
    bool got_any = false;
    char buffer[65536];
    for (;;) {
        DWORD available = 0;
        // Fails once the writer is gone and nothing is left.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return got_any;
        DWORD got = 0;
        // Asking for no more than the peek reported keeps ReadFile from blocking. With 100000
        // bytes waiting, the first turn takes 65536 and the second 34464.
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) {
            return got_any;
        }
        output.append(buffer, got);
        got_any = true;
    }
}

}  // namespace

void close_native_file(std::intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

std::string os_error_text(int code) {
    std::string text = system_message(static_cast<unsigned long>(code));
    if (text.empty()) text = "error";
    return text + " (os error " + std::to_string(code) + ")";
}

// Must run on the thread that took the lock, since a mutex belongs to a thread. Releasing comes
// before closing: closing the handle alone would not give up ownership.
void release_root_lock(std::intptr_t lock) {
    const HANDLE mutex = reinterpret_cast<HANDLE>(lock);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

std::wstring root_lock_name(const fs::path& root) {
    const std::wstring path = root.wstring();
    std::wstring text = path;
    if (!path.empty() && ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, path.c_str(),
                                         static_cast<int>(path.size()), text.data(), static_cast<int>(text.size()),
                                         nullptr, nullptr, 0) == 0) {
        text = path;
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t c : text) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\Kestrove.State.%016llx", static_cast<unsigned long long>(hash));
    return name;
}

Result<RootLock, std::string> lock_root(const fs::path& root, std::chrono::milliseconds limit) {
    const std::wstring name = root_lock_name(root);
    KernelHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) return fail("the state's lock cannot be made: " + last_os_error_text());
    // A holder that died leaves the mutex abandoned: the state file is only ever
    // replaced whole, so taking it over is safe.
    const DWORD waited = ::WaitForSingleObject(mutex.get(), static_cast<DWORD>(limit.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        return RootLock(reinterpret_cast<std::intptr_t>(mutex.release()));
    }
    if (waited == WAIT_TIMEOUT) return fail(std::string("another launcher of this root holds the state's lock"));
    return fail("the state's lock cannot be taken: " + last_os_error_text());
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

OsError OsError::last() { return of_system(static_cast<int>(::GetLastError())); }

std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::system_category()) return os_error_text(error.value());
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Result<void, OsError> replace_file(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail(OsError::last());
    }
    return {};
}

bool entry_exists(const fs::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {

// True when the file at path opens as another file: its final path is not its
// folder's final path with its own name. Under Wine a Unix symbolic link to a file
// lists as a plain file, with no reparse point, and only where it leads shows what it
// is; on Windows a link is a reparse point and never gets here.
bool opens_elsewhere(const fs::path& path) {
    const auto file = final_path(path);
    const auto folder = final_path(path.has_parent_path() ? path.parent_path() : fs::path(L"."));
    if (!file || !folder) return false;
    if (*file != *folder / file->filename()) return true;
    if (file->filename() == path.filename()) return false;
    // Another name in the same folder: another file, unless path spells the name in
    // other letter case or gives its short (8.3) form. The listing gives its own name.
    WIN32_FIND_DATAW found{};
    const FindHandle listing(
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    return listing && file->filename() != fs::path(found.cFileName);
}

}  // namespace

bool is_link_entry(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && opens_elsewhere(path);
}

Result<void, OsError> move_path(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return fail(OsError::last());
    return {};
}

namespace {
Result<NativeFile, ReadFailure> open_for_reading(const fs::path& path, DWORD sharing) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    NativeFile file = own(::CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD e = ::GetLastError();
        return fail(ReadFailure{e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND, os_error_text(static_cast<int>(e))});
    }
    return file;
}
}  // namespace

Result<NativeFile, ReadFailure> open_file_for_reading(const fs::path& path) {
    return open_for_reading(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

Result<NativeFile, ReadFailure> open_file_refusing_writers(const fs::path& path) {
    return open_for_reading(path, FILE_SHARE_READ);
}

namespace {
Result<NativeFile, OsError> create_for_writing(const fs::path& path, DWORD disposition) {
    NativeFile file = own(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(OsError::last());
    return file;
}
}  // namespace

Result<NativeFile, OsError> create_file_for_writing(const fs::path& path) {
    return create_for_writing(path, CREATE_ALWAYS);
}

Result<NativeFile, OsError> create_new_file_for_writing(const fs::path& path) {
    return create_for_writing(path, CREATE_NEW);
}

Result<std::uint64_t, OsError> file_size(const NativeFile& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(file), &size)) return fail(OsError::last());
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t, OsError> read_file(const NativeFile& file, std::span<char> out) {
    std::size_t total = 0;
    while (total < out.size()) {
        DWORD got = 0;
        if (!::ReadFile(handle_of(file), out.data() + total, chunk_of(out.size() - total), &got, nullptr)) {
            return fail(OsError::last());
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

Result<void, OsError> seek_file(const NativeFile& file, std::uint64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN)) return fail(OsError::last());
    return {};
}

Result<std::size_t, OsError> read_file_at(const NativeFile& file, std::uint64_t offset, std::span<char> out) {
    if (auto moved = seek_file(file, offset); !moved) return fail(moved.error());
    return read_file(file, out);
}

Result<void, OsError> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk_of(bytes.size()), &written, nullptr)) {
            return fail(OsError::last());
        }
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void, OsError> write_all(const NativeFile& file, std::string_view bytes) {
    return write_all(handle_of(file), bytes);
}

Result<void, OsError> flush_file(const NativeFile& file) {
    if (!::FlushFileBuffers(handle_of(file))) return fail(OsError::last());
    return {};
}

Result<void, OsError> close_file(NativeFile& file) {
    if (!::CloseHandle(reinterpret_cast<HANDLE>(file.release()))) return fail(OsError::last());
    return {};
}

namespace {

// True when the program's name is a batch file's (.bat or .cmd in any letter case) as
// Windows reads the name: without a stream after a colon ("signer.bat::$DATA",
// "signer.bat:x") and without the dots and spaces it drops from the end ("signer.bat.",
// "signer.bat . "). A short 8.3 name keeps the first three letters of the extension.
bool is_batch_file_name(const fs::path& program) {
    std::wstring name = program.filename().wstring();
    if (const std::size_t colon = name.find(L':'); colon != std::wstring::npos) name.erase(colon);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    if (name.size() < 4) return false;
    const std::string extension = ascii_lower(from_wide(name.substr(name.size() - 4)));
    return extension == ".bat" || extension == ".cmd";
}

}  // namespace

Result<ProgramRun, RunFailure> run_with_output(const fs::path& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                                               ErrorOutput errors) {
    // CreateProcessW runs a batch file through cmd.exe, which reads the command line
    // again by its own rules: an argument could then hold a command.
    if (is_batch_file_name(program)) {
        return fail(RunFailure{false, "a batch file is not started (cmd.exe would read its arguments as commands)"});
    }
    // Neither pipe end nor the null device is inheritable: launch_process hands the
    // child duplicates of the two it gets.
    SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
    KernelHandle read_end;
    KernelHandle write_end;
    if (!::CreatePipe(read_end.addressof(), write_end.addressof(), &plain, 65536)) {
        return fail(RunFailure{false, last_os_error_text()});
    }
    FileHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    if (!null_device) return fail(RunFailure{false, last_os_error_text()});

    ProcessLaunch launch;
    launch.program = program;
    launch.command_line = build_command_line(program, args);
    launch.std_input = null_device.get();
    launch.std_output = write_end.get();
    launch.std_error = errors == ErrorOutput::Merged ? write_end.get() : null_device.get();
    launch.flags = CREATE_NO_WINDOW;
    auto started = launch_process(launch);
    if (!started) return fail(RunFailure{false, started.error().text});
    const auto start = std::chrono::steady_clock::now();
    const KernelHandle process = std::move(started).value();
    write_end.reset();
    null_device.reset();

    ProgramRun run;
    for (;;) {
        const bool flowing = drain_pipe(read_end.get(), run.output);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (elapsed >= limit) {
            // A last look: it may have ended just now.
            if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
                drain_pipe(read_end.get(), run.output);
                run.exited = true;
                run.exit_code = process_exit_code(process.get()).value_or(-1);
                return run;
            }
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            return run;
        }
        // While output flows, look again almost at once so the child never waits long
        // on a full pipe; otherwise wait for the exit up to one poll interval.
        const auto wait = flowing ? std::chrono::milliseconds(1) : std::min(poll, limit - elapsed);
        const DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(wait.count()));
        if (waited == WAIT_OBJECT_0) {
            // Everything it wrote is in the pipe now; the pipe need not close for this.
            drain_pipe(read_end.get(), run.output);
            run.exited = true;
            run.exit_code = process_exit_code(process.get()).value_or(-1);
            return run;
        }
        if (waited == WAIT_FAILED) {
            const std::string text = last_os_error_text();
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            return fail(RunFailure{true, text});
        }
    }
}

Result<fs::path, std::string> find_program(std::string_view name) {
    const fs::path named = path_from_utf8(name);
    if (name.find_first_of("\\/:") != std::string_view::npos) return named;
    // SearchPathW and CreateProcessW without a program path would look in the working
    // folder first: only PATH's folders are searched here.
    const auto path = environment_variable(L"PATH");
    const fs::path file = named.has_extension() ? named : fs::path(named.wstring() + L".exe");
    std::wstring_view folders = path ? std::wstring_view(*path) : std::wstring_view();
    while (!folders.empty()) {
        const std::size_t semicolon = folders.find(L';');
        std::wstring folder(folders.substr(0, semicolon));
        folders = semicolon == std::wstring_view::npos ? std::wstring_view() : folders.substr(semicolon + 1);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / file;
        if (is_file(candidate)) return candidate;
    }
    return fail(std::string(name) + " was not found in the folders of PATH");
}

}  // namespace kestrove
#endif
