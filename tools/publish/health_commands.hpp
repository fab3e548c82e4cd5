#pragma once
// The commands of kestrove-publish that read the launchers' reports from access logs:
// health (what they say of each release) and advance (a staged rollout moved along its
// signed steps, or halted, by what they say; no signing key needed).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrove::publish {

struct HealthOptions {
    std::vector<std::filesystem::path> logs;  // access logs, plain or gzip-compressed
    std::optional<std::string> channel;
    std::optional<std::string> version;       // as given; compared in its canonical form
    bool json = false;
};

// Prints, for each channel and version with reports in the logs (field_health.hpp):
// the installs reporting, good, bad, the bad rate with its 95% Wilson interval, and
// refused, then the lines read and skipped; with json, the same as one JSON object.
// Fails (exit 1, nothing printed on out) when a log cannot be read or its gzip data is
// damaged, and (exit 2) for a version that does not parse.
int run_health(const HealthOptions& options, std::ostream& out, std::ostream& err);

struct AdvanceOptions {
    std::filesystem::path tree;
    std::string channel;
    std::vector<std::filesystem::path> logs;
    double halt_above = 0.02;                // a share, 0 to 1
    std::uint64_t min_installs = 500;
    std::optional<std::string> main_key;     // Base64; none: the build's "main" key
    std::optional<std::string> spare_key;    // Base64; none: the build's "spare" key
    bool dry_run = false;
};

// For the release the channel's answer offers (verified with the trusted keys): halts
// it (puts its signed 0% step in place) when the lower bound of its bad rate is above
// halt_above; else, when at least min_installs installs reported good since the answer
// was put in place and the upper bound is below halt_above, puts its next signed step
// in place (rollout_steps.hpp); else changes nothing. A halted release (0%) and one at
// 100% do not advance. Says what it decided and why, with the figures. A step is put
// in place by one move, only when it verifies with the trusted keys and its manifest
// equals the answer's in every field but the rollout; anything else is refused,
// changing nothing. Exit 0 decided (moved or nothing to do), 1 refused or failed.
int run_advance(const AdvanceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
