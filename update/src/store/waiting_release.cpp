#include "store/waiting_release.hpp"

#include <utility>

#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {

Result<WaitingRelease, WaitingFault> read_waiting_release(const std::filesystem::path& root, std::string_view channel,
                                                          const std::vector<TrustedKey>& keys) {
    auto bytes = read_whole_file(waiting_release_path(root, channel), MAX_ENVELOPE_SIZE);
    if (!bytes) return fail(bytes.error().too_large ? WaitingFault::Damaged : WaitingFault::Absent);
    auto release = parse_release(*bytes);
    if (!release) return fail(WaitingFault::Damaged);
    auto manifest = verify_release(*release, keys, channel);
    if (!manifest) return fail(WaitingFault::Damaged);
    return WaitingRelease{std::move(release).value(), std::move(manifest).value()};
}

}  // namespace kestrove
