/*
 * Computes SHA-256 over pieces of any size in one of two ways, chosen when the stream is made and
 * kept until its end. One passes everything to libsodium; the other cuts the input into 64-byte
 * blocks here, keeps the remainder between calls, and adds the padding in finish. Both end in the
 * same hexadecimal step.
 */
#include "crypto/sha256_stream.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/sha256_blocks.hpp"

namespace kestrove {
namespace {

constexpr std::size_t BLOCK = 64;
constexpr std::array<std::uint32_t, 8> INITIAL = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Asked once: the answer does not change while the program runs.
bool instructions() {
    static const bool available = sha256_instructions_available();
    return available;
}

}  // namespace

struct Sha256Stream::State {
    bool own = false;  // the instructions' path, framed here; else libsodium's
    crypto_hash_sha256_state sodium;
    std::array<std::uint32_t, 8> words = INITIAL;
    std::array<unsigned char, BLOCK> pending{};  // the bytes of a block not yet whole
    std::size_t pending_size = 0;
    std::uint64_t length = 0;  // bytes added
};

Sha256Stream::Sha256Stream(Sha256Engine engine) : state_(std::make_unique<State>()) {
    state_->own = engine == Sha256Engine::Fastest && instructions();
    if (!state_->own) crypto_hash_sha256_init(&state_->sodium);
}
// Defined here because unique_ptr needs the complete State to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::string_view bytes) {
    State& s = *state_;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (!s.own) {
        crypto_hash_sha256_update(&s.sodium, data, size);
        return;
    }
    s.length += size;
    // Older bytes must be hashed first, so a started block is filled before new blocks are taken.
    // With 10 bytes pending, a piece of 150 gives 54 here, then one whole block, and leaves 32
    // pending.
    if (s.pending_size > 0) {
        const std::size_t taken = std::min(size, BLOCK - s.pending_size);
        std::memcpy(s.pending.data() + s.pending_size, data, taken);
        s.pending_size += taken;
        data += taken;
        size -= taken;
        // The block is still not whole; going on would set pending_size to 0 below and lose its
        // bytes.
        if (s.pending_size < BLOCK) return;
        sha256_blocks_with_instructions(s.words.data(), s.pending.data(), 1);
        s.pending_size = 0;
    }
    const std::size_t whole = size / BLOCK;
    // Whole blocks are hashed straight from the caller's memory, without a copy.
    if (whole > 0) sha256_blocks_with_instructions(s.words.data(), data, whole);
    s.pending_size = size % BLOCK;
    if (s.pending_size > 0) std::memcpy(s.pending.data(), data + whole * BLOCK, s.pending_size);
}

std::string Sha256Stream::finish() {
    State& s = *state_;
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    if (!s.own) {
        crypto_hash_sha256_final(&s.sodium, digest.data());
    } else {
        // The padding: a one bit, zeros, and the length in bits as 64 bits big-endian,
        // ending a block.
        const std::uint64_t bits = s.length * 8;
        // add leaves at most 63 bytes pending, so the 0x80 byte fits in the first block. The array
        // starts as zeros, which supplies the zero padding.
        std::array<unsigned char, 2 * BLOCK> tail{};
        std::memcpy(tail.data(), s.pending.data(), s.pending_size);
        tail[s.pending_size] = 0x80;
        // 55 pending bytes plus 1 and 8 fill one block exactly; 56 need a second.
        const std::size_t blocks = s.pending_size + 1 + 8 <= BLOCK ? 1 : 2;
        for (std::size_t i = 0; i < 8; ++i) {
            // Written from the last byte backwards, lowest byte first: for 3 bytes added, bits is
            // 24 and the final byte is 0x18.
            tail[blocks * BLOCK - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
        }
        sha256_blocks_with_instructions(s.words.data(), tail.data(), blocks);
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t j = 0; j < 4; ++j) {
                // Each word goes out with its highest byte first, whatever the processor's own
                // byte order.
                digest[4 * i + j] = static_cast<unsigned char>(s.words[i] >> (24 - 8 * j));
            }
        }
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (const unsigned char b : digest) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

bool sha256_uses_instructions() { return instructions(); }

}  // namespace kestrove
