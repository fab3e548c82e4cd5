#pragma once
// SHA-256 of bytes given piece by piece.

#include <memory>
#include <string>
#include <string_view>

namespace kestrove {

class Sha256Stream {
public:
    // Starts an empty digest. libsodium must be initialised (init_sodium) first.
    Sha256Stream();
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

}  // namespace kestrove
