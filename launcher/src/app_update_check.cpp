/*
 * Answers whether the server's release for a channel is newer than the installed one, and how many
 * bytes fetching it would move. check_app_update reads the state, has the release queried and
 * verified, and lets the sequence and acceptance rules decide between UpToDate and Available. For
 * Available it first looks for a complete copy waiting on disk and, if there is none, works out
 * the cost with plan_fetch. Trouble in reaching or verifying the release ends in a Failed answer,
 * while trouble in planning by difference merely falls back to the whole package.
 */
#include "app_update_check.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/log.hpp"
#include "common/options.hpp"
#include "formats/file_index.hpp"
#include "net/differential_fetch.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "net/update_check.hpp"
#include "store/layout.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

constexpr std::string_view PREFIX = "check-update: ";

// Logs the same message that the app receives, so the log and the answer agree on why the check
// failed.
QuestionAnswer failed(const NetError& error) {
    log_line(std::string(PREFIX) + "failed: " + error.message());
    return QuestionAnswer::failed(error_name(error.kind), error.message());
}

// What fetching the release would move now, and whether by difference.
struct FetchPlan {
    std::uint64_t bytes = 0;
    bool by_difference = false;
};

// By difference when the state names a base release and the manifest an index that
// can be fetched and read; else the whole package less what a cut-off download of
// it already holds.
FetchPlan plan_fetch(const std::filesystem::path& root, const State& state, const HttpClient& client,
                     std::string_view base_url, std::string_view channel, const Manifest& manifest,
                     const PackageFile& package, const Timing& timing) {
    const auto listed = file_index_entry(manifest);
    const auto base = difference_base(root, state);
    if (listed && base) {
        // The index is fetched just to make the plan, so this question costs network traffic even
        // when the app stages nothing afterwards.
        auto index = fetch_file_index(client, package_url(base_url, channel, manifest.version, listed->name), *listed,
                                      package, timing);
        if (index) {
            auto planned = plan_by_difference(*index, app_dir(root, *base));
            // The index counts as well as the records: an index of 40,000 bytes and 1,200,000
            // bytes of records give 1,240,000.
            if (planned) return FetchPlan{listed->size + planned->fetched_bytes, true};
            log_line(std::string(PREFIX) + "no plan by difference (" + planned.error() + ")");
        } else {
            log_line(std::string(PREFIX) + "no plan by difference (" + index.error().message() + ")");
        }
    }
    std::error_code ec;
    const std::uint64_t partial =
        std::filesystem::file_size(partial_package_path(packages_dir(root), package.name), ec);
    // A missing partial file sets ec and counts as nothing held. For a package of 10,000,000
    // bytes, a partial of 4,000,000 leaves 6,000,000. One as large as the package or larger is not
    // subtracted, which also keeps the unsigned difference from wrapping.
    return FetchPlan{!ec && partial < package.size ? package.size - partial : package.size, false};
}

// True when packages\{channel}.json is the verified envelope of version and its full
// package is there at its size (the install checks its bytes).
bool waits_complete(const std::filesystem::path& root, std::string_view channel, const Version& version) {
    const auto bytes = read_whole_file(waiting_release_path(root, channel), MAX_ENVELOPE_SIZE);
    if (!bytes) return false;
    auto release = parse_release(*bytes);
    if (!release) return false;
    // The envelope on disk is verified again, with the same keys as a server's answer, before its
    // version or package is believed.
    auto manifest = verify_release(*release, trusted_keys(), channel);
    if (!manifest) return false;
    const auto waiting = parse_version(manifest->version);
    const auto package = full_package(*manifest);
    if (!waiting || *waiting != version || !package) return false;
    std::error_code ec;
    const auto path = packages_dir(root) / path_from_utf8(package->name);
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == package->size && !ec;
}

}  // namespace

QuestionAnswer check_app_update(const std::filesystem::path& root, const AppQuestion& question, const Timing& timing) {
    const State state = read_state(root);
    const auto current = current_version(state);
    const std::string channel = question.channel ? *question.channel : state.channel ? *state.channel : "stable";
    // Checked before the client is made, so a root without a release is answered without a
    // request.
    if (!current) return failed(NetError::of(NetError::Kind::LocalFile, "no release is installed"));

    const std::string base_url = server_base(question.server ? *question.server : default_server_url());
    Result<HttpClient, NetError> client = make_http_client(timing);
    if (!client) return failed(client.error());
    auto verified = query_release(*client, base_url, channel, trusted_keys(), timing);
    if (!verified) return failed(verified.error());
    // This refers into verified, which has to live as long as manifest is used.
    const Manifest& manifest = verified->manifest;

    QuestionAnswer answer;
    // An older sequence is answered as up to date, not as a failure: with 12 accepted, 11 stops
    // here, while 12 and above go on to is_acceptable.
    if (manifest.sequence < accepted_sequence(state, channel) || !is_acceptable(manifest, *current, state)) {
        log_line(std::string(PREFIX) + "up to date on " + current->to_string() + " (" + channel + ")");
        answer.end = QuestionEnd::UpToDate;
        answer.members.text("current", current->to_string()).text("channel", channel);
        return answer;
    }
    const auto package = full_package(manifest);
    const auto version = parse_version(manifest.version);
    if (!package || !version) {  // verify_release has made sure of both
        return failed(NetError::refused(UpdateError::unreadable_manifest("no usable version or package")));
    }
    const bool staged = waits_complete(root, channel, *version);
    // A staged release skips plan_fetch, so no index is fetched and the plan stays at 0 bytes, not
    // by difference.
    const FetchPlan plan =
        staged ? FetchPlan{} : plan_fetch(root, state, *client, base_url, channel, manifest, *package, timing);
    log_line(std::string(PREFIX) + version->to_string() + " available (" + channel + "): " +
             std::to_string(plan.bytes) + " bytes to fetch" + (plan.by_difference ? " by difference" : ""));
    answer.end = QuestionEnd::Available;
    answer.members.text("version", version->to_string())
        .text("channel", channel)
        .text("current", current->to_string())
        .text("notes", manifest.notes)
        .signed_number("released_at", manifest.released_at)
        .number("package_bytes", package->size)
        .number("fetch_bytes", plan.bytes)
        .flag("by_difference", plan.by_difference)
        .flag("staged", staged);
    return answer;
}

}  // namespace kestrove
