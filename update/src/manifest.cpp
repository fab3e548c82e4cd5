/*
 * Ties the JSON keys of releases, manifests and package files to struct members through one static
 * table per type, which the generic JSON reader works from. Parsing takes two steps: parse_release
 * yields a Release whose manifest is still text, and parse_manifest turns such text into a
 * Manifest. Writing covers only the Release and is done by hand, without the tables.
 */
#include "manifest.hpp"

#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kestrove {

namespace json {

// The specialisations stand above the parse functions because C++ requires one to be declared
// before any use that would instantiate the template.
template <>
const RecordSchema& record_schema<PackageFile>() {
    static constexpr FieldSpec FIELDS[] = {
        {"kind", true, &bind_field<&PackageFile::kind>},
        {"name", true, &bind_field<&PackageFile::name>},
        {"size", true, &bind_field<&PackageFile::size>},
        {"sha256", true, &bind_field<&PackageFile::sha256>},
    };
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. FIELDS is static too and lives as long.
    static const RecordSchema schema{"a package file object", FIELDS, &append_element<PackageFile>};
    return schema;
}

template <>
const RecordSchema& record_schema<Manifest>() {
    static constexpr FieldSpec FIELDS[] = {
        {"format", true, &bind_field<&Manifest::format>},
        {"product", true, &bind_field<&Manifest::product>},
        {"platform", true, &bind_field<&Manifest::platform>},
        {"channel", true, &bind_field<&Manifest::channel>},
        {"sequence", true, &bind_field<&Manifest::sequence>},
        {"version", true, &bind_field<&Manifest::version>},
        {"released_at", false, &bind_field<&Manifest::released_at>},
        {"min_launcher", false, &bind_field<&Manifest::min_launcher>},
        {"launcher", false, &bind_field<&Manifest::launcher>},
        {"recalls", false, &bind_field<&Manifest::recalls>},
        {"notes", false, &bind_field<&Manifest::notes>},
        {"files", true, &bind_field<&Manifest::files>},
    };
    static const RecordSchema schema{"a manifest object", FIELDS, &append_element<Manifest>};
    return schema;
}

template <>
const RecordSchema& record_schema<Release>() {
    // release_to_json repeats these three keys as literals, so a renamed key must change in both
    // places or written releases no longer match this table.
    static constexpr FieldSpec FIELDS[] = {
        {"manifest", true, &bind_field<&Release::manifest>},
        {"signature", true, &bind_field<&Release::signature>},
        {"key", true, &bind_field<&Release::key>},
    };
    static const RecordSchema schema{"a release object", FIELDS, &append_element<Release>};
    return schema;
}

}  // namespace json

Result<Release, std::string> parse_release(std::string_view text) { return json::read_json<Release>(text); }

Result<Manifest, std::string> parse_manifest(std::string_view text) { return json::read_json<Manifest>(text); }

std::string release_to_json(const Release& release) {
    std::string text = "{\n  \"manifest\": ";
    // The manifest goes in as a JSON string, not as a nested object, so its text is carried as a
    // single value.
    json::append_string(text, release.manifest);
    text += ",\n  \"signature\": ";
    json::append_string(text, release.signature);
    text += ",\n  \"key\": ";
    json::append_string(text, release.key);
    text += "\n}";
    return text;
}

}  // namespace kestrove
