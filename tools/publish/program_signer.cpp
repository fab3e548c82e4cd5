/*
 * Turns a signer's command-line template into words, fills in the two paths and runs the program,
 * judging the signing by its exit code and by the file left behind. parse_signer_template comes
 * first: it guarantees a non-empty first word and both marks, and run_signer relies on that when
 * it takes words.front() unchecked. run_signer expands the words through signer_words, without
 * splitting them again, and quotes the program's output through printed and one_line in its
 * failure messages. The functions share no state; is_signed_kind decides separately, by name
 * alone, which files are to be signed.
 */
#include "program_signer.hpp"

#include <system_error>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view IN_MARK = "{in}";
constexpr std::string_view OUT_MARK = "{out}";
constexpr std::chrono::milliseconds SIGNER_POLL{100};

bool holds(const SignerTemplate& signer, std::string_view mark) {
    for (const std::string& word : signer.words) {
        if (word.find(mark) != std::string::npos) return true;
    }
    return false;
}

// The signer's output as one line of a message: line breaks and other control
// characters become spaces, runs of spaces one, the ends trimmed, cut at
// SIGNER_OUTPUT_QUOTED bytes (on a whole UTF-8 character) with "..." after it.
std::string one_line(std::string_view output) {
    std::string line;
    for (const char c : output) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, count as below 0x20 and be lost as a blank.
        const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ') line += ' ';
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.size() > SIGNER_OUTPUT_QUOTED) {
        // line[cut] is the first byte left out. When it is a continuation byte, the cut moves back
        // to its character's lead byte: a two-byte character at 399 and 400 moves the cut to 399,
        // and both bytes go.
        std::size_t cut = SIGNER_OUTPUT_QUOTED;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut) + "...";
    }
    // Output in another encoding keeps its ASCII; its other bytes become ?, so the message stays
    // valid UTF-8.
    if (!is_valid_utf8(line)) {
        for (char& c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
    }
    return line;
}

// ` and printed "..."` or ` and printed nothing`, for the end of a message.
std::string printed(std::string_view output) {
    const std::string line = one_line(output);
    return line.empty() ? " and printed nothing" : " and printed \"" + line + "\"";
}

}  // namespace

Result<SignerTemplate, std::string> parse_signer_template(std::string_view text) {
    SignerTemplate signer;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (in_word) signer.words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word.
            word.clear();
            in_word = false;
            continue;
        }
        // Set before the quotes are looked at, so that '' counts as a word although it adds no
        // characters.
        in_word = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return fail(std::string("a ' is not closed"));
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            bool closed = false;
            // Moves the outer loop's i as well: it stops on the closing quote, which the outer ++i
            // then passes.
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"') {
                    closed = true;
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                word += text[i];
            }
            if (!closed) return fail(std::string("a \" is not closed"));
        } else {
            word += c;
        }
    }
    if (in_word) signer.words.push_back(std::move(word));
    if (signer.words.empty()) return fail(std::string("it is empty"));
    if (signer.words.front().empty()) return fail(std::string("its first word, the program, is empty"));
    if (!holds(signer, IN_MARK)) return fail(std::string("it has no {in} (the file to sign)"));
    if (!holds(signer, OUT_MARK)) return fail(std::string("it has no {out} (the signed copy to write)"));
    return signer;
}

// A word is never split after the replacement: --out={out} with the path /t/a b.exe gives the
// single argument --out=/t/a b.exe.
std::vector<std::string> signer_words(const SignerTemplate& signer, const fs::path& in, const fs::path& out) {
    const std::string in_text = path_to_utf8(in);
    const std::string out_text = path_to_utf8(out);
    std::vector<std::string> words;
    for (std::string word : signer.words) {
        // One pass per mark, each resuming after what it put in: a path that holds
        // "{out}" itself is not replaced again.
        std::string replaced;
        for (std::size_t at = 0; at < word.size();) {
            if (word.compare(at, IN_MARK.size(), IN_MARK) == 0) {
                replaced += in_text;
                at += IN_MARK.size();
            } else if (word.compare(at, OUT_MARK.size(), OUT_MARK) == 0) {
                replaced += out_text;
                at += OUT_MARK.size();
            } else {
                replaced += word[at++];
            }
        }
        words.push_back(std::move(replaced));
    }
    return words;
}

Result<void, std::string> run_signer(const SignerTemplate& signer, std::string_view name, const fs::path& in,
                                     const fs::path& out) {
    const std::string head = "signing " + std::string(name) + " failed: ";
    const std::string& program_word = signer.words.front();
    const auto program = find_program(program_word);
    if (!program) return fail(head + "the signer " + program.error());
    std::vector<std::string> args = signer_words(signer, in, out);
    // The program goes to run_with_output separately, so its word is not passed as an argument
    // too.
    args.erase(args.begin());
    auto run = run_with_output(*program, args, SIGNER_LIMIT, SIGNER_POLL, ErrorOutput::Merged);
    if (!run) {
        return fail(head + (run.error().started ? program_word + " was started but could not be waited for: "
                                                : "the signer " + program_word + " could not be started: ") +
                    run.error().text);
    }
    if (!run->exited) {
        return fail(head + program_word + " did not end within " + std::to_string(SIGNER_LIMIT.count()) +
                    " minutes (it was ended)" + printed(run->output));
    }
    if (run->exit_code != 0) {
        return fail(head + program_word + " ended with exit code " + std::to_string(run->exit_code) +
                    printed(run->output));
    }
    std::error_code ec;
    const auto status = fs::status(out, ec);
    if (!fs::is_regular_file(status)) {
        return fail(head + program_word + " ended without writing the signed copy" + printed(run->output));
    }
    // On failure file_size returns the largest value, not 0, so ec has to be tested as well.
    if (fs::file_size(out, ec) == 0 || ec) {
        return fail(head + program_word + " left the signed copy empty" + printed(run->output));
    }
    return {};
}

bool is_signed_kind(std::string_view name, SignedKinds kinds) {
    const auto ends_with = [&](std::string_view suffix) {
        // The length test comes first because substr would throw when the wrapped-around start
        // lies past the end of a short name.
        return name.size() >= suffix.size() && equals_ignoring_ascii_case(name.substr(name.size() - suffix.size()), suffix);
    };
    return ends_with(".exe") || (kinds == SignedKinds::ProgramsAndLibraries && ends_with(".dll"));
}

}  // namespace kestrove::publish
