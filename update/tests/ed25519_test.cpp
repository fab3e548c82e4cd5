#include <gtest/gtest.h>
#include <gcrypt.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ed25519.hpp"
#include "gcrypt_init.hpp"
#include "signing.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

const std::filesystem::path TESTDATA = std::filesystem::path(KESTROVE_TESTDATA_DIR) / "ed25519";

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
    EXPECT_EQ(bytes.size(), N);
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// libgcrypt's own verdict, without the checks of ed25519_verify.
bool library_verdict(const Ed25519PublicKey& key, std::string_view message, const std::vector<std::uint8_t>& sig) {
    init_gcrypt();
    gcry_sexp_t k = nullptr, d = nullptr, s = nullptr;
    gcry_sexp_build(&k, nullptr, "(public-key (ecc (curve Ed25519)(flags eddsa)(q %b)))", 32, key.data());
    gcry_sexp_build(&d, nullptr, "(data (flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(message.size()),
                    message.data());
    gcry_sexp_build(&s, nullptr, "(sig-val (eddsa (r %b)(s %b)))", 32, sig.data(), 32, sig.data() + 32);
    const bool ok = gcry_pk_verify(s, d, k) == 0;
    gcry_sexp_release(k);
    gcry_sexp_release(d);
    gcry_sexp_release(s);
    return ok;
}

TEST(Ed25519, AgreesWithEveryWycheproofVerdict) {
    const std::string text = test::read_text(TESTDATA / "wycheproof_ed25519_test.json");
    ASSERT_FALSE(text.empty()) << (TESTDATA / "wycheproof_ed25519_test.json").string();
    const auto document = nlohmann::json::parse(text);
    std::size_t count = 0;
    for (const auto& group : document.at("testGroups")) {
        const auto key = array_of<32>(from_hex(group.at("publicKey").at("pk").get<std::string>()));
        for (const auto& vector : group.at("tests")) {
            const auto message = text_of(from_hex(vector.at("msg").get<std::string>()));
            const auto signature = from_hex(vector.at("sig").get<std::string>());
            const bool valid = vector.at("result").get<std::string>() == "valid";
            EXPECT_EQ(ed25519_verify(key, message, signature), valid)
                << "tcId " << vector.at("tcId") << ": " << vector.at("comment");
            ++count;
        }
    }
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
        for (std::size_t start = 0, colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1) {
            fields.push_back(line.substr(start, colon - start));
        }
        ASSERT_EQ(fields.size(), 4u) << "line " << count + 1;
        const auto seed = array_of<32>(from_hex(fields[0].substr(0, 64)));
        const auto key = array_of<32>(from_hex(fields[1]));
        const auto message = text_of(from_hex(fields[2]));
        const auto expected = from_hex(fields[3].substr(0, 128));

        EXPECT_EQ(ed25519_public_key(seed).value(), key) << "line " << count + 1;
        const auto signature = ed25519_sign(seed, message);
        ASSERT_TRUE(signature.ok()) << signature.error();
        EXPECT_EQ(std::vector<std::uint8_t>(signature->begin(), signature->end()), expected) << "line " << count + 1;
        EXPECT_TRUE(ed25519_verify(key, message, expected)) << "line " << count + 1;
        ++count;
    }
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

TEST(Ed25519, SmallOrderPointsAreRecognised) {
    for (const char* hex : SMALL_ORDER) {
        const auto encoding = array_of<32>(from_hex(hex));
        EXPECT_TRUE(is_small_order_encoding(encoding)) << hex;
        EXPECT_FALSE(is_usable_ed25519_key(encoding)) << hex;
    }
    for (const char* name : {"main", "spare"}) {
        const auto key = ed25519_public_key(test::dev_seed(name)).value();
        EXPECT_FALSE(is_small_order_encoding(key)) << name;
        EXPECT_TRUE(is_usable_ed25519_key(key)) << name;
    }
}

// With a key of order 8, libgcrypt accepts a signature that anyone can make (R of
// small order, S = 0) for many messages; the key is refused here.
TEST(Ed25519, SmallOrderKeyAcceptsForgeriesInTheLibraryButNotHere) {
    const auto key = array_of<32>(from_hex(SMALL_ORDER[6]));
    int forged = 0;
    for (const char* r_hex : SMALL_ORDER) {
        std::vector<std::uint8_t> signature = from_hex(r_hex);
        signature.resize(64, 0);
        for (int i = 0; i < 16; ++i) {
            const std::string message = "release " + std::to_string(i);
            if (library_verdict(key, message, signature)) ++forged;
            EXPECT_FALSE(ed25519_verify(key, message, signature));
        }
    }
    EXPECT_GT(forged, 0) << "the library refused every forgery: the case no longer shows the weakness";
}

// libgcrypt 1.10 aborts the process on such keys; they are refused before it sees them.
TEST(Ed25519, KeysTheLibraryCannotHandleAreRefusedCleanly) {
    const auto signature = from_hex(std::string(128, '1'));
    const char* const keys[] = {
        "0400000000000000000000000000000000000000000000000000000000000000",  // y below 2^192
        "25eb8c48ff89cb854f0000000000000000000000000000000000000000000000",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p: not canonical
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = p + 1 with the sign bit
    };
    for (const char* hex : keys) {
        const auto key = array_of<32>(from_hex(hex));
        EXPECT_FALSE(is_usable_ed25519_key(key)) << hex;
        EXPECT_FALSE(ed25519_verify(key, "x", signature)) << hex;
    }
}

TEST(Ed25519, NewSeedsMakeWorkingKeys) {
    const Ed25519Seed a = test::new_seed();
    const Ed25519Seed b = test::new_seed();
    EXPECT_NE(a, b);
    const auto key = ed25519_public_key(a).value();
    EXPECT_TRUE(is_usable_ed25519_key(key));
    const auto signature = ed25519_sign(a, "").value();
    EXPECT_TRUE(ed25519_verify(key, "", signature));
}

}  // namespace
}  // namespace kestrove
