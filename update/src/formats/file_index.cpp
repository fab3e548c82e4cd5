/*
 * Turns the JSON text of a file index into a checked FileIndex and back. The field descriptions
 * serve both the reader and the writer, so names and order agree in both directions.
 * parse_file_index refuses an oversized text before parsing it, then checks the format and the
 * package, and then the entries, whose ranges are measured against the package's size.
 */
#include "formats/file_index.hpp"

#include <set>

#include "base/checked_sum.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "formats/digest_text.hpp"
#include "formats/safe_file_name.hpp"
#include "formats/zip_name.hpp"

namespace kestrove {

namespace json {

template <>
inline constexpr auto description<FileIndexPackage> = describe("a package object",
    field("name", &FileIndexPackage::name),
    field("size", &FileIndexPackage::size),
    field("sha256", &FileIndexPackage::sha256));

template <>
inline constexpr auto description<FileIndexEntry> = describe("an entry object",
    field("name", &FileIndexEntry::name),
    field("size", &FileIndexEntry::size),
    field("sha256", &FileIndexEntry::sha256),
    field("offset", &FileIndexEntry::offset),
    field("end", &FileIndexEntry::end),
    field("method", &FileIndexEntry::method));

// The package on one line, each entry on a line of its own.
template <>
inline constexpr auto description<FileIndex> = describe("a file index object",
    field("format", &FileIndex::format),
    field("package", &FileIndex::package),
    field("entries", &FileIndex::entries).one_per_line());

}  // namespace json

namespace {

constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;

// A name folded to ASCII lower case, for names that are one file on Windows.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Bytes of a multi-byte UTF-8 sequence lie outside A to Z and pass unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Walks the entries once and stops at the first fault. Each offset is held against the end of the
// entry before, so records must be listed in ascending order as well as apart; gaps between them
// are accepted.
Result<void, std::string> check_entries(const FileIndex& index) {
    std::set<std::string> names;
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const FileIndexEntry& entry = index.entries[i];
        const auto refuse = [&](const std::string& what) -> Result<void, std::string> {
            return fail("entry " + std::to_string(i) + ": " + what);
        };
        const auto enclosed = indexed_file_path(entry.name);
        if (!enclosed) return refuse("unsafe name");
        // The set holds the folded path, not the raw name, so a/./B.txt and A/b.txt count as one
        // file.
        if (!names.insert(folded(path_to_utf8(*enclosed))).second) return refuse("a name given twice");
        if (entry.method != 0 && entry.method != 8) return refuse("method " + std::to_string(entry.method));
        if (!is_lower_hex_digest(entry.sha256)) return refuse("sha256 is not 64 lower-case digits");
        if (entry.offset < previous_end) return refuse("its record overlaps the one before");
        // Once offset <= end is known, the subtraction end - offset below cannot wrap.
        if (entry.end > index.package.size || entry.offset > entry.end) return refuse("its record lies outside the package");
        // A stored size near 2^64 gives no sum: no record can hold that.
        const auto least = checked_sum(least_record_size(entry), entry.method == 0 ? entry.size : 0);
        // A stored entry called a.txt with 10 bytes needs 30 + 5 + 10 = 45 bytes. A Deflate entry
        // of that name needs 35 whatever its size, since the index does not give its packed
        // length.
        if (!least || entry.end - entry.offset < *least) return refuse("its record is too short");
        previous_end = entry.end;
    }
    return {};
}

}  // namespace

std::string file_index_name(std::string_view version) { return "kestrove-" + std::string(version) + "-files.json"; }

std::optional<PackageFile> file_index_entry(const Manifest& manifest) {
    for (const PackageFile& file : manifest.files) {
        if (file.kind == FILE_INDEX_KIND) return file;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> indexed_file_path(std::string_view name) {
    // Folder names are refused here because enclosed_zip_name accepts them: it drops empty parts,
    // so "a/" would give the path "a".
    if (!is_valid_utf8(name) || is_zip_folder_name(name)) return std::nullopt;
    return enclosed_zip_name(name);
}

std::uint64_t least_record_size(const FileIndexEntry& entry) { return LOCAL_HEADER_SIZE + entry.name.size(); }

Result<FileIndex, std::string> parse_file_index(std::string_view text) {
    if (text.size() > MAX_FILE_INDEX_SIZE) return fail(too_large_detail(text.size(), MAX_FILE_INDEX_SIZE));
    auto index = json::read_json<FileIndex>(text);
    if (!index) return index;
    if (index->format != 1) return fail("format " + std::to_string(index->format) + " is not known");
    if (!is_safe_file_name(index->package.name)) return fail(std::string("package: unsafe name"));
    if (!is_lower_hex_digest(index->package.sha256)) return fail(std::string("package: sha256 is not 64 lower-case digits"));
    if (auto checked = check_entries(*index); !checked) return fail(checked.error());
    return index;
}

std::string file_index_to_json(const FileIndex& index) { return json::write_json(index) + '\n'; }

}  // namespace kestrove
