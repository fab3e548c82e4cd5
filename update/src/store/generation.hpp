#pragma once
#include <cstdint>

namespace kestrove {

// This launcher's generation: what it answers to --generation, what it sends in
// its user agent, and what a release's min_launcher and launcher are compared with.
inline constexpr std::uint32_t LAUNCHER_GENERATION = 4;

}  // namespace kestrove
