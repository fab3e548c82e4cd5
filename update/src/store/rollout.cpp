#include "store/rollout.hpp"

#include <system_error>

#include "base/text.hpp"
#include "crypto/random_hex.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// An install id file is tiny: anything longer is not one.
constexpr std::size_t MAX_INSTALL_ID_FILE = 256;

std::uint32_t hex_digit(char c) { return c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(c - 'a' + 10); }

// The install id the file holds, white space after it aside; none when it holds none.
// Moves scratch to path: over what is there when replacing, else only where nothing is.
Result<void, OsError> move_path_unless_replacing(const fs::path& scratch, const fs::path& path, bool replacing) {
    return replacing ? replace_file(scratch, path) : move_path(scratch, path);
}

std::optional<std::string> id_in(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    if (!is_install_id(text)) return std::nullopt;
    return text;
}

}  // namespace


bool is_install_id(std::string_view text) {
    if (text.size() != INSTALL_ID_DIGITS) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::uint32_t rollout_bucket(std::string_view install_id, const Version& version) {
    (void)init_sodium();
    Sha256Stream digest;
    digest.add(install_id);
    digest.add(":");
    digest.add(version.to_string());
    const std::string hex = digest.finish();
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < 8; ++i) first = (first << 4) | hex_digit(hex[i]);
    return first % 100;
}

Result<InstallId, std::string> read_or_make_install_id(const fs::path& root) {
    const fs::path path = install_id_path(root);
    InstallId result;
    auto text = read_whole_file(path, MAX_INSTALL_ID_FILE);
    if (text) {
        if (auto id = id_in(std::move(*text))) {
            result.id = std::move(*id);
            return result;
        }
        result.replaced = "it does not hold 32 lower-case hexadecimal digits";
    } else if (!text.error().not_found) {
        result.replaced = text.error().text;
    }

    auto made = random_hex(INSTALL_ID_DIGITS / 2);
    if (!made) return fail("no install id could be made: " + made.error());
    std::error_code ec;
    fs::create_directories(data_dir(root), ec);
    auto scratch_tag = random_hex(8);
    fs::path scratch = install_id_path(root);
    scratch += "." + (scratch_tag ? *scratch_tag : *made) + ".new";
    if (auto written = write_file_flushed(scratch, *made); !written) {
        fs::remove(scratch, ec);
        return fail("cannot write " + path_to_utf8(scratch) + ": " + written.error().text);
    }
    // A new id goes where there is none; a damaged one is replaced. Another process
    // that got there first keeps its id: the one that stands is read back and used.
    const Result<void, OsError> moved = move_path_unless_replacing(scratch, path, result.replaced.has_value());
    if (!moved) fs::remove(scratch, ec);
    auto standing = read_whole_file(path, MAX_INSTALL_ID_FILE);
    if (!standing) {
        return fail("cannot keep the install id in " + path_to_utf8(path) + ": " +
                    (moved ? standing.error().text : moved.error().text));
    }
    auto id = id_in(std::move(*standing));
    if (!id) return fail("cannot keep the install id in " + path_to_utf8(path) + ": it does not hold one");
    result.id = std::move(*id);
    return result;
}

}  // namespace kestrove
