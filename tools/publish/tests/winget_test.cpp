/*
 * Runs the winget command in-process on small made-up setup programs and checks the three
 * manifests it writes, or that a refusal leaves the output folder as it was. The written text goes
 * through a strict reader into a tree of Yaml nodes, and problems_of then holds that tree against
 * rule tables for the manifest schemas before single fields are compared. The reader moves one
 * shared position over a list of lines while mapping, sequence and block call each other. The rule
 * tables are constants that copy the checks defined above them. Outside Windows, a last test
 * builds a real deployment MSI and passes it as a second installer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ascii_case.hpp"
#include "crypto/sha256_file.hpp"
#include "deployment_source.hpp"
#include "folder_tree.hpp"
#include "test_authority.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;
#ifndef _WIN32
using test::Ran;
using test::run_command;
#endif

// ---- A reader of the YAML that the manifests are written in ----------------------
//
// Block mappings ("Key: value", "Key:" and a deeper block), block sequences ("- item",
// at the key's indentation or deeper, items that are scalars or mappings), comment
// lines, double-quoted scalars with their escapes, and plain scalars resolved as YAML's
// core schema does (true/false, integers, floats, null, else a string). Anything else,
// a duplicate key, or a plain scalar that YAML would read as more than one value
// (": " or " #" inside it) is an error, so that a value that leaks out of its quotes
// shows.

struct Yaml {
    // The kind says which of the members below counts: text for the scalars, map for a mapping,
    // list for a sequence. The unused ones stay empty, so looking a key up in a scalar finds
    // nothing instead of failing.
    enum class Kind { String, Boolean, Number, Null, Map, List };
    Kind kind = Kind::Null;
    std::string text;  // the scalar's value (for a string, the decoded text)
    // The pairs keep the order of the file. Keys are unique because mapping() refuses a second
    // one, so the first match in find() is the sole match.
    std::vector<std::pair<std::string, Yaml>> map;
    std::vector<Yaml> list;

    // The pointer leads into this node's own vector, so it holds as long as the node lives and its
    // map does not change.
    const Yaml* find(std::string_view key) const {
        for (const auto& [name, value] : map) {
            if (name == key) return &value;
        }
        return nullptr;
    }
    // The string at key; empty when there is none.
    std::string at(std::string_view key) const {
        // A value of another kind counts as absent too: an unquoted 1.4 is read as a number and
        // gives "" here, while 1.6.0 is no number and comes back as text. Booleans have to be read
        // through find().
        const Yaml* value = find(key);
        return value && value->kind == Kind::String ? value->text : std::string();
    }
};

// One line that carries content. The number counts from 1 over the whole text, skipped lines
// included, so that errors point at the right place; indent is the count of leading spaces, and
// content starts after them. sequence() rewrites indent and content while it reads.
struct YamlLine {
    std::size_t number;
    std::size_t indent;
    std::string content;
};

[[noreturn]] void yaml_error(const YamlLine& line, const std::string& why) {
    throw std::runtime_error("line " + std::to_string(line.number) + ": " + why + ": " + line.content);
}

// Gives -1 for anything but a hexadecimal digit, which scalar() uses to refuse a broken \x escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A code point as UTF-8.
std::string utf8(std::uint32_t c) {
    // Writes one to three bytes, which is enough for the callers here: their highest code point is
    // U+2029. For 0xE9 the second branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Decides whether a plain scalar would turn into a number: an optional sign, digits with an
// optional fraction, an optional exponent, and nothing after. "1.4", ".5", "5." and "1e5" match;
// "1.4.0" does not, since the scan stops at the second dot.
bool matches_number(const std::string& s) {
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    const std::size_t digits_at = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    bool digits = i > digits_at;
    if (i < s.size() && s[i] == '.') {
        const std::size_t fraction_at = ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // Digits on either side of the dot are enough, so the two runs are joined with "or".
        digits = digits || i > fraction_at;
    }
    // Refuses the empty text, a sign alone and a dot alone, none of which holds a digit.
    if (!digits) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t exponent_at = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // An "e" with no digits behind it makes the whole text a string, as in "1e" or "2e+".
        if (i == exponent_at) return false;
    }
    return i == s.size();
}

// A quoted scalar is a string whatever it holds, so "true" or "1.4" in quotes keeps its text. A
// plain one gets its kind from its spelling, which is how a value written without the quotes it
// needs shows up as the wrong kind in problems_of().
Yaml scalar(const YamlLine& line, const std::string& text) {
    Yaml value;
    if (!text.empty() && text[0] == '"') {
        value.kind = Yaml::Kind::String;
        std::size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] != '\\') {
                value.text += text[i];
                continue;
            }
            // Steps onto the character after the backslash; a text that ends there has neither an
            // escape nor a closing quotation mark.
            if (++i >= text.size()) yaml_error(line, "an escape at the end");
            switch (text[i]) {
                case '"': value.text += '"'; break;
                case '\\': value.text += '\\'; break;
                case '/': value.text += '/'; break;
                case 'n': value.text += '\n'; break;
                case 't': value.text += '\t'; break;
                case 'r': value.text += '\r'; break;
                case '0': value.text += '\0'; break;
                case 'x': {
                    // Here i stands on the x, so both digits exist only if i + 2 is still inside
                    // the text. The second digit is looked at only when the first was good. For
                    // \x85 the values are 8 and 5, and 8 * 16 + 5 = 0x85 is added as the bytes C2
                    // 85.
                    const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
                    const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
                    if (low < 0) yaml_error(line, "a \\x escape without two hexadecimal digits");
                    value.text += utf8(static_cast<std::uint32_t>(high * 16 + low));
                    // Leaves i on the second digit; the loop's own step then moves past it.
                    i += 2;
                    break;
                }
                // The line and paragraph separators, U+2028 and U+2029, have escapes of their own
                // in YAML.
                case 'L': value.text += utf8(0x2028); break;
                case 'P': value.text += utf8(0x2029); break;
                default: yaml_error(line, "an unknown escape");
            }
        }
        // The loop ended by running out of text rather than at a quotation mark.
        if (i >= text.size()) yaml_error(line, "a quoted scalar without its closing quotation mark");
        // i stands on the closing quotation mark, which must be the last character. This catches a
        // value whose own quotation mark was written without an escape, as in "Say "hi".", where
        // the scalar would end after Say and a space.
        if (i + 1 != text.size()) yaml_error(line, "text after a quoted scalar");
        return value;
    }
    // Refuses what would start another construct, such as a list, an alias, a tag or a comment,
    // and what would split into a key and a value. Single-quoted scalars are refused as well,
    // because the first character is on the list.
    if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos ||
        (!text.empty() && std::string_view("'[]{}&*!|>%@`#,").find(text[0]) != std::string_view::npos) ||
        (!text.empty() && text.back() == ':')) {
        yaml_error(line, "a plain scalar that YAML would not read as one string");
    }
    value.text = text;
    // Empty text comes from a bare "-" item; mapping() never passes it on, since it looks for a
    // deeper block in that case.
    if (text.empty() || text == "null" || text == "~") {
        value.kind = Yaml::Kind::Null;
    } else if (text == "true" || text == "false") {
        value.kind = Yaml::Kind::Boolean;
    } else if (matches_number(text)) {
        value.kind = Yaml::Kind::Number;
    } else {
        value.kind = Yaml::Kind::String;
    }
    return value;
}

// "Key: rest" or "Key:"; none when the line is not a key.
std::optional<std::pair<std::string, std::string>> key_line(const std::string& content) {
    // Keys are plain runs of letters and digits. A quoted scalar fails at its first character, so
    // a list item like "a: b" in quotes is not mistaken for a mapping.
    std::size_t i = 0;
    while (i < content.size() && std::isalnum(static_cast<unsigned char>(content[i]))) ++i;
    if (i == 0 || i >= content.size() || content[i] != ':') return std::nullopt;
    if (i + 1 == content.size()) return std::pair{content.substr(0, i), std::string()};
    if (content[i + 1] != ' ') return std::nullopt;
    // The text after "Key: " may be empty when the line ends in that space, and mapping() then
    // treats it just like "Key:".
    return std::pair{content.substr(0, i), content.substr(i + 2)};
}

// The dash needs a space or the end of the line after it, so -5 is a scalar and not an item.
bool is_item(const YamlLine& line) { return line.content == "-" || line.content.starts_with("- "); }

// Declared ahead because mapping() needs it for nested values and it calls mapping() and
// sequence() in turn.
Yaml block(std::vector<YamlLine>& lines, std::size_t& at, std::size_t indent);

// Reads the keys that stand at exactly this indentation and leaves at on the first line that is
// not one of them. The caller decides whether that line may follow. An item line at the same
// indentation ends the mapping too.
Yaml mapping(std::vector<YamlLine>& lines, std::size_t& at, std::size_t indent) {
    Yaml node;
    node.kind = Yaml::Kind::Map;
    while (at < lines.size() && lines[at].indent == indent && !is_item(lines[at])) {
        // The reference stays good through the nested reads below: they change lines in place but
        // never add or remove any.
        const YamlLine& line = lines[at];
        const auto key = key_line(line.content);
        if (!key) yaml_error(line, "not a key");
        if (node.find(key->first)) yaml_error(line, "a duplicate key");
        // Moves on before the value is read, so that a nested block starts at the line after its
        // key.
        ++at;
        if (!key->second.empty()) {
            node.map.emplace_back(key->first, scalar(line, key->second));
            continue;
        }
        // The value must be on the following lines: either something indented deeper, or list
        // items at the key's own indentation, which YAML allows. A further key at the same
        // indentation means that this one has no value.
        const bool deeper = at < lines.size() &&
                            (lines[at].indent > indent || (lines[at].indent == indent && is_item(lines[at])));
        // YAML would read such a key as null; here it is an error, so a value that was left out
        // shows at its line.
        if (!deeper) yaml_error(line, "a key without a value");
        // The first line of the nested block sets the indentation that the rest of that block must
        // keep.
        node.map.emplace_back(key->first, block(lines, at, lines[at].indent));
    }
    // Catches a line deeper than the keys that no nested block took. With a key at column 0 and
    // its block at 4, a next line at 2 ends the inner mapping and is refused here by the outer
    // one.
    if (at < lines.size() && lines[at].indent > indent) yaml_error(lines[at], "indented too far");
    return node;
}

// Reads the items at exactly this indentation. A deeper line that belongs to no item just ends the
// loop; the mapping that holds this list is no deeper than the items, so its own check refuses the
// line.
Yaml sequence(std::vector<YamlLine>& lines, std::size_t& at, std::size_t indent) {
    Yaml node;
    node.kind = Yaml::Kind::List;
    while (at < lines.size() && lines[at].indent == indent && is_item(lines[at])) {
        YamlLine& line = lines[at];
        const std::string rest = line.content == "-" ? std::string() : line.content.substr(2);
        // The text after the dash decides the item's type: a key starts a mapping, anything else
        // is one scalar on that line.
        if (key_line(rest)) {
            // "- Key: value": the item is a mapping whose keys stand two columns in.
            line.indent += 2;
            // The line is rewritten in place so that mapping() can read it like any other key
            // line. "- Architecture: x64" at column 2 becomes "Architecture: x64" at column 4,
            // level with the item's further keys. This is why the lines are passed as changeable.
            line.content = rest;
            // mapping() moves at past the whole item, so unlike the scalar branch this one must
            // not move it again.
            node.list.push_back(mapping(lines, at, indent + 2));
        } else {
            node.list.push_back(scalar(line, rest));
            ++at;
        }
    }
    return node;
}

// There must be a line at at; mapping() makes sure of that before it calls.
Yaml block(std::vector<YamlLine>& lines, std::size_t& at, std::size_t indent) {
    return is_item(lines[at]) ? sequence(lines, at, indent) : mapping(lines, at, indent);
}

// Cuts the text into lines, drops blank and comment lines, then reads one mapping that must use up
// the rest. Any departure from the accepted form throws, which fails the test that called it.
Yaml read_yaml(const std::string& text) {
    std::vector<YamlLine> lines;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        // Text that is cut off in the middle of a line is refused here instead of being read as a
        // shorter value.
        if (end == std::string::npos) throw std::runtime_error("the last line does not end with a line break");
        const std::string raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::size_t indent = raw.find_first_not_of(' ');
        // Skipped after the number was raised, so later lines keep their true numbers. A # counts
        // as a comment here only as the first character after the indentation.
        if (indent == std::string::npos || raw[indent] == '#') continue;
        // Looks at the whole line, not just its indentation: a tab inside a value has to be
        // written as \t between quotation marks to get through.
        if (raw.find('\t') != std::string::npos || raw.find('\r') != std::string::npos) {
            throw std::runtime_error("line " + std::to_string(number) + " holds a tab or a carriage return");
        }
        lines.push_back(YamlLine{number, indent, raw.substr(indent)});
    }
    std::size_t at = 0;
    // The test for no lines must come first, as lines[0] does not exist then.
    if (lines.empty() || lines[0].indent != 0) throw std::runtime_error("no mapping at the top");
    Yaml top = mapping(lines, at, 0);
    // What can be left over is an item line at column 0, which ends the top mapping without being
    // a key. Text that starts with a list ends here too, with nothing read.
    if (at != lines.size()) yaml_error(lines[at], "left over");
    return top;
}

// ---- The manifest schemas' rules for the fields we write (ManifestVersion 1.6.0) ----

// Why a value breaks its rule; none when it keeps it.
using Check = std::function<std::optional<std::string>(const Yaml&)>;

// The check runs only after the kind has matched, so it can use text, map or list without testing
// the kind itself. The key is a view and does not own its text; the tables below use string
// literals, which last for the whole run.
struct Rule {
    std::string_view key;
    bool required;
    Yaml::Kind kind;
    Check check;  // none: the kind is the whole rule
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives code points for
// well-formed text. The two bytes C3 A9 count as one: C3 is counted and A9 is not.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Finds the ASCII control characters. The cast matters where char is signed: without it, the bytes
// of every non-ASCII letter would be negative and so below 0x20.
bool has_control(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Both bounds are allowed values. The lambda copies them because it outlives this call.
Check length(std::size_t min, std::size_t max) {
    return [=](const Yaml& v) -> std::optional<std::string> {
        const std::size_t n = characters(v.text);
        if (n < min || n > max) return std::to_string(n) + " characters, not " + std::to_string(min) + " to " +
                                       std::to_string(max);
        return std::nullopt;
    };
}

// Compares exactly, case included. The set is copied into the check, which lives on in a rule
// table.
Check one_of(std::set<std::string> words) {
    return [=](const Yaml& v) -> std::optional<std::string> {
        if (!words.contains(v.text)) return "not one of the allowed words";
        return std::nullopt;
    };
}

Check exactly(std::string word) { return one_of({word}); }

// 1 to 32 characters, none of them a space, a control character or \ / : * ? " < > |.
bool identifier_part(std::string_view part, bool dots_allowed) {
    // Tests for an empty part and for the characters only; the caller tests the length. Bytes of
    // non-ASCII letters pass.
    if (part.empty()) return false;
    for (char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
            (!dots_allowed && c == '.')) {
            return false;
        }
    }
    return true;
}

// 2 to 8 parts joined by ".", each 1 to 32 characters, at most 128 in all.
const Check IDENTIFIER = [](const Yaml& v) -> std::optional<std::string> {
    std::vector<std::string_view> parts;
    const std::string_view text = v.text;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        // Empty parts are kept, so "Acme..Kestrove" gives three parts and the empty middle one is
        // refused below. A trailing dot likewise leaves an empty last part.
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Sizes here are in bytes, which equals characters for ASCII text.
    if (text.size() > 128 || parts.size() < 2 || parts.size() > 8) return "not 2 to 8 parts, 128 at most";
    for (std::string_view part : parts) {
        if (part.size() > 32 || !identifier_part(part, false)) return "a part that is not 1 to 32 allowed characters";
    }
    return std::nullopt;
};

// 1 to 128 characters, none of them a control character or \ / : * ? " < > |.
const Check PACKAGE_VERSION = [](const Yaml& v) -> std::optional<std::string> {
    // The length is counted in characters, as the schema's limits are, and a space is allowed,
    // unlike in an identifier.
    if (v.text.empty() || characters(v.text) > 128) return "not 1 to 128 characters";
    for (char c : v.text) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return "a character that a version cannot hold";
        }
    }
    return std::nullopt;
};

// A language of 2 or 3 letters, then parts of 1 to 8 letters after "-"; 20 at most.
const Check LOCALE = [](const Yaml& v) -> std::optional<std::string> {
    const std::string& t = v.text;
    std::size_t i = 0;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
    // i is now the length of the language part. For en-US it is 2; the loop below then takes "-"
    // and the two letters after it, and ends at 5, the end of the text.
    if (i < 2 || i > 3 || t.size() > 20) return "not a locale";
    while (i < t.size()) {
        if (t[i] != '-') return "not a locale";
        const std::size_t start = ++i;
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
        // Refuses an empty part, as in "en-" or "en--US", as well as one longer than 8 letters.
        if (i == start || i - start > 8) return "not a locale";
    }
    return std::nullopt;
};

// from_parts to to_parts numbers of 0 to 65535 without leading zeros, joined by ".".
Check dotted_numbers(std::size_t from_parts, std::size_t to_parts) {
    return [=](const Yaml& v) -> std::optional<std::string> {
        std::size_t parts = 0;
        const std::string& t = v.text;
        for (std::size_t start = 0;;) {
            const std::size_t dot = t.find('.', start);
            const std::string part = t.substr(start, dot == std::string::npos ? dot : dot - start);
            // The order of these tests matters: std::stoul sees nothing but one to five digits, so
            // it can neither throw nor overflow. 65536 has five digits and is refused by the last
            // comparison.
            const bool number = !part.empty() && part.size() <= 5 &&
                                part.find_first_not_of("0123456789") == std::string::npos &&
                                (part.size() == 1 || part[0] != '0') && std::stoul(part) <= 65535;
            if (!number) return "not numbers of 0 to 65535 joined by dots";
            ++parts;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (parts < from_parts || parts > to_parts) return "not " + std::to_string(from_parts) + " to " +
                                                          std::to_string(to_parts) + " numbers";
        return std::nullopt;
    };
}

// Fixes the shape alone, three numbers; the tests compare the value with 1.6.0 themselves.
const Check MANIFEST_VERSION = dotted_numbers(3, 3);

// http:// or https:// (any case), then at least one character; 2048 at most.
const Check URL = [](const Yaml& v) -> std::optional<std::string> {
    // Collects the text before "://" in lower case. Without "://" this is the whole text, so a
    // bare "http" passes the scheme comparison and is refused because rest is npos.
    std::string scheme;
    for (char c : v.text.substr(0, v.text.find("://"))) {
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t rest = v.text.find("://");
    if ((scheme != "http" && scheme != "https") || rest == std::string::npos || rest + 3 >= v.text.size() ||
        has_control(v.text) || characters(v.text) > 2048) {
        return "not an http or https URL of 2048 characters at most";
    }
    return std::nullopt;
};

// Takes either case; that the digits are written in capitals is tested by comparing with the
// expected hash.
const Check SHA256 = [](const Yaml& v) -> std::optional<std::string> {
    if (v.text.size() != 64 || v.text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return "not 64 hexadecimal digits";
    }
    return std::nullopt;
};

// Declared ahead because the checks made by map_of() call it, and it calls those checks for nested
// mappings.
std::vector<std::string> problems_of(const Yaml& node, const std::vector<Rule>& rules, const std::string& where);

// A mapping that keeps the rules.
Check map_of(std::vector<Rule> rules) {
    return [=](const Yaml& v) -> std::optional<std::string> {
        // Only the first problem is passed on, with its key in front. The outer call adds its own
        // key, so an empty switch reads "InstallerSwitches: Silent: 0 characters, not 1 to 512".
        const auto problems = problems_of(v, rules, "");
        if (problems.empty()) return std::nullopt;
        return problems.front();
    };
}

// A list of min to max items of the kind, each keeping the check, none twice.
Check list_of(Yaml::Kind kind, Check item, std::size_t min, std::size_t max) {
    // The item check is called without a test for an empty function, so unlike a Rule's check it
    // must be given.
    return [=](const Yaml& v) -> std::optional<std::string> {
        if (v.list.size() < min || v.list.size() > max) return std::to_string(v.list.size()) + " items";
        std::set<std::string> seen;
        for (const Yaml& element : v.list) {
            if (element.kind != kind) return "an item of another type";
            if (auto problem = item(element)) return problem;
            // Mappings are left out because their text is empty, which would make the second one
            // look like a repeat of the first.
            if (kind != Yaml::Kind::Map && !seen.insert(element.text).second) return "an item twice";
        }
        return std::nullopt;
    };
}

// Every required key there, every key one that we write, each of its type and rule.
std::vector<std::string> problems_of(const Yaml& node, const std::vector<Rule>& rules, const std::string& where) {
    // Collects all problems instead of stopping at the first, so one failed test shows the whole
    // list. Problems with known keys come first, in the order of the rules, then unknown keys in
    // the order of the file.
    std::vector<std::string> problems;
    for (const Rule& rule : rules) {
        const Yaml* value = node.find(rule.key);
        const std::string name = where + std::string(rule.key);
        if (!value) {
            if (rule.required) problems.push_back(name + ": missing");
            continue;
        }
        if (value->kind != rule.kind) {
            // The check is skipped for a value of the wrong kind, since checks rely on the kind.
            // An unquoted version such as 1.4 ends here, being a number where a string is due.
            problems.push_back(name + ": of another type");
        } else if (rule.check) {
            if (auto problem = rule.check(*value)) problems.push_back(name + ": " + *problem);
        }
    }
    for (const auto& [key, value] : node.map) {
        // An unknown key is a problem too, so a misspelt optional field cannot pass as one that
        // was left out.
        const bool known = std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.key == key; });
        if (!known) problems.push_back(where + key + ": not a field we write");
    }
    return problems;
}

using K = Yaml::Kind;

// These tables copy checks such as IDENTIFIER when the program starts. Objects in one source file
// are initialised in the order of their definitions, so the tables must stay below the checks;
// above them they would copy checks that are not yet made.
const std::vector<Rule> VERSION_RULES = {
    {"PackageIdentifier", true, K::String, IDENTIFIER},
    {"PackageVersion", true, K::String, PACKAGE_VERSION},
    {"DefaultLocale", true, K::String, LOCALE},
    {"ManifestType", true, K::String, exactly("version")},
    {"ManifestVersion", true, K::String, MANIFEST_VERSION},
};

// Several fields may stand at the top, for all installers, or inside an entry of Installers, for
// that one alone, so they appear twice. They are optional in both places; which place holds them
// is for the tests to compare. UpgradeCode is accepted only in the entries' own lists. A nullptr
// check means that being a Boolean is enough.
const std::vector<Rule> INSTALLER_RULES = {
    {"PackageIdentifier", true, K::String, IDENTIFIER},
    {"PackageVersion", true, K::String, PACKAGE_VERSION},
    {"InstallerType", false, K::String,
     one_of({"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa", "portable"})},
    {"Scope", false, K::String, one_of({"user", "machine"})},
    {"InstallModes", false, K::List, list_of(K::String, one_of({"interactive", "silent", "silentWithProgress"}), 0, 3)},
    {"InstallerSwitches", false, K::Map,
     map_of({{"Silent", false, K::String, length(1, 512)}, {"SilentWithProgress", false, K::String, length(1, 512)}})},
    {"UpgradeBehavior", false, K::String, one_of({"install", "uninstallPrevious", "deny"})},
    {"RequireExplicitUpgrade", false, K::Boolean, nullptr},
    {"ProductCode", false, K::String, length(1, 255)},
    {"AppsAndFeaturesEntries", false, K::List,
     list_of(K::Map,
             map_of({{"DisplayName", false, K::String, length(1, 256)},
                     {"Publisher", false, K::String, length(1, 256)},
                     {"ProductCode", false, K::String, length(1, 255)}}),
             0, 128)},
    {"MinimumOSVersion", false, K::String, dotted_numbers(1, 4)},
    {"Installers", true, K::List,
     list_of(K::Map,
             map_of({{"Architecture", true, K::String, one_of({"x86", "x64", "arm", "arm64", "neutral"})},
                     {"InstallerType", false, K::String, one_of({"msi", "wix", "exe"})},
                     {"Scope", false, K::String, one_of({"user", "machine"})},
                     {"InstallerUrl", true, K::String, URL},
                     {"InstallerSha256", true, K::String, SHA256},
                     {"InstallerSwitches", false, K::Map,
                      map_of({{"Silent", false, K::String, length(1, 512)},
                              {"SilentWithProgress", false, K::String, length(1, 512)}})},
                     {"ProductCode", false, K::String, length(1, 255)},
                     {"AppsAndFeaturesEntries", false, K::List,
                      list_of(K::Map,
                              map_of({{"DisplayName", false, K::String, length(1, 256)},
                                      {"Publisher", false, K::String, length(1, 256)},
                                      {"ProductCode", false, K::String, length(1, 255)},
                                      {"UpgradeCode", false, K::String, length(1, 255)}}),
                              0, 128)}}),
             1, 1024)},
    {"ManifestType", true, K::String, exactly("installer")},
    {"ManifestVersion", true, K::String, MANIFEST_VERSION},
};

// The limits for Publisher, License and ShortDescription are the ones that RefusalsWriteNothing
// expects the command to name in its messages, so a change to one belongs in both places.
const std::vector<Rule> LOCALE_RULES = {
    {"PackageIdentifier", true, K::String, IDENTIFIER},
    {"PackageVersion", true, K::String, PACKAGE_VERSION},
    {"PackageLocale", true, K::String, LOCALE},
    {"Publisher", true, K::String, length(2, 256)},
    {"PublisherUrl", false, K::String, URL},
    {"PackageName", true, K::String, length(2, 256)},
    {"PackageUrl", false, K::String, URL},
    {"License", true, K::String, length(3, 512)},
    {"ShortDescription", true, K::String, length(3, 256)},
    {"ReleaseNotesUrl", false, K::String, URL},
    {"ManifestType", true, K::String, exactly("defaultLocale")},
    {"ManifestVersion", true, K::String, MANIFEST_VERSION},
};

// ---- The command ------------------------------------------------------------------

// The command line of a run with options, in order.
std::vector<std::string> winget_args(const std::vector<std::pair<std::string, std::string>>& options) {
    // Each value is an argument of its own, so spaces and quotation marks in it need no shell
    // quoting. An empty value is still passed, as an empty argument; a test that wants an option
    // left out must drop the pair.
    std::vector<std::string> args{"winget"};
    for (const auto& [name, value] : options) {
        args.push_back(name);
        args.push_back(value);
    }
    return args;
}

// Shared by the tests, both as an argument and as the expected InstallerUrl.
constexpr std::string_view SETUP_URL = "https://downloads.example.com/Kestrove-setup.exe";

// The first case leaves the optional options out and so tests the defaults; the second gives all
// of them and a version that needs tidying. Each case is then run twice more, to test that the
// output is repeatable.
TEST(Winget, TwoVersionsMeetTheSchemasAndNameTheInstalledApp) {
    TempRoot root("winget");
    struct Case {
        std::string version;
        // The version as the manifests must hold it: 02.0.0-beta.1 on the command line becomes
        // 2.0.0-beta.1.
        std::string canonical;
        std::string body;  // of the setup program
        std::vector<std::pair<std::string, std::string>> more;
        // Without --id it is made from the publisher: "Acme Games, Inc." loses its spaces and
        // punctuation and becomes AcmeGamesInc.Kestrove.
        std::string id;
        std::string sha256;  // of windows_x64_program(body)
    };
    // The hashes are fixed text and not computed here, so a change to windows_x64_program() or to
    // a body means new hashes.
    const Case cases[] = {
        {"1.4.0", "1.4.0", "Kestrove setup 1.4.0", {}, "AcmeGamesInc.Kestrove",
         "1777C4A62A21734F2820080DF20337BF70B43A6FAA31FAC48139466A2F598A61"},
        {"02.0.0-beta.1", "2.0.0-beta.1", "Kestrove setup 2.0.0-beta.1",
         {{"--id", "Acme.Kestrove.Beta"},
          {"--license", "Free to use"},
          {"--description", "Talk with friends."},
          {"--homepage", "https://kestrove.example.com/"},
          {"--release-notes-url", "https://kestrove.example.com/notes/2.0.0"}},
         "Acme.Kestrove.Beta", "141BD1AD05AAD1657019FF6220D66E676BEF838FCD69EB27CFC4394C94D66688"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const fs::path setup = root / ("setup-" + c.canonical + ".exe");
        write_text(setup, test::windows_x64_program(c.body));
        ASSERT_TRUE(fs::is_regular_file(setup));
        std::vector<std::pair<std::string, std::string>> options = {{"--version", c.version},
                                                                    {"--setup-url", std::string(SETUP_URL)},
                                                                    {"--setup-file", p(setup)},
                                                                    {"--publisher", "Acme Games, Inc."},
                                                                    {"--out", p(root / c.canonical)}};
        options.insert(options.end(), c.more.begin(), c.more.end());
        const ToolRun made = run(winget_args(options));
        ASSERT_EQ(made.code, EXIT_OK) << made.err;
        EXPECT_EQ(made.err, "");

        const std::string names[] = {c.id + ".yaml", c.id + ".installer.yaml", c.id + ".locale.en-US.yaml"};
        std::string expected_out;
        for (const std::string& name : names) expected_out += "wrote " + p(root / c.canonical / name) + "\n";
        // The size is that of the program built in memory: 64 + 4 + 20 + 240 bytes of headers and
        // the body, so 348 bytes for the first case with its body of 20 characters.
        expected_out += "InstallerSha256: " + c.sha256 + " (" + p(setup) + ", " +
                        std::to_string(test::windows_x64_program(c.body).size()) + " bytes)\n";
        EXPECT_EQ(made.out, expected_out);
        const auto files = test::folder_contents(root / c.canonical);
        // An assertion that stops the test, as the comparisons below make sense only with exactly
        // these files. The lookups by name then throw if one has another name.
        ASSERT_EQ(files.size(), 3u) << "only the three files, no temporary ones";

        const Yaml version = read_yaml(files.at(names[0]));
        const Yaml installer = read_yaml(files.at(names[1]));
        const Yaml locale = read_yaml(files.at(names[2]));
        // Compared with an empty list, rather than tested for being empty, so that a failure
        // prints the problems.
        EXPECT_EQ(problems_of(version, VERSION_RULES, ""), std::vector<std::string>{});
        EXPECT_EQ(problems_of(installer, INSTALLER_RULES, ""), std::vector<std::string>{});
        EXPECT_EQ(problems_of(locale, LOCALE_RULES, ""), std::vector<std::string>{});

        // The identifier and the two versions are repeated in each manifest and must agree.
        for (const Yaml* manifest : {&version, &installer, &locale}) {
            EXPECT_EQ(manifest->at("PackageIdentifier"), c.id);
            EXPECT_EQ(manifest->at("PackageVersion"), c.canonical);
            EXPECT_EQ(manifest->at("ManifestVersion"), "1.6.0");
        }
        EXPECT_EQ(version.at("DefaultLocale"), "en-US");

        // A per-user exe, quiet with --quiet, that winget finds by the entry setup writes
        // and leaves to update itself.
        EXPECT_EQ(installer.at("InstallerType"), "exe");
        EXPECT_EQ(installer.at("Scope"), "user");
        EXPECT_EQ(installer.at("MinimumOSVersion"), "10.0.0.0");
        ASSERT_NE(installer.find("InstallerSwitches"), nullptr);
        EXPECT_EQ(installer.find("InstallerSwitches")->at("Silent"), "--quiet");
        EXPECT_EQ(installer.find("InstallerSwitches")->at("SilentWithProgress"), "--quiet");
        ASSERT_NE(installer.find("RequireExplicitUpgrade"), nullptr);
        // Read through find() because at() gives an empty string for a Boolean. That it is an
        // unquoted true, not a string, was tested by the rules above.
        EXPECT_EQ(installer.find("RequireExplicitUpgrade")->text, "true");
        EXPECT_EQ(installer.at("ProductCode"), "Kestrove");
        ASSERT_NE(installer.find("AppsAndFeaturesEntries"), nullptr);
        ASSERT_EQ(installer.find("AppsAndFeaturesEntries")->list.size(), 1u);
        const Yaml& entry = installer.find("AppsAndFeaturesEntries")->list[0];
        EXPECT_EQ(entry.at("DisplayName"), "Kestrove");
        EXPECT_EQ(entry.at("Publisher"), "Kestrove");
        EXPECT_EQ(entry.at("ProductCode"), "Kestrove");
        ASSERT_EQ(installer.find("Installers")->list.size(), 1u);
        const Yaml& only = installer.find("Installers")->list[0];
        EXPECT_EQ(only.at("Architecture"), "x64");
        EXPECT_EQ(only.at("InstallerUrl"), SETUP_URL);
        EXPECT_EQ(only.at("InstallerSha256"), c.sha256);

        // The value that this case gives for an option, or else the default that the command
        // should write.
        const auto given = [&](const std::string& name, const std::string& otherwise) {
            for (const auto& [option, value] : c.more) {
                if (option == name) return value;
            }
            return otherwise;
        };
        EXPECT_EQ(locale.at("PackageLocale"), "en-US");
        EXPECT_EQ(locale.at("Publisher"), "Acme Games, Inc.");
        EXPECT_EQ(locale.at("PackageName"), "Kestrove");
        EXPECT_EQ(locale.at("License"), given("--license", "Proprietary"));
        EXPECT_EQ(locale.at("ShortDescription"), given("--description", "Voice, video and chat with friends."));
        // Without --homepage the field must be missing: at() then gives the empty string expected
        // here. One option fills both PublisherUrl and PackageUrl.
        EXPECT_EQ(locale.at("PublisherUrl"), given("--homepage", ""));
        EXPECT_EQ(locale.at("PackageUrl"), given("--homepage", ""));
        EXPECT_EQ(locale.at("ReleaseNotesUrl"), given("--release-notes-url", ""));

        // The same inputs give the same bytes, and a second run over the files replaces them.
        auto& out_option =
            *std::find_if(options.begin(), options.end(), [](const auto& o) { return o.first == "--out"; });
        // out_option refers to an element of options, so this changes the next command line. A
        // different folder must make no difference to the contents.
        out_option.second = p(root / (c.canonical + "-again"));
        ASSERT_EQ(run(winget_args(options)).code, EXIT_OK);
        EXPECT_EQ(test::folder_contents(root / (c.canonical + "-again")), files);
        out_option.second = p(root / c.canonical);
        ASSERT_EQ(run(winget_args(options)).code, EXIT_OK);
        // Comparing whole folders also shows that replacing the files left nothing else behind.
        EXPECT_EQ(test::folder_contents(root / c.canonical), files);
    }
}

// Runs texts that mean something in YAML through the command and the reader. Each must come back
// unchanged; a missing quote or escape would change it, change its kind or make read_yaml() throw.
TEST(Winget, ValuesFromTheCommandLineAreReadBackExactly) {
    TempRoot root("winget-text");
    const fs::path setup = root / "setup.exe";
    write_text(setup, test::windows_x64_program("setup"));
    ASSERT_TRUE(fs::is_regular_file(setup));
    struct Case {
        std::string publisher;
        std::string description;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string longest = "Acme";
    for (int i = 0; i < 252; ++i) longest += e_acute;  // 256 characters, 508 bytes
    // Each text would break if written plainly: by quotation marks, ": ", " #", backslashes, a
    // leading dash or outer spaces. Some literals are split after a \x escape because such an
    // escape runs on through any hexadecimal digits that follow, like the b in bergames.
    const Case cases[] = {
        {"Acme \"Quoted\" Games", "Say \"hi\"."},
        {"Acme: Games", "key: value"},
        {"Acme #1 Games", "# not a comment"},
        {"Acme \\ Games \\", "ends with a backslash \\"},
        {"- Acme", "- not an item"},
        {"'Acme'", "'single' & *alias !tag {map} [list] |"},
        {"  Acme  ", " spaced "},
        {"Acme\"\nManifestType: version", ""},  // refused
        {"Acme", "two\nlines"},                  // refused
        {"\xC3\x9C" "bergames Acme", "Gr\xC3\xBC\xC3\x9F" "e"},
        {longest, "a" + e_acute + "b"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.publisher + " / " + c.description);
        const fs::path out = root / std::to_string(index++);
        // The identifier is given so that the locale file has the same name for each publisher.
        // The empty description is replaced by a good one, which leaves the line break in the
        // publisher as the sole reason for that refusal.
        const ToolRun made = run(winget_args({{"--version", "1.0.0"},
                                              {"--setup-url", std::string(SETUP_URL)},
                                              {"--setup-file", p(setup)},
                                              {"--publisher", c.publisher},
                                              {"--id", "Acme.Kestrove"},
                                              {"--description", c.description.empty() ? "Fine." : c.description},
                                              {"--out", p(out)}}));
        // The refused cases are recognised by their line break; the other texts hold none.
        const bool refused = (c.publisher + c.description).find('\n') != std::string::npos;
        if (refused) {
            EXPECT_EQ(made.code, EXIT_FAILED);
            EXPECT_NE(made.err.find("holds a control character"), std::string::npos) << made.err;
            // A refusal must come before the output folder is made, not just before the files are
            // written.
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(made.code, EXIT_OK) << made.err;
        const Yaml locale = read_yaml(read_text(out / "Acme.Kestrove.locale.en-US.yaml"));
        EXPECT_EQ(problems_of(locale, LOCALE_RULES, ""), std::vector<std::string>{});
        EXPECT_EQ(locale.at("Publisher"), c.publisher);
        EXPECT_EQ(locale.at("ShortDescription"), c.description);
    }
}

// Each case changes one or two options of a good command line, and must fail with its own message,
// on one line, without touching the disk. The good command line is run at the end as the
// counterproof.
TEST(Winget, RefusalsWriteNothing) {
    TempRoot root("winget-refused");
    const fs::path setup = root / "setup.exe";
    const fs::path setup_32 = root / "setup-32.exe";
    const fs::path text_file = root / "setup.txt";
    write_text(setup, test::windows_x64_program("setup"));
    write_text(setup_32, test::windows_x64_program("setup", 0x14C));
    write_text(text_file, "not a program");
    const fs::path out = root / "out";
    // A file that is not the command's own, to show that a refusal does not clear or alter a
    // folder that is already there.
    write_text(out / "keep.txt", "kept");
    for (const fs::path& made : {setup, setup_32, text_file, out / "keep.txt"}) ASSERT_TRUE(fs::is_regular_file(made));
    const std::map<std::string, std::string> before = test::folder_contents(out);

    struct Case {
        std::vector<std::pair<std::string, std::string>> change;  // an empty value: the option left out
        int code;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";
    // 257 characters but 514 bytes; the expected message says 257, so the command must count
    // characters.
    std::string publisher_257;
    for (int i = 0; i < 257; ++i) publisher_257 += e_acute;
    // The text before the x's has 30 characters, so the whole has 30 + 2019 = 2049, one more than
    // allowed.
    const std::string long_url = "https://downloads.example.com/" + std::string(2048 - 30 + 1, 'x');
    // Lengths sit just past their limits: "1.0.0-" and 123 letters make 129 characters, and a
    // publisher of 33 letters makes an identifier part one longer than the 32 allowed. EXIT_USAGE
    // is expected where an option is missing or unknown, EXIT_FAILED where a value or a
    // combination is bad.
    const Case cases[] = {
        {{{"--version", "1.4"}}, EXIT_FAILED, "the version 1.4 does not parse"},
        {{{"--version", "1.0.0-" + std::string(123, 'a')}}, EXIT_FAILED,
         "129 characters long; the manifest takes at most 128"},
        {{{"--setup-url", "http://downloads.example.com/setup.exe"}}, EXIT_FAILED, "is not an https URL"},
        {{{"--setup-url", "https://"}}, EXIT_FAILED, "is not an https URL"},
        {{{"--setup-url", "downloads.example.com/setup.exe"}}, EXIT_FAILED, "is not an https URL"},
        {{{"--setup-url", "https://downloads.example.com/a b.exe"}}, EXIT_FAILED, "holds a space"},
        {{{"--setup-url", long_url}}, EXIT_FAILED, "--setup-url is 2049 characters long; the manifest takes 1 to 2048"},
        {{{"--setup-file", p(root / "missing.exe")}}, EXIT_FAILED, "missing.exe is not a file"},
        {{{"--setup-file", p(setup_32)}}, EXIT_FAILED, "is not a 64-bit Windows program: a 32-bit Windows program"},
        {{{"--setup-file", p(text_file)}}, EXIT_FAILED, "is not a 64-bit Windows program: not a Windows program"},
        {{{"--setup-file", p(root.path())}}, EXIT_FAILED, "is not a file"},
        {{{"--publisher", "A"}}, EXIT_FAILED, "--publisher is 1 characters long; the manifest takes 2 to 256"},
        {{{"--publisher", publisher_257}, {"--id", "Acme.Kestrove"}}, EXIT_FAILED,
         "--publisher is 257 characters long; the manifest takes 2 to 256"},
        {{{"--publisher", "Acme\tGames"}}, EXIT_FAILED, "--publisher holds a control character"},
        {{{"--publisher", "Acme\x7fGames"}}, EXIT_FAILED, "--publisher holds a control character"},
        {{{"--publisher", "\xFF\xFE" "Acme"}}, EXIT_FAILED, "--publisher is not UTF-8 text"},
        {{{"--publisher", "!!!"}}, EXIT_FAILED,
         "the package identifier .Kestrove made from --publisher !!! is not one"},
        {{{"--publisher", std::string(33, 'A')}}, EXIT_FAILED, "; give --id"},
        {{{"--description", "ab"}}, EXIT_FAILED, "--description is 2 characters long; the manifest takes 3 to 256"},
        {{{"--description", "one\xE2\x80\xA8two"}}, EXIT_FAILED, "--description holds a control character"},
        {{{"--license", std::string(513, 'L')}}, EXIT_FAILED,
         "--license is 513 characters long; the manifest takes 3 to 512"},
        {{{"--license", "MIT\xC2\x85"}}, EXIT_FAILED, "--license holds a control character"},
        {{{"--id", "Kestrove"}}, EXIT_FAILED, "--id Kestrove is not a package identifier"},
        {{{"--id", "Acme.Kes trove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "Acme..Kestrove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "Acme.Kestrove."}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", std::string(33, 'a') + ".Kestrove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "a.b.c.d.e.f.g.h.i"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "Acme.Kes\"trove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "Acme/x.Kestrove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--id", "\xC3\x81" "cme.Kestrove"}}, EXIT_FAILED, "is not a package identifier"},
        {{{"--homepage", "ftp://kestrove.example.com"}}, EXIT_FAILED,
         "--homepage ftp://kestrove.example.com is not an http or https URL"},
        {{{"--release-notes-url", long_url}}, EXIT_FAILED, "--release-notes-url is 2049 characters long"},
        {{{"--publisher", ""}}, EXIT_USAGE, "winget needs --publisher"},
        {{{"--out", ""}}, EXIT_USAGE, "winget needs --out"},
        {{{"--scope", "machine"}}, EXIT_USAGE, "unknown option --scope for winget"},
        {{{"--msi-url", "https://downloads.example.com/kestrove-deployment.msi"}}, EXIT_FAILED,
         "--msi-url and --msi-file go together"},
        {{{"--msi-file", p(setup)}}, EXIT_FAILED, "--msi-url and --msi-file go together"},
        {{{"--msi-url", "http://downloads.example.com/kestrove-deployment.msi"}, {"--msi-file", p(setup)}}, EXIT_FAILED,
         "--msi-url http://downloads.example.com/kestrove-deployment.msi is not an https URL"},
        {{{"--msi-url", "https://downloads.example.com/kestrove-deployment.msi"}, {"--msi-file", p(root / "no.msi")}},
         EXIT_FAILED, "no.msi is not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Into the folder that holds a file, then into one that is not there yet.
        for (const fs::path& folder : {out, root / "new"}) {
            std::vector<std::pair<std::string, std::string>> options = {{"--version", "1.4.0"},
                                                                        {"--setup-url", std::string(SETUP_URL)},
                                                                        {"--setup-file", p(setup)},
                                                                        {"--publisher", "Acme"},
                                                                        {"--out", p(folder)}};
            for (const auto& [name, value] : c.change) {
                const auto at =
                    std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
                // Replaces a default by removing it and adding the new pair at the end. With an
                // empty value nothing is added, which leaves the option out; one without a
                // default, such as --license, is simply added.
                if (at != options.end()) options.erase(at);
                if (!value.empty()) options.push_back({name, value});
            }
            const ToolRun refused = run(winget_args(options));
            EXPECT_EQ(refused.code, c.code);
            EXPECT_NE(refused.err.find(c.expected), std::string::npos) << refused.err;
            // One line break in all: the refusal is a single line, with no second message after
            // it.
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
            EXPECT_EQ(refused.out, "");
            EXPECT_EQ(test::folder_contents(out), before);
            EXPECT_FALSE(fs::exists(root / "new"));
        }
    }
    // The same options with the good values are taken, so each refusal was its value's.
    const ToolRun taken = run(winget_args({{"--version", "1.4.0"},
                                           {"--setup-url", std::string(SETUP_URL)},
                                           {"--setup-file", p(setup)},
                                           {"--publisher", "Acme"},
                                           {"--out", p(out)}}));
    EXPECT_EQ(taken.code, EXIT_OK) << taken.err;
    // The three manifests and keep.txt, so a successful run leaves other files in the folder alone
    // as well.
    EXPECT_EQ(test::folder_contents(out).size(), 4u);
}

#ifndef _WIN32
// Builds the MSI with the tool's own msi command and gives it to winget, so the two commands are
// tested against each other.
TEST(Winget, TheDeploymentMsiIsASecondInstallerForTheMachine) {
    // Looked for first, because without these programs the test is skipped instead of failed.
    if (!find_program("wixl").ok() || !find_program("msiinfo").ok()) {
        GTEST_SKIP() << "wixl or msiinfo is not on PATH (scripts/deps installs wixl and msitools)";
    }
    TempRoot root("winget-msi");
    const fs::path setup = root / "Kestrove.exe";
    write_text(setup, test::windows_x64_program("setup"));
    const fs::path msi = root / "kestrove-deployment.msi";
    const ToolRun made = run({"msi", "--setup-file", p(setup), "--version", "1.4.0", "--out", p(msi)});
    ASSERT_EQ(made.code, EXIT_OK) << made.err;
    // Worked out from the version alone, separately from the run above, and then looked for in
    // that run's output. The manifest must hold the same code further down.
    const std::string product_code = deployment_product_code(*parse_msi_version("1.4.0"));
    ASSERT_NE(made.out.find("ProductCode: " + product_code), std::string::npos) << made.out;
    // The hash is taken from the file just built, whereas the first test could use fixed ones for
    // its fixed bytes.
    const auto digest = sha256_file(msi);
    ASSERT_TRUE(digest.ok());
    constexpr std::string_view MSI_URL = "https://downloads.example.com/1.4.0/kestrove-deployment.msi";

    // Only the MSI and the output folder vary between the runs, so a refusal below is due to the
    // MSI.
    const auto winget = [&](const fs::path& file, const fs::path& out) {
        return run(winget_args({{"--version", "1.4.0"},
                                {"--setup-url", std::string(SETUP_URL)},
                                {"--setup-file", p(setup)},
                                {"--publisher", "Acme"},
                                {"--msi-url", std::string(MSI_URL)},
                                {"--msi-file", p(file)},
                                {"--out", p(out)}}));
    };
    const ToolRun written = winget(msi, root / "winget");
    ASSERT_EQ(written.code, EXIT_OK) << written.err;
    const Yaml installer = read_yaml(read_text(root / "winget" / "Acme.Kestrove.installer.yaml"));
    EXPECT_EQ(problems_of(installer, INSTALLER_RULES, ""), std::vector<std::string>{});
    // The setup file stays the per-user installer of the top level; the MSI's entry
    // says its own type, scope, switches and installed-apps entry.
    EXPECT_EQ(installer.at("Scope"), "user");
    const auto& installers = installer.find("Installers")->list;
    ASSERT_EQ(installers.size(), 2u);
    EXPECT_EQ(installers[0].at("InstallerUrl"), SETUP_URL);
    // The entry has no scope of its own, so the one at the top applies to it; the MSI's entry must
    // state another.
    EXPECT_EQ(installers[0].find("Scope"), nullptr);
    const Yaml& machine = installers[1];
    EXPECT_EQ(machine.at("Architecture"), "x64");
    EXPECT_EQ(machine.at("InstallerType"), "msi");
    EXPECT_EQ(machine.at("Scope"), "machine");
    EXPECT_EQ(machine.at("InstallerUrl"), MSI_URL);
    // The digest is put into capitals to match the form in which the manifest writes it.
    EXPECT_EQ(machine.at("InstallerSha256"), ascii_upper(digest->sha256));
    EXPECT_EQ(machine.at("ProductCode"), product_code);
    ASSERT_NE(machine.find("InstallerSwitches"), nullptr);
    EXPECT_EQ(machine.find("InstallerSwitches")->at("Silent"), "/quiet");
    EXPECT_EQ(machine.find("InstallerSwitches")->at("SilentWithProgress"), "/passive");
    ASSERT_NE(machine.find("AppsAndFeaturesEntries"), nullptr);
    ASSERT_EQ(machine.find("AppsAndFeaturesEntries")->list.size(), 1u);
    const Yaml& entry = machine.find("AppsAndFeaturesEntries")->list[0];
    EXPECT_EQ(entry.at("DisplayName"), "Kestrove (machine-wide deployment)");
    EXPECT_EQ(entry.at("ProductCode"), product_code);
    EXPECT_EQ(entry.at("UpgradeCode"), std::string(DEPLOYMENT_UPGRADE_CODE));

    // A file that is no MSI, and an MSI that is not the deployment's, are refused.
    const fs::path other = root / "other.msi";
    write_text(other, "not an MSI");
    const ToolRun not_msi = winget(other, root / "refused");
    EXPECT_EQ(not_msi.code, EXIT_FAILED);
    EXPECT_NE(not_msi.err.find("msiinfo cannot read the Property table of " + p(other)), std::string::npos) << not_msi.err;
    const fs::path renamed = root / "renamed.msi";
    fs::copy_file(msi, renamed);
    // Changes the product name in a copy. The file is still a readable MSI with its tables in
    // place, so this refusal rests on what the MSI says and not on its format, unlike the one
    // before.
    const Ran changed = run_command("msibuild", {p(renamed), "-q", "UPDATE `Property` SET `Value` = 'Another' WHERE `Property` = 'ProductName'"});
    ASSERT_EQ(changed.code, 0) << changed.output;
    const ToolRun not_ours = winget(renamed, root / "refused");
    EXPECT_EQ(not_ours.code, EXIT_FAILED);
    EXPECT_NE(not_ours.err.find("is not a Kestrove machine-wide deployment MSI"), std::string::npos) << not_ours.err;
    // Both refused runs were pointed at this one folder, so a single look covers the two.
    EXPECT_FALSE(fs::exists(root / "refused"));
}
#endif

}  // namespace
}  // namespace kestrove::publish
