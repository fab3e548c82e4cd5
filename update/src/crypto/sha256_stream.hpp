#pragma once
// SHA-256 of bytes given piece by piece.

#include <memory>
#include <string>
#include <string_view>

namespace kestrove {

// Which code does the hashing: the processor's SHA instructions where it has them
// (libsodium's otherwise), or libsodium's always (to check the other against).
enum class Sha256Engine { Fastest, Portable };

class Sha256Stream {
public:
    // Starts an empty digest. libsodium must be initialised (init_sodium) first.
    explicit Sha256Stream(Sha256Engine engine = Sha256Engine::Fastest);
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(std::string_view bytes);
    // The digest of everything added, as 64 lower-case hexadecimal digits. Call once.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when Sha256Engine::Fastest uses the processor's SHA instructions.
bool sha256_uses_instructions();

}  // namespace kestrove
