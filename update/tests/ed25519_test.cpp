/*
 * Checks Ed25519 signing and verification, first against two sets of published vectors read from
 * the test data folder, then against hand-made bad input. Hex text goes through from_hex and then
 * becomes a fixed-size key or seed with array_of, or a message with text_of. The later tests sign
 * with development or new seeds and alter one part at a time, mostly beside a genuine signature
 * that must still verify.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "crypto/ed25519.hpp"
#include "signing.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

const std::filesystem::path TESTDATA = std::filesystem::path(KESTROVE_TESTDATA_DIR) / "ed25519";

// Reads two digits per byte, so "0aff" gives 10 and 255, and an empty text gives no bytes, which
// is how an empty message arrives. An odd last digit is dropped, and stoul throws when a pair
// doesn't start with a number.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

template <std::size_t N>
std::array<std::uint8_t, N> array_of(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, N> out{};
    // A wrong size fails the test but doesn't stop it, so the copy below is limited to the shorter
    // length and the rest stays zero.
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

TEST(Ed25519, AgreesWithEveryWycheproofVerdict) {
    const std::string text = test::read_text(TESTDATA / "wycheproof_ed25519_test.json");
    // The JSON parser throws on empty input; stopping here names the path instead.
    ASSERT_FALSE(text.empty()) << (TESTDATA / "wycheproof_ed25519_test.json").string();
    const auto document = nlohmann::json::parse(text);
    std::size_t count = 0;
    for (const auto& group : document.at("testGroups")) {
        const auto key = array_of<32>(from_hex(group.at("publicKey").at("pk").get<std::string>()));
        for (const auto& vector : group.at("tests")) {
            const auto message = text_of(from_hex(vector.at("msg").get<std::string>()));
            const auto signature = from_hex(vector.at("sig").get<std::string>());
            // Any verdict other than "valid" counts as a refusal.
            const bool valid = vector.at("result").get<std::string>() == "valid";
            EXPECT_EQ(ed25519_verify(key, message, signature), valid)
                << "tcId " << vector.at("tcId") << ": " << vector.at("comment");
            ++count;
        }
    }
    // Comparing with the file's own total catches a loop that passed over groups or tests without
    // checking them.
    EXPECT_EQ(count, document.at("numberOfTests").get<std::size_t>());
}

TEST(Ed25519, SignsAndVerifiesEveryRfc8032Vector) {
    std::ifstream in(TESTDATA / "rfc8032_sign.input");
    ASSERT_TRUE(in) << (TESTDATA / "rfc8032_sign.input").string();
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        // sk||pk : pk : msg : sig||msg :
        std::vector<std::string> fields;
        // A field is what stands before a colon, and text after the last colon is dropped. "a:b:"
        // therefore gives "a" and "b", and a vector line, which ends in a colon, gives four fields
        // rather than five.
        for (std::size_t start = 0, colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
            fields.push_back(line.substr(start, colon - start));
        }
        ASSERT_EQ(fields.size(), 4u) << "line " << count + 1;
        // The first field is the seed followed by the public key; its first 64 digits are the
        // 32-byte seed.
        const auto seed = array_of<32>(from_hex(fields[0].substr(0, 64)));
        const auto key = array_of<32>(from_hex(fields[1]));
        const auto message = text_of(from_hex(fields[2]));
        // The last field is the signature followed by the message, so the 64-byte signature is the
        // first 128 digits.
        const auto expected = from_hex(fields[3].substr(0, 128));

        EXPECT_EQ(ed25519_public_key(seed).value(), key) << "line " << count + 1;
        const auto signature = ed25519_sign(seed, message);
        ASSERT_TRUE(signature.ok()) << signature.error();
        // Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes,
        // so the result can be compared exactly and not just verified.
        EXPECT_EQ(std::vector<std::uint8_t>(signature->begin(), signature->end()), expected) << "line " << count + 1;
        EXPECT_TRUE(ed25519_verify(key, message, expected)) << "line " << count + 1;
        ++count;
    }
    // A shortened vector file would otherwise pass with fewer checks.
    EXPECT_EQ(count, 1024u);
}

TEST(Ed25519, RefusesTheWrongMessageKeyOrLength) {
    const Ed25519Seed seed = test::dev_seed("main");
    const auto key = ed25519_public_key(seed).value();
    const auto other = ed25519_public_key(test::dev_seed("spare")).value();
    const auto signature = ed25519_sign(seed, "manifest").value();
    std::vector<std::uint8_t> sig(signature.begin(), signature.end());
    EXPECT_TRUE(ed25519_verify(key, "manifest", sig));
    EXPECT_FALSE(ed25519_verify(key, "manifest ", sig));
    EXPECT_FALSE(ed25519_verify(other, "manifest", sig));
    // The first 64 bytes are still the genuine signature, so a verifier that ignored the extra
    // byte would accept this. The 63-byte and empty spans test the other side of the length.
    auto longer = sig;
    longer.push_back(0);
    EXPECT_FALSE(ed25519_verify(key, "manifest", longer));
    EXPECT_FALSE(ed25519_verify(key, "manifest", std::span(sig).first(63)));
    EXPECT_FALSE(ed25519_verify(key, "manifest", {}));
}

// The eight points of small order, and the two encodings of x = 0 with the sign bit set.
const char* const SMALL_ORDER[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
};

// With a key of small order, a signature that anyone can make (R of small order,
// S = 0) satisfies the verification equation for many messages; such keys and such
// R are refused.
TEST(Ed25519, SmallOrderKeysAndRAreRefused) {
    const Ed25519Seed seed = test::dev_seed("main");
    const auto honest_key = ed25519_public_key(seed).value();
    const auto honest = ed25519_sign(seed, "release").value();
    for (const char* key_hex : SMALL_ORDER) {
        const auto key = array_of<32>(from_hex(key_hex));
        for (const char* r_hex : SMALL_ORDER) {
            std::vector<std::uint8_t> forged = from_hex(r_hex);
            // The 32 bytes from the table are R; growing to 64 with zeros appends S = 0.
            forged.resize(64, 0);
            // With S = 0, whether the equation holds depends on the message's hash modulo the
            // order of the key, which is at most 8. A pair that fails for one message may hold for
            // another, so several are tried.
            for (int i = 0; i < 4; ++i) {
                EXPECT_FALSE(ed25519_verify(key, "release " + std::to_string(i), forged)) << key_hex << " " << r_hex;
            }
        }
        // The honest signature's S with a small-order R, under the honest key.
        std::vector<std::uint8_t> small_r = from_hex(key_hex);
        // Bytes 0 to 31 of a signature are R and 32 to 63 are S, so this keeps the honest S and
        // replaces R alone.
        small_r.insert(small_r.end(), honest.begin() + 32, honest.end());
        EXPECT_FALSE(ed25519_verify(honest_key, "release", small_r)) << key_hex;
    }
}

// S + L (the same signature with the scalar not reduced) verifies under a lax
// check; here it is refused, and so is a signature whose S is all ones.
TEST(Ed25519, ScalarsNotBelowTheGroupOrderAreRefused) {
    const Ed25519Seed seed = test::dev_seed("main");
    const auto key = ed25519_public_key(seed).value();
    const auto signature = ed25519_sign(seed, "release").value();
    // L, little-endian.
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::vector<std::uint8_t> plus_l(signature.begin(), signature.end());
    unsigned carry = 0;
    // Adds L to S byte by byte from the lowest, as both are little-endian: 0x20 + 0xed = 0x10d
    // stores 0x0d and carries 1. No carry is left at the end, since S is below L and 2L is below
    // 2^254, which fits in 32 bytes.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = plus_l[32 + i] + order[i] + carry;
        plus_l[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // The unchanged signature must pass, or the refusal of its altered copy would prove nothing
    // about S.
    EXPECT_TRUE(ed25519_verify(key, "release", std::vector<std::uint8_t>(signature.begin(), signature.end())));
    EXPECT_FALSE(ed25519_verify(key, "release", plus_l));
    // Keeps the genuine R, then fills the S half with 0xff bytes.
    std::vector<std::uint8_t> ones(signature.begin(), signature.begin() + 32);
    ones.resize(64, 0xff);
    EXPECT_FALSE(ed25519_verify(key, "release", ones));
}

// Keys that an earlier signature library ended the process on (y below 2^192) or that
// are not canonical: each gets an ordinary verdict.
TEST(Ed25519, OddKeysGetAnOrdinaryVerdict) {
    // 128 digits make 64 bytes of 0x11, the right length for a signature.
    const auto signature = from_hex(std::string(128, '1'));
    const char* const keys[] = {
        "0400000000000000000000000000000000000000000000000000000000000000",  // y below 2^192
        "25eb8c48ff89cb854f0000000000000000000000000000000000000000000000",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p: not canonical
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = p + 1 with the sign bit
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: no point
    };
    for (const char* hex : keys) {
        const auto key = array_of<32>(from_hex(hex));
        EXPECT_FALSE(ed25519_verify(key, "x", signature)) << hex;
        // The same key is tried with a one-byte message and with one longer than 65536 bytes.
        EXPECT_FALSE(ed25519_verify(key, std::string(70000, 'x'), signature)) << hex;
    }
}

TEST(Ed25519, NewSeedsMakeWorkingKeys) {
    const Ed25519Seed a = test::new_seed();
    const Ed25519Seed b = test::new_seed();
    // A source that handed out one fixed seed would fail here.
    EXPECT_NE(a, b);
    const auto key = ed25519_public_key(a).value();
    // An empty message is valid input for signing as well as for verifying.
    const auto signature = ed25519_sign(a, "").value();
    EXPECT_TRUE(ed25519_verify(key, "", signature));
}

// Messages of any length: the signature covers every byte.
TEST(Ed25519, LongMessagesSignAndVerify) {
    const Ed25519Seed seed = test::dev_seed("spare");
    const auto key = ed25519_public_key(seed).value();
    // The sizes lie just below, at and just above 65536 bytes, and at 3 MiB.
    for (const std::size_t size : {std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{3} << 20}) {
        std::string message(size, 'm');
        const auto signature = ed25519_sign(seed, message).value();
        EXPECT_TRUE(ed25519_verify(key, message, signature)) << size;
        // Changing the last byte shows that the tail counts: at size 65537 it is the one byte
        // beyond the first 65536, which a verifier stopping there would miss.
        message.back() = 'n';
        EXPECT_FALSE(ed25519_verify(key, message, signature)) << size;
    }
}

}  // namespace
}  // namespace kestrove
