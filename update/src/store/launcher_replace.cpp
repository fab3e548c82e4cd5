/*
 * Checks a new launcher by running it and swaps it into the install root, keeping the old one for
 * a way back. put_launcher_in_place() asks the program for its generation and compares it with the
 * expected one before write_launcher_file() touches the root. The new bytes go to a scratch name
 * first and reach the installed name by a move. put_old_launcher_back() relies on the old file
 * that such a write left behind.
 */
#include "store/launcher_replace.hpp"

#include <system_error>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ANSWER_PREFIX = "kestrove-launcher ";

// The code points with the Unicode White_Space property (all in the first plane).
bool is_white_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims in UTF-16, where each white space character is a single unit, so half of a surrogate pair
// never matches. The caller has already checked that the text is valid UTF-8.
std::string trim_white_space(std::string_view utf8) {
    const std::u16string wide = utf8_to_utf16(utf8);
    std::size_t begin = 0;
    std::size_t end = wide.size();
    while (begin < end && is_white_space(wide[begin])) ++begin;
    while (end > begin && is_white_space(wide[end - 1])) --end;
    return utf16_to_utf8(std::u16string_view(wide).substr(begin, end - begin));
}

// Reads a decimal number with at most one leading plus: "+7" gives 7, while "", "+", "-1" and "7a"
// give none. The range is checked after each digit, so the 64-bit value cannot overflow:
// 4294967295 passes and 4294967296 gives none.
std::optional<std::uint32_t> parse_generation(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

GenerationAnswer read_generation_answer(std::string_view output) {
    GenerationAnswer answer;
    if (!is_valid_utf8(output)) return answer;
    answer.text = trim_white_space(output);
    const std::string_view text = answer.text;
    // "kestrove-launcher 4" and a line break is trimmed to 19 characters, one more than the
    // prefix, which leaves "4". On any other text the generation stays empty, but the text is kept
    // for the caller's message.
    if (text.size() > ANSWER_PREFIX.size() && text.substr(0, ANSWER_PREFIX.size()) == ANSWER_PREFIX) {
        answer.generation = parse_generation(text.substr(ANSWER_PREFIX.size()));
    }
    return answer;
}

Result<std::uint32_t, std::string> ask_generation(const fs::path& program, std::chrono::milliseconds limit,
                                                   std::chrono::milliseconds poll) {
    auto run = run_with_output(program, {"--generation"}, limit, poll);
    if (!run) {
        if (!run.error().started) return fail("does not start: " + run.error().text);
        return fail("could not be asked: " + run.error().text);
    }
    // A program that has not exited counts as no answer, whatever it has printed so far.
    if (!run->exited) return fail(std::string("did not answer"));
    const GenerationAnswer answer = read_generation_answer(run->output);
    if (!answer.generation) return fail("gave no generation (" + answer.text + ")");
    return *answer.generation;
}

Result<void, std::string> put_launcher_in_place(const fs::path& root, const fs::path& new_launcher,
                                                std::uint32_t expected, std::chrono::milliseconds limit,
                                                std::chrono::milliseconds poll) {
    if (!is_file(new_launcher)) return fail(std::string("the package has no launcher"));

    const auto generation = ask_generation(new_launcher, limit, poll);
    if (!generation) return fail("the new launcher " + generation.error());
    // If the manifest says 5 and the program answers 4, this stops with the root still untouched.
    if (*generation != expected) {
        return fail("the packaged launcher says generation " + std::to_string(*generation) + ", the manifest " +
                    std::to_string(expected));
    }

    if (auto written = write_launcher_file(root, new_launcher); !written) {
        return fail((written.error().setting_aside ? "moving the old launcher aside: " : "copying the new launcher: ") +
                    written.error().text);
    }
    return {};
}

Result<void, LauncherWriteFailure> write_launcher_file(const fs::path& root, const fs::path& launcher) {
    const fs::path installed = launcher_path(root);
    const fs::path old = root / OLD_LAUNCHER_NAME;
    const fs::path scratch = root / NEW_LAUNCHER_NAME;
    std::error_code ignored;
    // Every failure below leaves through here, so that no scratch copy stays behind in the root.
    const auto give_up = [&](bool setting_aside, std::string text) {
        fs::remove(scratch, ignored);
        return fail(LauncherWriteFailure{setting_aside, std::move(text)});
    };
    // The slow copy goes to the scratch name, so a failure halfway leaves the installed launcher
    // as it was.
    if (auto copied = copy_file_flushed(launcher, scratch); !copied) return give_up(false, copied.error());
    if (!entry_exists(installed)) {
        if (auto moved = replace_file(scratch, installed); !moved) return give_up(false, moved.error().text);
        return {};
    }
    // The installed launcher's bytes, kept for putting back. Only a file (or a link) of
    // that name gives way, never a folder's content.
    fs::remove(old, ignored);
    if (auto kept = copy_file_flushed(installed, old); !kept) return give_up(true, kept.error());
    // The usual way ends here in one move, with the copy in old already made. A refusal is not yet
    // a failure, only the sign to try the two moves below.
    if (replace_file(scratch, installed)) return {};

    // The running program: renamed aside over its copy, the new one moved in at once.
    if (auto moved = replace_file(installed, old); !moved) return give_up(true, moved.error().text);
    // Between the two moves nothing has the installed name, so if this one fails the old launcher
    // is moved back before the failure is reported.
    if (auto moved = replace_file(scratch, installed); !moved) {
        (void)replace_file(old, installed);
        return give_up(false, moved.error().text);
    }
    return {};
}

// Uses up the kept launcher: after a success the old name is gone, and a second call fails until
// another write has kept one.
Result<void, std::string> put_old_launcher_back(const fs::path& root) {
    const fs::path installed = launcher_path(root);
    const fs::path old = root / OLD_LAUNCHER_NAME;
    if (!is_file(old)) return fail(std::string("no old launcher kept"));
    // One move over the new launcher: Kestrove.exe is never missing.
    if (auto moved = replace_file(old, installed); !moved) return fail(moved.error().text);
    return {};
}

}  // namespace kestrove
