/*
 * Checks that Sha256Stream gives the right digest whichever engine runs and however the input is
 * cut up. Published digests check both engines, and random input then compares Fastest with
 * Portable, which serves as the reference. Both tests go through digest_of, and both call
 * init_sodium before they hash.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"

namespace kestrove {
namespace {

// Adds the bytes in pieces of the given sizes, then the rest in one last add. Each size is cut to
// what is left, so a list longer than the input gives empty adds and no read past the end: "abc"
// with {1, 62, 1} is added as 1, 2, 0 and 0 bytes.
std::string digest_of(Sha256Engine engine, std::string_view bytes, const std::vector<std::size_t>& pieces = {}) {
    Sha256Stream digest(engine);
    std::size_t at = 0;
    for (const std::size_t piece : pieces) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        digest.add(bytes.substr(at, size));
        at += size;
    }
    digest.add(bytes.substr(at));
    return digest.finish();
}

std::string random_bytes(std::size_t size, std::mt19937& random) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST(Sha256Stream, GivesTheStandardsDigests) {
    ASSERT_TRUE(init_sodium());
    struct Case {
        std::string input;
        const char* digest;
    };
    // FIPS 180-4's examples: one block, two blocks (the padding spills over), and a
    // million bytes.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Sha256Engine engine : {Sha256Engine::Fastest, Sha256Engine::Portable}) {
        for (const Case& c : cases) {
            EXPECT_EQ(digest_of(engine, c.input), c.digest) << c.input.size() << " bytes";
            // On the long input these pieces leave a block one byte short (63), fill it exactly
            // (64), add one whole block, then three blocks and 8 bytes over.
            EXPECT_EQ(digest_of(engine, c.input, {1, 62, 1, 64, 200}), c.digest) << c.input.size() << " bytes in pieces";
        }
    }
}

// The processor's instructions give libsodium's digest for every length around the
// block and padding edges, however the bytes are given.
TEST(Sha256Stream, TheInstructionsAgreeWithLibsodium) {
    ASSERT_TRUE(init_sodium());
    if (!sha256_uses_instructions()) GTEST_SKIP() << "this processor has no SHA instructions";
    // A fixed seed gives the same bytes and pieces on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    const std::string bytes = random_bytes(70000, random);
    for (std::size_t size = 0; size <= 300; ++size) {
        const std::string_view input = std::string_view(bytes).substr(0, size);
        const std::string expected = digest_of(Sha256Engine::Portable, input);
        ASSERT_EQ(digest_of(Sha256Engine::Fastest, input), expected) << size << " bytes whole";
        std::vector<std::size_t> pieces;
        for (std::size_t left = size; left > 0;) {
            // A piece may be 0 bytes, which tests empty adds too; the loop just draws again until
            // the pieces cover the size.
            pieces.push_back(random() % 80);
            left -= std::min(left, pieces.back());
        }
        ASSERT_EQ(digest_of(Sha256Engine::Fastest, input, pieces), expected) << size << " bytes in pieces";
    }
    for (const std::size_t size : {65535u, 65536u, 65537u, 70000u}) {
        const std::string_view input = std::string_view(bytes).substr(0, size);
        EXPECT_EQ(digest_of(Sha256Engine::Fastest, input, {4095, 1, 30000}), digest_of(Sha256Engine::Portable, input))
            << size << " bytes";
    }
}

}  // namespace
}  // namespace kestrove
