/*
 * Converts text between UTF-8, UTF-16 and file system paths, and prepares text for display.
 * Reading UTF-8 rests on decode_utf8, which steps an index through the text and replaces malformed
 * bytes instead of failing; writing it rests on append_utf8. Callers that must know whether
 * anything was replaced use is_valid_utf8 or exact_path_utf8. On Windows paths pass through the
 * UTF-16 conversions, elsewhere their bytes are taken as they are.
 */
#include "base/text.hpp"

#include <cstdint>

namespace kestrove {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed input gives U+FFFD
// and advances by one byte.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte's high bits give the sequence length, and min is the smallest code point that
    // needs that length. C0 80 would decode to 0, below the minimum 0x80, and is refused below as
    // overlong.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return REPLACEMENT; }
    // Checked before the loop so that byte(i + k) stays inside text when a sequence is cut off at
    // the end.
    if (i + len > text.size()) { ++i; return REPLACEMENT; }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh:
        // E2 41 gives U+FFFD and then A.
        if ((b & 0xC0) != 0x80) { ++i; return REPLACEMENT; }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return REPLACEMENT; }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// How shown_text writes a code point: escaped when it is a control character or a
// line or paragraph separator, otherwise as UTF-8.
std::string shown_form(char32_t cp) {
    switch (cp) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    std::string out;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
        static constexpr char HEX[] = "0123456789abcdef";
        out = "\\u";
        // Four digits are enough, since the largest code point escaped here is U+2029.
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
    } else {
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t shown = 0;  // characters in out
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode_utf8(text, i);
        const std::string form = shown_form(cp);
        const std::size_t width = form.size() > 1 && form[0] == '\\' ? form.size() : 1;
        // An escape is never cut in half; the three dots come on top of limit.
        if (shown + width > limit) return out + "...";
        out += form;
        shown += width;
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // An upper bound: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = decode_utf8(text, i);
        if (cp >= 0x10000) {
            // For U+1F600, v is 0xF600; its top ten bits give D83D and its low ten bits DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate counts only with a low one right after it. Any other surrogate falls to
        // the next branch and becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = decode_utf8(text, i);
        // A genuine U+FFFD in the text is valid and takes three bytes, whereas a replaced byte
        // advances i by one.
        if (cp == REPLACEMENT && !(i - at == 3 && text.substr(at, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

// The conversions go through this file's own UTF-8 and UTF-16 code, never through the
// library's (which throws on a name it cannot convert).
std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    return from_wide(path.native());
#else
    return path.native();
#endif
}

std::optional<std::string> exact_path_utf8(const std::filesystem::path& path) {
    const std::string text = path_to_utf8(path);
#ifdef _WIN32
    // A name of valid UTF-16 comes back from UTF-8 unchanged; one holding an unpaired
    // surrogate does not (it became U+FFFD).
    if (to_wide(text) != path.native()) return std::nullopt;
#else
    if (!is_valid_utf8(text)) return std::nullopt;
#endif
    return text;
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(to_wide(text));
#else
    return std::filesystem::path(std::string(text));
#endif
}

#ifdef _WIN32
std::wstring to_wide(std::string_view text) {
    const std::u16string u16 = utf8_to_utf16(text);
    return std::wstring(u16.begin(), u16.end());
}

std::string from_wide(std::wstring_view text) {
    // wchar_t is 16 bits wide on Windows, so the same units can be viewed as char16_t without
    // copying.
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace kestrove
