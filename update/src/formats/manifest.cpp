#include "formats/manifest.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace kestrove {

namespace json {

template <>
const RecordSchema& record_schema<PackageFile>() {
    static constexpr FieldSpec FIELDS[] = {
        {"kind", true, &bind_field<&PackageFile::kind>},
        {"name", true, &bind_field<&PackageFile::name>},
        {"size", true, &bind_field<&PackageFile::size>},
        {"sha256", true, &bind_field<&PackageFile::sha256>},
    };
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
    static constexpr FieldSpec FIELDS[] = {
        {"manifest", true, &bind_field<&Release::manifest>},
        {"signature", true, &bind_field<&Release::signature>},
        {"key", true, &bind_field<&Release::key>},
    };
    static const RecordSchema schema{"a release object", FIELDS, &append_element<Release>};
    return schema;
}

}  // namespace json

std::string too_large_detail(std::size_t size, std::size_t limit) {
    return "larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(size) + " bytes)";
}

Result<Release, std::string> parse_release(std::string_view text) {
    if (text.size() > MAX_ENVELOPE_SIZE) return fail(too_large_detail(text.size(), MAX_ENVELOPE_SIZE));
    return json::read_json<Release>(text);
}

Result<Manifest, std::string> parse_manifest(std::string_view text) {
    if (text.size() > MAX_MANIFEST_SIZE) return fail(too_large_detail(text.size(), MAX_MANIFEST_SIZE));
    return json::read_json<Manifest>(text);
}

std::string release_to_json(const Release& release) {
    std::string text = "{\n  \"manifest\": ";
    json::append_string(text, release.manifest);
    text += ",\n  \"signature\": ";
    json::append_string(text, release.signature);
    text += ",\n  \"key\": ";
    json::append_string(text, release.key);
    text += "\n}";
    return text;
}

namespace {

void append_field(std::string& out, std::string_view name, std::string_view value, bool last = false) {
    out += "  ";
    json::append_string(out, name);
    out += ": ";
    out += value;
    out += last ? "\n" : ",\n";
}

}  // namespace

std::string manifest_to_json(const Manifest& manifest) {
    std::string out = "{\n";
    append_field(out, "format", std::to_string(manifest.format));
    append_field(out, "product", json::quoted(manifest.product));
    append_field(out, "platform", json::quoted(manifest.platform));
    append_field(out, "channel", json::quoted(manifest.channel));
    append_field(out, "sequence", std::to_string(manifest.sequence));
    append_field(out, "version", json::quoted(manifest.version));
    append_field(out, "released_at", std::to_string(manifest.released_at));
    append_field(out, "min_launcher", std::to_string(manifest.min_launcher));
    append_field(out, "launcher", std::to_string(manifest.launcher));
    std::string recalls = "[";
    for (std::size_t i = 0; i < manifest.recalls.size(); ++i) {
        recalls += (i == 0 ? "" : ", ") + json::quoted(manifest.recalls[i]);
    }
    append_field(out, "recalls", recalls + "]");
    append_field(out, "notes", json::quoted(manifest.notes));
    std::string files = "[";
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const PackageFile& file = manifest.files[i];
        files += std::string(i == 0 ? "\n" : ",\n") + "    {\"kind\": " + json::quoted(file.kind) +
                 ", \"name\": " + json::quoted(file.name) + ", \"size\": " + std::to_string(file.size) +
                 ", \"sha256\": " + json::quoted(file.sha256) + "}";
    }
    files += manifest.files.empty() ? "]" : "\n  ]";
    append_field(out, "files", files, true);
    out += "}\n";
    return out;
}


}  // namespace kestrove
