#pragma once
// Starting the app from a release and watching it until it is up.

#include <filesystem>
#include <string>

#include "options.hpp"
#include "run_memory.hpp"
#include "timing.hpp"
#include "version.hpp"
#include "win_handles.hpp"

namespace kestrove {

inline constexpr int START_ATTEMPTS = 2;
inline constexpr long RESTART_EXIT_CODE = 75;

struct StartOutcome {
    enum class Kind { CameUp, EndedBeforeUp, RestartRequested, StartFailed };
    Kind kind = Kind::StartFailed;
    std::string text;      // StartFailed: why
    KernelHandle process;  // CameUp: the running app
};

// root\packages\up-{launcher pid}
std::filesystem::path up_file_path(const std::filesystem::path& root);

// Starts the release's program with the KS_ environment (consuming the run's
// rolled-back-from version and update failure text) and watches for the up file.
StartOutcome start_and_watch(const std::filesystem::path& root, const Options& options, const Version& version,
                             bool was_good, RunMemory& memory, const Timing& timing);

// What the everyday start does next after an outcome.
struct NextStep {
    bool finished = false;  // the run ends with `result`
    int result = 0;
};

// Acts on one outcome: marks good or bad, waits for an app that came up, restarts for
// an update, looks for a newer release after an error, or repairs.
NextStep handle_outcome(const std::filesystem::path& root, const Options& options, const Version& version,
                        bool was_good, State& state, StartOutcome& outcome, RunMemory& memory, const Timing& timing);

}  // namespace kestrove
