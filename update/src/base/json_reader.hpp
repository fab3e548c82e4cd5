#pragma once
// Strict, streaming reading of JSON text into plain records.
//
// A record type R describes its fields with a RecordSchema (see record_schema<R>());
// read_json<R> then fills an R directly from the reader's events, without building a
// document tree. The rules, the same for every record:
// - fields the record does not have are ignored, whatever they hold;
// - a required field that is absent: "missing field `name`";
// - a field (known or not) given twice: "duplicate field `name`";
// - a value of the wrong type or out of range, a syntax error, nesting deeper than
//   MAX_JSON_DEPTH, or anything but white space after the document fails;
// every message is followed by " at line L column C" (1-based, counting bytes).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kestrove::json {

// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

struct RecordSchema;

// Where one JSON value goes, and which JSON type it must have.
struct Target {
    enum class Kind : std::uint8_t {
        Skip,            // any value, ignored
        String,          // std::string
        OptionalString,  // std::optional<std::string>; null gives none
        U32,             // std::uint32_t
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

inline Target target_for(std::string* m) { return {Target::Kind::String, m}; }
inline Target target_for(std::optional<std::string>* m) { return {Target::Kind::OptionalString, m}; }
inline Target target_for(std::uint32_t* m) { return {Target::Kind::U32, m}; }
inline Target target_for(std::uint64_t* m) { return {Target::Kind::U64, m}; }
inline Target target_for(std::int64_t* m) { return {Target::Kind::I64, m}; }
inline Target target_for(std::vector<std::string>* m) { return {Target::Kind::StringList, m}; }
inline Target target_for(std::map<std::string, std::uint64_t>* m) { return {Target::Kind::U64Map, m}; }

// The schema of record type R; each reader defines it for its records (an explicit
// specialisation in the reader's .cpp, before first use).
template <class R>
const RecordSchema& record_schema();

template <class R>
Target target_for(std::vector<R>* m) {
    return {Target::Kind::RecordList, m, &record_schema<R>()};
}

// The target of one nested record: target_for_record(&index->package).
template <class R>
Target target_for_record(R* m) {
    return {Target::Kind::Record, m, &record_schema<R>()};
}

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

namespace detail {
template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
};
}  // namespace detail

// The binder of a field, for FieldSpec: bind_field<&Manifest::format>.
template <auto Member>
Target bind_field(void* record) {
    using R = typename detail::member_of<decltype(Member)>::record;
    return target_for(&(static_cast<R*>(record)->*Member));
}

// The append function of a RecordSchema for R.
template <class R>
void* append_element(void* list) {
    return &static_cast<std::vector<R>*>(list)->emplace_back();
}

// Reads text as one JSON object described by schema into *record (which starts at its
// defaults). Fails with the message described above; *record is then unspecified.
Result<void, std::string> read_record(std::string_view text, const RecordSchema& schema, void* record);

template <class R>
Result<R, std::string> read_json(std::string_view text) {
    R record{};
    auto done = read_record(text, record_schema<R>(), &record);
    if (!done) return fail(done.error());
    return record;
}

}  // namespace kestrove::json
