#pragma once
// The fixed numbers of the ZIP container's records and the little-endian form in
// which they are written. Shared by the archive reader and the package writer.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrove::zip {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;

inline constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
inline constexpr std::uint16_t MAX16 = 0xFFFF;
inline constexpr std::uint32_t MAX32 = 0xFFFFFFFF;

inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;

// The fixed part of a local header, before its name and extra field.
inline constexpr std::size_t LOCAL_SIZE = 30;

inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;

// The 16, 32 or 64 bits that start at p, least significant byte first.
inline std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
inline std::uint32_t le32(const char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
inline std::uint64_t le64(const char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// Appends the low 16, 32 or 64 bits of v, least significant byte first.
inline void put16(std::string& out, std::uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, v & MAX32);
    put32(out, v >> 32);
}

}  // namespace kestrove::zip
