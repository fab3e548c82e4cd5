#pragma once
// Asking a packaged launcher.exe for its generation before it is published.

#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "store/launcher_replace.hpp"

namespace kestrove::publish {

// Why a launcher could not be asked at all (so its generation stays unchecked).
struct NotAsked {
    std::string reason;
};

// Runs the launcher with --generation the way an installed launcher does (standard
// output read, a time limit, the exit code ignored) and reads its answer. On Windows
// it runs directly; elsewhere a Windows program (one that begins with "MZ") runs
// through the `wine` found on PATH, allowed a minute for Wine to start, and any other
// program runs directly. A launcher still running at the limit is ended and gives
// an answer without a generation and the text "no answer within {n} seconds".
// NotAsked when it cannot be started, or is a Windows program and there is no wine.
Result<GenerationAnswer, NotAsked> ask_generation(const std::filesystem::path& launcher);

}  // namespace kestrove::publish
