#pragma once
// The patch index of a release: for each binary patch in the release's patches file,
// the file it makes (a name of the file index), the exact file it applies to (size and
// SHA-256) and the byte range and SHA-256 of its bytes in the patches file. It is
// published beside the package as kestrove-{version}-patches.json, the patches as
// kestrove-{version}-patches.bin, and the index is listed in the signed manifest with
// kind "patches"; launchers that do not know the kind ignore it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"

namespace kestrove {

// The manifest file kind of the patch index.
inline constexpr std::string_view PATCH_INDEX_KIND = "patches";

// The largest patch index text that is read. A patch takes a line of about 260 bytes
// (two digests, four numbers, a name of 40 bytes), so 16 MiB holds some 60,000 patches:
// one from each of three earlier releases for every file of a release of 20,000 changed
// files, twice the file index's 8 MiB for the same release, since a patch line carries
// two digests where an entry line carries one.
inline constexpr std::size_t MAX_PATCH_INDEX_SIZE = std::size_t{16} << 20;

// The patches file the index describes.
struct PatchBlob {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// One patch: applied to the file of base_size bytes and SHA-256 base_sha256, its bytes
// [offset, end) of the patches file make the file index's entry called name.
struct PatchEntry {
    std::string name;         // the target's name exactly as in the file index
    std::uint64_t base_size = 0;
    std::string base_sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::string sha256;       // of the patch's bytes, 64 lower-case hexadecimal digits
};

struct PatchIndex {
    std::uint32_t format = 0;
    PatchBlob blob;
    std::vector<PatchEntry> patches;
};

// "kestrove-{version}-patches.json".
std::string patch_index_name(std::string_view version);

// "kestrove-{version}-patches.bin".
std::string patch_blob_name(std::string_view version);

// The manifest's first file entry of kind "patches"; none when it has none.
std::optional<PackageFile> patch_index_file(const Manifest& manifest);

// Reads the patch index as strictly as the manifest (duplicate fields refused, nothing
// after the document, sizes as integers, nesting limited), then checks what a launcher
// relies on: format 1; a blob of a safe file name and 64 lower-case digits; for every
// patch a name that is a safe file index name (indexed_file_path), two digests of 64
// lower-case digits, and bytes inside the blob (offset <= end <= blob size) that share
// no byte with another patch's, in whatever order the patches are listed; and no two
// patches of the same file (in any letter case) from the same base. Fails with
// too_large_detail above MAX_PATCH_INDEX_SIZE, else with the reader's message or
// "patch {n}: {what}" / "blob: {what}".
Result<PatchIndex, std::string> parse_patch_index(std::string_view text);

// Checks a read patch index against the file index of the same release: every patch
// must name, byte for byte, one of the file index's entries. Fails with
// "patch {n}: a file the file index lacks".
Result<void, std::string> check_patch_index_against(const PatchIndex& patches, const FileIndex& files);

// The patch index as JSON text: fixed field order, two-space indent, the blob on one
// line, each patch on one line, ending with a line feed. The same index gives the
// same bytes.
std::string patch_index_text(const PatchIndex& index);

}  // namespace kestrove
