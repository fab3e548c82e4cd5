// kestrove_app_updates.hpp: the app's side of its installed launcher, in one header.
// Windows only; needs nothing beyond the Windows SDK and C++17 (MSVC or mingw-w64).
//
//   namespace ks = kestrove_app;
//   ks::report_up();                                  // once the app is usable
//   ks::Answer found = ks::check_update();            // {"result": "available", ...}
//   ks::UpdateQuestion stage;                         // cancel() from any thread
//   ks::Answer staged = stage.run(ks::Question::Stage, {}, [](std::uint64_t got, std::uint64_t total) {
//       /* show got of total */
//   });
//   if (staged.result == "staged") return ks::RESTART_EXIT_CODE;  // the launcher installs it
//
// The launcher answers in JSON Lines: progress lines, then one result line (see
// docs/app-integration.md). This header reads them itself.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kestrove_app {

// The exit code with which the app asks its launcher to install what waits and start
// the app again.
constexpr int RESTART_EXIT_CODE = 75;

// The environment the launcher starts the app with (see docs/app-integration.md).
constexpr const wchar_t* INSTALL_ROOT_VARIABLE = L"KS_INSTALL_ROOT";    // the install root
constexpr const wchar_t* LAUNCHER_EXE_VARIABLE = L"KS_LAUNCHER_EXE";    // the launcher to ask
constexpr const wchar_t* UP_FILE_VARIABLE = L"KS_UP_FILE";              // the file report_up creates
constexpr const wchar_t* ROLLED_BACK_VARIABLE = L"KS_ROLLED_BACK";      // set after a rollback only
constexpr const wchar_t* UPDATE_FAILED_VARIABLE = L"KS_UPDATE_FAILED";  // set after a failed update only

// How long, in milliseconds, the launcher waits for report_up after starting the app.
constexpr unsigned UP_TIME_LIMIT_MS = 60000;

inline std::wstring environment(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(name, &value[0], n));
    return value;
}

// The installed launcher that started this app (empty when the app was started some
// other way: then there is nobody to ask).
inline std::wstring launcher_path() { return environment(LAUNCHER_EXE_VARIABLE); }

// Tells the launcher that this start is good: creates the file KS_UP_FILE names.
// Call it once the app is usable, within the launcher's time limit (UP_TIME_LIMIT_MS).
inline bool report_up() {
    const std::wstring up = environment(UP_FILE_VARIABLE);
    if (up.empty()) return false;
    const HANDLE file = ::CreateFileW(up.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

enum class Question { Check, Stage };

struct Options {
    std::string channel;  // "stable" or "beta"; empty: the install's own
    std::string server;   // empty: the launcher's built-in server
    bool now = false;     // the user asked ("check for updates" clicked)
};

// A question's result line, read. result is "available", "staged", "up-to-date",
// "cancelled", "failed" or "usage"; fields holds every member as text (numbers and
// true/false as written; "progress.received" style names for nested ones).
struct Answer {
    std::string result;
    int exit_code = 1;
    std::map<std::string, std::string> fields;
    std::string line;  // the line as the launcher wrote it

    std::string field(const std::string& name) const {
        const auto at = fields.find(name);
        return at == fields.end() ? std::string() : at->second;
    }
    std::uint64_t number(const std::string& name) const { return std::strtoull(field(name).c_str(), nullptr, 10); }
    bool flag(const std::string& name) const { return field(name) == "true"; }
};

namespace detail {

inline void append_utf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads the flat JSON objects the launcher writes (strings, numbers, true, false and
// objects of them) into name -> text. False on anything else.
class LineReader {
public:
    explicit LineReader(const std::string& text) : s_(text) {}
    bool object(const std::string& prefix, std::map<std::string, std::string>& out) {
        space();
        if (!take('{')) return false;
        space();
        if (take('}')) return true;
        for (;;) {
            std::string name;
            space();
            if (!string(name)) return false;
            space();
            if (!take(':')) return false;
            space();
            const std::string key = prefix + name;
            if (peek() == '{') {
                if (!object(key + ".", out)) return false;
            } else if (peek() == '"') {
                if (!string(out[key])) return false;
            } else {
                const std::size_t start = i_;
                while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ' ') ++i_;
                if (i_ == start) return false;
                out[key] = s_.substr(start, i_ - start);
            }
            space();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }
    bool at_end() {
        space();
        return i_ == s_.size();
    }

private:
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    unsigned long hex4() {
        if (i_ + 4 > s_.size()) return 0x110000;
        const unsigned long v = std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
        i_ += 4;
        return v;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = peek();
            ++i_;
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned long c1 = hex4();
                    if (c1 >= 0xD800 && c1 <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        const unsigned long c2 = hex4();
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    }
                    if (c1 > 0x10FFFF) return false;
                    append_utf8(out, c1);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    const std::string& s_;
    std::size_t i_ = 0;
};

inline std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// One argument quoted as CommandLineToArgvW reads it.
inline std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace detail

// Reads one line of a question's answer; false when it is not a JSON object.
inline bool read_line(const std::string& line, std::map<std::string, std::string>& fields) {
    detail::LineReader reader(line);
    return reader.object("", fields) && reader.at_end();
}

// One question asked of the launcher: run() starts it and reads its lines until its
// end; cancel(), from any thread, closes the pipe the launcher watches, and a stage
// then answers "cancelled" within a second, keeping what it fetched for the next one.
class UpdateQuestion {
public:
    UpdateQuestion() = default;
    UpdateQuestion(const UpdateQuestion&) = delete;
    UpdateQuestion& operator=(const UpdateQuestion&) = delete;
    ~UpdateQuestion() { cancel(); }

    Answer run(Question question, const Options& options = Options(),
               const std::function<void(std::uint64_t received, std::uint64_t total)>& on_progress = nullptr) {
        Answer answer;
        const std::wstring launcher = launcher_path();
        if (launcher.empty()) return failed(answer, "no-launcher", "KS_LAUNCHER_EXE is not set");
        std::wstring command = detail::quoted(launcher) +
                               (question == Question::Stage ? L" --stage-update" : L" --check-update");
        if (!options.channel.empty()) command += L" --channel " + detail::quoted(detail::widen(options.channel));
        if (!options.server.empty()) command += L" --server " + detail::quoted(detail::widen(options.server));
        if (options.now) command += L" --now";

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr, in_write = nullptr;
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return failed(answer, "start", "no pipe");
        if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) {
            ::CloseHandle(out_read);
            ::CloseHandle(out_write);
            return failed(answer, "start", "no pipe");
        }
        // Only the child's ends are inherited.
        ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        {
            std::lock_guard<std::mutex> hold(lock_);
            input_ = in_write;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = nullptr;
        PROCESS_INFORMATION started{};
        const BOOL ok = ::CreateProcessW(launcher.c_str(), &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                         nullptr, nullptr, &startup, &started);
        ::CloseHandle(out_write);
        ::CloseHandle(in_read);
        if (!ok) {
            ::CloseHandle(out_read);
            cancel();
            return failed(answer, "start", "the launcher could not be started");
        }
        ::CloseHandle(started.hThread);

        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::map<std::string, std::string> fields;
                if (!read_line(line, fields)) continue;
                if (fields.count("result")) {
                    answer.result = fields["result"];
                    answer.fields = fields;
                    answer.line = line;
                } else if (on_progress && fields.count("progress.received")) {
                    on_progress(std::strtoull(fields["progress.received"].c_str(), nullptr, 10),
                                std::strtoull(fields["progress.total"].c_str(), nullptr, 10));
                }
            }
        }
        ::CloseHandle(out_read);
        ::WaitForSingleObject(started.hProcess, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(started.hProcess, &code);
        ::CloseHandle(started.hProcess);
        cancel();  // the pipe is of no more use
        if (answer.result.empty()) return failed(answer, "no-answer", "the launcher gave no answer");
        answer.exit_code = static_cast<int>(code);
        return answer;
    }

    void cancel() {
        std::lock_guard<std::mutex> hold(lock_);
        if (input_ != nullptr) ::CloseHandle(input_);
        input_ = nullptr;
    }

private:
    static Answer failed(Answer& answer, const char* error, const char* message) {
        answer.result = "failed";
        answer.exit_code = 1;
        answer.fields["result"] = "failed";
        answer.fields["error"] = error;
        answer.fields["message"] = message;
        return answer;
    }

    std::mutex lock_;
    HANDLE input_ = nullptr;
};

// The two questions in one call each (a stage that nobody cancels).
inline Answer check_update(const Options& options = Options()) {
    UpdateQuestion question;
    return question.run(Question::Check, options);
}
inline Answer stage_update(const Options& options = Options(),
                           const std::function<void(std::uint64_t, std::uint64_t)>& on_progress = nullptr) {
    UpdateQuestion question;
    return question.run(Question::Stage, options, on_progress);
}

}  // namespace kestrove_app
