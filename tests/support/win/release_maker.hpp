#pragma once
// Signed releases of the stand-in app, served by the test server or left waiting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/manifest.hpp"
#include "test_http_server.hpp"

namespace kestrove::test {

struct ReleaseRecipe {
    std::string version;
    std::string channel = "stable";
    std::uint64_t sequence = 1;
    std::vector<std::string> behaviour;          // the stand-in's lines (see stand_in_app.cpp)
    std::optional<std::string> launcher_answer;  // carry fake_launcher.exe as launcher.exe answering this
    std::uint32_t launcher = 0;                  // the manifest's launcher generation
    std::uint32_t min_launcher = 1;
    std::optional<std::uint32_t> rollout;        // the manifest's rollout percent; none: no field
};

struct MadeRelease {
    Release release;            // signed with the development "main" key
    std::string package_name;
    std::string package_bytes;
};

MadeRelease make_release(const ReleaseRecipe& recipe);

// Serves the release as the newest of its channel.
void serve_release(TestHttpServer& server, const MadeRelease& made, const std::string& channel);

// Writes the envelope and the package into folder as {channel}.json and the package's
// name (folder: root\packages for a waiting update, root\pending for the stand-in to
// move there itself).
void place_release(const std::filesystem::path& folder, const MadeRelease& made, const std::string& channel);

}  // namespace kestrove::test
