#pragma once
// Staged rollout: which installs the app's own update questions offer a release to.
//
// A manifest's rollout percent P (100 when it has none) offers the release to the
// installs whose bucket for that version is below P. The bucket is the first four bytes
// of SHA-256 of the UTF-8 text "{install id}:{version}" (the canonical version), read
// as a big-endian unsigned number, modulo 100: with the version in it, each release
// puts other installs first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/version.hpp"
#include "store/layout.hpp"

namespace kestrove {

// 128 random bits as 32 lower-case hexadecimal digits.
inline constexpr std::size_t INSTALL_ID_DIGITS = 32;

// True when text is an install id: exactly 32 lower-case hexadecimal digits.
bool is_install_id(std::string_view text);

// The bucket, 0 to 99, of the install id for the version.
std::uint32_t rollout_bucket(std::string_view install_id, const Version& version);

// The root's install id, made on first need: 32 random digits written under a scratch
// name beside it and moved into place in one step. A file that cannot be read or does
// not hold an install id (trailing white space aside) is replaced, and replaced says
// why. When two processes make one at once, both end up with the one that stands.
struct InstallId {
    std::string id;
    std::optional<std::string> replaced;
};
Result<InstallId, std::string> read_or_make_install_id(const std::filesystem::path& root);

// Where an administrator put the machine: Early installs take a release as soon as
// its rollout is above 0, Late ones only at 100.
enum class UpdateRing { Normal, Early, Late };

// Whether a release with the percent is offered: a percent of 0 never (the release is
// halted), 100 always; else always when the user asked (now) or the ring is Early,
// never when it is Late, and otherwise when bucket() is below the percent (bucket is
// called only then).
template <class Bucket>
bool offered_in_rollout(std::uint32_t percent, bool now, UpdateRing ring, Bucket bucket) {
    if (percent == 0) return false;
    if (percent >= 100) return true;
    if (now || ring == UpdateRing::Early) return true;
    if (ring == UpdateRing::Late) return false;
    return bucket() < percent;
}

}  // namespace kestrove
