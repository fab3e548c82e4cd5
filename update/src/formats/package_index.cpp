/*
 * Builds a file index by unpacking a package, and compares a published index with such a result.
 * index_package walks the archive in central directory order and drains a ZipEntryReader for each
 * file; draining also makes the reader run its size and CRC checks. compare_index goes by
 * position, so both indexes must list the files in the same order.
 */
#include "formats/package_index.hpp"

#include <vector>

#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/zip_reader.hpp"
#include "system/os.hpp"

namespace kestrove {

Result<FileIndex, std::string> index_package(const std::filesystem::path& package, const FileIndexPackage& described) {
    if (!init_sodium()) return fail(std::string("SHA-256 is not available: libsodium could not initialise"));
    auto file = open_file_for_reading(package);
    if (!file) return fail(file.error().text);
    auto archive = ZipArchive::open(std::move(*file));
    if (!archive) return fail(archive.error().text);
    FileIndex index;
    index.format = 1;
    // Copied from the caller, not measured here, so the caller must have taken these values from
    // this same package.
    index.package = described;
    std::vector<char> buffer(65536);
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return fail(entry.error().text);
        // Folders get no index entry, so positions in the index can differ from the archive's
        // entry numbers.
        if (entry->is_folder()) continue;
        FileIndexEntry indexed;
        indexed.name = entry->raw_name;
        indexed.size = entry->size;
        indexed.offset = entry->header_offset;
        indexed.end = entry->limit;
        indexed.method = entry->method;
        // The fields are copied before this line because the entry is moved into the reader.
        ZipEntryReader reader(*archive, std::move(*entry));
        Sha256Stream digest;
        for (;;) {
            auto got = reader.read(buffer);
            if (!got) return fail(got.error().text);
            // The buffer is not empty, so 0 means that the entry has ended and its checks have
            // passed.
            if (*got == 0) break;
            digest.add(std::string_view(buffer.data(), *got));
        }
        indexed.sha256 = digest.finish();
        index.entries.push_back(std::move(indexed));
    }
    return index;
}

Result<void, std::string> compare_index(std::string_view published, const FileIndex& wanted) {
    auto index = parse_file_index(published);
    if (!index) return fail("the index cannot be read: " + index.error());
    if (index->package.name != wanted.package.name || index->package.size != wanted.package.size ||
        index->package.sha256 != wanted.package.sha256) {
        return fail(std::string("the index describes another package"));
    }
    // Equal counts are what makes the shared position i valid in both lists below.
    if (index->entries.size() != wanted.entries.size()) {
        return fail("the index has " + std::to_string(index->entries.size()) + " entries, the package " +
                    std::to_string(wanted.entries.size()));
    }
    for (std::size_t i = 0; i < wanted.entries.size(); ++i) {
        const FileIndexEntry& a = index->entries[i];
        const FileIndexEntry& b = wanted.entries[i];
        // The first difference in this order is reported: an entry whose size and digest both
        // differ is reported as "size".
        const char* field = a.name != b.name       ? "name"
                            : a.size != b.size     ? "size"
                            : a.sha256 != b.sha256 ? "sha256"
                            : a.offset != b.offset ? "offset"
                            : a.end != b.end       ? "end"
                            : a.method != b.method ? "method"
                                                   : nullptr;
        if (field) return fail("entry " + std::to_string(i) + " (" + b.name + ") differs: " + field);
    }
    return {};
}

}  // namespace kestrove
