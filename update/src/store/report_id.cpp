/*
 * Derives a report id from the same hashed text as rollout_bucket, whose bucket comes from the
 * first eight of these digits.
 */
#include "store/report_id.hpp"

#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"

namespace kestrove {

std::string report_id(std::string_view install_id, const Version& version) {
    (void)init_sodium();
    Sha256Stream digest;
    digest.add(install_id);
    digest.add(":");
    digest.add(version.to_string());
    return digest.finish().substr(0, REPORT_ID_DIGITS);
}

}  // namespace kestrove
