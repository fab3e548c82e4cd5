/*
 * Reads the command line of a publishing tool and hands checked options to the function that does
 * the work. run_publish answers version and help requests itself, then finds the command in
 * COMMANDS and calls its handler. A handler has split sort the arguments into a CommandLine,
 * checks counts, required options and value ranges, fills an options struct and returns what its
 * run_ function returns. The first problem in the command line ends the handler through usage,
 * before that run_ function is called. No state is kept between calls; results and errors go to
 * the two streams passed in.
 */
#include "publish.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "base/base64.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "commands.hpp"
#include "deployment_msi.hpp"
#include "health_commands.hpp"
#include "package_commands.hpp"
#include "tree_commands.hpp"
#include "update_tree.hpp"
#include "winget_manifest.hpp"

namespace kestrove::publish {
namespace {

constexpr std::string_view HELP_HEAD = "kestrove-publish: signing keys, signed releases and the update-server tree\n";
constexpr std::string_view HELP_TAIL = R"(
Every command takes --help. Exit codes: 0 done, 1 failed or refused, 2 unreadable
command line. Results go to standard output; errors and refusals to standard error.
)";

// Each command's usage and what it does.
struct CommandHelp {
    // Compared exactly, letter case included, with the word typed. It has to be spelled as in
    // COMMANDS: under another spelling the command would run, but its help would not be found.
    std::string_view command;
    std::string_view text;
    // Only pack and sign-file set it, to the signer template rules, so both show the wording that
    // one constant holds; for the others it is empty and adds nothing.
    std::string_view more = {};  // shared text that follows it
};

// The order here is the order of the full help. The raw strings need a delimiter of their own,
// TEXT: the verify-tree text contains a closing parenthesis followed by a double quote, which
// would end a plain raw string in the middle of the sentence.
constexpr CommandHelp COMMAND_HELP[] = {
    {"keygen", R"TEXT(  kestrove-publish keygen PREFIX
      Makes an Ed25519 key pair: PREFIX.key (the private seed, keep it secret) and
      PREFIX.pub (the public key, 44 characters of Base64).
)TEXT"},
    {"sign", R"TEXT(  kestrove-publish sign --key FILE --name main|spare [--untrusted-key] [--out FILE] MANIFEST
      Signs the manifest file's exact bytes with the private key FILE and writes the
      release envelope (to FILE, or to standard output). The key is named in the
      envelope as main or spare: the name under which the launcher trusts it. A key
      that this build does not trust under that name is refused, unless
      --untrusted-key is given (for test trees). Says which key signed.
)TEXT"},
    {"verify", R"TEXT(  kestrove-publish verify [--main B64] [--spare B64] --channel C ENVELOPE
      Checks an envelope exactly as the launcher does for the channel C, with this
      build's trusted keys or the ones given. Prints the release's version (exit 0) or
      why it is refused (exit 1).
)TEXT"},
    {"unpack", R"TEXT(  kestrove-publish unpack [--index INDEX --base BASE] PACKAGE DIR
      Unpacks the package ZIP into DIR exactly as the launcher does, refusing what
      the launcher refuses (unsafe names, damaged entries, no kestrove.exe at the top).
      With --index (the package's file index) and --base (an installed release
      folder), unpacks into DIR (a new folder) as a launcher holding BASE updates by
      difference: the files BASE holds with the index's size and SHA-256 are copied,
      the others taken from the package's records, or made by the release's patches
      when kestrove-{V}-patches.json and .bin are beside the package. Prints the files
      and the byte ranges such a launcher would fetch, and its figures.
)TEXT"},
    {"check-package", R"TEXT(  kestrove-publish check-package [--main B64] [--spare B64] --channel C ENVELOPE PACKAGE
      Checks the envelope as verify does and the package's size and SHA-256 against
      its manifest. Prints the package's name and version (exit 0) or why it is
      refused (exit 1).
)TEXT"},
    {"pack", R"TEXT(  kestrove-publish pack --version V --channel C --sequence N [--min-launcher M]
        [--launcher-generation G] [--recall V]... [--notes FILE] [--released-at T] [--rollout P
        [--rollout-steps S1,S2,...]] [--sign-with TEMPLATE [--sign-exe-only]] [--patches N]
        --key FILE --name main|spare [--untrusted-key] [--dry-run] --tree DIR RELEASE_FOLDER
      Packs the release folder (kestrove.exe at its top, optionally launcher.exe and
      kestrove.ico) into a package that is the same, byte for byte, for the same
      files, signs its manifest and publishes both into the update-server tree DIR:
        api/v1/updates/windows-x64/C.json          the answer to the release query
        api/v1/updates/windows-x64/C/V/NAME        the package
      N must be above the channel's current sequence. --launcher-generation G says
      that the packed launcher.exe is generation G (it is asked, when it can be run).
      --released-at is in seconds since 1970 (default: now). --rollout P (0 to 100)
      offers the release, through the app's own update checks, to P percent of the
      installs only (see rollout); without it, to all. --rollout-steps S1,S2,...
      (ascending, above P, at most 100) also signs the answer at each later step and
      at 0% (the halt) into the tree's private folder .publish/steps/C/V/, for
      advance to put in place without the key. Refused before anything
      is written: names that launchers refuse or that are one file on Windows, paths
      too long for Windows, links, a kestrove.exe or launcher.exe that is not a 64-bit
      Windows program, a tree inside the release folder, notes too large, a key this
      build does not trust under --name (unless --untrusted-key, for test trees) or
      other than the one that signed the channel's answer (unless it is the other
      trusted key: a rotation). --dry-run checks all that, says what would be
      published and writes nothing.
      --sign-with TEMPLATE signs (Authenticode) every .exe and .dll of the release
      folder, at any depth (only the .exe files with --sign-exe-only), once the
      checks have passed: TEMPLATE is the signer's command line, run once a file
      with {in} (the file) and {out} (the signed copy to write) replaced, e.g.
        --sign-with "osslsigncode sign -pkcs12 cert.p12 -readpass pass.txt -n Kestrove -in {in} -out {out}"
      The copies are made in the tree's scratch folder and packed in place of the
      files (the release folder is not changed). A signer that ends with another
      exit code than 0, cannot be started, or leaves {out} missing or empty stops
      the pack before anything is written, quoting what it printed. --dry-run says
      which files would be signed. Signatures differ from run to run (time stamps),
      so packing a published version again with a signer is refused as other content.
      --patches N (default 3, 0 for none) makes binary patches from the channel's N
      highest other versions in the tree, for every file that differs from the
      base's file of the same name, kept when smaller than the file's record:
        api/v1/updates/windows-x64/C/V/kestrove-V-patches.bin and -patches.json
      It takes time (all cores) and memory (about 6 times the largest file patched).
)TEXT", SIGNER_TEMPLATE_RULES},
    {"rollout", R"TEXT(  kestrove-publish rollout --channel C --percent P --key FILE --name main|spare
        [--untrusted-key] [--dry-run] --tree DIR
      Re-signs the channel's current answer with the rollout P, keeping its version,
      sequence, package and every other field, and puts it in place of the answer.
      The app's own update checks offer the release to P percent of the installs
      (each install's share is fixed per version), so raising P adds installs and
      100 gives it to all; 0 halts it (the user's own "check now" included). Setup,
      repair and the update after a crash always take the newest release. Refused,
      changing nothing: a channel without an answer, an answer that does not verify,
      or that this tool would not write the same, and a key other than the one that
      signed the answer (unless it is the other trusted key: a rotation).
      --dry-run checks all that and writes nothing.
)TEXT"},
    {"verify-tree", R"TEXT(  kestrove-publish verify-tree [--main B64] [--spare B64] --channel C DIR
      Checks the channel's answer in the tree and its package as the launcher will,
      the names in the package included, its file index, and its patches (each
      applied to its base from the tree and the result checked against the file
      index), and shows the release's rollout. A tree signed with your own key is checked
      with --main "$(cat release-main.pub)" (or --spare).
)TEXT"},
    {"health", R"TEXT(  kestrove-publish health --log FILE... [--channel C] [--version V] [--json]
      Reads web-server access logs (common or combined format, plain or gzip) for the
      launchers' reports (GET .../api/v1/reports/windows-x64/C/V/EVENT?i=ID answered
      2xx, 403 or 404) and prints, for each channel and version, the installs
      reporting (each counted once), good, bad, the bad rate among the installs that
      reported good or bad with its 95% Wilson interval, and refused; then the lines
      read and skipped (not report requests, or not parsed). --json: the same as JSON.
)TEXT"},
    {"advance", R"TEXT(  kestrove-publish advance --tree DIR --channel C --log FILE... [--halt-above RATE]
        [--min-installs N] [--main B64] [--spare B64] [--dry-run]
      Moves the staged rollout of the release that the channel offers along the steps
      that pack --rollout-steps signed, by the reports in the logs; needs no key.
      When the lower bound of its bad rate is above RATE (a percent, default 2), puts
      the halt (0%) in place; else, when at least N installs (default 500) reported
      good since the answer was put in place and the upper bound is below RATE, puts
      the next step in place; else does nothing. A halted release stays halted (raise
      it with rollout). A step must verify with the trusted keys (the build's, or the
      ones given) and match the answer in every field but the rollout, else nothing
      changes. --dry-run says what it would do.
)TEXT"},
    {"serve-config", R"TEXT(  kestrove-publish serve-config [--port P] [--out FILE] DIR
      Writes the nginx configuration that serves the tree on 127.0.0.1:P (8080).
)TEXT"},
    {"winget", R"TEXT(  kestrove-publish winget --version V --setup-url URL --setup-file FILE --publisher NAME
        [--id ID] [--license TEXT] [--description TEXT] [--homepage URL]
        [--release-notes-url URL] [--msi-url URL --msi-file FILE.msi] --out DIR
      Writes a winget manifest for the setup file FILE, published at the https URL:
      DIR/ID.yaml, DIR/ID.installer.yaml and DIR/ID.locale.en-US.yaml (manifest
      version 1.6.0), with FILE's SHA-256, a per-user install whose quiet switch is
      --quiet, the installed-apps entry that setup writes, and no upgrades by winget
      but on request (the app updates itself). ID defaults to the publisher's ASCII
      letters and digits followed by ".Kestrove"; the licence to "Proprietary".
      Refused, writing nothing: a version that does not parse, a URL other than
      https, a FILE that is not a 64-bit Windows program, a value with a control
      character or longer than the manifest takes, an ID unfit for winget. With
      --msi-url and --msi-file, the machine-wide deployment MSI (kestrove-publish msi)
      is a second installer, for the machine (msi, its SHA-256 and ProductCode, read
      with msitools' msiinfo); an MSI that is not one is refused.
)TEXT"},
    {"msi", R"TEXT(  kestrove-publish msi --setup-file FILE --version V --out FILE.msi [--server URL]
        [--channel C] [--choose LETTERS] [--sign-with TEMPLATE] [--dry-run]
      Writes the machine-wide deployment MSI (with wixl and msibuild, Debian's wixl and
      msitools) for administrators: per machine, x64, it puts the setup FILE in
      Program Files\Kestrove Deployment\Kestrove.exe and the value "Kestrove
      Deployment" in HKLM's Run key, which runs it with --deployment at every user's
      sign-in. --server, --channel and --choose are the defaults of its properties
      SERVER, CHANNEL and CHOICES (an administrator sets them on msiexec's command
      line), given to setup as --server, --channel and --choose. V is the MSI's
      version, major.minor.build (0-255.0-255.0-65535); a newer version replaces an
      older one. The same inputs give the same bytes. --sign-with signs the MSI as
      sign-file signs programs. Refused, writing nothing: a bad version, a FILE that is
      not a 64-bit Windows program, a missing folder, a value that the Run command
      cannot carry as it is.
)TEXT"},
    {"sign-file", R"TEXT(  kestrove-publish sign-file --sign-with TEMPLATE FILE...
      Signs (Authenticode) files outside a release, such as the setup Kestrove.exe
      that a website offers, with the signer's command line as pack --sign-with
      runs it: for each FILE in turn, the signer writes {out}, a new file beside
      FILE, which replaces FILE in one step once the signer ended with exit code 0
      and {out} is not empty. A failure leaves FILE as it was, quotes what the
      signer printed, and signs no later FILE.
)TEXT", SIGNER_TEMPLATE_RULES},
};

std::string full_help() {
    std::string text(HELP_HEAD);
    for (const CommandHelp& help : COMMAND_HELP) {
        text += "\n";
        text += help.text;
        text += help.more;
    }
    return text + std::string(HELP_TAIL);
}

// The command's help text; none for a command the tool does not have.
std::optional<std::string> command_help(std::string_view command) {
    for (const CommandHelp& help : COMMAND_HELP) {
        if (help.command == command) {
            return std::string(HELP_HEAD) + "\n" + std::string(help.text) + std::string(help.more) +
                   std::string(HELP_TAIL);
        }
    }
    // run_publish uses this empty result in two ways: help NAME is refused with it, while NAME
    // --help goes on to the search in COMMANDS and ends as an unknown command.
    return std::nullopt;
}

// A command line that cannot be read, as opposed to a command that ran and failed. split and
// key_options return it as an optional, where empty means no problem; read_signer and
// read_check_line return it as the error of a Result. The text leaves out the tool's name, which
// usage puts in front.
struct UsageError {
    std::string text;
};

// The options (with their values, in order) and the other arguments of a command line.
struct CommandLine {
    // A name maps to its values in the order typed, with the leading dashes kept in the key. A
    // flag is stored with one empty string as its value. After a successful split no list in here
    // is empty, which option relies on when it takes the first value.
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> operands;
};

// Splits the arguments after the command. Options are "--name value" or
// "--name=value", flags "--name" alone; only the known ones are taken, and only the
// repeatable ones twice.
std::optional<UsageError> split(const std::vector<std::string>& args, const std::vector<std::string>& known,
                                CommandLine& line, const std::vector<std::string>& repeatable = {},
                                const std::vector<std::string>& flags = {}) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument with a single dash, such as -x, counts as an operand. A bare -- does not end
        // the options: it goes on as an option name, and no command knows it.
        if (arg.size() < 2 || !arg.starts_with("--")) {
            line.operands.push_back(arg);
            continue;
        }
        // Compared with the whole argument, so a flag takes no value: --dry-run=yes is no match
        // here, and further down its name --dry-run is found in neither list and is refused as
        // unknown.
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            auto& values = line.options[arg];
            if (!values.empty()) return UsageError{arg + " given twice"};
            // The empty string marks the flag as given: option then returns a value, if an empty
            // one, and a second use finds the list filled.
            values.push_back("");
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first =, so the value may hold more of them: --server=a=b gives the name
        // --server and the value a=b.
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        // Checked before a value is taken from the next argument, so a mistyped option is reported
        // by its own name and not as one that needs a value.
        if (std::find(known.begin(), known.end(), name) == known.end() &&
            std::find(repeatable.begin(), repeatable.end(), name) == repeatable.end()) {
            return UsageError{"unknown option " + name + " for " + args[0]};
        }
        if (!value) {
            if (i + 1 >= args.size()) return UsageError{name + " needs a value"};
            // Takes the next argument whatever it looks like, which lets --released-at -5 through.
            // It also means that --key --name main reads --name as the key's path and leaves main
            // as an operand.
            value = args[++i];
        }
        auto& values = line.options[name];
        if (!values.empty() && std::find(repeatable.begin(), repeatable.end(), name) == repeatable.end()) {
            return UsageError{name + " given twice"};
        }
        values.push_back(*value);
    }
    return std::nullopt;
}

// The first value of an option, or none when it was not given. It suits options and flags that can
// occur once; of a repeatable one it would show only the first, so --log and --recall are read
// through options.
std::optional<std::string> option(const CommandLine& line, const std::string& name) {
    const auto found = line.options.find(name);
    if (found == line.options.end()) return std::nullopt;
    return found->second.front();
}

std::vector<std::string> options(const CommandLine& line, const std::string& name) {
    const auto found = line.options.find(name);
    return found == line.options.end() ? std::vector<std::string>{} : found->second;
}

// A whole number of decimal digits (a "-" first when negatives are allowed) within
// [low, high].
std::optional<std::int64_t> signed_number(std::string_view text, std::int64_t low, std::int64_t high) {
    // A dash counts as a sign only when the range reaches below zero. With another range it stays
    // in the text and fails the digit test.
    const bool negative = !text.empty() && text.front() == '-' && low < 0;
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A whole number of decimal digits from 0 to high; a sign, a space or an empty text gives none.
// Callers pass a limit that fits the field they fill, so their narrowing casts afterwards lose
// nothing. high must be at least 9, as it is in the calls here, because high - digit below would
// wrap around otherwise.
std::optional<std::uint64_t> unsigned_number(std::string_view text, std::uint64_t high) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit can neither pass high nor overflow. With
        // high 100, the text 100 reaches value 10 and digit 0, and 10 > 10 is false: accepted. For
        // 101 the limit is (100 - 1) / 10 = 9, and 10 > 9 refuses it.
        if (value > (high - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Percents from 1 to 100 joined by commas: "25,50,100".
std::optional<std::vector<std::uint32_t>> percent_list(std::string_view text) {
    std::vector<std::uint32_t> percents;
    while (true) {
        const auto comma = text.find(',');
        const auto value = unsigned_number(text.substr(0, comma), 100);
        // An empty piece fails here as well, so 25,,50 and a trailing comma are refused. Zero is
        // refused on its own, since unsigned_number lets it through. That the steps rise is not
        // tested here but in pack_command, which knows the --rollout they start from.
        if (!value || *value == 0) return std::nullopt;
        percents.push_back(static_cast<std::uint32_t>(*value));
        if (comma == std::string_view::npos) return percents;
        text.remove_prefix(comma + 1);
    }
}

// A percent from 0 to below 100, with decimals and an optional "%" ("2", "0.5%"), as
// a share from 0 to 1.
std::optional<double> percent_share(std::string_view text) {
    if (text.ends_with('%')) text.remove_suffix(1);
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view part = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // Two digits at most before the point keep the value below 100: 99.9 passes, 100 does not. At
    // least one is needed, so .5 has to be written 0.5, and a point must have a decimal after it.
    if (whole.empty() || whole.size() > 2 || (point != std::string_view::npos && (part.empty() || part.size() > 6))) {
        return std::nullopt;
    }
    double value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // scale is the worth of the next decimal: 0.1, then 0.01 and so on. For 0.25 the loop adds 2 *
    // 0.1 and 5 * 0.01. These are binary fractions, so the sum can be off in its last bits.
    double scale = 0.1;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value / 100;
}

// Reports a command line that could not be read, as one line on the error stream, and returns the
// exit code for it, so that a handler can end with return usage(...). Nothing goes to the output
// stream.
int usage(std::ostream& err, const std::string& text) {
    err << "kestrove-publish: " << text << " (see kestrove-publish --help)\n";
    return EXIT_USAGE;
}

// The --main and --spare texts of a checking command, each a 32-byte key in Base64.
std::optional<UsageError> key_options(const CommandLine& line, std::optional<std::string>& main_key,
                                      std::optional<std::string>& spare_key) {
    main_key = option(line, "--main");
    spare_key = option(line, "--spare");
    // The decoded bytes are dropped: this only proves that the text can be decoded, and the
    // callers pass it on as text. A key that was not given stays empty and is skipped.
    for (const auto& [name, key] : {std::pair{"--main", main_key}, std::pair{"--spare", spare_key}}) {
        if (key && !decode_base64_key(*key)) {
            return UsageError{std::string(name) + " is not the Base64 text of a 32-byte key"};
        }
    }
    return std::nullopt;
}

// The --sign-with template.
Result<SignerTemplate, UsageError> read_signer(std::string_view text) {
    auto signer = parse_signer_template(text);
    if (!signer) return fail(UsageError{"--sign-with cannot be read: " + signer.error()});
    return std::move(*signer);
}

// Turns pack's arguments into PackOptions. What is judged here is the command line alone: counts,
// number formats, ranges and options that depend on each other. Paths are converted from UTF-8 and
// not looked at. Options that were not given leave their fields at the defaults of PackOptions.
int pack_command(const std::vector<std::string>& args, bool progress, std::ostream& out, std::ostream& err) {
    CommandLine line;
    // The three lists are options that take one value, options that may be repeated, and flags. A
    // name left out of them is refused as unknown, so a new option has to be entered here before
    // option can find it.
    if (auto problem = split(args,
                             {"--version", "--channel", "--sequence", "--min-launcher", "--launcher-generation",
                              "--notes", "--released-at", "--rollout", "--rollout-steps", "--key", "--name", "--tree",
                              "--sign-with", "--patches"},
                             line, {"--recall"}, {"--untrusted-key", "--dry-run", "--sign-exe-only"})) {
        return usage(err, problem->text);
    }
    if (line.operands.size() != 1) return usage(err, "pack takes one RELEASE_FOLDER");
    // After this loop the required options can be read with *option(...) without another test;
    // dereferencing one that is not in this list would be undefined when it was left out.
    for (const char* required : {"--version", "--channel", "--sequence", "--key", "--name", "--tree"}) {
        if (!option(line, required)) return usage(err, std::string("pack needs ") + required);
    }
    PackOptions o;
    o.version = *option(line, "--version");
    o.channel = *option(line, "--channel");
    const auto sequence = unsigned_number(*option(line, "--sequence"), UINT64_MAX);
    if (!sequence) return usage(err, "--sequence takes a whole number (64 bits)");
    o.sequence = *sequence;
    if (const auto text = option(line, "--min-launcher")) {
        const auto value = unsigned_number(*text, UINT32_MAX);
        if (!value) return usage(err, "--min-launcher takes a whole number (32 bits)");
        o.min_launcher = static_cast<std::uint32_t>(*value);
    }
    if (const auto text = option(line, "--launcher-generation")) {
        const auto value = unsigned_number(*text, UINT32_MAX);
        if (!value) return usage(err, "--launcher-generation takes a whole number (32 bits)");
        o.launcher_generation = static_cast<std::uint32_t>(*value);
    }
    o.recalls = options(line, "--recall");
    if (const auto text = option(line, "--notes")) o.notes = path_from_utf8(*text);
    if (const auto text = option(line, "--released-at")) {
        // The low end is below zero, so signed_number takes a minus sign and a time before 1970
        // can be given.
        const auto value = signed_number(*text, INT64_MIN + 1, INT64_MAX);
        if (!value) return usage(err, "--released-at takes a whole number of seconds since 1970");
        o.released_at = *value;
    }
    if (const auto text = option(line, "--rollout")) {
        const auto value = unsigned_number(*text, 100);
        if (!value) return usage(err, "--rollout takes a percent, a whole number from 0 to 100");
        o.rollout = static_cast<std::uint32_t>(*value);
    }
    if (const auto text = option(line, "--rollout-steps")) {
        const auto steps = percent_list(*text);
        if (!steps) return usage(err, "--rollout-steps takes percents from 1 to 100 joined by commas (25,50,100)");
        // This test needs the --rollout read just above: without it there is no percent for the
        // first step to exceed. 0 is refused too, being the halt. 100 passes here, but no step can
        // be above 100, so the loop below refuses it.
        if (!o.rollout || *o.rollout == 0) return usage(err, "--rollout-steps needs --rollout P (1 to 99) to start from");
        // Holds the percent that the next step has to exceed, at first --rollout itself. With
        // --rollout 10, the steps 25,50,100 pass as 10 < 25 < 50 < 100; 25,25 fails at the second
        // step, as equal is not above.
        std::uint32_t below = *o.rollout;
        for (const std::uint32_t step : *steps) {
            if (step <= below) {
                return usage(err, "--rollout-steps must rise: each step above --rollout and above the step before it");
            }
            below = step;
        }
        o.rollout_steps = *steps;
    }
    if (const auto text = option(line, "--patches")) {
        const auto value = unsigned_number(*text, 1000);
        if (!value) return usage(err, "--patches takes a number of earlier releases, a whole number from 0 to 1000");
        o.patches = static_cast<std::size_t>(*value);
    }
    o.key = path_from_utf8(*option(line, "--key"));
    o.name = *option(line, "--name");
    if (o.name != "main" && o.name != "spare") return usage(err, "pack needs --name main or --name spare");
    o.tree = path_from_utf8(*option(line, "--tree"));
    o.folder = path_from_utf8(line.operands[0]);
    o.untrusted_key = option(line, "--untrusted-key").has_value();
    o.dry_run = option(line, "--dry-run").has_value();
    // pack is the only command that uses progress; the other handlers leave the parameter unnamed
    // and have it only to fit CommandRun.
    o.progress = progress;
    if (const auto text = option(line, "--sign-with")) {
        auto signer = read_signer(*text);
        if (!signer) return usage(err, signer.error().text);
        o.sign_with = std::move(*signer);
    }
    if (option(line, "--sign-exe-only")) {
        // Has to come after --sign-with was read into o.sign_with, whatever the order on the
        // command line. Without a signer the flag would have nothing to narrow, so it is refused
        // instead of ignored.
        if (!o.sign_with) return usage(err, "--sign-exe-only goes with --sign-with");
        o.signed_kinds = SignedKinds::ProgramsOnly;
    }
    return run_pack(o, out, err);
}

int rollout_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--channel", "--percent", "--key", "--name", "--tree"}, line, {},
                             {"--untrusted-key", "--dry-run"})) {
        return usage(err, problem->text);
    }
    if (!line.operands.empty()) return usage(err, "rollout takes no operands (the tree is --tree DIR)");
    for (const char* required : {"--channel", "--percent", "--key", "--name", "--tree"}) {
        if (!option(line, required)) return usage(err, std::string("rollout needs ") + required);
    }
    RolloutOptions o;
    o.channel = *option(line, "--channel");
    if (!is_channel_name(o.channel)) return usage(err, "rollout needs --channel C (a channel name)");
    // 0 is a valid percent here, the halt, unlike in pack's --rollout-steps.
    const auto percent = unsigned_number(*option(line, "--percent"), 100);
    if (!percent) return usage(err, "--percent takes a percent, a whole number from 0 to 100");
    o.percent = static_cast<std::uint32_t>(*percent);
    o.key = path_from_utf8(*option(line, "--key"));
    o.name = *option(line, "--name");
    if (o.name != "main" && o.name != "spare") return usage(err, "rollout needs --name main or --name spare");
    o.tree = path_from_utf8(*option(line, "--tree"));
    o.untrusted_key = option(line, "--untrusted-key").has_value();
    o.dry_run = option(line, "--dry-run").has_value();
    return run_rollout(o, out, err);
}

// Turns health's arguments into HealthOptions. Both --channel and --version may be left out and
// then stay empty; a channel that is given must be a channel name, while the version is passed on
// as typed.
int health_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--channel", "--version"}, line, {"--log"}, {"--json"})) {
        return usage(err, problem->text);
    }
    // A shell that expands --log *.gz to several files gives only the first to --log; the others
    // are operands and end here.
    if (!line.operands.empty()) return usage(err, "health takes no operands (each log is --log FILE)");
    HealthOptions o;
    for (const std::string& log : options(line, "--log")) o.logs.push_back(path_from_utf8(log));
    if (o.logs.empty()) return usage(err, "health needs --log FILE (one or more)");
    o.channel = option(line, "--channel");
    if (o.channel && !is_channel_name(*o.channel)) return usage(err, "health needs --channel C (a channel name)");
    o.version = option(line, "--version");
    o.json = option(line, "--json").has_value();
    return run_health(o, out, err);
}

// Turns advance's arguments into AdvanceOptions. The tree, the channel and at least one log are
// required; without --halt-above or --min-installs the defaults of AdvanceOptions remain. No
// signing key is taken, only the public keys to check with.
int advance_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--tree", "--channel", "--halt-above", "--min-installs", "--main", "--spare"}, line,
                             {"--log"}, {"--dry-run"})) {
        return usage(err, problem->text);
    }
    if (!line.operands.empty()) return usage(err, "advance takes no operands (the tree is --tree DIR)");
    for (const char* required : {"--tree", "--channel"}) {
        if (!option(line, required)) return usage(err, std::string("advance needs ") + required);
    }
    AdvanceOptions o;
    o.tree = path_from_utf8(*option(line, "--tree"));
    o.channel = *option(line, "--channel");
    if (!is_channel_name(o.channel)) return usage(err, "advance needs --channel C (a channel name)");
    for (const std::string& log : options(line, "--log")) o.logs.push_back(path_from_utf8(log));
    if (o.logs.empty()) return usage(err, "advance needs --log FILE (one or more)");
    if (const auto text = option(line, "--halt-above")) {
        // Typed as a percent, kept as a share: 2 is stored as 0.02, and code that compares it has
        // to use shares as well.
        const auto share = percent_share(*text);
        if (!share) return usage(err, "--halt-above takes a percent below 100, such as 2 or 0.5%");
        o.halt_above = *share;
    }
    if (const auto text = option(line, "--min-installs")) {
        const auto value = unsigned_number(*text, UINT64_MAX);
        if (!value) return usage(err, "--min-installs takes a whole number");
        o.min_installs = *value;
    }
    if (auto problem = key_options(line, o.main_key, o.spare_key)) return usage(err, problem->text);
    o.dry_run = option(line, "--dry-run").has_value();
    return run_advance(o, out, err);
}

int keygen_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    // keygen knows no options, so the empty list makes split refuse whatever starts with two
    // dashes. A PREFIX that begins that way is therefore refused too.
    if (auto problem = split(args, {}, line)) return usage(err, problem->text);
    if (line.operands.size() != 1) return usage(err, "keygen takes one PREFIX");
    return run_keygen(path_from_utf8(line.operands[0]), out, err);
}

// Turns sign's arguments into SignOptions. One test covers a --name that was left out and one that
// is neither main nor spare, with the same message.
int sign_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--key", "--name", "--out"}, line, {}, {"--untrusted-key"})) {
        return usage(err, problem->text);
    }
    if (line.operands.size() != 1) return usage(err, "sign takes one MANIFEST file");
    const auto key = option(line, "--key");
    const auto name = option(line, "--name");
    if (!key) return usage(err, "sign needs --key FILE");
    if (!name || (*name != "main" && *name != "spare")) return usage(err, "sign needs --name main or --name spare");
    // Filled by position, so the order must match the fields of SignOptions; the empty third one
    // is the output file and is set below if --out was given.
    SignOptions options{path_from_utf8(*key), *name, std::nullopt, path_from_utf8(line.operands[0]),
                        option(line, "--untrusted-key").has_value()};
    if (const auto out_file = option(line, "--out")) options.out = path_from_utf8(*out_file);
    return run_sign(options, out, err);
}

// The command line of a command that checks with keys: --main and --spare (keys in
// Base64), --channel C, and the operands.
struct CheckLine {
    std::optional<std::string> main_key;
    std::optional<std::string> spare_key;
    std::string channel;
    std::vector<std::string> operands;
};

// What a checking command wants, for its usage messages.
struct CheckWants {
    std::size_t operands;               // how many
    std::string_view operands_missing;  // "verify takes one ENVELOPE file"
    std::string_view channel_missing;   // "verify needs --channel C"
    bool channel_name = false;          // the channel must be a channel name
};

// Shared by verify, check-package and verify-tree, which take the same options and differ in the
// number of operands and in their messages. The checks run in a fixed order, operands, channel,
// keys, and the first that fails decides the message.
Result<CheckLine, UsageError> read_check_line(const std::vector<std::string>& args, const CheckWants& wants) {
    CommandLine line;
    if (auto problem = split(args, {"--main", "--spare", "--channel"}, line)) return fail(std::move(*problem));
    if (line.operands.size() != wants.operands) return fail(UsageError{std::string(wants.operands_missing)});
    const auto channel = option(line, "--channel");
    // A missing channel and, where wants asks for it, a text that is no channel name get the same
    // message. verify and check-package leave channel_name false and pass the text on as typed.
    if (!channel || (wants.channel_name && !is_channel_name(*channel))) {
        return fail(UsageError{std::string(wants.channel_missing)});
    }
    CheckLine read{std::nullopt, std::nullopt, *channel, line.operands};
    if (auto problem = key_options(line, read.main_key, read.spare_key)) return fail(std::move(*problem));
    return read;
}

int verify_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    const auto line = read_check_line(args, {1, "verify takes one ENVELOPE file", "verify needs --channel C"});
    if (!line) return usage(err, line.error().text);
    return run_verify(VerifyOptions{line->main_key, line->spare_key, line->channel, path_from_utf8(line->operands[0])},
                      out, err);
}

// One command with two ways to unpack. --index and --base choose the update by difference; without
// them the whole package is unpacked.
int unpack_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--index", "--base"}, line)) return usage(err, problem->text);
    if (line.operands.size() != 2) return usage(err, "unpack takes a PACKAGE and a DIR");
    const auto index = option(line, "--index");
    const auto base = option(line, "--base");
    // True when exactly one of the two was given. Past this line index alone tells which way to
    // go, and *base below has a value whenever *index has.
    if (index.has_value() != base.has_value()) return usage(err, "unpack takes --index and --base together");
    const auto package = path_from_utf8(line.operands[0]);
    const auto folder = path_from_utf8(line.operands[1]);
    // The order here is package, target folder, index, base, and all four are paths, so the
    // compiler would not notice two of them swapped.
    if (index) return run_unpack_by_difference(package, folder, path_from_utf8(*index), path_from_utf8(*base), out, err);
    return run_unpack(package, folder, out, err);
}

int check_package_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    const auto line = read_check_line(
        args, {2, "check-package takes an ENVELOPE and a PACKAGE", "check-package needs --channel C"});
    if (!line) return usage(err, line.error().text);
    return run_check_package(CheckPackageOptions{line->main_key, line->spare_key, line->channel,
                                                 path_from_utf8(line->operands[0]), path_from_utf8(line->operands[1])},
                             out, err);
}

int verify_tree_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    // The final true asks for a real channel name, because the channel is part of a path in the
    // tree (C.json, by the help text).
    const auto line =
        read_check_line(args, {1, "verify-tree takes one DIR", "verify-tree needs --channel C (a channel name)", true});
    if (!line) return usage(err, line.error().text);
    return run_verify_tree(
        VerifyTreeOptions{line->main_key, line->spare_key, line->channel, path_from_utf8(line->operands[0])}, out, err);
}

int serve_config_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--port", "--out"}, line)) return usage(err, problem->text);
    if (line.operands.size() != 1) return usage(err, "serve-config takes one DIR");
    ServeConfigOptions options{path_from_utf8(line.operands[0]), 8080, std::nullopt};
    if (const auto text = option(line, "--port")) {
        // The limit of 65535 makes the cast to 16 bits below exact. 0 passes unsigned_number and
        // is refused separately.
        const auto port = unsigned_number(*text, 65535);
        if (!port || *port == 0) return usage(err, "--port takes a port number (1 to 65535)");
        options.port = static_cast<std::uint16_t>(*port);
    }
    if (const auto out_file = option(line, "--out")) options.out = path_from_utf8(*out_file);
    return run_serve_config(options, out, err);
}

int winget_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args,
                             {"--version", "--setup-url", "--setup-file", "--publisher", "--id", "--license",
                              "--description", "--homepage", "--release-notes-url", "--out", "--msi-url", "--msi-file"},
                             line)) {
        return usage(err, problem->text);
    }
    if (!line.operands.empty()) return usage(err, "winget takes no operands (the folder is --out DIR)");
    for (const char* required : {"--version", "--setup-url", "--setup-file", "--publisher", "--out"}) {
        if (!option(line, required)) return usage(err, std::string("winget needs ") + required);
    }
    WingetOptions o;
    o.version = *option(line, "--version");
    o.setup_url = *option(line, "--setup-url");
    o.setup_file = path_from_utf8(*option(line, "--setup-file"));
    o.publisher = *option(line, "--publisher");
    o.id = option(line, "--id");
    // Copied only when given, so that the text WingetOptions starts with survives; id and homepage
    // simply stay empty when they are left out.
    if (const auto text = option(line, "--license")) o.license = *text;
    if (const auto text = option(line, "--description")) o.description = *text;
    o.homepage = option(line, "--homepage");
    o.release_notes_url = option(line, "--release-notes-url");
    o.out = path_from_utf8(*option(line, "--out"));
    o.msi_url = option(line, "--msi-url");
    if (const auto file = option(line, "--msi-file")) o.msi_file = path_from_utf8(*file);
    return run_winget(o, out, err);
}

int msi_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--setup-file", "--version", "--out", "--server", "--channel", "--choose", "--sign-with"},
                             line, {}, {"--dry-run"})) {
        return usage(err, problem->text);
    }
    if (!line.operands.empty()) return usage(err, "msi takes no operands (the package is --out FILE)");
    for (const char* required : {"--setup-file", "--version", "--out"}) {
        if (!option(line, required)) return usage(err, std::string("msi needs ") + required);
    }
    MsiOptions o;
    o.setup_file = path_from_utf8(*option(line, "--setup-file"));
    o.version = *option(line, "--version");
    o.out = path_from_utf8(*option(line, "--out"));
    o.server = option(line, "--server");
    o.channel = option(line, "--channel");
    o.choose = option(line, "--choose");
    o.dry_run = option(line, "--dry-run").has_value();
    if (const auto text = option(line, "--sign-with")) {
        auto signer = read_signer(*text);
        if (!signer) return usage(err, signer.error().text);
        o.signer = std::move(*signer);
    }
    return run_msi(o, out, err);
}

// Turns sign-file's arguments into SignFileOptions. The template is parsed once, before
// run_sign_file starts, so an unreadable one is reported without a file being touched; the files
// keep the order typed.
int sign_file_command(const std::vector<std::string>& args, bool, std::ostream& out, std::ostream& err) {
    CommandLine line;
    if (auto problem = split(args, {"--sign-with"}, line)) return usage(err, problem->text);
    const auto text = option(line, "--sign-with");
    if (!text) return usage(err, "sign-file needs --sign-with TEMPLATE");
    if (line.operands.empty()) return usage(err, "sign-file takes one FILE or more");
    auto signer = read_signer(*text);
    if (!signer) return usage(err, signer.error().text);
    SignFileOptions options{std::move(*signer), {}};
    for (const std::string& file : line.operands) options.files.push_back(path_from_utf8(file));
    return run_sign_file(options, out, err);
}

// Each command with what runs it (its options read from the command line).
using CommandRun = int (*)(const std::vector<std::string>& args, bool progress, std::ostream& out, std::ostream& err);
struct Command {
    std::string_view name;
    CommandRun run;
};
// A new command needs its handler above and an entry here, and one in COMMAND_HELP as well:
// without that, NAME --help would reach the handler, whose split refuses --help as an unknown
// option. The list of names in run_publish's message is written out by hand and has to be kept in
// step.
constexpr Command COMMANDS[] = {
    {"keygen", keygen_command},
    {"sign", sign_command},
    {"verify", verify_command},
    {"unpack", unpack_command},
    {"check-package", check_package_command},
    {"pack", pack_command},
    {"rollout", rollout_command},
    {"verify-tree", verify_tree_command},
    {"health", health_command},
    {"advance", advance_command},
    {"serve-config", serve_config_command},
    {"winget", winget_command},
    {"msi", msi_command},
    {"sign-file", sign_file_command},
};

}  // namespace

// Takes the arguments without the program's name, so args[0] is the command, and returns the exit
// code. The order of the tests counts: version and help come before the command search, so they
// work without the options a command requires.
int run_publish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress) {
    if (args.empty()) {
        return usage(err, "a command is needed: keygen, sign, verify, unpack, check-package, pack, rollout, "
                          "verify-tree, health, advance, serve-config, sign-file, winget or msi");
    }
    const std::string& command = args[0];
    // Only as the sole argument: with more behind it, --version is looked up as a command and
    // refused as unknown. After a command it is an ordinary option, as in pack --version V.
    if (command == "--version" && args.size() == 1) {
        out << "kestrove-publish " << KESTROVE_VERSION << "\n";
        return EXIT_OK;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        if (args.size() == 1) {
            out << full_help();
            return EXIT_OK;
        }
        // args[1] exists, since a single argument has returned above. A third argument is refused
        // even after a known name.
        const auto help = command_help(args[1]);
        if (!help || args.size() > 2) return usage(err, "help takes one command name");
        out << *help;
        return EXIT_OK;
    }
    // Looks at the arguments after the command wherever they stand, values included: pack --notes
    // -h prints the help, and pack is not run. For an unknown command help is empty, so the test
    // fails and the message at the end is given.
    if (const auto help = command_help(command);
        help && std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        out << *help;
        return EXIT_OK;
    }

    for (const Command& known : COMMANDS) {
        // The handler gets the whole list, with the command still at args[0], where split expects
        // it.
        if (command == known.name) return known.run(args, progress, out, err);
    }
    return usage(err, "unknown command " + command);
}

}  // namespace kestrove::publish
