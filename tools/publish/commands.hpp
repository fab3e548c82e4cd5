#pragma once
// The key commands of kestrove-publish (keygen, sign, verify) and the signing of
// programs outside a release (sign-file), with their command lines already read; the
// package commands are in package_commands.hpp, the tree commands in tree_commands.hpp.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_signer.hpp"

namespace kestrove::publish {

// Writes PREFIX.key (the private seed, owner-only where the system allows) and
// PREFIX.pub; refuses when either exists. Prints the public key, never the seed.
int run_keygen(const std::filesystem::path& prefix, std::ostream& out, std::ostream& err);

struct SignOptions {
    std::filesystem::path key;            // a .key file
    std::string name;                     // "main" or "spare"
    std::optional<std::filesystem::path> out;  // the envelope's file; none: standard output
    std::filesystem::path manifest;
    bool untrusted_key = false;           // sign with a key this build does not trust (test trees)
};

// Signs the manifest file's exact bytes and writes the envelope, saying which key
// signed (on out when the envelope goes to a file, else on err). Refuses a manifest
// that the launcher would refuse for any reason but the key's trust, and a key that
// check_signing_key refuses (key_trust.hpp).
int run_sign(const SignOptions& options, std::ostream& out, std::ostream& err);

struct VerifyOptions {
    std::optional<std::string> main_key;   // Base64; none: the build's "main" key
    std::optional<std::string> spare_key;  // Base64; none: the build's "spare" key
    std::string channel;
    std::filesystem::path envelope;
};

// Runs the launcher's own verification: prints the canonical version (exit 0) or the
// refusal's message on err (exit 1).
int run_verify(const VerifyOptions& options, std::ostream& out, std::ostream& err);

struct SignFileOptions {
    SignerTemplate signer;
    std::vector<std::filesystem::path> files;
};

// Signs each file in place, in order: the signer writes a new file beside it (same
// folder, a scratch name), which replaces the file in one step once run_signer accepts
// it. Refuses, signing nothing, when a file is missing, not a regular file, or a link.
// A failure leaves that file as it was, removes the scratch file and signs no later
// file (saying which were not signed). Exit 0 all signed, 1 otherwise.
int run_sign_file(const SignFileOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
