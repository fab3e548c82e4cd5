#pragma once
// The smallest file that the pack checks take for a 64-bit Windows program: the DOS
// header, the PE signature, a file header for x64 marked executable and a PE32+
// optional header, then the body given (so that releases can differ).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrove::test {

inline std::string windows_x64_program(std::string_view body, std::uint16_t machine = 0x8664,
                                       std::uint16_t characteristics = 0x0022) {
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;  // e_lfanew
    bytes += std::string("PE\0\0", 4);
    std::string file_header(20, '\0');
    file_header[0] = static_cast<char>(machine & 0xFF);
    file_header[1] = static_cast<char>(machine >> 8);
    file_header[16] = static_cast<char>(0xF0);  // size of the optional header
    file_header[18] = static_cast<char>(characteristics & 0xFF);
    file_header[19] = static_cast<char>(characteristics >> 8);
    bytes += file_header;
    std::string optional_header(0xF0, '\0');
    optional_header[0] = 0x0B;  // PE32+
    optional_header[1] = 0x02;
    bytes += optional_header;
    bytes += body;
    return bytes;
}

// The same with the optional header's count of data directories set to 16, which a
// code signer needs to find the certificate table's entry (osslsigncode signs it).
inline std::string signable_windows_x64_program(std::string_view body, std::uint16_t characteristics = 0x0022) {
    std::string bytes = windows_x64_program(body, 0x8664, characteristics);
    constexpr std::size_t optional_header = 0x40 + 4 + 20;
    bytes[optional_header + 108] = 16;  // NumberOfRvaAndSizes
    return bytes;
}

}  // namespace kestrove::test
