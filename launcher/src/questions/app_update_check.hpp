#pragma once
// The app's --check-update: what a newer release of its channel would bring.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "questions/app_question.hpp"
#include "base/result.hpp"
#include "base/version.hpp"
#include "common/timing.hpp"
#include "formats/manifest.hpp"
#include "net/http_client.hpp"
#include "net/release_query.hpp"
#include "store/state.hpp"

namespace kestrove {

// Asks the server of the question (else the built-in one) for the release of the
// question's channel (else the state's, else stable), verifies it with the build's
// trusted keys and applies the rules of the update check after a crash (may_replace: the
// state's accepted sequence, is_acceptable against the current version) and its rollout. Available gives
// "version", "channel", "current", "notes", "released_at", "package_bytes",
// "fetch_bytes" (what fetching it would move now, 0 when staged: the file index and the records of
// the files that the base release lacks, with "by_difference" true; else the rest of
// the whole package) and "staged" (true when it already waits as the channel's waiting
// update, see staged_complete); UpToDate gives
// "current" and "channel", and "held_back" (the percent) when a newer release exists
// whose staged rollout does not take this install yet (see store/rollout.hpp: the
// policy's ring, --now, and the bucket of data\install-id); Failed gives the request's failure ("error" from its kind),
// or "local-file" when no release is installed. Writes nothing under root but the
// log.
// A newer release that this install may take, as a question finds it.
struct UpdateOffer {
    State state;
    Version current;
    std::string channel;   // the question's, else the state's, else stable
    std::string base_url;  // the question's server, else the built-in one
    HttpClient client;
    VerifiedRelease verified;
    PackageFile package;   // the manifest's full package
    Version version;
};

// No newer release that this install may take: the version in use, the channel asked
// about, and the rollout's percent when a newer release exists whose rollout does not
// take this install yet.
struct UpToDate {
    Version current;
    std::string channel;
    std::optional<std::uint32_t> held_back;
};

// What a question's check finds: a newer release to take, or none.
using UpdateFinding = std::variant<UpdateOffer, UpToDate>;

// Asks and decides as check_app_update does (an up-to-date finding is logged): the
// offer or UpToDate; fails with the failed answer that ends the question (the failure
// logged).
Result<UpdateFinding, QuestionAnswer> find_update_offer(const std::filesystem::path& root, const AppQuestion& question,
                                                        const Timing& timing);

// The answer UpToDate: "current" and "channel", and "held_back" when there is one.
QuestionAnswer up_to_date_answer(const UpToDate& found);

// True when version already waits complete as the channel's waiting update: its
// verified envelope, and its staged folder with the kept index of the manifest's size
// or else its whole package at its size (the install checks the bytes).
bool staged_complete(const std::filesystem::path& root, std::string_view channel, const Version& version);

QuestionAnswer check_app_update(const std::filesystem::path& root, const AppQuestion& question, const Timing& timing);

}  // namespace kestrove
