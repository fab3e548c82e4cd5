/*
 * Appends JSON values to the end of the caller's string. Text, map keys and list entries pass
 * through append_string, which repairs and escapes them, while numbers are written in plain
 * decimal. Lists and maps leave brackets and separators to append_elements and supply just the
 * step that writes one element.
 */
#include "base/json_writer.hpp"

#include "base/text.hpp"

namespace kestrove::json {

void append_string(std::string& out, std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        // The round trip through UTF-16 turns each malformed byte into U+FFFD. The result lives in
        // repaired, declared outside this block, because text views it until the loop ends.
        repaired = utf16_to_utf8(utf8_to_utf16(text));
        text = repaired;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += HEX[byte >> 4];
                    out += HEX[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

namespace detail {

void append_value(std::string& out, const std::string& value, Layout) { append_string(out, value); }

void append_value(std::string& out, const std::optional<std::string>& value, Layout) {
    if (value) {
        append_string(out, *value);
    } else {
        out += "null";
    }
}

void append_value(std::string& out, std::uint32_t value, Layout) { out += std::to_string(value); }

void append_value(std::string& out, const std::optional<std::uint32_t>& value, Layout) {
    out += std::to_string(value.value_or(0));  // written only when it holds one (is_written)
}

void append_value(std::string& out, std::uint64_t value, Layout) { out += std::to_string(value); }

void append_value(std::string& out, std::int64_t value, Layout) { out += std::to_string(value); }

void append_value(std::string& out, const std::vector<std::string>& value, Layout layout) {
    append_elements(out, '[', ']', value, layout, [&](const std::string& text) { append_string(out, text); });
}

void append_value(std::string& out, const std::map<std::string, std::uint64_t>& value, Layout layout) {
    // std::map iterates in key order, so the text does not depend on the order of insertion.
    append_elements(out, '{', '}', value, layout, [&](const auto& entry) {
        append_string(out, entry.first);
        out += ": ";
        append_value(out, entry.second, Layout::OneLine);
    });
}

}  // namespace detail

}  // namespace kestrove::json
