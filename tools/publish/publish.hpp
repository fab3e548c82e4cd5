#pragma once
// kestrove-publish: make signing keys, sign a manifest into a release envelope,
// check an envelope and a package, and unpack a package, the way the launcher does;
// pack a release folder and publish it into a static update-server tree, check such
// a tree, and write the nginx configuration that serves it; sign Windows programs
// (Authenticode) with the publisher's own signer, in a release as it is packed or as
// single files; write a winget manifest for a setup file, and the machine-wide
// deployment MSI; read the launchers' reports from access logs, and move a staged
// rollout along its signed steps by them.
//
//   kestrove-publish keygen PREFIX
//   kestrove-publish sign --key FILE --name main|spare [--out FILE] MANIFEST
//   kestrove-publish verify [--main B64] [--spare B64] --channel C ENVELOPE
//   kestrove-publish unpack PACKAGE DIR
//   kestrove-publish check-package [--main B64] [--spare B64] --channel C ENVELOPE PACKAGE
//   kestrove-publish pack ... --tree DIR RELEASE_FOLDER        (tree_commands.hpp)
//   kestrove-publish rollout --channel C --percent P ... --tree DIR
//   kestrove-publish verify-tree --channel C DIR
//   kestrove-publish health --log FILE... [--channel C] [--version V] [--json]   (health_commands.hpp)
//   kestrove-publish advance --tree DIR --channel C --log FILE... [--halt-above RATE] [--min-installs N]
//   kestrove-publish serve-config [--port P] [--out FILE] DIR
//   kestrove-publish winget --version V --setup-url URL ... --out DIR   (winget_manifest.hpp)
//   kestrove-publish msi --setup-file FILE --version V --out FILE.msi ...   (deployment_msi.hpp)
//   kestrove-publish sign-file --sign-with TEMPLATE FILE...   (Authenticode, commands.hpp)
//   kestrove-publish --version | --help | COMMAND --help

#include <ostream>
#include <string>
#include <vector>

namespace kestrove::publish {

// Exit codes of the tool.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // the command ran and failed (or refused)
inline constexpr int EXIT_USAGE = 2;   // the command line could not be understood

// Runs the tool with its arguments (without the program name, UTF-8). Results and
// help go to out; errors, refusals and warnings to err (one line each), and, when
// progress is true (err is a terminal), the progress of a long pack. Returns the
// exit code.
int run_publish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress = false);

}  // namespace kestrove::publish
