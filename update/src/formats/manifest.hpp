#pragma once
// The signed release envelope, the manifest it carries and the manifest's file entries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kestrove {

// The envelope: the manifest text exactly as signed, its Base64 signature and the
// name of the key that made it.
struct Release {
    std::string manifest;
    std::string signature;
    std::string key;
};

struct PackageFile {
    std::string kind;     // "full" marks the package the launcher installs
    std::string name;     // file name of the package (checked by is_safe_file_name)
    std::uint64_t size = 0;
    std::string sha256;   // 64 hexadecimal digits, either case
};

struct Manifest {
    std::uint32_t format = 0;
    std::string product;
    std::string platform;
    std::string channel;
    std::uint64_t sequence = 0;
    std::string version;             // as written; parse with parse_version
    std::int64_t released_at = 0;
    std::uint32_t min_launcher = 1;
    std::uint32_t launcher = 0;
    std::vector<std::string> recalls;
    std::string notes;
    // The share of installs, in percent (0 to 100), that the app's own update questions
    // offer this release to; none means all of them. Setup, repair and the update
    // after a crash do not look at it.
    std::optional<std::uint32_t> rollout;
    std::vector<PackageFile> files;
};

// The rollout a manifest gives: its percent, else 100.
inline std::uint32_t rollout_percent(const Manifest& manifest) { return manifest.rollout.value_or(100); }

// The largest manifest text that is read or verified, and the largest envelope text
// that is read (a manifest of the largest size, embedded with JSON's escapes). Larger
// ones are refused before any other work, so no input makes the readers or the
// signature check hold more than this.
inline constexpr std::size_t MAX_MANIFEST_SIZE = std::size_t{1} << 20;
inline constexpr std::size_t MAX_ENVELOPE_SIZE = std::size_t{2} << 20;

// The detail of a refusal for a text above its limit: "larger than 1 MiB (N bytes)".
std::string too_large_detail(std::size_t size, std::size_t limit);

// Strict readers: unknown fields ignored; "missing field `x`", "duplicate field `x`"
// and the reader's own wording for other faults, each followed by
// " at line L column C"; nothing but white space after the document. A manifest
// above MAX_MANIFEST_SIZE, or an envelope above MAX_ENVELOPE_SIZE, fails with
// too_large_detail before it is read. A manifest's rollout above 100 is refused.
Result<Release, std::string> parse_release(std::string_view json);
Result<Manifest, std::string> parse_manifest(std::string_view json);

// The envelope as JSON text (the manifest embedded as a string, unchanged).
std::string release_to_json(const Release& release);

// The manifest as JSON text with its fields in their fixed order (rollout only when it
// holds a percent, so a manifest without one reads as it always has), two-space indent, each package file on one line, ending with a line feed.
std::string manifest_to_json(const Manifest& manifest);

}  // namespace kestrove
