#pragma once

namespace kestrove {

// Initialises libsodium once per process (thread-safe); every use of it calls this
// first. False when the library could not initialise (its random source is missing).
[[nodiscard]] bool init_sodium();

}  // namespace kestrove
