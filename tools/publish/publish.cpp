#include "publish.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "base64.hpp"
#include "commands.hpp"
#include "package_commands.hpp"
#include "text.hpp"

namespace kestrove::publish {
namespace {

constexpr const char* HELP = R"(kestrove-publish: signing keys and signed release envelopes

  kestrove-publish keygen PREFIX
      Makes an Ed25519 key pair: PREFIX.key (the private seed, keep it secret) and
      PREFIX.pub (the public key, 44 characters of Base64).
  kestrove-publish sign --key FILE --name main|spare [--out FILE] MANIFEST
      Signs the manifest file's exact bytes with the private key FILE and writes the
      release envelope (to FILE, or to standard output). The key is named in the
      envelope as main or spare: the name under which the launcher trusts it.
  kestrove-publish verify [--main B64] [--spare B64] --channel C ENVELOPE
      Checks an envelope exactly as the launcher does for the channel C, with this
      build's trusted keys or the ones given. Prints the release's version (exit 0) or
      why it is refused (exit 1).
  kestrove-publish unpack PACKAGE DIR
      Unpacks the package ZIP into DIR exactly as the launcher does, refusing what
      the launcher refuses (unsafe names, damaged entries, no kestrove.exe at the top).
  kestrove-publish check-package --channel C ENVELOPE PACKAGE
      Checks the envelope as verify does and the package's size and SHA-256 against
      its manifest. Prints the package's name and version (exit 0) or why it is
      refused (exit 1).

Exit codes: 0 done, 1 failed or refused, 2 unreadable command line.
)";

struct UsageError {
    std::string text;
};

// The options (with their values) and the other arguments of a command line.
struct CommandLine {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
};

std::optional<UsageError> split(const std::vector<std::string>& args, const std::vector<std::string>& known,
                                CommandLine& line) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || !arg.starts_with("--")) {
            line.operands.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return UsageError{"unknown option " + name + " for " + args[0]};
        }
        if (!value) {
            if (i + 1 >= args.size()) return UsageError{name + " needs a value"};
            value = args[++i];
        }
        if (!line.options.emplace(name, *value).second) return UsageError{name + " given twice"};
    }
    return std::nullopt;
}

std::optional<std::string> option(const CommandLine& line, const std::string& name) {
    const auto found = line.options.find(name);
    if (found == line.options.end()) return std::nullopt;
    return found->second;
}

int usage(std::ostream& err, const std::string& text) {
    err << "kestrove-publish: " << text << " (see kestrove-publish --help)\n";
    return EXIT_USAGE;
}

}  // namespace

int run_publish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return usage(err, "a command is needed: keygen, sign, verify, unpack or check-package");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << HELP;
        return EXIT_OK;
    }

    CommandLine line;
    if (command == "keygen") {
        if (auto problem = split(args, {}, line)) return usage(err, problem->text);
        if (line.operands.size() != 1) return usage(err, "keygen takes one PREFIX");
        return run_keygen(path_from_utf8(line.operands[0]), out, err);
    }
    if (command == "sign") {
        if (auto problem = split(args, {"--key", "--name", "--out"}, line)) return usage(err, problem->text);
        if (line.operands.size() != 1) return usage(err, "sign takes one MANIFEST file");
        const auto key = option(line, "--key");
        const auto name = option(line, "--name");
        if (!key) return usage(err, "sign needs --key FILE");
        if (!name || (*name != "main" && *name != "spare")) return usage(err, "sign needs --name main or --name spare");
        SignOptions options{path_from_utf8(*key), *name, std::nullopt, path_from_utf8(line.operands[0])};
        if (const auto out_file = option(line, "--out")) options.out = path_from_utf8(*out_file);
        return run_sign(options, out, err);
    }
    if (command == "verify") {
        if (auto problem = split(args, {"--main", "--spare", "--channel"}, line)) return usage(err, problem->text);
        if (line.operands.size() != 1) return usage(err, "verify takes one ENVELOPE file");
        const auto channel = option(line, "--channel");
        if (!channel) return usage(err, "verify needs --channel C");
        VerifyOptions options{option(line, "--main"), option(line, "--spare"), *channel,
                              path_from_utf8(line.operands[0])};
        for (const auto& [name, key] : {std::pair{"--main", options.main_key}, std::pair{"--spare", options.spare_key}}) {
            if (key && !decode_base64_key(*key)) {
                return usage(err, std::string(name) + " is not the Base64 text of a 32-byte key");
            }
        }
        return run_verify(options, out, err);
    }
    if (command == "unpack") {
        if (auto problem = split(args, {}, line)) return usage(err, problem->text);
        if (line.operands.size() != 2) return usage(err, "unpack takes a PACKAGE and a DIR");
        return run_unpack(path_from_utf8(line.operands[0]), path_from_utf8(line.operands[1]), out, err);
    }
    if (command == "check-package") {
        if (auto problem = split(args, {"--channel"}, line)) return usage(err, problem->text);
        if (line.operands.size() != 2) return usage(err, "check-package takes an ENVELOPE and a PACKAGE");
        const auto channel = option(line, "--channel");
        if (!channel) return usage(err, "check-package needs --channel C");
        return run_check_package({*channel, path_from_utf8(line.operands[0]), path_from_utf8(line.operands[1])}, out,
                                 err);
    }
    return usage(err, "unknown command " + command);
}

}  // namespace kestrove::publish
