#include "formats/file_index.hpp"

#include <set>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "formats/safe_file_name.hpp"
#include "formats/zip_name.hpp"

namespace kestrove {

namespace json {

template <>
const RecordSchema& record_schema<FileIndexPackage>() {
    static constexpr FieldSpec FIELDS[] = {
        {"name", true, &bind_field<&FileIndexPackage::name>},
        {"size", true, &bind_field<&FileIndexPackage::size>},
        {"sha256", true, &bind_field<&FileIndexPackage::sha256>},
    };
    static const RecordSchema schema{"a package object", FIELDS, &append_element<FileIndexPackage>};
    return schema;
}

template <>
const RecordSchema& record_schema<FileIndexEntry>() {
    static constexpr FieldSpec FIELDS[] = {
        {"name", true, &bind_field<&FileIndexEntry::name>},
        {"size", true, &bind_field<&FileIndexEntry::size>},
        {"sha256", true, &bind_field<&FileIndexEntry::sha256>},
        {"offset", true, &bind_field<&FileIndexEntry::offset>},
        {"end", true, &bind_field<&FileIndexEntry::end>},
        {"method", true, &bind_field<&FileIndexEntry::method>},
    };
    static const RecordSchema schema{"an entry object", FIELDS, &append_element<FileIndexEntry>};
    return schema;
}

namespace {
Target bind_package(void* record) { return target_for_record(&static_cast<FileIndex*>(record)->package); }
}  // namespace

template <>
const RecordSchema& record_schema<FileIndex>() {
    static constexpr FieldSpec FIELDS[] = {
        {"format", true, &bind_field<&FileIndex::format>},
        {"package", true, &bind_package},
        {"entries", true, &bind_field<&FileIndex::entries>},
    };
    static const RecordSchema schema{"a file index object", FIELDS, &append_element<FileIndex>};
    return schema;
}

}  // namespace json

namespace {

constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A name folded to ASCII lower case, for names that are one file on Windows.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Result<void, std::string> check_entries(const FileIndex& index) {
    std::set<std::string> names;
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const FileIndexEntry& entry = index.entries[i];
        const auto refuse = [&](const std::string& what) -> Result<void, std::string> {
            return fail("entry " + std::to_string(i) + ": " + what);
        };
        const auto enclosed = is_valid_utf8(entry.name) && !is_zip_folder_name(entry.name)
                                  ? enclosed_zip_name(entry.name)
                                  : std::nullopt;
        if (!enclosed) return refuse("unsafe name");
        if (!names.insert(folded(path_to_utf8(*enclosed))).second) return refuse("a name given twice");
        if (entry.method != 0 && entry.method != 8) return refuse("method " + std::to_string(entry.method));
        if (!is_lower_hex_digest(entry.sha256)) return refuse("sha256 is not 64 lower-case digits");
        if (entry.offset < previous_end) return refuse("its record overlaps the one before");
        if (entry.end > index.package.size || entry.offset > entry.end) return refuse("its record lies outside the package");
        const std::uint64_t least = least_record_size(entry) + (entry.method == 0 ? entry.size : 0);
        if (entry.end - entry.offset < least) return refuse("its record is too short");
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

std::string file_index_to_json(const FileIndex& index) {
    std::string out = "{\n  \"format\": " + std::to_string(index.format) + ",\n  \"package\": {\"name\": " +
                      json::quoted(index.package.name) + ", \"size\": " + std::to_string(index.package.size) +
                      ", \"sha256\": " + json::quoted(index.package.sha256) + "},\n  \"entries\": [";
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const FileIndexEntry& e = index.entries[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + json::quoted(e.name) +
               ", \"size\": " + std::to_string(e.size) + ", \"sha256\": " + json::quoted(e.sha256) +
               ", \"offset\": " + std::to_string(e.offset) + ", \"end\": " + std::to_string(e.end) +
               ", \"method\": " + std::to_string(e.method) + "}";
    }
    out += index.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace kestrove
