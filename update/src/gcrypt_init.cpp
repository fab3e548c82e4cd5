#include "gcrypt_init.hpp"

#include <gcrypt.h>

#include <mutex>

namespace kestrove {

void init_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        // Only public keys and hashes pass through here: no secure memory is needed.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace kestrove
