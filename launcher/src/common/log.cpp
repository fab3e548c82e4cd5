#include "common/log.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "store/layout.hpp"
#include "system/win_files.hpp"
#include "system/win_handles.hpp"

namespace kestrove {
namespace {

struct LogState {
    // Set once, then only read (but by set_log_file_for_test): the flag is published
    // after the path is written.
    std::filesystem::path path;
    std::string tag;
    std::atomic<bool> open{false};
    std::once_flag once;
    // Appends from this process's threads go one at a time: Windows appends atomically
    // through FILE_APPEND_DATA, but not every implementation of it does.
    std::mutex append_mutex;
};

// Never destroyed: a thread that is still at work when the main thread ends the
// process (a field report under way) may log until the process is gone, after the
// static objects' destructors have run.
LogState& log_state() {
    static LogState* const state = new LogState();
    return *state;
}

}  // namespace

// The date stays a plain day count, so no calendar or time zone is involved: 90061 seconds is 1
// day and 3661 seconds, which gives "1 01:01:01Z launcher[42] " for process 42.
std::string format_log_line(std::int64_t unix_seconds, std::uint32_t pid, std::string_view message) {
    // The remainder of a negative number is negative in C++, so without this clamp the clock
    // fields could come out with minus signs.
    const std::int64_t s = unix_seconds < 0 ? 0 : unix_seconds;
    const std::int64_t days = s / 86400;
    const std::int64_t in_day = s % 86400;
    // Only the bounded part goes through this buffer: at most 15 digits of days and 10 of process
    // id. The message can have any length and is appended to the string instead.
    char head[96];
    std::snprintf(head, sizeof head, "%lld %02d:%02d:%02dZ launcher[%lu] ", static_cast<long long>(days),
                  static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60),
                  static_cast<unsigned long>(pid));
    std::string line = head;
    line.append(message);
    line += '\n';
    return line;
}

void open_log(const std::filesystem::path& root, std::string_view tag) {
    const std::filesystem::path folder = logs_dir(root);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path current = folder / LOG_FILE_NAME;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (::GetFileAttributesExW(current.c_str(), GetFileExInfoStandard, &info)) {
        const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (size > LOG_ROTATE_ABOVE) {
            const std::filesystem::path previous = folder / OLD_LOG_FILE_NAME;
            ::MoveFileExW(current.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    LogState& state = log_state();
    std::call_once(state.once, [&] {
        state.path = current;
        state.tag = tag;
        state.open.store(true, std::memory_order_release);
    });
}

std::filesystem::path log_path() {
    const LogState& state = log_state();
    return state.open.load(std::memory_order_acquire) ? state.path : std::filesystem::path();
}

std::filesystem::path set_log_file_for_test(const std::filesystem::path& file) {
    LogState& state = log_state();
    const std::lock_guard<std::mutex> lock(state.append_mutex);
    std::filesystem::path before = log_path();
    state.open.store(false, std::memory_order_release);
    state.path = file;
    state.open.store(!file.empty(), std::memory_order_release);
    return before;
}

void log_line(std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    LogState& state = log_state();
    if (!state.open.load(std::memory_order_acquire)) return;
    const std::string line = format_log_line(seconds, ::GetCurrentProcessId(), state.tag + std::string(message));
    const std::lock_guard<std::mutex> lock(state.append_mutex);
    FileHandle file(::CreateFileW(state.path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    (void)write_all(file.get(), line);  // a line that cannot be written is lost: the log has nowhere to say so
}

}  // namespace kestrove
