/*
 * Tests JSON records, where a struct's members are tied to field names by a description and both
 * write_json and read_json work from it. Two local structs are described, one nested in the other,
 * covering plain values, an optional, lists, maps and records. One test compares exact text and
 * reads it back to an equal value; the other fixes the wording and position of errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace kestrove {
namespace {

struct Part {
    std::string name;
    std::uint32_t count = 0;

    // The round-trip test compares whole values, and the defaulted comparison of Sample needs this
    // one for its own parts.
    friend bool operator==(const Part&, const Part&) = default;
};

// Every kind of member, lists and maps in both layouts.
struct Sample {
    std::string text;
    std::optional<std::string> maybe;
    std::uint64_t size = 0;
    std::int64_t when = 0;
    std::vector<std::string> tags;
    std::vector<std::string> lines;
    std::map<std::string, std::uint64_t> counts;
    std::map<std::string, std::uint64_t> counts_by_line;
    Part part;
    std::vector<Part> parts;
    std::vector<Part> parts_by_line;

    friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace

namespace json {

// Both descriptions stand before the tests because a template specialisation must be declared
// before the first use that would instantiate it.
template <>
inline constexpr auto description<Part> = describe("a part object",
    field("name", &Part::name),
    field("count", &Part::count).optional());

// The order of fields here is the order in the written text, and only "text" must be present when
// reading. The phrase "a sample object" shows up in the error for a wrong top-level value; a
// nested record of the wrong type is reported as "expected an object".
template <>
inline constexpr auto description<Sample> = describe("a sample object",
    field("text", &Sample::text),
    field("maybe", &Sample::maybe).optional(),
    field("size", &Sample::size).optional(),
    field("when", &Sample::when).optional(),
    field("tags", &Sample::tags).optional(),
    field("lines", &Sample::lines).optional().one_per_line(),
    field("counts", &Sample::counts).optional(),
    field("counts_by_line", &Sample::counts_by_line).optional().one_per_line(),
    field("part", &Sample::part).optional(),
    field("parts", &Sample::parts).optional(),
    field("parts_by_line", &Sample::parts_by_line).optional().one_per_line());

}  // namespace json

namespace {

TEST(JsonRecord, WritesEachKindInItsLayoutAndReadsItBack) {
    Sample full;
    full.text = "a\"b";
    full.maybe = "m";
    // The largest unsigned 64-bit value, 2^64 - 1; reading it through a signed integer or a double
    // would lose it.
    full.size = 18446744073709551615u;
    full.when = -1;
    full.tags = {"x", "y"};
    full.lines = {"l1", "l2"};
    // std::map keeps its keys sorted, so "a" is written before "b" whatever the order given here.
    full.counts = {{"b", 2}, {"a", 1}};
    full.counts_by_line = {{"c", 3}};
    full.part = {"p", 4};
    full.parts = {{"q", 5}, {"r", 6}};
    full.parts_by_line = {{"s", 7}, {"t", 8}};
    // The second case shows that an absent optional is written as null rather than left out, and
    // that empty lists and maps stay on one line even where entries would get a line each.
    const std::pair<Sample, std::string> cases[] = {
        {full, R"({
  "text": "a\"b",
  "maybe": "m",
  "size": 18446744073709551615,
  "when": -1,
  "tags": ["x", "y"],
  "lines": [
    "l1",
    "l2"
  ],
  "counts": {"a": 1, "b": 2},
  "counts_by_line": {
    "c": 3
  },
  "part": {"name": "p", "count": 4},
  "parts": [{"name": "q", "count": 5}, {"name": "r", "count": 6}],
  "parts_by_line": [
    {"name": "s", "count": 7},
    {"name": "t", "count": 8}
  ]
})"},
        {Sample{}, R"({
  "text": "",
  "maybe": null,
  "size": 0,
  "when": 0,
  "tags": [],
  "lines": [],
  "counts": {},
  "counts_by_line": {},
  "part": {"name": "", "count": 0},
  "parts": [],
  "parts_by_line": []
})"},
    };
    for (const auto& [sample, text] : cases) {
        EXPECT_EQ(json::write_json(sample), text);
        const auto back = json::read_json<Sample>(text);
        ASSERT_TRUE(back.ok()) << back.error();
        // Reading null must give back an empty optional, and the two layouts must read alike, for
        // the values to be equal.
        EXPECT_EQ(*back, sample);
    }
}

TEST(JsonRecord, RequiredFieldsOfNestedRecordsAndTheirTypes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Positions depend on the error. A missing field is reported at the closing brace of its own
    // object, so column 33 is the inner brace, not the outer one. A repeated name or a string of
    // the wrong type is reported at its closing quote, as in columns 43 and 32, and an array in
    // the wrong place at its opening bracket.
    const Case cases[] = {
        {R"({"maybe": null})", "missing field `text` at line 1 column 15"},
        {R"({"text": "", "part": {"count": 1}})", "missing field `name` at line 1 column 33"},
        {R"({"text": "", "part": []})",
         "invalid type for `part`: expected an object, found an array at line 1 column 22"},
        {R"({"text": "", "parts": [{"name": "a", "name": "b"}]})", "duplicate field `name` at line 1 column 43"},
        {R"({"text": "", "counts": {"a": "1"}})",
         "invalid type for an entry of `counts`: expected an unsigned 64-bit integer, found a string at line 1 column 32"},
        {"[]", "invalid type: expected a sample object, found an array at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const auto read = json::read_json<Sample>(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        // The whole message is compared, so a change in wording or column counting shows up here.
        EXPECT_EQ(read.error(), c.message);
    }
}

}  // namespace
}  // namespace kestrove
