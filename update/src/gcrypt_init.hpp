#pragma once

namespace kestrove {

// Initialises libgcrypt once per process (thread-safe); every use of it calls this first.
void init_gcrypt();

}  // namespace kestrove
