/*
 * Runs the SHA-256 compression function on the x86-64 SHA instructions and tells whether the
 * processor has them. A caller asks the CPUID check first, then passes the eight state words and
 * whole 64-byte blocks; the state is updated in place, so a long message can be fed in several
 * calls. Padding and the final byte order are left to the caller. On other architectures the check
 * answers false and the block function does nothing.
 */
#include "crypto/sha256_blocks.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define KESTROVE_SHA_INSTRUCTIONS 1
#endif

namespace kestrove {

#ifdef KESTROVE_SHA_INSTRUCTIONS

namespace {

// Aligned to 16 bytes because the round loop reads four at a time with _mm_load_si128, which
// faults on an unaligned address.
alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace

bool sha256_instructions_available() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // The leaf 1 bits are already taken out, since this call overwrites all four registers. It
    // gives 0 when the processor has no leaf 7.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The instructions work on the state split as ABEF and CDGH, and on the message four
// words at a time: each group of four rounds adds its words to their constants and
// runs two double rounds; from the fifth group on, the group's words come from the
// four groups before (msg1 and msg2 with the words seven back in between).
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_with_instructions(std::uint32_t state[8],
                                                                                 const unsigned char* blocks,
                                                                                 std::size_t count) {
    // Message words are big-endian, so this reverses the bytes inside each word: 61 62 63 80 in
    // memory becomes 0x61626380.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // Vector names list lanes from high to low. The instructions want ABEF and CDGH, so the two
    // loaded halves are reordered and then recombined.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i words[4];
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            // A ring of the last sixteen words. Group 4 makes W16 to W19 over W0 to W3, with back3
            // = W4 to W7, back2 = W8 to W11 and back1 = W12 to W15; the alignr picks W9 to W12.
            __m128i& w = words[group % 4];
            if (group < 4) {
                w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byte_order);
            } else {
                const __m128i& back1 = words[(group + 3) % 4];
                const __m128i& back2 = words[(group + 2) % 4];
                const __m128i& back3 = words[(group + 1) % 4];
                __m128i next = _mm_sha256msg1_epu32(w, back3);
                next = _mm_add_epi32(next, _mm_alignr_epi8(back1, back2, 4));
                w = _mm_sha256msg2_epu32(next, back1);
            }
            __m128i message =
                _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(&ROUND_CONSTANTS[4 * group])));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed,
            // into cdgh. The second call swaps the roles back, using the upper two message words
            // moved down.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

bool sha256_instructions_available() { return false; }

// Leaves the state untouched, so calling it despite the false answer would give a wrong digest.
void sha256_blocks_with_instructions(std::uint32_t*, const unsigned char*, std::size_t) {}

#endif

}  // namespace kestrove
