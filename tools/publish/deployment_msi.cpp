/*
 * Builds the machine-wide MSI by running outside tools in a scratch folder, and reads the facts of
 * such an MSI back. run_msi validates values and paths first, derives the codes, ends there for a
 * dry run, and only then creates the folder. From that point a failure has to leave through the
 * failed lambda, which removes the folder, while earlier checks use refuse alone. The package
 * passes through wixl, msibuild, the summary rewrite and the optional signing in that order, since
 * a change after signing would break the signature. read_deployment_msi stands apart from that run
 * and recognises a package by its Property table.
 */
#include "deployment_msi.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "channel_answer.hpp"
#include "compound_summary.hpp"
#include "crypto/sha256_file.hpp"
#include "deployment_source.hpp"
#include "interrupt.hpp"
#include "publish.hpp"
#include "system/os.hpp"
#include "windows_program.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// The message in run_tool spells this limit out as 10 minutes, so the two change together.
constexpr std::chrono::minutes TOOL_LIMIT{10};
constexpr std::chrono::milliseconds TOOL_POLL{50};
// The largest package read back to fix its summary (the setup file is a few MB).
constexpr std::size_t PACKAGE_LIMIT = std::size_t{1} << 30;
// Part of the hashed text behind the package code: changing a letter here gives every package
// another code.
constexpr std::string_view PACKAGE_CODE_PREFIX = "Kestrove machine-wide deployment, package ";

// The properties an administrator's install passes on from the client to the
// installing service: the three of the package and the two of the major upgrade that
// wixl lists there.
constexpr std::string_view SECURE_PROPERTIES = "CHANNEL;CHOICES;SERVER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED";

// What a tool printed, on one line, for a message.
std::string one_line(std::string_view output) {
    // Runs of spaces and control characters shrink to one space and none is kept at either end, so
    // "a\r\n  b\n" becomes "a b". The cast to unsigned char matters where char is signed: bytes
    // from 0x80 up would otherwise be negative, fall below 0x20 and be blanked.
    std::string line;
    for (const char c : output) {
        const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ';
        if (blank) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The limit counts bytes, and the three dots come on top of it.
    if (line.size() > SIGNER_OUTPUT_QUOTED) line = line.substr(0, SIGNER_OUTPUT_QUOTED) + "...";
    return line.empty() ? "it printed nothing" : "it printed \"" + line + "\"";
}

// Runs one of the building tools; fails with a line that names it and quotes it.
Result<void, std::string> run_tool(const fs::path& program, std::string_view name, const std::vector<std::string>& args) {
    // Error output is merged in, so the quoted text also holds what the tool wrote to stderr.
    auto ran = run_with_output(program, args, TOOL_LIMIT, TOOL_POLL, ErrorOutput::Merged);
    if (!ran) return fail(std::string(name) + " could not be run: " + ran.error().text);
    if (!ran->exited) return fail(std::string(name) + " did not end within 10 minutes (it was ended)");
    // The exit code is looked at only once the tool is known to have started and ended by itself.
    if (ran->exit_code != 0) {
        return fail(std::string(name) + " ended with exit code " + std::to_string(ran->exit_code) + " and " +
                    one_line(ran->output));
    }
    return {};
}

// The folder an out path is written in ("." for a bare name).
fs::path folder_of(const fs::path& out) { return out.has_parent_path() ? out.parent_path() : fs::path("."); }

}  // namespace

int run_msi(const MsiOptions& options, std::ostream& out, std::ostream& err) {
    // The line ends with "nothing written", so this may be used only while the out path is still
    // untouched.
    const auto refuse = [&](const std::string& why) {
        err << "kestrove-publish: " << why << "; nothing written\n";
        return EXIT_FAILED;
    };
    const auto version = parse_msi_version(options.version);
    if (!version) return refuse(version.error());
    // The fields are filled by position: choose lands in choices. The check on the next line has
    // to come before the values are used, because the printed Run command puts them between quotes
    // without escaping.
    const DeploymentValues values{*version, options.server, options.channel, options.choose};
    if (auto problem = deployment_value_problem(values)) return refuse(*problem);

    const std::string setup = path_to_utf8(options.setup_file);
    if (!is_file(options.setup_file)) return refuse("the setup file " + setup + " is not a file");
    if (auto program = check_windows_x64_program(options.setup_file); !program) {
        return refuse("the setup file " + setup + " is not a 64-bit Windows program: " + program.error());
    }
    const std::string target = path_to_utf8(options.out);
    const fs::path folder = folder_of(options.out);
    // The overloads that take ec do not throw; they return false on an error, so a folder that
    // cannot be examined is reported as not there.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return refuse("the folder of " + target + " is not there");
    if (fs::is_directory(options.out, ec)) return refuse(target + " is a folder");

    const auto wixl = find_program("wixl");
    if (!wixl) return refuse("wixl " + wixl.error() + " (Debian's package wixl builds the MSI)");
    const auto msibuild = find_program("msibuild");
    if (!msibuild) return refuse("msibuild " + msibuild.error() + " (Debian's package msitools finishes the MSI)");
    // Looked up now so that a missing signer is found before the build rather than after it. The
    // first word is the program, so the template must hold at least one word.
    if (options.signer) {
        if (auto signer = find_program(options.signer->words.front()); !signer) {
            return refuse("the signer " + signer.error());
        }
    }
    const auto setup_digest = sha256_file(options.setup_file);
    if (!setup_digest) return refuse("cannot read the setup file " + setup + ": " + setup_digest.error());

    const std::string source = deployment_wix_source(values);
    const std::string product_code = deployment_product_code(*version);
    // Newlines keep digest, size and source apart in the hashed text. A new default for CHANNEL
    // changes the source and so the package code, while the ProductCode, made from the version
    // alone, stays the same.
    const std::string package_code = guid_from_text(std::string(PACKAGE_CODE_PREFIX) + setup_digest->sha256 + "\n" +
                                                    std::to_string(setup_digest->size) + "\n" + source);
    // guid_from_text reports a failed hash as an empty string, which must not reach the package.
    if (product_code.empty() || package_code.empty()) return refuse("SHA-256 is not available");
    // Only for printing: the package itself carries deployment_run_command_format, in which
    // Windows Installer fills in the real path. With the channel beta and nothing else set, the
    // text ends in --deployment --channel "beta".
    const std::string run_command = "\"C:\\Program Files\\" + std::string(DEPLOYMENT_FOLDER) + "\\" +
                                    std::string(DEPLOYMENT_SETUP_NAME) + "\" --deployment" +
                                    (options.server ? " --server \"" + *options.server + "\"" : "") +
                                    (options.channel ? " --channel \"" + *options.channel + "\"" : "") +
                                    (options.choose ? " --choose \"" + *options.choose + "\"" : "");
    // Has to stay above the creation of the scratch folder, the first write of the run.
    if (options.dry_run) {
        out << "would write " << target << ": " << DEPLOYMENT_PRODUCT_NAME << " " << version->text()
            << ", ProductCode " << product_code << ", UpgradeCode " << DEPLOYMENT_UPGRADE_CODE << "\n"
            << "Run command (with the defaults): " << run_command << "\n";
        if (options.signer) out << "would sign it with " << options.signer->words.front() << "\n";
        return EXIT_OK;
    }

    // Made before the scratch folder, so the folder never exists without the guard. An
    // interruption is then looked for between the steps through raised().
    InterruptGuard interrupt;
    // Lies beside the out path, so the final move stays on one file system and needs no copy
    // across volumes.
    const fs::path scratch = folder / path_from_utf8("." + scratch_name(path_to_utf8(options.out.filename())) + ".work");
    // create_directory returns false without an error when the folder already exists. That case is
    // refused too, and through refuse rather than failed, so a folder this run did not make is not
    // deleted.
    if (!fs::create_directory(scratch, ec) || ec) {
        return refuse("cannot write in the folder " + path_to_utf8(folder) + ": " +
                      (ec ? error_code_text(ec) : std::string("the scratch folder exists")));
    }
    // The folder is removed before the guard is told that the cleaning is done.
    const auto failed = [&](const std::string& why) {
        remove_tree_best_effort(scratch);
        interrupt.cleaned_up();
        return refuse(why);
    };
    const auto interrupted = [&] { return interrupt.raised(); };

    // The WiX source names the setup file without a folder, so the copy needs exactly this name,
    // whatever the input file is called.
    const fs::path copy = scratch / path_from_utf8(DEPLOYMENT_SETUP_NAME);
    if (auto copied = copy_file_flushed(options.setup_file, copy); !copied) {
        return failed("cannot copy the setup file " + setup + ": " + copied.error());
    }
    // The cabinet records the file's date: the same date for every build.
    const auto fixed_time = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(DEPLOYMENT_PACKAGE_TIME))));
    // Set after the copy is complete, because writing to the file would renew its date.
    fs::last_write_time(copy, fixed_time, ec);
    if (ec) return failed("cannot date the copy of the setup file: " + error_code_text(ec));
    const fs::path source_file = scratch / "deployment.wxs";
    if (auto written = write_file_flushed(source_file, source); !written) {
        return failed("cannot write " + path_to_utf8(source_file) + ": " + written.error().text);
    }
    if (interrupted()) return failed("interrupted");

    const fs::path built = scratch / "deployment.msi";
    if (auto made = run_tool(*wixl, "wixl", {"-a", "x64", "-o", path_to_utf8(built), path_to_utf8(source_file)}); !made) {
        return failed("cannot build the MSI: " + made.error());
    }
    if (interrupted()) return failed("interrupted");
    // The UPDATE replaces the whole value, so the two names from the major upgrade have to be
    // repeated or they would be lost. It changes an existing row only; wixl has already written
    // that row for the upgrade's properties.
    const std::string secure = "UPDATE `Property` SET `Value` = '" + std::string(SECURE_PROPERTIES) +
                               "' WHERE `Property` = 'SecureCustomProperties'";
    if (auto finished = run_tool(*msibuild, "msibuild", {path_to_utf8(built), "-q", secure}); !finished) {
        return failed("cannot finish the MSI: " + finished.error());
    }
    // The whole package is held in memory for the rewrite. This follows msibuild, the last tool to
    // change the package before the signing.
    auto bytes = read_whole_file(built, PACKAGE_LIMIT);
    if (!bytes) return failed("cannot read the MSI that wixl built: " + bytes.error().text);
    auto fixed = with_fixed_summary(std::move(*bytes), FixedSummary{package_code, filetime_from_unix(DEPLOYMENT_PACKAGE_TIME)});
    if (!fixed) return failed("cannot fix the MSI's summary information: " + fixed.error());
    if (auto written = write_file_flushed(built, *fixed); !written) {
        return failed("cannot write " + path_to_utf8(built) + ": " + written.error().text);
    }
    // Names the file to deliver: the built package, or the signer's separate output when there is
    // one.
    fs::path finished = built;
    if (options.signer) {
        if (interrupted()) return failed("interrupted");
        const fs::path signed_copy = scratch / "deployment-signed.msi";
        if (auto signed_ok = run_signer(*options.signer, path_to_utf8(options.out.filename()), built, signed_copy);
            !signed_ok) {
            return failed(signed_ok.error());
        }
        finished = signed_copy;
    }
    // The last look for an interruption; once the move below has replaced the out path, the run is
    // reported as written.
    if (interrupted()) return failed("interrupted");
    // Taken after the signing, so it describes the delivered bytes, and before the move, so that a
    // failed read still leaves the out path as it was.
    const auto digest = sha256_file(finished);
    if (!digest) return failed("cannot read the MSI back: " + digest.error());
    if (auto moved = replace_file(finished, options.out); !moved) {
        return failed("cannot put " + target + " in place: " + moved.error().text);
    }
    // The package is in place by now, so leftovers in the scratch folder do not change the exit
    // code.
    remove_tree_best_effort(scratch);
    out << "wrote " << target << ": " << DEPLOYMENT_PRODUCT_NAME << " " << version->text() << (options.signer ? ", signed" : "")
        << "\n"
        << "ProductCode: " << product_code << "\n"
        << "UpgradeCode: " << DEPLOYMENT_UPGRADE_CODE << "\n"
        << "Run command (with the defaults): " << run_command << "\n"
        << "SHA-256: " << digest->sha256 << " (" << digest->size << " bytes)\n";
    return EXIT_OK;
}

Result<DeploymentMsiFacts, std::string> read_deployment_msi(const fs::path& msi) {
    const auto msiinfo = find_program("msiinfo");
    if (!msiinfo) return fail("msiinfo " + msiinfo.error() + " (Debian's package msitools reads the MSI)");
    auto ran = run_with_output(*msiinfo, {"export", path_to_utf8(msi), "Property"}, TOOL_LIMIT, TOOL_POLL);
    // The order of the tests matters: the result may be read only when the run itself succeeded.
    if (!ran || !ran->exited || ran->exit_code != 0) {
        return fail("msiinfo cannot read the Property table of " + path_to_utf8(msi) + " (is it an MSI?)");
    }
    // std::less<> lets find take a string_view without building a string for each lookup.
    std::map<std::string, std::string, std::less<>> values;
    std::size_t start = 0;
    // An exported table opens with three lines that are not rows: the column names, the column
    // types, and the table's name with its key. Counting lines skips them; otherwise the column
    // heading "Property" would be stored as a property.
    for (std::size_t line = 0; start < ran->output.size(); ++line) {
        // A last line without a newline gives npos, which min turns into the output's size; start
        // then passes the end and the loop stops.
        const std::size_t end = std::min(ran->output.find('\n', start), ran->output.size());
        std::string text = ran->output.substr(start, end - start);
        // Exported rows end in CR LF, and a CR left on would make the comparisons below fail.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Only the first tab splits the row, so "ProductVersion", a tab and "1.2.3" gives that
        // name and 1.2.3.
        if (const std::size_t tab = text.find('\t'); line >= 3 && tab != std::string::npos) {
            values[text.substr(0, tab)] = text.substr(tab + 1);
        }
        start = end + 1;
    }
    // A missing property reads as empty, so a table without a ProductName or UpgradeCode fails the
    // comparison below just as a wrong one does.
    const auto value = [&](std::string_view name) {
        const auto found = values.find(name);
        return found == values.end() ? std::string() : found->second;
    };
    if (value("ProductName") != DEPLOYMENT_PRODUCT_NAME || value("UpgradeCode") != DEPLOYMENT_UPGRADE_CODE ||
        value("ProductCode").empty()) {
        return fail(path_to_utf8(msi) + " is not a Kestrove machine-wide deployment MSI (its ProductName or "
                    "UpgradeCode is another, as kestrove-publish msi writes them)");
    }
    return DeploymentMsiFacts{value("ProductCode"), value("ProductVersion")};
}

}  // namespace kestrove::publish
