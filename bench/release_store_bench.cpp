// The release store's everyday costs: verifying a signed release against the bare
// signature check, reading and writing the manifest's and the state's text, reading
// and writing the state file (a missing or damaged file read at once, an unreadable
// one after its retries), and SHA-256 over a megabyte.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/manifest.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"

namespace kestrove {
namespace {

// A typical manifest of about 2 KB: every field, release notes and three files.
std::string typical_manifest_text() {
    std::string notes;
    while (notes.size() < 1200) notes += "Calls reconnect faster after the network changes. ";
    std::string text = R"({
  "format": 1,
  "product": "kestrove-client",
  "platform": "windows-x64",
  "channel": "stable",
  "sequence": 412,
  "version": "1.4.0",
  "released_at": 1767225600,
  "min_launcher": 3,
  "launcher": 4,
  "recalls": ["1.3.9"],
  "notes": ")" + notes + R"(",
  "files": [
    {"kind": "full", "name": "kestrove-1.4.0-full.zip", "size": 98234112, "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
    {"kind": "delta", "name": "kestrove-1.3.9-1.4.0-delta.zip", "size": 3123456, "sha256": "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"},
    {"kind": "symbols", "name": "kestrove-1.4.0-symbols.zip", "size": 45123456, "sha256": "fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13"}
  ]
})";
    return text;
}

struct Signed {
    Release release;
    std::vector<TrustedKey> keys;
    std::vector<std::uint8_t> signature;
};

const Signed& signed_release() {
    static const Signed value = [] {
        const Ed25519Seed seed = ed25519_new_seed().value();
        const Ed25519PublicKey key = ed25519_public_key(seed).value();
        const std::string manifest = typical_manifest_text();
        const Ed25519Signature signature = ed25519_sign(seed, manifest).value();
        return Signed{Release{manifest, encode_base64(signature), "main"},
                      {TrustedKey{"main", key}},
                      {signature.begin(), signature.end()}};
    }();
    return value;
}

void verify_release_typical(benchmark::State& state) {
    const Signed& s = signed_release();
    for (auto _ : state) {
        auto manifest = verify_release(s.release, s.keys, "stable");
        if (!manifest) state.SkipWithError("refused");
        benchmark::DoNotOptimize(manifest);
    }
    state.SetLabel(std::to_string(s.release.manifest.size()) + " byte manifest");
}
BENCHMARK(verify_release_typical)->Unit(benchmark::kMicrosecond);

// The same bytes through libsodium alone: the floor that verify_release stands on.
void bare_ed25519_verify(benchmark::State& state) {
    const Signed& s = signed_release();
    if (!init_sodium()) state.SkipWithError("libsodium could not initialise");
    const std::string& message = s.release.manifest;
    for (auto _ : state) {
        const bool valid = crypto_sign_verify_detached(s.signature.data(),
                                                       reinterpret_cast<const unsigned char*>(message.data()),
                                                       message.size(), s.keys[0].key.data()) == 0;
        if (!valid) state.SkipWithError("refused");
    }
}
BENCHMARK(bare_ed25519_verify)->Unit(benchmark::kMicrosecond);

void parse_manifest_typical(benchmark::State& state) {
    const std::string text = typical_manifest_text();
    for (auto _ : state) benchmark::DoNotOptimize(parse_manifest(text));
}
BENCHMARK(parse_manifest_typical)->Unit(benchmark::kMicrosecond);

void manifest_to_json_typical(benchmark::State& state) {
    const Manifest manifest = parse_manifest(typical_manifest_text()).value();
    for (auto _ : state) benchmark::DoNotOptimize(manifest_to_json(manifest));
}
BENCHMARK(manifest_to_json_typical)->Unit(benchmark::kMicrosecond);

State typical_state() {
    State state;
    state.current = "1.4.0";
    state.previous = "1.3.9";
    state.good = {"1.3.7", "1.3.8", "1.3.9", "1.4.0"};
    state.bad = {"1.3.5"};
    state.sequence = {{"beta", 431}, {"stable", 412}};
    state.channel = "stable";
    return state;
}

// The state's text alone, read and written, without the file.
void parse_state_typical(benchmark::State& state) {
    const std::string text = state_to_text(typical_state());
    for (auto _ : state) benchmark::DoNotOptimize(parse_state(text));
}
BENCHMARK(parse_state_typical)->Unit(benchmark::kMicrosecond);

void state_to_text_typical(benchmark::State& state) {
    const State record = typical_state();
    for (auto _ : state) benchmark::DoNotOptimize(state_to_text(record));
}
BENCHMARK(state_to_text_typical)->Unit(benchmark::kMicrosecond);

// A folder of its own under the system's temporary folder (or KESTROVE_BENCH_DIR).
std::filesystem::path bench_root() {
    const char* chosen = std::getenv("KESTROVE_BENCH_DIR");
    auto root = (chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path()) /
                ("kestrove-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    return root;
}

void read_state_typical(benchmark::State& state) {
    const auto root = bench_root();
    if (!write_state(root, typical_state())) state.SkipWithError("not written");
    for (auto _ : state) benchmark::DoNotOptimize(read_state(root));
    std::filesystem::remove_all(root);
}
BENCHMARK(read_state_typical)->Unit(benchmark::kMicrosecond);

// Text, file, flush to the disk, and the move over current.json.
void write_state_typical(benchmark::State& state) {
    const auto root = bench_root();
    const State record = typical_state();
    for (auto _ : state) {
        if (!write_state(root, record)) state.SkipWithError("not written");
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(write_state_typical)->Unit(benchmark::kMicrosecond);

void read_and_write_state_typical(benchmark::State& state) {
    const auto root = bench_root();
    if (!write_state(root, typical_state())) state.SkipWithError("not written");
    for (auto _ : state) {
        State record = read_state(root);
        record.sequence["stable"] += 1;
        if (!write_state(root, record)) state.SkipWithError("not written");
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(read_and_write_state_typical)->Unit(benchmark::kMicrosecond);

// A root without current.json (and without its copy): the empty record at once, no
// read retried.
void read_state_missing(benchmark::State& state) {
    const auto root = bench_root();
    for (auto _ : state) benchmark::DoNotOptimize(read_state(root));
    std::filesystem::remove_all(root);
}
BENCHMARK(read_state_missing)->Unit(benchmark::kMicrosecond);

// A damaged current.json (a field given twice) and no copy: the empty record at once,
// the damaged file not read again.
void read_state_damaged(benchmark::State& state) {
    const auto root = bench_root();
    {
        std::ofstream out(root / "current.json", std::ios::binary);
        out << R"({"current": "1.4.0", "current": "1.5.0"})";
    }
    for (auto _ : state) benchmark::DoNotOptimize(read_state(root));
    std::filesystem::remove_all(root);
}
BENCHMARK(read_state_damaged)->Unit(benchmark::kMicrosecond);

// A current.json that is there but cannot be read (a folder of that name) and no copy:
// five reads 100 ms apart before the empty record, about half a second.
void read_state_unreadable(benchmark::State& state) {
    const auto root = bench_root();
    std::filesystem::create_directories(root / "current.json");
    for (auto _ : state) benchmark::DoNotOptimize(read_state(root));
    std::filesystem::remove_all(root);
}
BENCHMARK(read_state_unreadable)->Unit(benchmark::kMillisecond)->Iterations(2);

// SHA-256 of 1 MiB, with the processor's SHA instructions (where it has them) and with
// libsodium's portable code: every file of an install is hashed as it is written.
void sha256_megabyte(benchmark::State& state, Sha256Engine engine) {
    if (!init_sodium()) {
        state.SkipWithError("libsodium could not initialise");
        return;
    }
    const std::string bytes(1048576, 'k');
    for (auto _ : state) {
        Sha256Stream digest(engine);
        digest.add(bytes);
        benchmark::DoNotOptimize(digest.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(sha256_megabyte, fastest, Sha256Engine::Fastest)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sha256_megabyte, portable, Sha256Engine::Portable)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrove

BENCHMARK_MAIN();
