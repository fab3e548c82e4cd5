/*
 * Computes a file's SHA-256 with libgcrypt, reading it in 64 KiB pieces so that a large file needs
 * no more memory than a small one, and returns the lowercase hex digest with the byte count. The
 * count comes from the same reads as the digest, so both describe the same bytes.
 */
#include "sha256_file.hpp"

#include <gcrypt.h>

#include <vector>

#include "gcrypt_init.hpp"
#include "os.hpp"
#include "unique_handle.hpp"

namespace kestrove {
namespace {

struct DigestHandleTraits {
    using type = gcry_md_hd_t;
    static type invalid() { return nullptr; }
    static void close(type handle) { gcry_md_close(handle); }
};
using DigestHandle = UniqueHandle<DigestHandleTraits>;

constexpr std::size_t READ_SIZE = 65536;

}  // namespace

Result<FileDigest, std::string> sha256_file(const std::filesystem::path& path) {
    init_gcrypt();
    auto file = open_file_for_reading(path);
    if (!file) return fail(file.error().text);
    gcry_md_hd_t raw = nullptr;
    if (const gcry_error_t e = gcry_md_open(&raw, GCRY_MD_SHA256, 0); e != 0) {
        return fail(std::string("SHA-256 is not available: ") + gcry_strerror(e));
    }
    DigestHandle digest(raw);
    std::vector<char> buffer(READ_SIZE);
    FileDigest result;
    for (;;) {
        auto got = read_file(*file, buffer);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        gcry_md_write(digest.get(), buffer.data(), *got);
        result.size += *got;
    }
    // The digest lies inside the libgcrypt context, so the handle has to stay open until the last
    // byte is turned to hex.
    const unsigned char* bytes = gcry_md_read(digest.get(), GCRY_MD_SHA256);
    static constexpr char HEX[] = "0123456789abcdef";
    for (unsigned i = 0; i < 32; ++i) {
        // High four bits first: the byte 0xa7 adds "a" and then "7", and 32 bytes give 64
        // characters.
        result.sha256 += HEX[bytes[i] >> 4];
        result.sha256 += HEX[bytes[i] & 15];
    }
    return result;
}

}  // namespace kestrove
