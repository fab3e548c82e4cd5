/*
 * Answers whether a newer release is on offer and what fetching it would cost, without downloading
 * the package. find_update_offer reads the state, asks for the verified release, and applies the
 * replacement rule and then the rollout. It ends in an offer, an up-to-date finding or an already
 * logged failure answer. check_app_update turns an offer into the answer, first looking for a
 * staged copy and otherwise working out the bytes still to fetch, which may itself download the
 * file index and patch index.
 */
#include "questions/app_update_check.hpp"

#include <system_error>

#include "base/text.hpp"
#include "common/channels.hpp"
#include "common/log.hpp"
#include "common/options.hpp"
#include "formats/file_index.hpp"
#include "flows/differential_fetch.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "net/release_query.hpp"
#include "store/layout.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "store/verify.hpp"
#include "store/waiting_release.hpp"
#include "store/rollout.hpp"
#include "system/os.hpp"
#include "flows/update_ring.hpp"

namespace kestrove {
namespace {

// Whether this install is in the release's rollout (see offered_in_rollout): the
// policy's ring, the user's asking and the install id's bucket for the version. An
// install id that cannot be read or made keeps the install out, with the reason logged.
bool in_rollout(const std::filesystem::path& root, bool now, std::uint32_t percent, const Version& version) {
    // The ring is read just for 1 to 99 percent; at 0 and at 100 the default policy is passed.
    const RingPolicy policy = percent > 0 && percent < 100 ? read_update_ring() : RingPolicy{};
    for (const std::string& note : policy.notes) log_line(note);
    // Handed over as a function, so the install id is read or made when offered_in_rollout asks
    // for the bucket, not before.
    return offered_in_rollout(percent, now, policy.ring, [&]() -> std::uint32_t {
        auto id = read_or_make_install_id(root);
        if (!id) {
            log_line(id.error());
            // 100 lies above every partial percentage, so an install without an id stays out of a
            // rollout of 1 to 99.
            return 100;
        }
        if (id->replaced) log_line("a new install id replaced the one in data\\install-id (" + *id->replaced + ")");
        return rollout_bucket(id->id, version);
    });
}

// What fetching the release would move now, and whether by difference.
struct FetchPlan {
    // The defaults mean nothing left to fetch, which check_app_update uses for a staged release.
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
        // The index is really downloaded here, since the plan needs its contents; its size is
        // therefore part of the total below.
        auto index = fetch_file_index(client, package_url(base_url, channel, manifest.version, listed->name), *listed,
                                      package, timing);
        if (index) {
            const auto patches = fetch_release_patches(client, base_url, channel, manifest, *index, timing);
            // Patches are optional: without them the plan is made from the index and the base
            // release's folder alone.
            auto planned = plan_by_difference(*index, app_dir(root, *base), patches ? &patches->index : nullptr);
            if (planned) {
                // Counts the lists as well as the data: an index of 40,000 bytes, a patch index of
                // 5,000 and 900,000 planned bytes give 945,000.
                return FetchPlan{listed->size + (patches ? patches->index_size : 0) + planned->fetched_bytes, true};
            }
            log_line("no plan by difference (" + planned.error() + ")");
        } else {
            log_line("no plan by difference (" + index.error().message() + ")");
        }
    }
    // Also reached when a plan by difference fails, which is logged but does not fail the check.
    std::error_code ec;
    const std::uint64_t partial =
        std::filesystem::file_size(partial_package_path(packages_dir(root), package.name), ec);
    // With 400 of 1,000 bytes on disk, 600 remain. A missing file sets ec and counts the whole
    // package, as does a partial file of the full size or more, which also keeps the unsigned
    // subtraction from wrapping.
    return FetchPlan{!ec && partial < package.size ? package.size - partial : package.size, false};
}

}  // namespace

// Tells whether this very version already waits on disk, either unpacked by difference or as a
// full package. Completeness is judged here by presence and by the sizes the manifest gives.
bool staged_complete(const std::filesystem::path& root, std::string_view channel, const Version& version) {
    const auto waiting = read_waiting_release(root, channel, trusted_keys());
    if (!waiting) return false;
    const Manifest& manifest = waiting->manifest;
    const auto waiting_version = parse_version(manifest.version);
    const auto package = full_package(manifest);
    // A waiting release of another version does not count: with 1.3.0 on offer, a staged 1.2.0
    // gives false.
    if (!waiting_version || *waiting_version != version || !package) return false;
    std::error_code ec;
    const auto packages = packages_dir(root);
    // A fetch by difference leaves a staged folder and the index file, so both must be there. If
    // either is missing, the full package below can still make the release complete.
    if (const auto listed = file_index_entry(manifest)) {
        const auto index = packages / path_from_utf8(listed->name);
        if (std::filesystem::is_directory(staged_folder(root, version), ec) &&
            std::filesystem::is_regular_file(index, ec) && std::filesystem::file_size(index, ec) == listed->size && !ec) {
            return true;
        }
    }
    const auto path = packages / path_from_utf8(package->name);
    // Each call sets ec afresh, so the last test speaks for the size just read and not for the
    // lookups above.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == package->size && !ec;
}

QuestionAnswer up_to_date_answer(const UpToDate& found) {
    QuestionAnswer answer;
    answer.end = QuestionEnd::UpToDate;
    answer.members.text("current", found.current.to_string()).text("channel", found.channel);
    // Present when a newer release exists but the rollout kept this install out; its value is the
    // rollout's percentage.
    if (found.held_back) answer.members.number("held_back", *found.held_back);
    return answer;
}

Result<UpdateFinding, QuestionAnswer> find_update_offer(const std::filesystem::path& root, const AppQuestion& question,
                                                        const Timing& timing) {
    State state = read_state(root);
    const auto current = current_version(state);
    const std::string channel = request_channel(question.channel, state);
    // Tested before the server is asked, as there is no version to compare a release with.
    if (!current) return fail(answer_failure(NetError::of(NetError::Kind::LocalFile, "no release is installed")));

    auto asked = ask_release(question.server ? *question.server : default_server_url(), channel, trusted_keys(),
                             timing);
    if (!asked) return fail(answer_failure(asked.error()));
    const Manifest& manifest = asked->verified.manifest;

    // Decided before the rollout, so an install with nothing to gain needs no ring policy or
    // install id.
    if (!may_replace(manifest, channel, *current, state)) {
        log_line("up to date on " + current->to_string() + " (" + channel + ")");
        return UpdateFinding(UpToDate{*current, channel, std::nullopt});
    }
    // Both are taken out of the manifest before the release is moved into the offer below.
    const auto package = full_package(manifest);
    const auto version = parse_version(manifest.version);
    if (!package || !version) {  // verify_release has made sure of both
        return fail(
            answer_failure(NetError::refused(UpdateError::unreadable_manifest("no usable version or package"))));
    }
    const std::uint32_t percent = rollout_percent(manifest);
    if (!in_rollout(root, question.now, percent, *version)) {
        log_line(version->to_string() + " held back: its rollout is " + std::to_string(percent) + "% (" + channel +
                 "); up to date on " + current->to_string());
        return UpdateFinding(UpToDate{*current, channel, percent});
    }
    // manifest refers into asked->verified, so it must not be read once this line has moved that
    // away. The client and base URL go along so that the next requests use the same server.
    return UpdateFinding(UpdateOffer{std::move(state), *current, channel, std::move(asked->base),
                                     std::move(asked->client), std::move(asked->verified), *package, *version});
}

QuestionAnswer check_app_update(const std::filesystem::path& root, const AppQuestion& question, const Timing& timing) {
    auto found = find_update_offer(root, question, timing);
    if (!found) return std::move(found).error();
    // The rest of the method holds references into found, which must stay alive and unchanged
    // until the answer is built.
    if (const auto* up_to_date = std::get_if<UpToDate>(&*found)) return up_to_date_answer(*up_to_date);
    const UpdateOffer& offer = std::get<UpdateOffer>(*found);
    const Manifest& manifest = offer.verified.manifest;
    const bool staged = staged_complete(root, offer.channel, offer.version);
    // A staged release skips plan_fetch and its network requests and reports 0 bytes.
    const FetchPlan plan = staged ? FetchPlan{}
                                  : plan_fetch(root, offer.state, offer.client, offer.base_url, offer.channel,
                                               manifest, offer.package, timing);
    log_line(offer.version.to_string() + " available (" + offer.channel + "): " + std::to_string(plan.bytes) +
             " bytes to fetch" + (plan.by_difference ? " by difference" : ""));
    QuestionAnswer answer;
    answer.end = QuestionEnd::Available;
    // package_bytes is the full package's size, fetch_bytes what is still to move: a 1,000-byte
    // package with 400 already on disk and no plan by difference gives 1,000 and 600.
    answer.members.text("version", offer.version.to_string())
        .text("channel", offer.channel)
        .text("current", offer.current.to_string())
        .text("notes", manifest.notes)
        .signed_number("released_at", manifest.released_at)
        .number("package_bytes", offer.package.size)
        .number("fetch_bytes", plan.bytes)
        .flag("by_difference", plan.by_difference)
        .flag("staged", staged);
    return answer;
}

}  // namespace kestrove
