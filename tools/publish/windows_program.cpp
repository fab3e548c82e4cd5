/*
 * Decides from a file's first bytes whether it is an x64 Windows program, and words each refusal
 * so that callers such as run_winget can show it. The file check only gathers bytes; the byte
 * check makes every decision, working inward from the MZ header because each offset must be
 * bounded before it is used.
 */
#include "windows_program.hpp"

#include <cstdint>

#include "system/os.hpp"

namespace kestrove::publish {
namespace {

// The PE signature, file header and optional header magic must all lie within this many bytes, or
// the file is refused.
constexpr std::size_t HEADERS_READ = 4096;
constexpr std::size_t LFANEW_AT = 0x3C;
constexpr std::uint16_t MACHINE_AMD64 = 0x8664;
constexpr std::uint16_t MACHINE_I386 = 0x14C;
constexpr std::uint16_t MACHINE_ARM64 = 0xAA64;
constexpr std::uint16_t OPTIONAL_PE32_PLUS = 0x20B;
constexpr std::uint16_t CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr std::uint16_t CHARACTERISTIC_DLL = 0x2000;
constexpr std::size_t FILE_HEADER_SIZE = 20;

// Least significant byte first: 64 86 gives 0x8664. The caller must have checked that at + width
// is within bytes; width is at most 4.
std::uint32_t little(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

}  // namespace

Result<void, std::string> check_windows_x64_headers(std::string_view bytes) {
    if (bytes.empty()) return fail(std::string("empty (0 bytes)"));
    if (bytes.size() < LFANEW_AT + 4 || bytes.substr(0, 2) != "MZ") return fail(std::string("not a Windows program"));
    const std::uint32_t pe = little(bytes, LFANEW_AT, 4);
    // Testing pe against the size first keeps the subtraction from wrapping. With pe = 0x80, at
    // least 128 + 26 = 154 bytes are needed. The signature's length is explicit because it holds
    // NULs.
    if (pe > bytes.size() || bytes.size() - pe < 4 + FILE_HEADER_SIZE + 2 ||
        bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
        return fail(std::string("not a Windows program (an MZ header without a PE header)"));
    }
    const std::uint16_t machine = static_cast<std::uint16_t>(little(bytes, pe + 4, 2));
    const std::uint16_t characteristics = static_cast<std::uint16_t>(little(bytes, pe + 4 + 18, 2));
    const std::uint16_t magic = static_cast<std::uint16_t>(little(bytes, pe + 4 + FILE_HEADER_SIZE, 2));
    if (machine == MACHINE_I386) return fail(std::string("a 32-bit Windows program, not a 64-bit one"));
    if (machine == MACHINE_ARM64) return fail(std::string("a Windows program for ARM64, not for x64"));
    if (machine != MACHINE_AMD64 || magic != OPTIONAL_PE32_PLUS) {
        return fail(std::string("not a 64-bit Windows program for x64"));
    }
    // A DLL normally carries the executable flag too, so that flag alone would let it through.
    if ((characteristics & CHARACTERISTIC_DLL) != 0) return fail(std::string("a DLL, not a program"));
    if ((characteristics & CHARACTERISTIC_EXECUTABLE) == 0) return fail(std::string("not marked executable"));
    return {};
}

Result<void, std::string> check_windows_x64_program(const std::filesystem::path& file) {
    auto input = open_file_for_reading(file);
    if (!input) return fail(input.error().text);
    std::string bytes(HEADERS_READ, '\0');
    std::size_t have = 0;
    // A read may return less than asked; only 0 means the end of the file.
    while (have < bytes.size()) {
        auto n = read_file(*input, std::span<char>(bytes.data() + have, bytes.size() - have));
        if (!n) return fail(n.error().text);
        if (*n == 0) break;
        have += *n;
    }
    // Without this, the zero padding of a short file would count as content and an empty file
    // would not be reported as empty.
    bytes.resize(have);
    return check_windows_x64_headers(bytes);
}

}  // namespace kestrove::publish
