#include "flows/differential_fetch.hpp"

#include <windows.h>

#include <memory>
#include <system_error>
#include <vector>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "common/log.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/file_index.hpp"
#include "formats/safe_file_name.hpp"
#include "net/download.hpp"
#include "net/download_attempt.hpp"
#include "net/release_query.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "system/win_handles.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using Outcome = Result<void, NetError>;
using Kind = NetError::Kind;

// What the worker of a range attempt found besides its outcome.
struct RangeShared {
    std::atomic<bool> whole_package{false};  // a 200 answer came and went to the package's partial file
    std::atomic<bool> refused{false};        // an answer that no retry mends: another status or range
};

// "bytes {first}-{last}/{total}" exactly.
bool content_range_is(const std::optional<std::string>& header, std::uint64_t first, std::uint64_t last,
                      std::uint64_t total) {
    // The whole text has to match, so an unknown total ("*") or a shortened range is refused. With
    // first 1200, last 1499 and total 9000 only "bytes 1200-1499/9000" passes.
    return header && *header == "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                    std::to_string(total);
}

struct RangeRequest {
    std::string url;
    fs::path into;            // the range's file
    fs::path package_partial; // where a 200 answer goes
    std::uint64_t first = 0;  // the first byte still wanted, in the package
    std::uint64_t end = 0;    // one past the range's last byte
    std::uint64_t package_size = 0;  // of the remote file
    std::uint64_t have = 0;   // bytes of the range already in `into`
    bool whole_taken = true;  // a 200 answer is the whole package, kept as its download
};

// The worker of one range attempt.
Outcome receive_range(const HttpClient& client, const RangeRequest& request, AttemptShared& shared,
                      RangeShared& range, ProgressState& progress) {
    const std::string header =
        "Range: bytes=" + std::to_string(request.first) + "-" + std::to_string(request.end - 1);
    Result<HttpAnswer, NetError> answer = http_get(client, request.url, header, RequestLimits{});
    if (!answer) return fail(not_reached(answer.error()));
    const unsigned status = answer->status();
    if (std::optional<NetError> refused = log_on_refusal(status)) return fail(std::move(*refused));
    if (status == 200 && request.whole_taken) {
        // The server ignores Range: this answer is the whole package, kept as its download.
        FileHandle file;
        {
            const std::lock_guard<std::mutex> hold(shared.lock);
            if (shared.stop) return fail(given_up());
            file = open_answer_file(request.package_partial, AnswerFile::FromStart);
            if (!file) return fail(NetError::last_file());
            range.whole_package.store(true, std::memory_order_release);
            progress.total_bytes.store(request.package_size, std::memory_order_release);
            progress.bytes_received.store(0, std::memory_order_release);
        }
        return write_answer_body(*answer, file.get(), 0, request.package_size, BodyLength::Exactly, shared, progress);
    }
    if (status != 206) {
        range.refused.store(true, std::memory_order_release);
        return fail(NetError::http_status(status, "the range could not be fetched"));
    }
    if (!content_range_is(answer->content_range(), request.first, request.end - 1, request.package_size)) {
        range.refused.store(true, std::memory_order_release);
        return fail(NetError::of(Kind::BadAnswer, "the server answered another range"));
    }
    FileHandle file;
    {
        const std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.stop) return fail(given_up());
        file = open_answer_file(request.into, request.have == 0 ? AnswerFile::FromStart : AnswerFile::Appended);
        if (!file) return fail(NetError::last_file());
    }
    return write_answer_body(*answer, file.get(), request.have, request.end - (request.first - request.have),
                             BodyLength::Exactly, shared, progress);
}

// Why fetch_range gave up its range: how the build goes on, and the error.
struct RangeStop {
    RangeFailure::Kind kind;
    NetError error;
};

// Fetches one range into `into` with the download's attempts and pauses; a range
// cut off goes on from what arrived.
Result<void, RangeStop> fetch_range(const HttpClient& client, const std::string& url, const RecordRange& range,
                                    const fs::path& into, const fs::path& package_partial, std::uint64_t package_size,
                                    bool whole_taken, const Timing& timing, ProgressState& progress) {
    const std::uint64_t length = range.end - range.offset;
    const std::uint64_t received_before = progress.bytes_received.load(std::memory_order_acquire);
    // A file left by an earlier range that cannot be removed is written over from byte 0.
    std::error_code ignored;
    fs::remove(into, ignored);
    for (int attempt = 1;; ++attempt) {
        std::error_code size_error;
        std::uint64_t have = fs::file_size(into, size_error);
        if (size_error || have > length) have = 0;
        progress.bytes_received.store(received_before + have, std::memory_order_release);
        write_transfer_phase(progress, TransferPhase::Receiving);
        if (have == length) return {};
        RangeRequest request{url, into, package_partial, range.offset + have, range.end, package_size, have, whole_taken};
        auto shared = std::make_shared<RangeShared>();
        const Outcome outcome = watched_attempt(
            [client, request, shared, progress = &progress](AttemptShared& watched) {
                return receive_range(client, request, watched, *shared, *progress);
            },
            timing, progress);
        if (shared->whole_package.load(std::memory_order_acquire)) {
            if (progress.cancel_requested.load(std::memory_order_acquire)) {
                return fail(RangeStop{RangeFailure::Kind::Cancelled,
                                      outcome ? NetError::of(Kind::Cancelled, "cancelled") : outcome.error()});
            }
            return fail(RangeStop{RangeFailure::Kind::WholePackage,
                                  NetError::of(Kind::BadAnswer, "the server ignored the range request")});
        }
        if (outcome) return {};
        if (progress.cancel_requested.load(std::memory_order_acquire)) {
            return fail(RangeStop{RangeFailure::Kind::Cancelled, outcome.error()});
        }
        if (attempt >= DOWNLOAD_ATTEMPTS || shared->refused.load(std::memory_order_acquire)) {
            return fail(RangeStop{RangeFailure::Kind::Failed, outcome.error()});
        }
        pause_after_attempt(outcome.error(), attempt, timing);
    }
}

// The bytes of a small file that the manifest lists beside the package (an index),
// fetched from url with the query's limits and checked against its listing; what names
// it in the errors. Fails with BadAnswer "{what} is not usable" for a listing with an
// unsafe name or over max_size, "{what} could not be fetched" with the request's or
// the status's error, and "{what} does not match the manifest" for other bytes.
Result<std::string, NetError> fetch_listed_file(const HttpClient& client, const std::string& url,
                                                const PackageFile& listed, std::size_t max_size,
                                                const Timing& timing, std::string_view what) {
    const std::string not_fetched = std::string(what) + " could not be fetched";
    const auto bad = [](std::string text) { return fail(NetError::of(Kind::BadAnswer, std::move(text))); };
    if (!is_safe_file_name(listed.name) || listed.size > max_size) return bad(std::string(what) + " is not usable");
    Result<HttpAnswer, NetError> answer =
        http_get(client, url, "", RequestLimits{timing.query_head_limit, timing.query_body_limit});
    if (!answer) return fail(answer.error().described(not_fetched + " (", ")"));
    if (answer->status() != 200) return fail(NetError::http_status(answer->status(), not_fetched));
    Result<std::string, NetError> body = answer->read_all(max_size);
    if (!body) return fail(body.error().described(not_fetched + " (", ")"));
    if (!init_sodium()) return fail(NetError::of(Kind::Other, "SHA-256 is not available"));
    Sha256Stream digest;
    digest.add(*body);
    if (body->size() != listed.size || !equals_ignoring_ascii_case(digest.finish(), listed.sha256)) {
        return bad(std::string(what) + " does not match the manifest");
    }
    return body;
}

}  // namespace

Result<FileIndex, NetError> fetch_file_index(const HttpClient& client, const std::string& url,
                                             const PackageFile& listed, const PackageFile& package,
                                             const Timing& timing, std::string* kept_text) {
    auto body = fetch_listed_file(client, url, listed, MAX_FILE_INDEX_SIZE, timing, "the index");
    if (!body) return fail(std::move(body).error());
    const auto bad = [](std::string text) { return fail(NetError::of(Kind::BadAnswer, std::move(text))); };
    auto index = parse_file_index(*body);
    if (!index) return bad("the index cannot be read: " + shown_text(index.error()));
    if (index->package.name != package.name || index->package.size != package.size ||
        !equals_ignoring_ascii_case(index->package.sha256, package.sha256)) {
        return bad("the index describes another package");
    }
    if (kept_text) *kept_text = std::move(*body);
    return std::move(index).value();
}

Result<PatchIndex, NetError> fetch_patch_index(const HttpClient& client, const std::string& url,
                                               const PackageFile& listed, const FileIndex& files,
                                               const Timing& timing) {
    auto body = fetch_listed_file(client, url, listed, MAX_PATCH_INDEX_SIZE, timing, "the patch index");
    if (!body) return fail(std::move(body).error());
    const auto bad = [](std::string text) { return fail(NetError::of(Kind::BadAnswer, std::move(text))); };
    auto index = parse_patch_index(*body);
    if (!index) return bad("the patch index cannot be read: " + shown_text(index.error()));
    if (auto checked = check_patch_index_against(*index, files); !checked) {
        return bad("the patch index does not fit the file index: " + shown_text(checked.error()));
    }
    return std::move(index).value();
}

std::optional<ReleasePatches> fetch_release_patches(const HttpClient& client, std::string_view server_base,
                                                    std::string_view channel, const Manifest& manifest,
                                                    const FileIndex& files, const Timing& timing) {
    const auto listed = patch_index_file(manifest);
    if (!listed) return std::nullopt;
    const auto not_used = [&](const std::string& reason) -> std::optional<ReleasePatches> {
        log_line("patches of " + manifest.version + " not used (" + reason + "); building from records");
        return std::nullopt;
    };
    auto index = fetch_patch_index(client, package_url(server_base, channel, manifest.version, listed->name), *listed,
                                   files, timing);
    if (!index) return not_used(index.error().message());
    if (index->blob.name != patch_blob_name(manifest.version)) return not_used("the patches file has another name");
    std::string url = package_url(server_base, channel, manifest.version, index->blob.name);
    return ReleasePatches{std::move(index).value(), std::move(url), listed->size};
}

FolderBuild build_release_folder(const HttpClient& client, const std::string& url, const FileIndex& index,
                                 const PackageFile& package, const std::vector<fs::path>& bases,
                                 const fs::path& folder, const fs::path& packages, const Timing& timing,
                                 ProgressState& progress, const ReleasePatches* patches) {
    // The progress figures count the ranges to fetch (set once the copies are done).
    progress.bytes_received.store(0, std::memory_order_release);
    progress.total_bytes.store(0, std::memory_order_release);
    const fs::path ranges_file = ranges_path(packages, package.name);
    const fs::path package_partial = partial_package_path(packages, package.name);
    std::optional<NetError> stopped;  // the error of the range that ended the build
    const RangeFetch fetch = [&](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
        const bool of_patches = range.remote == RemoteFile::Patches && patches;
        auto fetched = of_patches ? fetch_range(client, patches->url, range, into, package_partial,
                                                patches->index.blob.size, false, timing, progress)
                                  : fetch_range(client, url, range, into, package_partial, package.size, true, timing,
                                                progress);
        if (fetched) return {};
        RangeStop stop = std::move(fetched).error();
        stopped = std::move(stop.error);
        return fail(RangeFailure{stop.kind, stopped->message()});
    };
    const auto planned = [&](const DifferenceFigures& figures) {
        progress.total_bytes.store(figures.fetched_bytes, std::memory_order_release);
    };
    DifferencePatches given;
    if (patches) {
        given.index = &patches->index;
        given.not_used = [](const std::string& line) {
            const auto colon = line.find(": ");
            log_line("patch of " + line.substr(0, colon) + " not used (" +
                     (colon == std::string::npos ? std::string() : line.substr(colon + 2)) + "); fetching its record");
        };
    }
    const auto built = build_by_difference(index, bases, folder, ranges_file, fetch, planned, given);
    remove_tree_best_effort(ranges_file);
    if (built) return FolderBuild{FolderBuild::Kind::Built, *built, {}, {}};
    const RangeFailure& failure = built.error();
    if (failure.kind == RangeFailure::Kind::Cancelled) {  // only a range fetch is cancelled
        return FolderBuild{FolderBuild::Kind::Cancelled, {}, failure.text,
                           stopped.value_or(NetError::of(Kind::Cancelled, failure.text))};
    }
    return FolderBuild{FolderBuild::Kind::FullPackage, {}, failure.text, {}};
}

DifferenceOutcome fetch_by_difference(const HttpClient& client, std::string_view base, std::string_view channel,
                                      const Manifest& manifest, const fs::path& root, const Timing& timing,
                                      ProgressState& progress) {
    const DifferenceOutcome full{DifferenceOutcome::Kind::FullPackage, {}};
    const auto package = full_package(manifest);
    const auto listed = file_index_entry(manifest);
    const auto version = parse_version(manifest.version);
    if (!package || !listed || !version) return full;
    const auto base_version = difference_base(root, read_state(root));
    if (!base_version) return full;

    const std::string shown = version->to_string();
    const fs::path scratch = unpacking_folder(root, *version);
    // What the fetch made goes. Failures to remove are ignored: what stays is removed
    // again before the release is next built, by difference or from its package.
    const auto give_up = [&](const std::string& reason) {
        remove_tree_best_effort(scratch);
        log_line("differential update of " + shown + " failed (" + reason + "); fetching the whole package");
        return full;
    };

    const fs::path packages = packages_dir(root);
    std::error_code error;
    fs::create_directories(packages, error);
    if (error) return give_up(error_code_text(error));
    auto index = fetch_file_index(client, package_url(base, channel, manifest.version, listed->name), *listed,
                                  *package, timing);
    if (!index) return give_up(index.error().message());

    const auto patches = fetch_release_patches(client, base, channel, manifest, *index, timing);
    remove_tree_best_effort(scratch);
    const FolderBuild built = build_release_folder(client, package_url(base, channel, manifest.version, package->name),
                                                   *index, *package, {app_dir(root, *base_version)}, scratch, packages,
                                                   timing, progress, patches ? &*patches : nullptr);
    if (built.kind == FolderBuild::Kind::Cancelled) {
        remove_tree_best_effort(scratch);
        return DifferenceOutcome{DifferenceOutcome::Kind::Cancelled, built.error};
    }
    if (built.kind == FolderBuild::Kind::FullPackage) return give_up(built.reason);
    log_line(shown + " fetched by difference: " + difference_figures_text(built.figures));
    write_transfer_phase(progress, TransferPhase::Received);
    return DifferenceOutcome{DifferenceOutcome::Kind::Unpacked, {}};
}

}  // namespace kestrove
