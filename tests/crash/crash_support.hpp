#pragma once
// What the tests that kill programs at random moments share.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "system/os.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#endif

namespace kestrove::test {

// The variable's value; empty when it is not set.
inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// How a run kills: its seed (KESTROVE_CRASH_SEED, else a fresh one) and its number of
// kills (KESTROVE_CRASH_KILLS, else the test's own number).
struct KillPlan {
    std::uint32_t seed;
    int kills;
};
inline KillPlan kill_plan(int default_kills) {
    const std::string seed = environment("KESTROVE_CRASH_SEED");
    const std::string kills = environment("KESTROVE_CRASH_KILLS");
    return KillPlan{seed.empty() ? std::random_device{}() : static_cast<std::uint32_t>(std::stoul(seed)),
                    kills.empty() ? default_kills : std::stoi(kills)};
}

// The folder of the programs the tests start (this test program's own).
inline std::filesystem::path own_folder() {
#ifdef _WIN32
    return programs_dir();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// run_with_output, tried a second time when the program could not be started with
// ERROR_INTERNAL_ERROR: under Wine a start now and then fails so (the new process ends
// before it is set up), which says nothing of the program. Both are said on stderr.
inline Result<ProgramRun, RunFailure> run_started(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    for (int attempt = 1;; ++attempt) {
        auto run = run_with_output(program, args, limit, poll);
        if (run || run.error().started) return run;
        std::fprintf(stderr, "could not start %s: %s\n", program.string().c_str(), run.error().text.c_str());
        if (attempt == 2 || run.error().text.find("(os error 1359)") == std::string::npos) return run;
    }
}

}  // namespace kestrove::test
