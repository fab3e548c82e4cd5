#include "store/unpack_package.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "formats/zip_reader.hpp"
#include "store/files_ahead.hpp"
#include "store/flush_queue.hpp"
#include "system/os.hpp"

namespace kestrove {

namespace fs = std::filesystem;
namespace {

constexpr std::size_t COPY_SIZE = 65536;

Failure<UpdateError> try_later(std::string text) { return fail(UpdateError::try_later(std::move(text))); }

// A package whose bytes are wrong does not match its manifest, whose SHA-256 it passed
// before the unpack: it stays wrong however often it is read. A read that failed may
// pass another time.
Failure<UpdateError> package_fault(ZipError error) {
    if (error.kind == ZipError::Kind::Corrupt) return fail(UpdateError::package_mismatch(std::move(error.text)));
    return try_later(std::move(error.text));
}

Result<void, UpdateError> make_folders(MadeFolders& folders, const fs::path& folder) {
    if (auto made = folders.make(folder); !made) return try_later(made.error());
    return {};
}

// Writes one file entry to target, into made when the file was made ahead, and hands
// the written file over to be flushed and closed.
Result<void, UpdateError> unpack_file(ZipArchive& archive, ZipEntry entry, const fs::path& target,
                                      std::optional<NativeFile> made, std::vector<char>& buffer,
                                      MadeFolders& folders, FlushQueue& flushed) {
    if (!made) {
        // The name may be one written before (a name met again, in any case on
        // Windows) whose file is still open for its flush: let those finish first.
        // Files made ahead are new names and never wait here.
        (void)flushed.finish();
        if (auto folder = make_folders(folders, target.parent_path()); !folder) return folder;
        auto created = create_file_for_writing(target);
        if (!created) return try_later(created.error().text);
        made = std::move(*created);
    }
    NativeFile& file = *made;
    ZipEntryReader reader(archive, std::move(entry));
    for (;;) {
        auto got = reader.read(buffer);
        if (!got) return package_fault(std::move(got).error());
        if (*got == 0) break;
        if (auto written = write_all(file, std::string_view(buffer.data(), *got)); !written) {
            return try_later(written.error().text);
        }
    }
    flushed.add(std::move(file));
    return {};
}

}  // namespace

Result<void, UpdateError> unpack_package(const fs::path& package, const fs::path& destination) {
    auto file = open_file_for_reading(package);
    if (!file) return try_later(file.error().text);
    return unpack_package(std::move(*file), destination);
}

Result<void, UpdateError> unpack_package(NativeFile package, const fs::path& destination) {
    auto archive = ZipArchive::open(std::move(package));
    if (!archive) return package_fault(std::move(archive).error());
    MadeFolders folders;
    if (auto made = make_folders(folders, destination); !made) return made;
    FilesAhead ahead(*archive, destination);
    FlushQueue flushed;
    std::vector<char> buffer(COPY_SIZE);
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return package_fault(std::move(entry).error());
        const auto name = entry->enclosed_name();
        if (!name) return fail(UpdateError::package_mismatch("unsafe path " + entry->name));
        const fs::path target = destination / *name;
        if (entry->is_folder()) {
            if (auto made = make_folders(folders, target); !made) return made;
            continue;
        }
        if (auto unpacked = unpack_file(*archive, std::move(*entry), target, ahead.take(i), buffer, folders, flushed);
            !unpacked) {
            return unpacked;
        }
    }
    // Every file is on the disk before the caller can name the release.
    if (auto done = flushed.finish(); !done) return try_later(done.error());
    return {};
}

}  // namespace kestrove
