/*
 * Hashes a file in fixed-size reads, counting bytes as it goes; the path version opens the file
 * and hands it to the open-file version.
 */
#include "crypto/sha256_file.hpp"

#include <vector>

#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

constexpr std::size_t READ_SIZE = 65536;

}  // namespace

Result<FileDigest, std::string> sha256_file(const std::filesystem::path& path) {
    auto file = open_file_for_reading(path);
    if (!file) return fail(file.error().text);
    return sha256_open_file(*file);
}

Result<FileDigest, std::string> sha256_open_file(const NativeFile& file) {
    // Must come before the Sha256Stream is made, which needs libsodium ready.
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    if (auto start = seek_file(file, 0); !start) return fail(start.error().text);
    Sha256Stream digest;
    std::vector<char> buffer(READ_SIZE);
    FileDigest result;
    for (;;) {
        auto got = read_file(file, buffer);
        if (!got) return fail(got.error().text);
        // A read of zero bytes means the end, so an empty file gives size 0 and the digest of no
        // bytes.
        if (*got == 0) break;
        // Only the bytes just read are hashed; a short read leaves older data behind them.
        digest.add(std::string_view(buffer.data(), *got));
        result.size += *got;
    }
    result.sha256 = digest.finish();
    return result;
}

}  // namespace kestrove
