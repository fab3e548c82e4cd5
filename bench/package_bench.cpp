// The package steps of an install against their bare work: hashing the package file
// in 65 536-byte reads against hashing its bytes in memory, and reading every entry
// through the archive's 8 192-byte buffer against inflating the same data from
// memory; plus the whole unpack (with the flushes of its dll files). Run with
// scripts/bench-package.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "crypto/sha256_file.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/zip_reader.hpp"
#include "store/unpack_package.hpp"
#include "system/os.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

// Text-like data that Deflate shrinks to about a third, as program files do.
std::string sample_data(std::size_t size, std::uint32_t seed) {
    std::string data;
    data.reserve(size + 16);
    std::uint32_t x = seed;
    while (data.size() < size) {
        x = x * 1103515245 + 12345;
        data += static_cast<char>('a' + (x >> 16) % 26);
        if ((x >> 8) % 7 == 0) data += "kestrove ";
    }
    data.resize(size);
    return data;
}

constexpr std::size_t PARTS = 48;
constexpr std::size_t PART_SIZE = 1 << 20;
constexpr std::size_t SMALL_FILES = 16;
constexpr std::size_t SMALL_SIZE = 4096;
constexpr std::int64_t UNPACKED_BYTES = PARTS * PART_SIZE + SMALL_FILES * SMALL_SIZE;

// A package of 48 files of 1 MiB each (Deflate) and 16 small stored ones, in a
// scratch folder removed at the end of the run; and its parts in memory.
struct Package {
    fs::path folder = fs::temp_directory_path() / ("kestrove-bench-" + std::to_string(::getpid()));
    fs::path file = folder / "package.zip";
    std::string bytes;
    std::vector<std::string> deflated;  // the Deflate data of each large part
    std::vector<std::string> stored;    // the small stored files

    Package() {
        fs::create_directories(folder);
        kestrove::test::ZipTestArchive archive;
        for (std::uint32_t i = 0; i < PARTS; ++i) {
            std::string data = sample_data(PART_SIZE, i);
            deflated.push_back(kestrove::test::deflate_raw(data));
            archive.entries.push_back(
                {.name = "lib/part" + std::to_string(i) + ".dll", .data = std::move(data), .deflate = true});
        }
        for (std::uint32_t i = 0; i < SMALL_FILES; ++i) {
            stored.push_back(sample_data(SMALL_SIZE, i));
            archive.entries.push_back({.name = "res/small" + std::to_string(i) + ".txt", .data = stored.back()});
        }
        bytes = kestrove::test::build_zip(archive);
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ~Package() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Package& package() {
    static const Package instance;
    return instance;
}

void sha256_file_of_package(benchmark::State& state) {
    const Package& p = package();
    for (auto _ : state) {
        auto digest = kestrove::sha256_file(p.file);
        if (!digest) state.SkipWithError(digest.error().c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.bytes.size()));
}
BENCHMARK(sha256_file_of_package)->Unit(benchmark::kMillisecond);

void bare_sha256_in_memory(benchmark::State& state) {
    const Package& p = package();
    if (!kestrove::init_sodium()) state.SkipWithError("libsodium could not initialise");
    unsigned char digest[crypto_hash_sha256_BYTES];
    for (auto _ : state) {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.bytes.size()));
}
BENCHMARK(bare_sha256_in_memory)->Unit(benchmark::kMillisecond);

void read_all_entries(benchmark::State& state) {
    const Package& p = package();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        auto opened = kestrove::open_file_for_reading(p.file);
        auto archive = kestrove::ZipArchive::open(std::move(*opened));
        if (!archive) state.SkipWithError(archive.error().text.c_str());
        for (std::size_t i = 0; i < archive->entry_count(); ++i) {
            auto entry = archive->entry(i);
            kestrove::ZipEntryReader reader(*archive, std::move(*entry));
            while (true) {
                auto got = reader.read(buffer);
                if (!got || *got == 0) break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * UNPACKED_BYTES);
}
BENCHMARK(read_all_entries)->Unit(benchmark::kMillisecond);

// Inflating and checksumming the same data from memory in one call per entry.
void bare_inflate_in_memory(benchmark::State& state) {
    const Package& p = package();
    std::vector<char> out(PART_SIZE);
    for (auto _ : state) {
        for (const std::string& data : p.deflated) {
            z_stream z{};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_FINISH);
            benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), z.total_out));
            inflateEnd(&z);
        }
        for (const std::string& data : p.stored) {
            benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
        }
    }
    state.SetBytesProcessed(state.iterations() * UNPACKED_BYTES);
}
BENCHMARK(bare_inflate_in_memory)->Unit(benchmark::kMillisecond);

void unpack_whole_package(benchmark::State& state) {
    const Package& p = package();
    const fs::path destination = p.folder / "unpacked";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
        auto unpacked = kestrove::unpack_package(p.file, destination);
        if (!unpacked) state.SkipWithError(unpacked.error().message().c_str());
    }
    state.SetBytesProcessed(state.iterations() * UNPACKED_BYTES);
}
BENCHMARK(unpack_whole_package)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
