#include "crypto/sha256_file.hpp"

#include <sodium.h>

#include <vector>

#include "crypto/sodium_init.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

constexpr std::size_t READ_SIZE = 65536;

}  // namespace

Result<FileDigest, std::string> sha256_file(const std::filesystem::path& path) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    auto file = open_file_for_reading(path);
    if (!file) return fail(file.error().text);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buffer(READ_SIZE);
    FileDigest result;
    for (;;) {
        auto got = read_file(*file, buffer);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), *got);
        result.size += *got;
    }
    unsigned char bytes[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, bytes);
    static constexpr char HEX[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        result.sha256 += HEX[b >> 4];
        result.sha256 += HEX[b & 15];
    }
    return result;
}

}  // namespace kestrove
