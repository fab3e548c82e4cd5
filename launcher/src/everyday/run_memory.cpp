/*
 * Counts failed starts in a short list, adding a release at its first failure.
 */
#include "everyday/run_memory.hpp"

namespace kestrove {

std::uint32_t RunMemory::count_failed_start(const Version& version) {
    for (auto& [v, n] : attempts) {
        if (v == version) return ++n;
    }
    attempts.emplace_back(version, 1);
    return 1;
}

}  // namespace kestrove
