/*
 * Stages a newer release for the app's next restart. stage_app_update takes the root's stage lock,
 * asks find_update_offer for a release, and fetches it either through stage_by_difference or, when
 * that is impossible or gives up, as the whole package. The channel's waiting envelope is written
 * last, so a stage that is cut off or cancelled earlier leaves no new envelope naming unfinished
 * files. Leftovers of other versions are cleared once before the fetch and again after the
 * envelope.
 */
#include "questions/app_update_stage.hpp"

#include <system_error>
#include <variant>

#include "questions/app_update_check.hpp"
#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "common/log.hpp"
#include "formats/file_index.hpp"
#include "flows/differential_fetch.hpp"
#include "net/download.hpp"
#include "flows/staging.hpp"
#include "store/layout.hpp"
#include "store/app_contract.hpp"
#include "store/release_difference.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Deletes nothing itself: the callers return straight through it, so partial downloads and build
// folders stay where the next stage looks for them.
QuestionAnswer cancelled() {
    log_line("cancelled; what was fetched is kept for the next stage");
    return QuestionAnswer{QuestionEnd::Cancelled, {}};
}

// Shared by both ways to success: a release that was staged earlier passes 0 for fetched, a fresh
// stage passes what it moved.
QuestionAnswer staged(const UpdateOffer& offer, std::uint64_t fetched, bool by_difference) {
    QuestionAnswer answer;
    answer.end = QuestionEnd::Staged;
    answer.members.text("version", offer.version.to_string())
        .text("channel", offer.channel)
        .number("fetched_bytes", fetched)
        .flag("by_difference", by_difference)
        .number("restart_exit_code", RESTART_EXIT_CODE);
    return answer;
}

// Writes path through path + ".new" and one move, flushed first.
Result<void, OsError> write_by_move(const fs::path& path, std::string_view bytes) {
    // += extends the file name instead of adding a path component: "stable.json" becomes
    // "stable.json.new" in the same folder, so the move does not cross volumes.
    fs::path scratch = path;
    scratch += ".new";
    // A failed write returns before the move, which leaves the file at path as it was.
    if (auto written = write_file_flushed(scratch, bytes); !written) return written;
    return replace_file(scratch, path);
}

// How the fetch by difference ended.
enum class Staging { Staged, Cancelled, WholePackage };

// Builds packages\{version}.staged by difference and keeps the index beside it. An
// unfinished build (.staging) is taken up: it becomes .resume, the first folder files
// are copied from. Cancelled keeps both; WholePackage removes them.
Staging stage_by_difference(const fs::path& root, const UpdateOffer& offer, const Version& base,
                            const PackageFile& listed, const Timing& timing, ProgressState& progress,
                            std::uint64_t& fetched) {
    const std::string shown = offer.version.to_string();
    const fs::path staging = staging_folder(root, offer.version);
    const fs::path resume = resume_folder(root, offer.version);
    // Every failure after this point ends here. Both build folders go, because the whole package
    // does not use them, and the caller reads WholePackage as "carry on", not as an error.
    const auto give_up = [&](const std::string& reason) {
        remove_tree_best_effort(staging);
        remove_tree_best_effort(resume);
        log_line("staging " + shown + " by difference failed (" + reason + "); fetching the whole package");
        return Staging::WholePackage;
    };
    // Keeps the index as text beside its parsed form; the text is what gets written next to the
    // finished folder.
    std::string index_text;
    auto index = fetch_file_index(offer.client, package_url(offer.base_url, offer.channel, shown, listed.name), listed,
                                  offer.package, timing, &index_text);
    if (!index) return give_up(index.error().message());

    // Patches are optional: without them the build gets a null pointer below and still runs.
    const auto patches = fetch_release_patches(offer.client, offer.base_url, offer.channel, offer.verified.manifest, *index, timing);
    // With no .staging folder, a .resume left by an earlier run stays and still serves as a
    // source. Otherwise the newer build takes its place, so the old .resume must go first to free
    // the name. If the move fails, .staging is removed so that the build does not start among old
    // files.
    if (entry_exists(staging)) {
        remove_tree_best_effort(resume);
        if (!replace_file(staging, resume)) remove_tree_best_effort(staging);
    }
    // The resume folder is listed before the base release, so files already built for this version
    // are tried first.
    const FolderBuild built = build_release_folder(
        offer.client, package_url(offer.base_url, offer.channel, shown, offer.package.name), *index, offer.package,
        {resume, app_dir(root, base)}, staging, packages_dir(root), timing, progress, patches ? &*patches : nullptr);
    // Returns without give_up, which would delete the files that the next stage can resume from.
    if (built.kind == FolderBuild::Kind::Cancelled) return Staging::Cancelled;
    if (built.kind == FolderBuild::Kind::FullPackage) return give_up(built.reason);

    // The order matters: the old folder is cleared to free its name, the index is written, and
    // only then does the build get its final name. A new .staged folder therefore never appears
    // before its index.
    const fs::path folder = staged_folder(root, offer.version);
    remove_tree_best_effort(folder);
    const fs::path index_path = packages_dir(root) / path_from_utf8(listed.name);
    if (auto kept = write_by_move(index_path, index_text); !kept) return give_up("the index cannot be kept: " + kept.error().text);
    if (auto moved = replace_file(staging, folder); !moved) return give_up(moved.error().text);
    remove_tree_best_effort(resume);
    // Set only on success, so a fallback leaves the caller's 0. For example, an index of 2,000
    // bytes, a patch index of 500 and 40,000 bytes of content give 42,500.
    fetched = listed.size + (patches ? patches->index_size : 0) + built.figures.fetched_bytes;
    log_line(shown + " staged by difference: " + difference_figures_text(built.figures));
    return Staging::Staged;
}

}  // namespace

QuestionAnswer stage_app_update(const fs::path& root, const AppQuestion& question, const Timing& timing,
                                ProgressState& progress) {
    // Held in this local until the function returns, so it also covers both cleanups and the
    // envelope. It is taken before the first cleanup, which could otherwise remove files that
    // another stage is building.
    const auto lock = claim_stage_lock(root);
    if (!lock) return answer_failure(NetError::of(NetError::Kind::Other, lock.error()));
    if (!lock->claimed) {
        log_line("failed: another stage of this install is under way");
        return QuestionAnswer::failed("busy", "another stage of this install is under way");
    }
    auto found = find_update_offer(root, question, timing);
    if (!found || std::holds_alternative<UpToDate>(*found)) {
        // A failed check carries no version, so the state is read again here; without a current
        // version nothing is cleaned up.
        if (const auto current = current_version(read_state(root))) (void)remove_stale_staging(root, *current);
        if (!found) return std::move(found).error();
        return up_to_date_answer(std::get<UpToDate>(*found));
    }
    UpdateOffer& offer = std::get<UpdateOffer>(*found);
    (void)remove_stale_staging(root, offer.current);
    const std::string shown = offer.version.to_string();
    if (staged_complete(root, offer.channel, offer.version)) {
        log_line(shown + " is already staged (" + offer.channel + ")");
        // How it was staged is not recorded: the presence of the .staged folder tells a build by
        // difference from a whole package.
        return staged(offer, 0, entry_exists(staged_folder(root, offer.version)));
    }
    std::error_code ec;
    fs::create_directories(packages_dir(root), ec);
    if (ec) {
        return answer_failure(
            NetError::of(NetError::Kind::LocalFile, "the packages folder cannot be made: " + error_code_text(ec)));
    }

    // What a cut-off download of the whole package holds already (a fallback below may
    // add to it: a server that ignores Range sends the whole package to a range request).
    const fs::path partial = partial_package_path(packages_dir(root), offer.package.name);
    // Measured before the attempt by difference, so that bytes which that attempt adds to the
    // partial file still count as fetched.
    const std::uint64_t had = entry_exists(partial) ? fs::file_size(partial, ec) : 0;
    std::uint64_t fetched = 0;
    bool by_difference = false;
    const auto listed = file_index_entry(offer.verified.manifest);
    const auto base = difference_base(root, offer.state);
    // Both are needed: the index says what the new release contains, the base supplies the files
    // that need not be fetched.
    if (listed && base) {
        const Staging staging = stage_by_difference(root, offer, *base, *listed, timing, progress, fetched);
        if (staging == Staging::Cancelled) return cancelled();
        by_difference = staging == Staging::Staged;
    }
    if (!by_difference) {
        auto downloaded = download_package(offer.client,
                                           package_url(offer.base_url, offer.channel, shown, offer.package.name),
                                           packages_dir(root), offer.package, timing, progress);
        if (!downloaded) {
            // A cancel also surfaces as a failed download, so the flag decides; a network error
            // that arrives after a cancel request is answered as Cancelled too.
            if (progress.cancel_requested.load(std::memory_order_acquire)) return cancelled();
            return answer_failure(downloaded.error());
        }
        // The envelope will name it: its bytes are checked now, as the install checks them.
        const auto digest = sha256_file(*downloaded);
        // The digest is hex text, so letter case does not count as a difference.
        if (!digest || digest->size != offer.package.size ||
            !equals_ignoring_ascii_case(digest->sha256, offer.package.sha256)) {
            // Removed so that the next stage does not find a complete file with wrong bytes.
            remove_tree_best_effort(*downloaded);
            return answer_failure(NetError::refused(UpdateError::package_mismatch(
                digest ? "the package does not match the manifest" : "the package cannot be read: " + digest.error())));
        }
        // With a package of 100 bytes and 30 already there, this gives 70. The min keeps an
        // oversized partial file from wrapping the unsigned subtraction: 120 there gives 0.
        fetched = offer.package.size - std::min(had, offer.package.size);
        log_line(shown + " staged as its whole package");
    }
    // Only now does an envelope name it.
    if (auto written = write_by_move(waiting_release_path(root, offer.channel), release_to_json(offer.verified.release));
        !written) {
        return answer_failure(
            NetError::of(NetError::Kind::LocalFile, "the waiting update cannot be written: " + written.error().text));
    }
    (void)remove_stale_staging(root, offer.current, offer.version);
    log_line(shown + " waits for the app's restart (" + offer.channel + "), " + std::to_string(fetched) +
             " bytes fetched");
    return staged(offer, fetched, by_difference);
}

}  // namespace kestrove
