#pragma once
// The app's --check-update: what a newer release of its channel would bring.

#include <filesystem>

#include "app_question.hpp"
#include "common/timing.hpp"

namespace kestrove {

// Asks the server of the question (else the built-in one) for the release of the
// question's channel (else the state's, else stable), verifies it with the build's
// trusted keys and applies the rules of the update check after a crash (the state's
// accepted sequence, is_acceptable against the current version). Available gives
// "version", "channel", "current", "notes", "released_at", "package_bytes",
// "fetch_bytes" (what fetching it would move now, 0 when staged: the file index and the records of
// the files that the base release lacks, with "by_difference" true; else the rest of
// the whole package) and "staged" (true when it already waits as the channel's waiting
// update: its verified envelope and its whole package in packages); UpToDate gives
// "current" and "channel"; Failed gives the request's failure ("error" from its kind),
// or "local-file" when no release is installed. Writes nothing under root but the
// log, whose lines begin with "check-update: ".
QuestionAnswer check_app_update(const std::filesystem::path& root, const AppQuestion& question, const Timing& timing);

}  // namespace kestrove
