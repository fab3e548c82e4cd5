// libFuzzer target: SHA-256 with the processor's SHA instructions against libsodium's,
// over the input given in pieces whose sizes come from its first bytes.
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!init_sodium()) std::abort();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte: how many pieces (up to 7) the rest is cut into; the next ones:
    // each piece's size, in units of 3 bytes (so that the cuts fall on every offset in
    // a block) after a piece of that byte's value.
    std::size_t cuts = 0;
    if (!input.empty()) {
        cuts = static_cast<unsigned char>(input[0]) % 8;
        input.remove_prefix(1);
    }
    const std::string_view lengths = input.substr(0, std::min(cuts, input.size()));
    Sha256Stream fast(Sha256Engine::Fastest);
    Sha256Stream portable(Sha256Engine::Portable);
    std::string_view rest = input;
    for (const char c : lengths) {
        const std::size_t piece = std::min<std::size_t>(3 * static_cast<unsigned char>(c), rest.size());
        fast.add(rest.substr(0, piece));
        rest.remove_prefix(piece);
    }
    fast.add(rest);
    portable.add(input);
    if (fast.finish() != portable.finish()) std::abort();
    return 0;
}
