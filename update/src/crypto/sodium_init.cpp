#include "crypto/sodium_init.hpp"

#include <sodium.h>

namespace kestrove {

bool init_sodium() {
    // sodium_init is itself safe to call from several threads and more than once:
    // 0 the first time, 1 after that, -1 on failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace kestrove
