// libFuzzer target: the patch index reader, the text written for what it reads, and
// the check of its names against a file index.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/patch_index.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto index = parse_patch_index(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!index) return 0;

    // The written text reads back as the same index.
    const std::string text = patch_index_text(*index);
    const auto again = parse_patch_index(text);
    if (!again || patch_index_text(*again) != text) std::abort();

    // Every patch lies in the blob, and no byte of the blob is in two patches.
    std::vector<const PatchEntry*> by_offset;
    for (const PatchEntry& patch : index->patches) {
        if (patch.offset > patch.end || patch.end > index->blob.size) std::abort();
        if (patch.offset < patch.end) by_offset.push_back(&patch);
    }
    std::sort(by_offset.begin(), by_offset.end(),
              [](const PatchEntry* a, const PatchEntry* b) { return a->offset < b->offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i]->offset < by_offset[i - 1]->end) std::abort();
    }

    // A file index of exactly the patches' names accepts them; one without the first
    // patch's name refuses it.
    FileIndex files;
    for (const PatchEntry& patch : index->patches) files.entries.push_back({.name = patch.name});
    if (!check_patch_index_against(*index, files)) std::abort();
    if (!index->patches.empty()) {
        const std::string& first = index->patches.front().name;
        std::erase_if(files.entries, [&](const FileIndexEntry& entry) { return entry.name == first; });
        if (check_patch_index_against(*index, files)) std::abort();
    }
    return 0;
}
