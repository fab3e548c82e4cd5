/*
 * Brings one package into the packages folder by calling download_attempt repeatedly on the same
 * partial file. The size of that file on disk is the whole resume state: it is read afresh before
 * each attempt, and the progress figures are set from it. Leaving the loop by break leads to the
 * rename; a failed last attempt or a cancel returns before it, so the partial file stays for a
 * later call.
 */
#include "net/download.hpp"

#include <windows.h>

#include <system_error>

#include "net/download_attempt.hpp"
#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove {

Result<std::filesystem::path, NetError> download_package(const HttpClient& client, const std::string& url,
                                                        const std::filesystem::path& packages, const PackageFile& entry,
                                                        const Timing& timing, ProgressState& progress) {
    std::error_code error;
    std::filesystem::create_directories(packages, error);
    if (error) return fail(NetError::file(error));

    const std::filesystem::path package_path = packages / path_from_utf8(entry.name);
    const std::filesystem::path partial_path = partial_package_path(packages, entry.name);

    for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS; ++attempt) {
        // A partial file that is not there (or cannot be measured) is no start: the
        // attempt fetches the package from byte 0.
        std::error_code size_error;
        // If the first attempt stopped after 3,000 of 10,000 bytes, the second one measures 3,000
        // here and asks for the rest.
        std::uint64_t offset = std::filesystem::file_size(partial_path, size_error);
        if (size_error) offset = 0;

        progress.total_bytes.store(entry.size, std::memory_order_release);
        progress.bytes_received.store(offset, std::memory_order_release);
        write_transfer_phase(progress, TransferPhase::Receiving);

        if (offset >= entry.size) break;
        const Result<void, NetError> outcome =
            download_attempt(client, url, partial_path, offset, entry.size, timing, progress);
        // Success means that the body ended cleanly within entry.size, not that entry.size bytes
        // arrived: the length is not compared here.
        if (outcome) break;
        // A cancel that comes while an attempt fails for another reason also ends the call, with
        // that attempt's own error.
        if (progress.cancel_requested.load(std::memory_order_acquire) || attempt == DOWNLOAD_ATTEMPTS) {
            return fail(outcome.error());
        }
        pause_after_attempt(outcome.error(), attempt, timing);
    }

    // The complete package takes its name in one step, over any file of that name.
    if (auto moved = replace_file(partial_path, package_path); !moved) return fail(NetError::file(moved.error().code));
    write_transfer_phase(progress, TransferPhase::Received);
    return package_path;
}

Result<std::filesystem::path, NetError> download_package(const HttpClient& client, const std::string& url,
                                                        const std::filesystem::path& packages, const PackageFile& entry,
                                                        const Timing& timing) {
    ProgressState unwatched;
    return download_package(client, url, packages, entry, timing, unwatched);
}

}  // namespace kestrove
