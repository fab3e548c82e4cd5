#pragma once
// Strict, streaming reading of JSON text into plain records.
//
// read_json<R> fills an R from its description (json_record.hpp) directly from the
// reader's events, without building a document tree. The rules, the same for every
// record:
// - fields the record does not have are ignored, whatever they hold;
// - a required field that is absent: "missing field `name`";
// - a field (known or not) given twice: "duplicate field `name`";
// - a value of the wrong type or out of range, a syntax error, nesting deeper than
//   MAX_JSON_DEPTH, or anything but white space after the document fails;
// every message is followed by " at line L column C" (1-based, counting bytes).
//
// Inside, the reader is one piece of code for every record: it sees a record through a
// table of its fields (detail::RecordSchema), made from the description, that tells it
// where each field's value goes and which JSON type it must have.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace kestrove::json {

// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

namespace detail {

struct RecordSchema;

// Where one JSON value goes, and which JSON type it must have.
struct Target {
    enum class Kind : std::uint8_t {
        Skip,            // any value, ignored
        String,          // std::string
        OptionalString,  // std::optional<std::string>; null gives none
        U32,             // std::uint32_t
        OptionalU32,     // std::optional<std::uint32_t>; a number only (null is refused)
        U64,             // std::uint64_t
        I64,             // std::int64_t
        StringList,      // std::vector<std::string>
        U64Map,          // std::map<std::string, std::uint64_t>; keys must be unique
        RecordList,      // std::vector<R> of a record type R
        Record,          // one nested object of a record type R
    };
    Kind kind = Kind::Skip;
    void* where = nullptr;                 // the member that receives the value
    const RecordSchema* schema = nullptr;  // RecordList: the element's schema; Record: its schema
};

struct FieldSpec {
    std::string_view name;
    bool required;
    Target (*bind)(void* record);  // the target of this field inside the given record
};

struct RecordSchema {
    std::string_view what;               // for messages: "a manifest object"
    std::span<const FieldSpec> fields;   // at most 32
    void* (*append)(void* list);         // appends a default element to a std::vector<R>
};

template <class R>
const RecordSchema& schema_of();

inline Target target_for(std::string* m) { return {Target::Kind::String, m}; }
inline Target target_for(std::optional<std::string>* m) { return {Target::Kind::OptionalString, m}; }
inline Target target_for(std::uint32_t* m) { return {Target::Kind::U32, m}; }
inline Target target_for(std::optional<std::uint32_t>* m) { return {Target::Kind::OptionalU32, m}; }
inline Target target_for(std::uint64_t* m) { return {Target::Kind::U64, m}; }
inline Target target_for(std::int64_t* m) { return {Target::Kind::I64, m}; }
inline Target target_for(std::vector<std::string>* m) { return {Target::Kind::StringList, m}; }
inline Target target_for(std::map<std::string, std::uint64_t>* m) { return {Target::Kind::U64Map, m}; }

template <Described R>
Target target_for(std::vector<R>* m) {
    return {Target::Kind::RecordList, m, &schema_of<R>()};
}

template <Described R>
Target target_for(R* m) {
    return {Target::Kind::Record, m, &schema_of<R>()};
}

// The target of R's field I inside the given R.
template <class R, std::size_t I>
Target bind(void* record) {
    constexpr auto member = std::get<I>(description<R>.fields).member;
    return target_for(&(static_cast<R*>(record)->*member));
}

template <class R>
void* append_element(void* list) {
    return &static_cast<std::vector<R>*>(list)->emplace_back();
}

template <class R, std::size_t... I>
constexpr std::array<FieldSpec, sizeof...(I)> field_specs(std::index_sequence<I...>) {
    return {FieldSpec{std::get<I>(description<R>.fields).name, std::get<I>(description<R>.fields).required,
                      &bind<R, I>}...};
}

// R's table, made once from its description.
template <class R>
const RecordSchema& schema_of() {
    static_assert(Described<R>, "json::description<R> is not specialised (before this use)");
    static_assert(std::is_same_v<typename decltype(description<R>)::Record, R>, "the description is of another record");
    static constexpr auto FIELDS = field_specs<R>(std::make_index_sequence<field_count<R>>{});
    static constexpr RecordSchema SCHEMA{description<R>.what, FIELDS, &append_element<R>};
    return SCHEMA;
}

// Reads text as one JSON object described by schema into *record (which starts at its
// defaults). Fails with the message described above; *record is then unspecified.
Result<void, std::string> read_record(std::string_view text, const RecordSchema& schema, void* record);

}  // namespace detail

// Reads text as one JSON object described by description<R> (see above).
template <Described R>
Result<R, std::string> read_json(std::string_view text) {
    R record{};
    auto done = detail::read_record(text, detail::schema_of<R>(), &record);
    if (!done) return fail(done.error());
    return record;
}

}  // namespace kestrove::json
