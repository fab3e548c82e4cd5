// libFuzzer target: the file index reader, the text written for what it reads, and
// the merging of its records into ranges.
#include <cstdlib>
#include <string_view>

#include "formats/file_index.hpp"
#include "store/release_difference.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto index = parse_file_index(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!index) return 0;

    // The written text reads back as the same index.
    const std::string text = file_index_to_json(*index);
    const auto again = parse_file_index(text);
    if (!again || file_index_to_json(*again) != text) std::abort();

    // Every record lies in the package, and the merged ranges cover each exactly once.
    std::vector<std::size_t> all(index->entries.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::size_t covered = 0;
    for (const RecordRange& range : merge_record_ranges(*index, all)) {
        if (range.offset > range.end || range.end > index->package.size) std::abort();
        for (const std::size_t i : range.entries) {
            const FileIndexEntry& entry = index->entries[i];
            if (entry.offset < range.offset || entry.end > range.end) std::abort();
            ++covered;
        }
    }
    if (covered != all.size()) std::abort();
    return 0;
}
