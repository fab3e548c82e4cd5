// libFuzzer target: the ZIP reader on any bytes, then the unpack of those bytes into
// a scratch folder. Aborts when anything is written outside the unpack's destination,
// when an enclosed name is not a plain relative path, or when an entry's data ends
// anywhere but at its declared size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "formats/zip_reader.hpp"
#include "store/unpack_package.hpp"
#include "system/os.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / ("kestrove-fuzz-zip-" + std::to_string(::getpid()));
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

void require(bool condition) {
    if (!condition) std::abort();
}

void read_every_entry(const fs::path& package) {
    auto file = kestrove::open_file_for_reading(package);
    require(file.ok());
    auto archive = kestrove::ZipArchive::open(std::move(*file));
    // Every byte of the file can be read: whatever fails is the archive's own fault.
    const auto corrupt = [](const kestrove::ZipError& error) { return error.kind == kestrove::ZipError::Kind::Corrupt; };
    if (!archive) {
        require(corrupt(archive.error()));
        return;
    }
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) {
            require(corrupt(entry.error()));
            continue;
        }
        if (const auto name = entry->enclosed_name()) {
            require(name->is_relative() && !name->has_root_name() && !name->has_root_directory());
            for (const fs::path& part : *name) require(part != ".." && part != "." && !part.empty());
        }
        const std::uint64_t declared = entry->size;
        kestrove::ZipEntryReader reader(*archive, std::move(*entry));
        char buffer[1000];
        std::uint64_t total = 0;
        for (;;) {
            auto got = reader.read(buffer);
            if (!got) {
                require(corrupt(got.error()));
                break;
            }
            // The end comes only after exactly the declared size.
            if (*got == 0) {
                require(total == declared);
                break;
            }
            total += *got;
            require(total <= declared);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = scratch() / "package.zip";
    const fs::path sandbox = scratch() / "sandbox";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    read_every_entry(package);

    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    (void)kestrove::unpack_package(package, sandbox / "dest");
    for (const auto& item : fs::directory_iterator(sandbox)) require(item.path().filename() == "dest");
    for (const auto& item : fs::directory_iterator(scratch())) {
        require(item.path().filename() == "package.zip" || item.path().filename() == "sandbox");
    }
    fs::remove_all(sandbox);
    return 0;
}
