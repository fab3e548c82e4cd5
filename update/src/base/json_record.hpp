#pragma once
// The one description of a JSON record, from which it is both read (json_reader.hpp)
// and written (json_writer.hpp).
//
// A record type R is described by a specialisation of json::description<R>, in the one
// .cpp that reads and writes R, before its first use there (an excerpt of the manifest's):
//
//   template <>
//   inline constexpr auto description<Manifest> = describe("a manifest object",
//       field("format", &Manifest::format),
//       field("recalls", &Manifest::recalls).optional(),
//       field("files", &Manifest::files).one_per_line());
//
// A new field is a new member and one line in its record's description.
//
// - The fields are written in the order listed; fields of the text that are not
//   listed are ignored when reading.
// - A field is required unless marked .optional(); an absent optional field keeps the
//   member's default.
// - A member is one of: std::string; std::optional<std::string> (null for none);
//   std::uint32_t, std::uint64_t, std::int64_t; std::optional<std::uint32_t> (a
//   number; the field is not written when it holds none); std::vector<std::string>;
//   std::map<std::string, std::uint64_t>; a described record; a std::vector of one.
// - Layout: the document's record is written one field a line, indented two spaces,
//   and a record inside it on one line ({"a": 1, "b": 2}). A list or a map is written
//   on one line (["a", "b"]) unless marked .one_per_line(): then each element goes on a
//   line of its own, indented two spaces more than its field, and the closing bracket
//   on a line of its own; an empty one is [] or {}. The marks of a record written on
//   one line are not used.
//
// The names are the JSON text's field names: unique within a record, at most 32 to a
// record, plain ASCII (is_plain_name) so that they are written as they are.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kestrove::json {

// How a list or a map is written (see above).
enum class Layout : std::uint8_t { OneLine, OnePerLine };

// One field: its name in the text, the member that holds it, whether it is required and
// how it is written.
template <class R, class T>
struct Field {
    std::string_view name;
    T R::*member;
    bool required = true;
    Layout layout = Layout::OneLine;

    constexpr Field optional() const {
        Field marked = *this;
        marked.required = false;
        return marked;
    }
    constexpr Field one_per_line() const {
        Field marked = *this;
        marked.layout = Layout::OnePerLine;
        return marked;
    }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
    return Field<R, T>{name, member};
}

// A record's fields, in their written order.
template <class R, class... Fields>
struct Description {
    using Record = R;
    std::string_view what;  // for messages, when the document is not this object: "a manifest object"
    std::tuple<Fields...> fields;
};

// True when name is written as it is between quotation marks: printable ASCII without
// the quotation mark and the backslash.
constexpr bool is_plain_name(std::string_view name) {
    for (const char c : name) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return !name.empty();
}

// The description of R, from fields that are all members of R. A name that is not
// plain, or two fields of one name, make the description fail to compile.
template <class R, class... T>
constexpr Description<R, Field<R, T>...> describe(std::string_view what, Field<R, T>... fields) {
    static_assert(sizeof...(T) > 0 && sizeof...(T) <= 32, "a record has 1 to 32 fields");
    const std::string_view names[] = {fields.name...};
    for (std::size_t i = 0; i < sizeof...(T); ++i) {
        if (!is_plain_name(names[i])) throw "a field name that is not plain";
        for (std::size_t j = i + 1; j < sizeof...(T); ++j) {
            if (names[i] == names[j]) throw "two fields of one name";
        }
    }
    return {what, std::tuple<Field<R, T>...>{fields...}};
}

struct NotDescribed {};

// R's description; specialised for every record type (see above).
template <class R>
inline constexpr auto description = NotDescribed{};

template <class R>
concept Described = !std::is_same_v<std::remove_cv_t<decltype(description<R>)>, NotDescribed>;

// The number of R's fields.
template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(description<R>.fields)>;

}  // namespace kestrove::json
