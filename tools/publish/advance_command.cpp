// kestrove-publish advance: a staged rollout moved along its signed steps, or halted,
// by the launchers' reports, without the signing key.
#include <chrono>
#include <system_error>

#include "base/text.hpp"
#include "base/version.hpp"
#include "channel_answer.hpp"
#include "field_health.hpp"
#include "health_commands.hpp"
#include "health_text.hpp"
#include "publish.hpp"
#include "rollout_steps.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "trusted_key_options.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// When the file was last written, in seconds since 1970.
std::optional<std::int64_t> written_at(const fs::path& file) {
    // The error_code overload reports a missing or unreadable file as no value, where the other
    // overload would throw.
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    // The epoch of file_clock is the library's own choice, so the time is moved to the system
    // clock before its seconds are counted.
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// What advance decided to do.
struct Decision {
    // Zero is a real target, the halt, and goes on to a step file like any other percent; an empty
    // target ends the run with success.
    std::optional<std::uint32_t> target;  // the step to put in place; none: nothing
    std::string why;
};

// Settles the run by the first test that holds, so the order of the tests is the policy. With a
// threshold of 2%, bounds of 2.5% to 4% halt, 1% to 3% wait, and 0.5% to 1.5% advance once enough
// installs report good.
Decision decide(const VersionHealth& health, std::uint32_t percent, const std::vector<std::uint32_t>& steps,
                const AdvanceOptions& options) {
    const std::string threshold = percent_text(options.halt_above);
    // Tested first, because the step search at the end would otherwise find a step above 0 and
    // restart a halted release.
    if (percent == 0) {
        return {std::nullopt, "nothing to do: the release is halted (0%), and advance never resumes a halted "
                              "release (raise it with rollout)"};
    }
    // Placed before the 100% test so that a fully offered release can still be halted. A lower
    // bound equal to the threshold does not halt, and with nothing judged the bound is not
    // consulted.
    if (health.judged > 0 && health.bad_rate.low > options.halt_above) {
        return {0u, "halt: the bad rate's lower bound " + percent_text(health.bad_rate.low) + " is above " + threshold};
    }
    if (percent >= 100) return {std::nullopt, "nothing to do: the release is offered to all installs (100%)"};
    const std::string good = std::to_string(health.good_since) +
                             (health.good_since == 1 ? " install" : " installs") +
                             " reported good since the answer was put in place";
    // Exactly min_installs good reports are enough to go on.
    if (health.good_since < options.min_installs) {
        return {std::nullopt, "nothing to do: " + good + " (" + std::to_string(options.min_installs) + " needed)"};
    }
    // An upper bound equal to the threshold still waits.
    if (!(health.bad_rate.high < options.halt_above)) {
        return {std::nullopt, "nothing to do: the bad rate's upper bound " + percent_text(health.bad_rate.high) +
                                  " is not below " + threshold + " (nor its lower bound above it): wait for more "
                                  "reports"};
    }
    // Takes the first step above the current percent, which is the next one as long as the list is
    // ascending: from 10% with steps 5, 25 and 100 the target is 25. One run moves at most one
    // step.
    for (const std::uint32_t step : steps) {
        if (step > percent) {
            return {step, "advance: " + good + " (at least " + std::to_string(options.min_installs) +
                              ") and the bad rate's upper bound " + percent_text(health.bad_rate.high) +
                              " is below " + threshold};
        }
    }
    return {std::nullopt, "nothing to do: the release may advance, but it has no signed step above " +
                              std::to_string(percent) + "% (pack it with --rollout-steps, or raise it with rollout)"};
}

// The step's envelope, when it may take the answer's place: it verifies with the keys,
// says the rollout it is named for, and its manifest is the answer's in every field
// but the rollout (the exact texts compared, so a field this tool does not know
// cannot differ either).
Result<std::string, std::string> checked_step(const fs::path& file, std::uint32_t percent,
                                              const CurrentAnswer& answer, const std::vector<TrustedKey>& keys,
                                              const std::string& channel) {
    const auto text = read_whole_file(file, MAX_ENVELOPE_SIZE);
    if (!text) {
        if (text.error().not_found) return fail(std::string("it is not there"));
        return fail("it cannot be read: " + (text.error().too_large
                                                  ? too_large_detail(static_cast<std::size_t>(text.error().size),
                                                                     MAX_ENVELOPE_SIZE)
                                                  : text.error().text));
    }
    const auto release = parse_release(*text);
    if (!release) return fail("it is not an envelope: " + release.error());
    // Verification comes before the fields are compared, so the checks below work on a manifest
    // that the keys and the channel accept.
    auto manifest = verify_release(*release, keys, channel);
    if (!manifest) return fail("it does not verify: " + manifest.error().message());
    // A file asked for as the 25% step whose manifest says 50%, or sets no rollout, is refused
    // here.
    if (manifest->rollout != std::optional<std::uint32_t>(percent)) {
        return fail("it says rollout " + (manifest->rollout ? std::to_string(*manifest->rollout) + "%" : "none") +
                    ", not " + std::to_string(percent) + "%");
    }
    // Writing the parsed manifest out again must give the signed text exactly. A field lost in
    // parsing would also be absent from the comparison below, so it has to be caught here.
    if (manifest_to_json(*manifest) != release->manifest) {
        return fail(std::string("its manifest is not one this tool writes (another layout, or fields it does not know)"));
    }
    // With the answer's own rollout put in, even an unset one, a difference between the two texts
    // must lie in another field. This overwrites the parsed copy, so it has to follow the rollout
    // check above.
    manifest->rollout = answer.manifest.rollout;
    if (manifest_to_json(*manifest) != answer.release.manifest) {
        return fail("it is not the answer's release in every field but the rollout (the answer offers " +
                    answer.manifest.version + ", sequence " + std::to_string(answer.manifest.sequence) + ")");
    }
    // The text goes back as it was read, so the envelope put in place is the one that was
    // verified.
    return *text;
}

}  // namespace

// Reads and verifies the standing answer, tallies the reports made since it was written, and lets
// decide choose; only then is a step file checked and moved over the answer. Having nothing to do
// and a dry run both count as success, while refusals go through stop.
int run_advance(const AdvanceOptions& options, std::ostream& out, std::ostream& err) {
    // Its message promises an unchanged answer, so it may be used only on paths where the
    // replacement has not happened.
    const auto stop = [&](const std::string& text) {
        err << "kestrove-publish: " << text << "; the answer is unchanged\n";
        return EXIT_FAILED;
    };
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const fs::path answer_file = answer_path(options.tree, options.channel);
    const auto current = current_answer(options.tree, options.channel);
    if (!current) return stop(current.error());
    if (!*current) return stop("the channel " + options.channel + " has no answer in " + path_to_utf8(options.tree));
    const CurrentAnswer& standing = **current;
    // current_answer only parses the envelope, so the signature is checked here before the version
    // and rollout are relied on.
    if (auto verified = verify_release(standing.release, keys, options.channel); !verified) {
        return stop("the channel's answer does not verify (" + verified.error().message() + ")");
    }
    // The file's own write time marks the start of the current step, so rewriting the answer
    // restarts the count of good installs.
    const auto placed = written_at(answer_file);
    if (!placed) return stop("cannot read when " + path_to_utf8(answer_file) + " was written");
    const std::string version = parse_version(standing.manifest.version)->to_string();

    FieldHealth reports(HealthFilter{options.channel, version, *placed});
    if (auto read = read_logs(options.logs, reports); !read) return stop(read.error());
    // The filter names one channel and one version, so the first entry is the one wanted. Without
    // a matching report the list is empty, and a health holding just the two names stands in for
    // it.
    const auto versions = reports.versions();
    VersionHealth health;
    health.channel = options.channel;
    health.version = version;
    if (!versions.empty()) health = versions.front();

    const fs::path folder = steps_dir(options.tree, options.channel, version);
    const auto steps = step_percents(folder);
    if (!steps) return stop(steps.error());
    const std::uint32_t percent = rollout_percent(standing.manifest);
    // Printed before the decision, so the figures are shown even when nothing is to be done.
    out << health_line(health) << "\n"
        << "the answer offers it to " << percent << "%" << (standing.manifest.rollout ? "" : " (not set)")
        << " (sequence " << standing.manifest.sequence << ") since " << utc_text(*placed) << "; "
        << health.good_since << (health.good_since == 1 ? " install" : " installs") << " reported good since\n"
        << lines_read(reports.counts()) << "\n";
    const Decision decision = decide(health, percent, *steps, options);
    out << decision.why << "\n";
    if (!decision.target) return EXIT_OK;

    const std::uint32_t target = *decision.target;
    // A halt takes the same path as an advance: it needs a signed step file for 0%, because this
    // command has no key to sign one with.
    const fs::path step_file = folder / path_from_utf8(step_file_name(target));
    const std::string shown = path_to_utf8(step_file.lexically_relative(options.tree));
    const auto step = checked_step(step_file, target, standing, keys, options.channel);
    if (!step) return stop("the step " + shown + " cannot be put in place: " + step.error());
    const std::string change = version + " on " + options.channel + ": rollout " + std::to_string(percent) + "% -> " +
                               std::to_string(target) + "%" + (target == 0 ? " (halted)" : "");
    // Comes after checked_step, so a dry run also fails on a step that could not be put in place.
    if (options.dry_run) {
        out << "dry run: nothing was changed; would put " << shown << " in place: " << change << "\n";
        return EXIT_OK;
    }

    // Written afresh (so that the answer's time says when this step began) and moved
    // over the answer in one step, unless the answer changed meanwhile.
    const fs::path scratch = scratch_dir(options.tree);
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return stop("cannot make " + path_to_utf8(scratch) + ": " + error_code_text(ec));
    // The decision and the step check were both made against the answer read at the start.
    // Manifest and signature are compared again here, so that an answer published in the meantime
    // is not overwritten by a step of the old one.
    const auto again = current_answer(options.tree, options.channel);
    if (!again || !*again || (*again)->release.manifest != standing.release.manifest ||
        (*again)->release.signature != standing.release.signature) {
        return stop("the answer changed while advance ran (run it again)");
    }
    const fs::path staged = scratch / path_from_utf8(scratch_name(options.channel + ".json"));
    auto placed_step = write_file_flushed(staged, *step);
    // The move runs only when the write succeeded, so a file whose writing failed does not replace
    // the answer.
    if (placed_step) placed_step = replace_file(staged, answer_file);
    if (!placed_step) {
        // The results of the clean-up are ignored, so that the message tells of the failed write
        // or move and not of a leftover file.
        fs::remove(staged, ec);
        fs::remove(scratch, ec);  // only when empty: another run may be using it
        return stop("cannot put " + shown + " in place: " + placed_step.error().text);
    }
    fs::remove(scratch, ec);
    out << (target == 0 ? "halted " : "advanced ") << change << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
