/*
 * Reads and writes the JSON list of binary patches and checks it before a caller acts on it.
 * parse_patch_index limits the text's size, parses it, checks the format and the blob, then makes
 * two passes over the patches: each on its own, then their byte ranges together. The second pass
 * relies on the first having shown that each range runs forward. check_patch_index_against is a
 * separate step for a caller that holds the file index too.
 */
#include "formats/patch_index.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "base/ascii_case.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "formats/digest_text.hpp"
#include "formats/safe_file_name.hpp"

namespace kestrove {

namespace json {

template <>
inline constexpr auto description<PatchBlob> = describe("a blob object",
    field("name", &PatchBlob::name),
    field("size", &PatchBlob::size),
    field("sha256", &PatchBlob::sha256));

template <>
inline constexpr auto description<PatchEntry> = describe("a patch object",
    field("name", &PatchEntry::name),
    field("base_size", &PatchEntry::base_size),
    field("base_sha256", &PatchEntry::base_sha256),
    field("offset", &PatchEntry::offset),
    field("end", &PatchEntry::end),
    field("sha256", &PatchEntry::sha256));

// The blob on one line, each patch on a line of its own.
template <>
inline constexpr auto description<PatchIndex> = describe("a patch index object",
    field("format", &PatchIndex::format),
    field("blob", &PatchIndex::blob),
    field("patches", &PatchIndex::patches).one_per_line());

}  // namespace json

namespace {

// The number is the patch's zero-based place in the published list, not its place after sorting.
std::string patch_refusal(std::size_t i, const std::string& what) { return "patch " + std::to_string(i) + ": " + what; }

// Each patch on its own: name, digests, bytes inside the blob; no second patch of one
// file from one base.
Result<void, std::string> check_each_patch(const PatchIndex& index) {
    // Target path in lower case and base digest. One file may have patches from several bases, but
    // a.dll and A.DLL from the same base collide. base_size takes no part in the key.
    std::set<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < index.patches.size(); ++i) {
        const PatchEntry& patch = index.patches[i];
        const auto target = indexed_file_path(patch.name);
        if (!target) return fail(patch_refusal(i, "unsafe name"));
        if (!is_lower_hex_digest(patch.base_sha256)) {
            return fail(patch_refusal(i, "base_sha256 is not 64 lower-case digits"));
        }
        if (!is_lower_hex_digest(patch.sha256)) return fail(patch_refusal(i, "sha256 is not 64 lower-case digits"));
        // Compared one by one: offset <= end <= size holds no sum that could wrap round.
        if (patch.offset > patch.end || patch.end > index.blob.size) {
            return fail(patch_refusal(i, "its bytes lie outside the blob"));
        }
        // The resolved path is used, so two spellings that unpack to one file are caught.
        if (!pairs.emplace(ascii_lower(path_to_utf8(*target)), patch.base_sha256).second) {
            return fail(patch_refusal(i, "a second patch of its file from the same base"));
        }
    }
    return {};
}

// No byte of the blob in two patches. The patches may be listed in any order: they are
// taken by offset, and each must begin at or after the furthest end before it. A patch
// of no bytes shares none.
Result<void, std::string> check_no_overlap(const PatchIndex& index) {
    std::vector<std::size_t> order(index.patches.size());
    // Sorting positions instead of patches leaves the index as it was and keeps the published
    // numbers for the messages.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const PatchEntry& x = index.patches[a];
        const PatchEntry& y = index.patches[b];
        // The position as the last key gives equal ranges a fixed order, so the same index gives
        // the same message.
        return std::tie(x.offset, x.end, a) < std::tie(y.offset, y.end, b);
    });
    std::uint64_t furthest = 0;
    std::size_t furthest_patch = 0;
    for (const std::size_t i : order) {
        const PatchEntry& patch = index.patches[i];
        // An empty patch at 50 within [0, 100) is accepted. It must be skipped before furthest is
        // set, or it would pull furthest back from 100 to 50 and hide a later overlap.
        if (patch.offset == patch.end) continue;
        // After [0, 100), a patch [100, 150) passes because 100 is not below furthest, while [99,
        // 150) is refused.
        if (patch.offset < furthest) {
            // The patch listed later is named first, whatever their order in the blob: for patches
            // 5 and 2, patch 5 is said to overlap patch 2.
            const auto [first, second] = std::minmax(i, furthest_patch);
            return fail(patch_refusal(second, "its bytes overlap those of patch " + std::to_string(first)));
        }
        // No maximum is needed: offset is at least furthest here and end is above offset, so
        // furthest grows.
        furthest = patch.end;
        furthest_patch = i;
    }
    return {};
}

}  // namespace

std::string patch_index_name(std::string_view version) { return "kestrove-" + std::string(version) + "-patches.json"; }

std::string patch_blob_name(std::string_view version) { return "kestrove-" + std::string(version) + "-patches.bin"; }

std::optional<PackageFile> patch_index_file(const Manifest& manifest) {
    for (const PackageFile& file : manifest.files) {
        if (file.kind == PATCH_INDEX_KIND) return file;
    }
    return std::nullopt;
}

Result<PatchIndex, std::string> parse_patch_index(std::string_view text) {
    if (text.size() > MAX_PATCH_INDEX_SIZE) return fail(too_large_detail(text.size(), MAX_PATCH_INDEX_SIZE));
    auto index = json::read_json<PatchIndex>(text);
    if (!index) return index;
    if (index->format != 1) return fail("format " + std::to_string(index->format) + " is not known");
    if (!is_safe_file_name(index->blob.name)) return fail(std::string("blob: unsafe name"));
    if (!is_lower_hex_digest(index->blob.sha256)) return fail(std::string("blob: sha256 is not 64 lower-case digits"));
    if (auto checked = check_each_patch(*index); !checked) return fail(checked.error());
    if (auto checked = check_no_overlap(*index); !checked) return fail(checked.error());
    return index;
}

Result<void, std::string> check_patch_index_against(const PatchIndex& patches, const FileIndex& files) {
    // The views point into the names held by files, which must stay unchanged while the set is in
    // use.
    std::set<std::string_view> names;
    for (const FileIndexEntry& entry : files.entries) names.insert(entry.name);
    for (std::size_t i = 0; i < patches.patches.size(); ++i) {
        // No letter case is folded here, unlike in the duplicate check: A.dll does not match an
        // entry a.dll.
        if (!names.contains(patches.patches[i].name)) return fail(patch_refusal(i, "a file the file index lacks"));
    }
    return {};
}

std::string patch_index_text(const PatchIndex& index) { return json::write_json(index) + '\n'; }

}  // namespace kestrove
