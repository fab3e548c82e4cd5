#pragma once
// The SHA-256 compression function with the processor's own SHA instructions.
//
// libsodium's SHA-256 is portable code (about 200 MB/s); x86-64 processors with the
// SHA extensions do the rounds in hardware, several times faster. Every release file
// is hashed as it is written, so the hash is a large share of an install's work.

#include <cstddef>
#include <cstdint>

namespace kestrove {

// True when this processor has the SHA extensions (and the SSSE3 and SSE4.1 that
// go with them).
bool sha256_instructions_available();

// Runs the compression function over count whole 64-byte blocks, updating state (the
// eight working words, as FIPS 180-4 numbers them). Call only when
// sha256_instructions_available().
void sha256_blocks_with_instructions(std::uint32_t state[8], const unsigned char* blocks, std::size_t count);

}  // namespace kestrove
