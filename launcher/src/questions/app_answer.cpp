#include "questions/app_answer.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "questions/app_question.hpp"
#include "questions/app_update_check.hpp"
#include "questions/app_update_stage.hpp"
#include "common/log.hpp"
#include "flows/install_root.hpp"
#include "store/layout.hpp"
#include "system/win_files.hpp"
#include "win/file_identity.hpp"

namespace kestrove {

namespace {

// Writes one line to standard output; an answer nobody reads is not an error.
void write_line(const std::string& line) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) (void)write_all(out, line + "\n");
}

// An install root has its state file (or the state file's last good copy): a
// Kestrove.exe anywhere else, a downloaded setup file say, is no installed launcher.
bool holds_state(const std::filesystem::path& root) {
    std::error_code ec;
    return std::filesystem::is_regular_file(root / STATE_FILE_NAME, ec) ||
           std::filesystem::is_regular_file(root / STATE_COPY_NAME, ec);
}

// {"progress": {"received": N, "total": M}}
std::string progress_line(std::uint64_t received, std::uint64_t total) {
    return "{\"progress\": " + AnswerLine().number("received", received).number("total", total).str() + "}";
}

// Watches a standard input that is a pipe: once the caller closes its end (or ends),
// the stage is asked to stop. Any other standard input is not watched.
void watch_for_cancel(ProgressState& progress) {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE || ::GetFileType(in) != FILE_TYPE_PIPE) return;
    std::thread([in, &progress] {
        char byte = 0;
        DWORD got = 0;
        // What the caller writes is read and passed over; only the pipe's end counts.
        while (::ReadFile(in, &byte, 1, &got, nullptr) && got == 1) {
        }
        log_line("the caller closed its pipe: cancelling");
        progress.cancel_requested.store(true, std::memory_order_release);
    }).detach();
}

// A stage with its progress lines: at most ten a second while the figures change,
// and one at the end.
QuestionAnswer answer_stage(const std::filesystem::path& root, const AppQuestion& question) {
    // Lives as long as the process: the cancel watch may outlive the stage.
    static ProgressState progress;
    watch_for_cancel(progress);
    std::atomic<bool> done{false};
    const auto figures = [] {
        return std::pair{progress.bytes_received.load(std::memory_order_acquire),
                         progress.total_bytes.load(std::memory_order_acquire)};
    };
    std::thread reporter([&] {
        std::pair<std::uint64_t, std::uint64_t> shown{0, 0};
        while (!done.load(std::memory_order_acquire)) {
            ::Sleep(100);
            const auto now = figures();
            if (now != shown && now.second > 0) {
                write_line(progress_line(now.first, now.second));
                shown = now;
            }
        }
    });
    QuestionAnswer answer = stage_app_update(root, question, product_timing(), progress);
    done.store(true, std::memory_order_release);
    reporter.join();
    const auto last = figures();
    write_line(progress_line(last.first, last.second));
    return answer;
}

}  // namespace

std::optional<int> answer_app_question(const std::vector<std::string>& args) {
    auto parsed = parse_app_question(args);
    if (!parsed) return std::nullopt;
    QuestionAnswer answer;
    const auto program = running_program_path();
    const std::filesystem::path root = program ? program->parent_path() : std::filesystem::path();
    if (!parsed->ok()) {
        answer = QuestionAnswer::usage(parsed->error());
    } else if (!program || !is_installed_launcher(root) || !holds_state(root)) {
        answer = QuestionAnswer::usage("only the installed launcher of an install root answers " + args[0]);
    } else if (parsed->value().kind == AppQuestion::Kind::Check) {
        open_log(root, "check-update: ");
        answer = check_app_update(root, parsed->value(), product_timing());
    } else {
        open_log(root, "stage-update: ");
        answer = answer_stage(root, parsed->value());
    }
    write_line(answer.line());
    return exit_code(answer.end);
}

}  // namespace kestrove
