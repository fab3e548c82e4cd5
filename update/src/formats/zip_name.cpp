/*
 * Decodes the names stored in a ZIP archive and turns a name into a relative path.
 * enclosed_zip_name splits at both separators, resolves dot parts on a stack and tests each
 * remaining part against what Windows would not take as a plain file name. It drops a trailing
 * separator, so a caller that must tell folders from files asks is_zip_folder_name as well.
 */
#include "formats/zip_name.hpp"

#include <array>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/text.hpp"

namespace kestrove {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows opens a device, not a file, for these names, whatever follows the first dot.
bool is_reserved_device_name(std::string_view part) {
    // Cut at the first dot, then stripped of spaces: "nul .tar.gz" becomes "nul" and is reserved.
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equals_ignoring_ascii_case(stem, device)) return true;
    }
    // A bare "COM" or "LPT" has no digit and is an ordinary name.
    if (stem.size() < 4) return false;
    const std::string_view head = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(head, "COM") && !equals_ignoring_ascii_case(head, "LPT")) return false;
    const std::string_view tail = stem.substr(3);
    // "COM1" is reserved, but "COM10" has a two-byte tail that matches none of the superscripts
    // and passes.
    if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
    // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits too.
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

// The part must not be empty, since back() needs a character; the caller drops empty parts first.
bool is_plain_part(std::string_view part) {
    if (part.back() == '.' || part.back() == ' ') return false;
    for (char c : part) {
        // Where char is signed, UTF-8 bytes above 0x7F would be negative and look like control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) return false;
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return false;
    }
    return !is_reserved_device_name(part);
}

}  // namespace

std::string zip_name_text(std::string_view raw, bool flagged_utf8) {
    // The trip through UTF-16 is what replaces malformed sequences. Valid UTF-8 is accepted even
    // without the flag.
    if (flagged_utf8 || is_valid_utf8(raw)) return utf16_to_utf8(utf8_to_utf16(raw));
    std::u16string wide;
    wide.reserve(raw.size());
    for (char c : raw) {
        // Unsigned, so that the table index stays within 0 to 127: byte 0x81 reads CP437_HIGH[1],
        // U+00FC.
        const auto u = static_cast<unsigned char>(c);
        wide += u < 0x80 ? static_cast<char16_t>(u) : CP437_HIGH[u - 0x80];
    }
    return utf16_to_utf8(wide);
}

std::optional<std::filesystem::path> enclosed_zip_name(std::string_view name) {
    // Must come before the split, which drops empty parts and would turn "/etc" into "etc".
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    // At begin == size the part is empty and is dropped; the next begin lies past the size and
    // ends the loop.
    while (begin <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", begin), name.size());
        const std::string_view part = name.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "a/../b" gives "b", while the second ".." of "a/../../b" finds nothing to take back.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        // Tested before it is pushed, so "con/../b" is refused although "con" would be taken back.
        if (!is_plain_part(part)) return std::nullopt;
        parts.push_back(part);
    }
    // Names such as "." or "a/.." resolve to the destination itself.
    if (parts.empty()) return std::nullopt;
    std::filesystem::path path;
    for (std::string_view part : parts) path /= path_from_utf8(part);
    return path;
}

bool is_zip_folder_name(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace kestrove
