/*
 * Checks the JSON forms of the release manifest and of the envelope that carries it, in both
 * directions. The reading tests cover defaults, number ranges, the wording and position of faults,
 * and input that is huge or deeply nested. The writing tests compare whole texts, because a
 * signature covers the manifest's bytes and a changed space would break it. The envelope holds the
 * manifest as a string, so its text has to come through escaping and unescaping unaltered.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "formats/manifest.hpp"
#include "signing.hpp"

namespace kestrove {
namespace {

// Puts the number fields at their limits: sequence and the second size at 2^64 - 1, released_at at
// the lowest signed 64-bit value, min_launcher at 2^32 - 1. In a raw string the backslashes reach
// the parser as they stand, so the escapes in notes are undone by the parser and not by the
// compiler. The last field is unknown and has to be skipped, nested values included.
const char* const FULL_MANIFEST = R"({
  "format": 1,
  "product": "kestrove-client",
  "platform": "windows-x64",
  "channel": "beta",
  "sequence": 18446744073709551615,
  "version": "2.0.0-beta.3",
  "released_at": -9223372036854775808,
  "min_launcher": 4294967295,
  "launcher": 4,
  "recalls": ["1.9.0", "not a version"],
  "notes": "Fixes \"calls\"\n\u00e9",
  "files": [
    {"kind": "delta", "name": "d.zip", "size": 1, "sha256": "AB"},
    {"kind": "full", "name": "kestrove-2.0.0-beta.3-full.zip", "size": 18446744073709551615, "sha256": "cd"}
  ],
  "future_field": {"anything": [1, 2.5, null, true]}
})";

TEST(ManifestReading, ReadsEveryField) {
    const auto manifest = parse_manifest(FULL_MANIFEST);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->format, 1u);
    EXPECT_EQ(manifest->product, "kestrove-client");
    EXPECT_EQ(manifest->platform, "windows-x64");
    EXPECT_EQ(manifest->channel, "beta");
    // A reader that went through a double would round this value to 2^64, so the exact match shows
    // that integers stay integers.
    EXPECT_EQ(manifest->sequence, 18446744073709551615u);
    EXPECT_EQ(manifest->version, "2.0.0-beta.3");
    EXPECT_EQ(manifest->released_at, INT64_MIN);
    EXPECT_EQ(manifest->min_launcher, 4294967295u);
    EXPECT_EQ(manifest->launcher, 4u);
    // Recalls are kept as written; an entry that is no version does not fail the manifest.
    EXPECT_EQ(manifest->recalls, (std::vector<std::string>{"1.9.0", "not a version"}));
    EXPECT_EQ(manifest->notes, "Fixes \"calls\"\n\xC3\xA9");
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].kind, "delta");
    // The digest keeps its upper case here. Ignoring case is the business of the package check.
    EXPECT_EQ(manifest->files[0].sha256, "AB");
    EXPECT_EQ(manifest->files[1].name, "kestrove-2.0.0-beta.3-full.zip");
    EXPECT_EQ(manifest->files[1].size, 18446744073709551615u);
}

TEST(ManifestReading, OptionalFieldsTakeTheirDefaults) {
    const auto manifest = parse_manifest(
        R"({"format": 1, "product": "p", "platform": "w", "channel": "c", "sequence": 0, "version": "v", "files": []})");
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    // The lowest launcher defaults to 1 while the carried launcher defaults to 0, so the two must
    // not be given one common default.
    EXPECT_EQ(manifest->min_launcher, 1u);
    EXPECT_EQ(manifest->launcher, 0u);
    EXPECT_TRUE(manifest->recalls.empty());
    EXPECT_TRUE(manifest->notes.empty());
    EXPECT_EQ(manifest->released_at, 0);
    EXPECT_TRUE(manifest->files.empty());
}

// Columns count from 1 and point at the last character read. In {"format":1} the closing brace is
// column 12, where the missing product is noticed; for a duplicate it is the closing quote of the
// second key. A wrong array or object is reported at its opening bracket, and input that ends too
// soon one column past its end.
TEST(ManifestReading, FaultsNameTheFieldAndThePosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A wrong value is reported as soon as it is met, before any missing field: {"notes":null}
    // lacks the required fields too, yet the message is about notes. Unknown fields are skipped
    // but still may not repeat or hold a number that overflows. In the last row {"x": takes five
    // columns and the object is level 1, so the 64th bracket, at column 69, opens level 65.
    const Case cases[] = {
        {R"({"format":1})", "missing field `product` at line 1 column 12"},
        {R"({"format":1,"format":1})", "duplicate field `format` at line 1 column 20"},
        {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
        {R"({"format":"1"})",
         "invalid type for `format`: expected an unsigned 32-bit integer, found a string at line 1 column 13"},
        {R"({"format":4294967296})",
         "number out of range for `format`: expected an unsigned 32-bit integer at line 1 column 20"},
        {R"({"format":-1})", "number out of range for `format`: expected an unsigned 32-bit integer at line 1 column 12"},
        {R"({"format":1.0})",
         "invalid type for `format`: expected an unsigned 32-bit integer, found a number with a fraction or exponent "
         "at line 1 column 13"},
        {R"({"sequence":18446744073709551616})",
         "number out of range for `sequence`: expected an unsigned 64-bit integer at line 1 column 32"},
        {R"({"released_at":9223372036854775808})",
         "number out of range for `released_at`: expected a signed 64-bit integer at line 1 column 34"},
        {R"({"released_at":-9223372036854775809})",
         "number out of range for `released_at`: expected a signed 64-bit integer at line 1 column 35"},
        {R"({"files":[1]})",
         "invalid type for an entry of `files`: expected an object, found an integer at line 1 column 11"},
        {R"({"files":[{"kind":"full"}]})", "missing field `name` at line 1 column 25"},
        {R"({"recalls":[1]})",
         "invalid type for an entry of `recalls`: expected a string, found an integer at line 1 column 13"},
        {R"({"recalls":"x"})",
         "invalid type for `recalls`: expected an array of strings, found a string at line 1 column 14"},
        {R"({"notes":null})", "invalid type for `notes`: expected a string, found null at line 1 column 13"},
        {"{\n  \"format\": 1,\n  \"product\": 7\n}",
         "invalid type for `product`: expected a string, found an integer at line 3 column 14"},
        {"[]", "invalid type: expected a manifest object, found an array at line 1 column 1"},
        {"12", "invalid type: expected a manifest object, found an integer at line 1 column 2"},
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
             "column 1"},
        {R"({"x":1e99999})", "number overflow parsing '1e99999' at line 1 column 12"},
        {"{\"notes\":\"abc", "syntax error while parsing value - invalid string: missing closing quote; last read: "
                             "'\"abc' at line 1 column 14"},
        {"{\"x\":" + std::string(100000, '['), "nested more than 64 levels deep at line 1 column 69"},
    };
    for (const Case& c : cases) {
        const auto manifest = parse_manifest(c.text);
        ASSERT_FALSE(manifest.ok()) << c.text;
        // Cuts the label to 80 characters, as the last text is over 100,000 long.
        EXPECT_EQ(manifest.error(), c.message) << c.text.substr(0, 80);
    }
}

// The rollout percent: a whole number from 0 to 100, absent meaning all installs.
TEST(ManifestReading, RolloutIsAWholePercent) {
    const std::string head =
        R"({"format": 1, "product": "p", "platform": "w", "channel": "c", "sequence": 0, "version": "v", "files": []})";
    // Drops the closing brace of head and adds the field behind the others: with("5") ends in
    // "files": [], "rollout": 5}.
    const auto with = [&](const std::string& value) { return head.substr(0, head.size() - 1) + ", \"rollout\": " + value + "}"; };
    const std::pair<std::string, std::uint32_t> good[] = {{"0", 0}, {"1", 1}, {"5", 5}, {"99", 99}, {"100", 100}};
    for (const auto& [text, percent] : good) {
        const auto manifest = parse_manifest(with(text));
        ASSERT_TRUE(manifest.ok()) << text << ": " << manifest.error();
        // Asks for presence apart from the value, since a written 0 is a valid rollout and must
        // not be taken for an absent one.
        ASSERT_TRUE(manifest->rollout.has_value()) << text;
        EXPECT_EQ(rollout_percent(*manifest), percent);
    }
    const auto absent = parse_manifest(head);
    ASSERT_TRUE(absent.ok()) << absent.error();
    // An absent field and a written 100 give the same percent, but the optional keeps them apart.
    // The writer relies on that to leave the line out when there was none.
    EXPECT_FALSE(absent->rollout.has_value());
    EXPECT_EQ(rollout_percent(*absent), 100u);

    // Two checks are at work. 101 and 4294967295 fit 32 bits and fail the percent check, while
    // 4294967296 and -1 already fail as integers. 5e1 equals 50 but is refused for its exponent.
    const std::pair<std::string, std::string> bad[] = {
        {"101", "field `rollout` is 101, not a percent from 0 to 100"},
        {"4294967295", "field `rollout` is 4294967295, not a percent from 0 to 100"},
        {"4294967296", "number out of range for `rollout`: expected an unsigned 32-bit integer"},
        {"-1", "number out of range for `rollout`: expected an unsigned 32-bit integer"},
        {"50.5", "invalid type for `rollout`: expected an unsigned 32-bit integer, found a number with a fraction"},
        {"5e1", "invalid type for `rollout`: expected an unsigned 32-bit integer, found a number with a fraction"},
        {"\"50\"", "invalid type for `rollout`: expected an unsigned 32-bit integer, found a string"},
        {"null", "invalid type for `rollout`: expected an unsigned 32-bit integer, found null"},
        {"true", "invalid type for `rollout`: expected an unsigned 32-bit integer, found a boolean"},
        {"[50]", "invalid type for `rollout`: expected an unsigned 32-bit integer, found an array"},
    };
    for (const auto& [text, message] : bad) {
        const auto manifest = parse_manifest(with(text));
        ASSERT_FALSE(manifest.ok()) << text;
        // Compares the start alone, because the position that follows depends on the length of
        // head and of the value.
        EXPECT_TRUE(manifest.error().starts_with(message)) << text << ": " << manifest.error();
    }
}

TEST(ManifestReading, AnythingButWhiteSpaceAfterTheDocumentFails) {
    const std::string valid = test::manifest_text(test::typical_manifest());
    EXPECT_TRUE(parse_manifest(valid + " \t\r\n").ok());
    // JSON white space is space, tab, CR and LF, so a form feed and a no-break space count as
    // content. The tails with a zero byte need their length given: built from the bare literal
    // they would be empty strings, and the manifest would read without a fault.
    for (const std::string& tail : {std::string("x"), std::string("{}"), std::string("\0", 1),
                                    std::string("\0garbage", 8), std::string("\f"), std::string("\xC2\xA0")}) {
        const auto manifest = parse_manifest(valid + tail);
        ASSERT_FALSE(manifest.ok()) << tail;
        // The fault is placed on the line where the tail stands, behind the manifest's final line
        // break. The column is left open since it varies with the tail.
        EXPECT_NE(manifest.error().find(" at line 17 column "), std::string::npos) << manifest.error();
    }
}

TEST(ManifestReading, HostileSizesAreRefusedCleanly) {
    // A long message from the reader is cut, and broken UTF-8 in it is repaired.
    const auto long_string = parse_manifest("{\"x\":\"" + std::string(1000000, 'a') + "\x01\"}");
    ASSERT_FALSE(long_string.ok());
    EXPECT_LT(long_string.error().size(), 300u);
    // The six characters {"x":" and a million letters come first, so the bare control character,
    // which JSON does not allow inside a string, is at column 1000007.
    EXPECT_NE(long_string.error().find(" at line 1 column 1000007"), std::string::npos);

    // C3 opens a two-byte character, but 28 is an ordinary bracket and cannot continue it. The
    // message has to be printable, so the stray byte must not turn up in it.
    const auto broken = parse_manifest("{\"notes\":\"\xC3\x28\"}");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("ill-formed UTF-8"), std::string::npos) << broken.error();
    EXPECT_EQ(broken.error().find('\xC3'), std::string::npos);

    // Both numbers lie beyond the range of a double, which ends near 1.8e308. The longer one also
    // shows that the message does not grow with the digits it quotes.
    for (const std::string& number : {std::string(400, '9'), std::string(5000, '9')}) {
        const auto digits = parse_manifest("{\"format\":" + number + "}");
        ASSERT_FALSE(digits.ok());
        EXPECT_LT(digits.error().size(), 300u) << digits.error();
    }

    // Deep nesting of arrays and of objects, where it is ignored and where it is read.
    for (const std::string& open : {std::string("{\"a\":"), std::string("[")}) {
        std::string deep;
        for (int i = 0; i < 200000; ++i) deep += open;
        // What is asserted is the refusal, not which fault is met first. Without a limit on depth,
        // a reader that calls itself for each of the 200,000 levels could run out of stack.
        EXPECT_FALSE(parse_manifest("{\"x\":" + deep).ok());
        EXPECT_FALSE(parse_manifest("{\"files\":" + deep).ok());
    }
}

// The exact bytes: manifests are signed as written.
TEST(ManifestWriting, FixedLayoutByteForByte) {
    // The text of a default Manifest, final line break included. It also serves as the base for
    // the rollout case below.
    const char* const EMPTY = R"({
  "format": 0,
  "product": "",
  "platform": "",
  "channel": "",
  "sequence": 0,
  "version": "",
  "released_at": 0,
  "min_launcher": 1,
  "launcher": 0,
  "recalls": [],
  "notes": "",
  "files": []
}
)";
    Manifest full;
    full.format = 1;
    full.product = "kestrove-client";
    full.platform = "windows-x64";
    full.channel = "beta";
    full.sequence = 18446744073709551615u;
    full.version = "2.0.0-beta.3";
    full.released_at = INT64_MIN;
    full.min_launcher = 4294967295u;
    full.launcher = 4;
    full.recalls = {"1.9.0", "not a version"};
    full.notes = "Fixes \"calls\"\n\\ \t\x01 \xC3\xA9 \xFF";
    full.files = {{"delta", "d \"1\".zip", 1, "AB"},
                  {"full", "kestrove-2.0.0-beta.3-full.zip", 18446744073709551615u, "cd"}};
    // The first text is split inside notes because a raw string does not process escapes, and the
    // replacement character is spelled as its bytes. The rollout case builds its text by inserting
    // one line into EMPTY in front of the files line.
    const std::pair<Manifest, std::string> cases[] = {
        {full, R"({
  "format": 1,
  "product": "kestrove-client",
  "platform": "windows-x64",
  "channel": "beta",
  "sequence": 18446744073709551615,
  "version": "2.0.0-beta.3",
  "released_at": -9223372036854775808,
  "min_launcher": 4294967295,
  "launcher": 4,
  "recalls": ["1.9.0", "not a version"],
  "notes": "Fixes \"calls\"\n\\ \t\u0001 é )"
               "\xEF\xBF\xBD"  // the byte that is not UTF-8, as U+FFFD
               R"(",
  "files": [
    {"kind": "delta", "name": "d \"1\".zip", "size": 1, "sha256": "AB"},
    {"kind": "full", "name": "kestrove-2.0.0-beta.3-full.zip", "size": 18446744073709551615, "sha256": "cd"}
  ]
}
)"},
        {Manifest{}, EMPTY},
        // A rollout is written only when there is one, before the files.
        {Manifest{.rollout = 5},
         std::string(EMPTY).insert(std::string(EMPTY).find("  \"files\""), "  \"rollout\": 5,\n")},
    };
    for (const auto& [manifest, text] : cases) {
        EXPECT_EQ(manifest_to_json(manifest), text);
        const auto back = parse_manifest(text);
        ASSERT_TRUE(back.ok()) << back.error();
        // Compares the second text instead of the fields: the FF byte in notes is lost in the
        // first writing, so the manifest read back differs from the original, while its text has
        // to be stable from then on.
        EXPECT_EQ(manifest_to_json(*back), text);
    }
}

// The first row shows that a further field is ignored. The manifest has to be a string: given as a
// nested object it is refused at its opening brace, column 14, since an object would not keep the
// exact bytes that were signed.
TEST(ReleaseReading, AllThreeFieldsAreRequiredStrings) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"manifest": "m", "signature": "s", "key": "main", "extra": 1})", nullptr},
        {R"({"manifest": "m", "signature": "s"})", "missing field `key` at line 1 column 35"},
        {R"({"manifest": "m", "signature": "s", "key": null})",
         "invalid type for `key`: expected a string, found null at line 1 column 47"},
        {R"({"manifest": {}, "signature": "s", "key": "main"})",
         "invalid type for `manifest`: expected a string, found an object at line 1 column 14"},
        {R"({"manifest": "m", "manifest": "m", "signature": "s", "key": "main"})",
         "duplicate field `manifest` at line 1 column 28"},
    };
    for (const Case& c : cases) {
        const auto release = parse_release(c.text);
        if (c.message == nullptr) {
            EXPECT_TRUE(release.ok()) << c.text << ": " << release.error();
        } else {
            ASSERT_FALSE(release.ok()) << c.text;
            EXPECT_EQ(release.error(), c.message);
        }
    }
}

// One level of escaping is removed and no more: \r\n at the end become control characters, while
// \\n leaves a backslash and an n for the manifest's own parser. The empty signature and key read
// without a fault, as reading does not judge their content.
TEST(ReleaseReading, ManifestIsTheUnescapedString) {
    const auto release = parse_release(R"({"manifest": "{\"a\":\t\"\u00e9\\n\/\"}\r\n", "signature": "", "key": ""})");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release->manifest, "{\"a\":\t\"\xC3\xA9\\n/\"}\r\n");
}

TEST(ReleaseWriting, WritesTheManifestUnchangedAndReadsBack) {
    // The manifest contains escapes of its own, and these are escaped once more in the envelope:
    // its \" is written as \\\". The three values are the manifest, the signature and the key, in
    // that order.
    const Release release{"{\n  \"notes\": \"\\\"quoted\\\" \xC3\xA9\\u0001\"\n}\r\n\x01\x1f", "c2ln", "spare"};
    const std::string text = release_to_json(release);
    // Unlike the manifest's text, the envelope ends at the closing brace without a line break.
    EXPECT_EQ(text, R"({
  "manifest": "{\n  \"notes\": \"\\\"quoted\\\" é\\u0001\"\n}\r\n\u0001\u001f",
  "signature": "c2ln",
  "key": "spare"
})");
    const auto back = parse_release(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->manifest, release.manifest);
    EXPECT_EQ(back->signature, release.signature);
    EXPECT_EQ(back->key, release.key);
}

}  // namespace
}  // namespace kestrove
