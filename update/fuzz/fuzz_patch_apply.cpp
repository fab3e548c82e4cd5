// libFuzzer target: any bytes applied as a patch to a small fixed base (fuzz_patch_base:
// the same bytes make-large-seeds writes its patches against). Aborts when the target
// would get more than the header's target size or a piece larger than PATCH_PIECE_SIZE,
// or when an apply that succeeded gave less than the target size. A target is cut off
// (the sink refuses) after 64 MiB, so a patch that declares a huge one stays quick.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "patch/apply_patch.hpp"
#include "system/os.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t CUT_OFF = 64 << 20;

// 4 096 bytes: byte i is (i * 131 + i / 128) mod 256.
std::string fuzz_patch_base() {
    std::string base(4096, '\0');
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>((i * 131 + i / 128) & 0xff);
    return base;
}

const kestrove::NativeFile& base_file() {
    static const kestrove::NativeFile file = [] {
        const fs::path path = fs::temp_directory_path() / ("kestrove-fuzz-patch-" + std::to_string(::getpid()));
        {
            const std::string base = fuzz_patch_base();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(base.data(), static_cast<std::streamsize>(base.size()));
        }
        auto opened = kestrove::open_file_for_reading(path);
        if (!opened) std::abort();
        fs::remove(path);  // the open handle keeps it readable
        return std::move(*opened);
    }();
    return file;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);
    kestrove::PatchBytes patch(bytes);
    auto header = kestrove::read_patch_header(patch);
    const std::uint64_t target_size = header ? header->target_size : 0;
    std::uint64_t received = 0;
    bool cut = false;
    const kestrove::PatchSink sink = [&](std::span<const char> piece) -> kestrove::Result<void, std::string> {
        require(!piece.empty() && piece.size() <= kestrove::PATCH_PIECE_SIZE);
        received += piece.size();
        require(received <= target_size);
        if (received > CUT_OFF) {
            cut = true;
            return kestrove::fail(std::string("cut off"));
        }
        return {};
    };
    auto applied = kestrove::apply_patch(base_file(), patch, sink);
    if (applied) require(header && received == target_size);
    if (!applied && cut) require(applied.error().kind == kestrove::PatchFailure::Output);
    return 0;
}
