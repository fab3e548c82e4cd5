#include "ed25519.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "gcrypt_init.hpp"
#include "unique_handle.hpp"

// What this verifier accepts, beyond the equation [S]B = R + [k]A that libgcrypt
// checks (it compares the encoding of the computed R with the signature's R, so a
// non-canonical R never matches):
// - the signature is exactly 64 bytes and its S is below the group order L
//   (RFC 8032, 5.1.7); libgcrypt 1.10 does not check S itself, so S + L would pass;
// - the key and R encode y below the field prime p (canonical encodings);
// - the key and R are not points of small order. A small-order key makes every
//   signature with a matching small-order R verify for many messages, whoever made
//   it; an honest signer never produces a small-order R. Refusing both is the
//   conservative choice: no honest signature is lost.
// - the key's y has a non-zero top 64-bit word: libgcrypt 1.10 aborts the whole
//   process on keys whose y is below 2^192 (and on keys with x = 0, which are of
//   small order). Honest keys fall there with a chance of 2^-64; ed25519_new_seed
//   never makes one.

namespace kestrove {
namespace {

struct SexpTraits {
    using type = gcry_sexp_t;
    static type invalid() { return nullptr; }
    static void close(type s) { gcry_sexp_release(s); }
};
using Sexp = UniqueHandle<SexpTraits>;

struct ContextTraits {
    using type = gcry_ctx_t;
    static type invalid() { return nullptr; }
    static void close(type c) { gcry_ctx_release(c); }
};
using Context = UniqueHandle<ContextTraits>;

struct MpiTraits {
    using type = gcry_mpi_t;
    static type invalid() { return nullptr; }
    static void close(type m) { gcry_mpi_release(m); }
};
using Mpi = UniqueHandle<MpiTraits>;

using Bytes32 = std::span<const std::uint8_t, 32>;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::uint8_t ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates (sign bit cleared) of the points of small order: 1 (the
// neutral point), p - 1 (order 2), 0 (order 4), and the two of order 8.
constexpr std::uint8_t SMALL_ORDER_Y[5][32] = {
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
};

// a < b for 32-byte little-endian numbers.
bool less_than(const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 31; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
}

// y (the encoding without its sign bit) is below p = 2^255 - 19.
bool is_canonical(Bytes32 encoding) {
    if ((encoding[31] & 0x7f) != 0x7f) return true;
    for (std::size_t i = 1; i < 31; ++i) {
        if (encoding[i] != 0xff) return true;
    }
    return encoding[0] < 0xed;
}

// A byte pointer that libgcrypt accepts for an empty buffer too.
const void* data_of(std::string_view bytes) { return bytes.empty() ? "" : bytes.data(); }

std::string error_text(gcry_error_t error) { return std::string("libgcrypt: ") + gcry_strerror(error); }

Result<Sexp, std::string> private_key(const Ed25519Seed& seed) {
    gcry_sexp_t key = nullptr;
    const gcry_error_t error = gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519)(flags eddsa)(d %b)))",
                                               static_cast<int>(seed.size()), seed.data());
    if (error) return fail(error_text(error));
    return Sexp(key);
}

Result<Ed25519PublicKey, std::string> public_key_unchecked(const Ed25519Seed& seed) {
    init_gcrypt();
    auto key = private_key(seed);
    if (!key) return fail(key.error());
    gcry_ctx_t raw = nullptr;
    if (const gcry_error_t error = gcry_mpi_ec_new(&raw, key->get(), nullptr)) return fail(error_text(error));
    const Context context(raw);
    const Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", context.get(), 1));
    if (!q) return fail(std::string("libgcrypt: no public key for the seed"));
    unsigned int bits = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(gcry_mpi_get_opaque(q.get(), &bits));
    Ed25519PublicKey public_key{};
    if (bytes == nullptr || bits != 8 * public_key.size()) return fail(std::string("libgcrypt: unexpected public key size"));
    std::memcpy(public_key.data(), bytes, public_key.size());
    return public_key;
}

}  // namespace

bool is_small_order_encoding(std::span<const std::uint8_t, 32> encoding) {
    std::uint8_t y[32];
    std::copy(encoding.begin(), encoding.end(), y);
    y[31] &= 0x7f;
    return std::any_of(std::begin(SMALL_ORDER_Y), std::end(SMALL_ORDER_Y),
                       [&](const std::uint8_t (&small)[32]) { return std::memcmp(small, y, 32) == 0; });
}

bool is_usable_ed25519_key(const Ed25519PublicKey& key) {
    const Bytes32 encoding(key);
    const bool top_word_zero = std::all_of(key.begin() + 24, key.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
                               (key[31] & 0x7f) == 0;
    return is_canonical(encoding) && !is_small_order_encoding(encoding) && !top_word_zero;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    std::span<const std::uint8_t> signature) {
    if (signature.size() != 64) return false;
    const Bytes32 r = signature.subspan<0, 32>();
    const std::uint8_t* s = signature.data() + 32;
    if (!less_than(s, ORDER)) return false;
    if (!is_canonical(r) || is_small_order_encoding(r)) return false;
    if (!is_usable_ed25519_key(public_key)) return false;

    init_gcrypt();
    gcry_sexp_t raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519)(flags eddsa)(q %b)))",
                        static_cast<int>(public_key.size()), public_key.data())) {
        return false;
    }
    const Sexp key(raw);
    raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa)(hash-algo sha512)(value %b))",
                        static_cast<int>(message.size()), data_of(message))) {
        return false;
    }
    const Sexp data(raw);
    raw = nullptr;
    if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b)(s %b)))", 32, r.data(), 32, s)) return false;
    const Sexp sig(raw);
    return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

Result<Ed25519PublicKey, std::string> ed25519_public_key(const Ed25519Seed& seed) { return public_key_unchecked(seed); }

Result<Ed25519Signature, std::string> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
    init_gcrypt();
    auto key = private_key(seed);
    if (!key) return fail(key.error());
    gcry_sexp_t raw = nullptr;
    if (const gcry_error_t error = gcry_sexp_build(&raw, nullptr, "(data (flags eddsa)(hash-algo sha512)(value %b))",
                                                   static_cast<int>(message.size()), data_of(message))) {
        return fail(error_text(error));
    }
    const Sexp data(raw);
    raw = nullptr;
    if (const gcry_error_t error = gcry_pk_sign(&raw, data.get(), key->get())) return fail(error_text(error));
    const Sexp sig(raw);

    Ed25519Signature signature{};
    const char* names[2] = {"r", "s"};
    for (std::size_t half = 0; half < 2; ++half) {
        const Sexp part(gcry_sexp_find_token(sig.get(), names[half], 0));
        std::size_t length = 0;
        const char* bytes = part ? gcry_sexp_nth_data(part.get(), 1, &length) : nullptr;
        if (bytes == nullptr || length != 32) return fail(std::string("libgcrypt: unexpected signature form"));
        std::memcpy(signature.data() + 32 * half, bytes, 32);
    }
    return signature;
}

Result<Ed25519Seed, std::string> ed25519_new_seed() {
    init_gcrypt();
    for (;;) {
        Ed25519Seed seed{};
        gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
        auto public_key = public_key_unchecked(seed);
        if (!public_key) return fail(public_key.error());
        if (is_usable_ed25519_key(*public_key)) return seed;
    }
}

}  // namespace kestrove
