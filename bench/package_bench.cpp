// Throughput of the package steps of an install: hashing the package, reading its
// entries and unpacking it. Run with scripts/bench-package.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os.hpp"
#include "sha256_file.hpp"
#include "unpack_package.hpp"
#include "zip_reader.hpp"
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

// A scratch folder for the whole run, removed at its end.
struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("kestrove-bench-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(folder); }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// A package of 48 files of 1 MiB each (Deflate) and 16 small stored ones.
const fs::path& package_file() {
    static const Scratch scratch;
    static const fs::path path = [] {
        const fs::path& folder = scratch.folder;
        kestrove::test::ZipTestArchive archive;
        for (std::uint32_t i = 0; i < 48; ++i) {
            archive.entries.push_back({.name = "lib/part" + std::to_string(i) + ".dll",
                                       .data = sample_data(1 << 20, i),
                                       .deflate = true});
        }
        for (std::uint32_t i = 0; i < 16; ++i) {
            archive.entries.push_back({.name = "res/small" + std::to_string(i) + ".txt", .data = sample_data(4096, i)});
        }
        const fs::path file = folder / "package.zip";
        std::ofstream(file, std::ios::binary) << kestrove::test::build_zip(archive);
        return file;
    }();
    return path;
}

constexpr std::int64_t UNPACKED_BYTES = 48 * (1 << 20) + 16 * 4096;

void sha256_of_package(benchmark::State& state) {
    const fs::path& file = package_file();
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    for (auto _ : state) {
        auto digest = kestrove::sha256_file(file);
        if (!digest) state.SkipWithError(digest.error().c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(sha256_of_package)->Unit(benchmark::kMillisecond);

void read_all_entries(benchmark::State& state) {
    const fs::path& file = package_file();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        auto opened = kestrove::open_file_for_reading(file);
        auto archive = kestrove::ZipArchive::open(std::move(*opened));
        if (!archive) state.SkipWithError(archive.error().c_str());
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

void unpack_whole_package(benchmark::State& state) {
    const fs::path& file = package_file();
    const fs::path destination = file.parent_path() / "unpacked";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
        auto unpacked = kestrove::unpack_package(file, destination);
        if (!unpacked) state.SkipWithError(unpacked.error().message().c_str());
    }
    state.SetBytesProcessed(state.iterations() * UNPACKED_BYTES);
}
BENCHMARK(unpack_whole_package)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
