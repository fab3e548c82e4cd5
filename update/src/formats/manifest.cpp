/*
 * Converts the release envelope and the manifest between JSON text and structs. The two layers are
 * read apart: parse_release leaves the manifest as a string, so the exact signed bytes stay at
 * hand, and parse_manifest takes such a text on its own. Both test the size before reading. Format
 * number, file names and digests are returned as read, for the caller to judge.
 */
#include "formats/manifest.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace kestrove {

namespace json {

// Fields are written in the order listed. Another order gives other bytes for the same manifest,
// and the signature covers exact bytes.
template <>
inline constexpr auto description<PackageFile> = describe("a package file object",
    field("kind", &PackageFile::kind),
    field("name", &PackageFile::name),
    field("size", &PackageFile::size),
    field("sha256", &PackageFile::sha256));

// Each package file on a line of its own.
template <>
inline constexpr auto description<Manifest> = describe("a manifest object",
    field("format", &Manifest::format),
    field("product", &Manifest::product),
    field("platform", &Manifest::platform),
    field("channel", &Manifest::channel),
    field("sequence", &Manifest::sequence),
    field("version", &Manifest::version),
    field("released_at", &Manifest::released_at).optional(),
    field("min_launcher", &Manifest::min_launcher).optional(),
    field("launcher", &Manifest::launcher).optional(),
    field("recalls", &Manifest::recalls).optional(),
    field("notes", &Manifest::notes).optional(),
    field("rollout", &Manifest::rollout).optional(),
    field("files", &Manifest::files).one_per_line());

template <>
inline constexpr auto description<Release> = describe("a release object",
    field("manifest", &Release::manifest),
    field("signature", &Release::signature),
    field("key", &Release::key));

}  // namespace json

// The shift gives whole MiB, so limits should be multiples of 1 << 20: one byte too many for 1 <<
// 20 reads "larger than 1 MiB (1048577 bytes)".
std::string too_large_detail(std::size_t size, std::size_t limit) {
    return "larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(size) + " bytes)";
}

Result<Release, std::string> parse_release(std::string_view text) {
    if (text.size() > MAX_ENVELOPE_SIZE) return fail(too_large_detail(text.size(), MAX_ENVELOPE_SIZE));
    return json::read_json<Release>(text);
}

Result<Manifest, std::string> parse_manifest(std::string_view text) {
    if (text.size() > MAX_MANIFEST_SIZE) return fail(too_large_detail(text.size(), MAX_MANIFEST_SIZE));
    auto manifest = json::read_json<Manifest>(text);
    // An absent rollout passes. The value is unsigned, so 0 needs no test; 100 passes and 101
    // fails.
    if (manifest && manifest->rollout && *manifest->rollout > 100) {
        return fail("field `rollout` is " + std::to_string(*manifest->rollout) +
                    ", not a percent from 0 to 100");
    }
    return manifest;
}

std::string release_to_json(const Release& release) { return json::write_json(release); }

std::string manifest_to_json(const Manifest& manifest) { return json::write_json(manifest) + '\n'; }

}  // namespace kestrove
