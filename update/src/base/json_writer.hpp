#pragma once
// Writing JSON text by hand, for documents whose exact bytes are fixed.
//
// write_json<R> writes a record from its description (json_record.hpp): the fields in
// their listed order, in the layout the description gives. The text of a record never
// depends on anything else, so the same record always gives the same bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_record.hpp"

namespace kestrove::json {

// Appends text as a JSON string literal: in double quotes, with the quotation mark,
// the backslash and the control characters escaped. Bytes that are not well-formed
// UTF-8 are written as U+FFFD, so the result always reads back as JSON.
void append_string(std::string& out, std::string_view text);

namespace detail {

void append_value(std::string& out, const std::string& value, Layout layout);
void append_value(std::string& out, const std::optional<std::string>& value, Layout layout);
void append_value(std::string& out, std::uint32_t value, Layout layout);
void append_value(std::string& out, const std::optional<std::uint32_t>& value, Layout layout);
void append_value(std::string& out, std::uint64_t value, Layout layout);
void append_value(std::string& out, std::int64_t value, Layout layout);
void append_value(std::string& out, const std::vector<std::string>& value, Layout layout);
void append_value(std::string& out, const std::map<std::string, std::uint64_t>& value, Layout layout);
template <Described R>
void append_value(std::string& out, const R& record, Layout layout);
template <Described R>
void append_value(std::string& out, const std::vector<R>& records, Layout layout);

// Whether a field is written at all: an optional number only when it holds one, so
// that adding one to a record leaves the text of records without it unchanged.
template <class T>
bool is_written(const T&) {
    return true;
}
inline bool is_written(const std::optional<std::uint32_t>& value) { return value.has_value(); }

// What comes between the elements of a list or map, and around them when there are any.
struct Separators {
    std::string_view before_first, between, after_last;
};
constexpr Separators separators(Layout layout) {
    // One per line: the field's line is indented two spaces, its elements' four.
    if (layout == Layout::OnePerLine) return {"\n    ", ",\n    ", "\n  "};
    return {"", ", ", ""};
}

// Appends open, the elements (each through append_one) and close.
template <class Items, class AppendOne>
void append_elements(std::string& out, char open, char close, const Items& items, Layout layout,
                     AppendOne append_one) {
    out += open;
    if (!items.empty()) {
        const Separators with = separators(layout);
        bool first = true;
        for (const auto& item : items) {
            out += first ? with.before_first : with.between;
            first = false;
            append_one(item);
        }
        out += with.after_last;
    }
    out += close;
}

// Appends the record's object: on lines of their own for the document's record
// (on_lines), else on one line.
template <Described R>
void append_record(std::string& out, const R& record, bool on_lines) {
    out += on_lines ? "{\n  " : "{";
    bool first = true;
    const auto append_field = [&](const auto& field) {
        if (!is_written(record.*field.member)) return;
        if (!first) out += on_lines ? ",\n  " : ", ";
        first = false;
        out += '"';
        out += field.name;  // plain (is_plain_name)
        out += "\": ";
        append_value(out, record.*field.member, on_lines ? field.layout : Layout::OneLine);
    };
    std::apply([&](const auto&... fields) { (append_field(fields), ...); }, description<R>.fields);
    out += on_lines ? "\n}" : "}";
}

template <Described R>
void append_value(std::string& out, const R& record, Layout) {
    append_record(out, record, false);
}

template <Described R>
void append_value(std::string& out, const std::vector<R>& records, Layout layout) {
    append_elements(out, '[', ']', records, layout, [&](const R& record) { append_record(out, record, false); });
}

}  // namespace detail

// The text of record as described by description<R>, without a line feed after it.
template <Described R>
std::string write_json(const R& record) {
    std::string out;
    detail::append_record(out, record, true);
    return out;
}

}  // namespace kestrove::json
