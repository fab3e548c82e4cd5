#pragma once
// Signing Windows programs (Authenticode) with a signer the publisher names: a command
// line template, run once for each file with {in} and {out} replaced by paths, with
// no shell in between, so any signer works (osslsigncode, a signing service's client,
// a script around signtool).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kestrove::publish {

// How a template is split into words: the help of the commands that take one ends
// with it (docs/publishing.md says the same).
inline constexpr std::string_view SIGNER_TEMPLATE_RULES = R"TEXT(      TEMPLATE is split into words at spaces and tabs, and run without a shell:
      '...' keeps everything between the quotes as it is; "..." groups, with \\ and
      \" its only escapes; a backslash elsewhere is itself (C:\Tools\sign.exe stays
      whole). Then {in} and {out} are replaced by the paths inside each word, so a
      path with spaces or quotes stays one argument. A first word without a folder
      is looked up in the folders of PATH (on Windows, with .exe added when it has
      no extension; batch files are not run). TEMPLATE must hold {in} and {out}.
)TEXT";

// A signer's command line: its words, {in} and {out} still in them. words[0] names
// the program (a path, or a name looked up on PATH).
struct SignerTemplate {
    std::vector<std::string> words;
};

// Reads a template by SIGNER_TEMPLATE_RULES. Quoted and unquoted parts next to each
// other make one word (a"b c"d is one word); "" and '' make an empty word. Fails with
// the reason: an empty template, an unclosed quote, no {in} or no {out}.
Result<SignerTemplate, std::string> parse_signer_template(std::string_view text);

// The template's words with every {in} and {out} in them replaced by the paths (UTF-8).
std::vector<std::string> signer_words(const SignerTemplate& signer, const std::filesystem::path& in,
                                      const std::filesystem::path& out);

// How long one file's signing may take (a signing service may be slow); a signer still
// running then is ended and the signing failed.
inline constexpr std::chrono::minutes SIGNER_LIMIT{10};

// The most of a signer's output that a message quotes.
inline constexpr std::size_t SIGNER_OUTPUT_QUOTED = 400;

// Runs the signer on in, writing the signed copy out (which must not exist yet). Fails
// with one line that names the file as `name` and says why: the program was not found
// or could not be started, it ended with another exit code than 0, it was still
// running at SIGNER_LIMIT, or out is missing or empty after it ended; the signer's own
// output (standard output and error together, on one line, cut at
// SIGNER_OUTPUT_QUOTED bytes) is quoted, or the line says that it printed nothing. A
// signer that ends with 0 and leaves a non-empty out has signed, whatever it printed.
Result<void, std::string> run_signer(const SignerTemplate& signer, std::string_view name,
                                     const std::filesystem::path& in, const std::filesystem::path& out);

// Which files of a release are signed.
enum class SignedKinds {
    ProgramsAndLibraries,  // .exe and .dll
    ProgramsOnly,          // .exe
};

// True for a name (a release path, "/" between its parts) that ends in .exe, or in .dll
// when libraries are signed too, ASCII letter case aside.
bool is_signed_kind(std::string_view name, SignedKinds kinds);

}  // namespace kestrove::publish
