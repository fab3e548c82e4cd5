// Installs one release into an install root exactly as the launcher does
// (install_release with the build's trusted keys on the channel "stable") and
// reports on its standard output how it went:
//   install_once ROOT ENVELOPE PACKAGE [IN_USE]
// "installed {version} seconds {s} peak_memory {bytes}" and exit code 0, or
// "failed: {message}" and 1; 2 for an unreadable command line. The seconds are those
// of install_release alone; the peak memory is the whole process's (resident set /
// working set). scripts/bench-install times it; the crash test kills it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/version.hpp"
#include "formats/manifest.hpp"
#include "store/package_install.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

#include "peak_memory.hpp"
#include "program_entry.hpp"

namespace kestrove {

int run_program(const std::vector<std::string>& args) {
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: install_once ROOT ENVELOPE PACKAGE [IN_USE]\n");
        return 2;
    }
    std::optional<Version> in_use;
    if (args.size() == 4) {
        in_use = parse_version(args[3]);
        if (!in_use) {
            std::fprintf(stderr, "install_once: not a version: %s\n", args[3].c_str());
            return 2;
        }
    }
    auto text = read_whole_file(path_from_utf8(args[1]), MAX_ENVELOPE_SIZE);
    if (!text) {
        std::printf("failed: %s\n", text.error().text.c_str());
        return 1;
    }
    auto release = parse_release(*text);
    if (!release) {
        std::printf("failed: %s\n", release.error().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    auto installed = install_release(path_from_utf8(args[0]), *release, path_from_utf8(args[2]), trusted_keys(),
                                     "stable", in_use);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) {
        std::printf("failed: %s\n", installed.error().message().c_str());
        return 1;
    }
    std::printf("installed %s seconds %.3f peak_memory %llu\n", installed->version.to_string().c_str(), seconds,
                static_cast<unsigned long long>(peak_memory_bytes()));
    return 0;
}

}  // namespace kestrove
