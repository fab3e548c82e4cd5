/*
 * Drives pack, advance and verify-tree against a temporary tree and follows the rollout steps from
 * signing to use. The Rollout fixture holds the tree, the development key and an access log; its
 * methods pack a release, append reports and read the answer back through the launcher's
 * verification. Time is simulated through the answer file's modification time and the times in the
 * log lines, as advance counts good reports from when the answer was put in place. The tests end
 * with steps that must be refused and bad command lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "folder_tree.hpp"
#include "formats/key_file.hpp"
#include "formats/manifest.hpp"
#include "publish.hpp"
#include "report_log.hpp"
#include "rollout_steps.hpp"
#include "signing.hpp"
#include "store/verify.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "update_tree.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A tree on the stable channel, the development key, a log, and the commands on them.
struct Rollout {
    // Declared first: tree, key and log are built from it, and members are initialised in order of
    // declaration.
    TempRoot root{"advance"};
    fs::path tree = root / "tree";
    fs::path key = root / "main.key";
    fs::path log = root / "access.log";
    // Goes up with each report line and is not reset, so no two lines of a fixture share an id and
    // each counts as another install.
    std::uint64_t next_id = 1;

    Rollout() {
        write_text(key, key_file_text(test::dev_seed("main")));
        write_text(log, "");
    }

    ToolRun pack(const std::string& version, const std::string& sequence, const std::vector<std::string>& more) {
        const fs::path folder = root / ("release-" + version);
        write_text(folder / "kestrove.exe", test::windows_x64_program("app " + version));
        return pack_on_stable(tree, key, folder, version, sequence, more);
    }

    fs::path answer() const { return answer_path(tree, "stable"); }
    fs::path step(const std::string& version, std::uint32_t percent) const {
        return steps_dir(tree, "stable", version) / step_file_name(percent);
    }

    // Says that the answer was put in place at that time.
    void answer_written_at(std::int64_t seconds) const {
        // The file clock may have another epoch than the system clock, so the time is carried over
        // as an age: the seconds back from now in one are taken off now in the other.
        const auto age = std::chrono::seconds(seconds_now() - seconds);
        fs::last_write_time(answer(), fs::file_time_type::clock::now() - age);
    }

    // Appends reports of new installs to the log, logged at that time.
    void report(const std::string& version, const std::string& event, int installs, std::int64_t time) {
        std::string lines = read_text(log);
        for (int i = 0; i < installs; ++i) lines += report_line("stable", version, event, next_id++, time);
        write_text(log, lines);
    }

    // No key is passed: moving along the steps only takes files that pack has signed before.
    ToolRun advance(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"advance", "--tree", p(tree), "--channel", "stable", "--log", p(log)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    // The answer verified as the launcher verifies it.
    Manifest manifest() const {
        // EXPECT does not end the function, so a failure is recorded and an empty Manifest
        // returned, and the caller can go on without reading through an error.
        const auto release = parse_release(read_text(answer()));
        EXPECT_TRUE(release.ok());
        if (!release) return {};
        auto manifest = verify_release(*release, trusted_keys(), "stable");
        EXPECT_TRUE(manifest.ok()) << (manifest.ok() ? "" : manifest.error().message());
        return manifest ? *manifest : Manifest{};
    }

    // verify-tree's lines, checked to pass.
    std::string verified() const {
        const ToolRun verified = run({"verify-tree", "--channel", "stable", p(tree)});
        EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
        return verified.out;
    }
};

// After a dry run, packs one version three times and expects four, then three, then no files in
// its steps folder, and ends with step lists that pack has to refuse. The percent the answer
// starts with, 5, gets no step file.
TEST(PublishPackSteps, SignsEachLaterStepAndTheHaltInThePrivateFolder) {
    Rollout rollout;
    const ToolRun dry = rollout.pack("1.5.0", "5", {"--rollout", "5", "--rollout-steps", "25,50,100", "--dry-run"});
    ASSERT_EQ(dry.code, EXIT_OK) << dry.err;
    EXPECT_NE(dry.out.find("would sign the rollout steps 25%, 50%, 100% and the halt (0%) into .publish"),
              std::string::npos)
        << dry.out;
    EXPECT_FALSE(fs::exists(rollout.tree));

    const ToolRun packed = rollout.pack("1.5.0", "5", {"--rollout", "5", "--rollout-steps", "25,50,100"});
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    EXPECT_NE(packed.out.find("signed the rollout steps 25%, 50%, 100% and the halt (0%) into .publish"),
              std::string::npos)
        << packed.out;
    const fs::path folder = steps_dir(rollout.tree, "stable", "1.5.0");
    EXPECT_EQ(test::folder_tree(folder),
              (std::vector<std::string>{"rollout-0.json", "rollout-100.json", "rollout-25.json", "rollout-50.json"}));
    EXPECT_EQ(test::folder_tree(scratch_dir(rollout.tree)).front(), "steps");  // nothing else left in it
    const Manifest answer = rollout.manifest();
    ASSERT_EQ(answer.rollout, std::optional<std::uint32_t>(5));
    for (const std::uint32_t percent : {0u, 25u, 50u, 100u}) {
        SCOPED_TRACE(percent);
        const auto release = parse_release(read_text(rollout.step("1.5.0", percent)));
        ASSERT_TRUE(release.ok());
        EXPECT_EQ(release->key, "main");
        auto step = verify_release(*release, trusted_keys(), "stable");
        ASSERT_TRUE(step.ok()) << step.error().message();
        EXPECT_EQ(step->rollout, std::optional<std::uint32_t>(percent));
        // With the rollout evened out the two manifests must write the same text, which shows that
        // no other field written there differs from the answer.
        step->rollout = answer.rollout;
        EXPECT_EQ(manifest_to_json(*step), manifest_to_json(answer));
    }

    // The same version again, at a new sequence: its steps replace the earlier ones,
    // and without steps none are left.
    ASSERT_EQ(rollout.pack("1.5.0", "6", {"--rollout", "10", "--rollout-steps", "50,100"}).code, EXIT_OK);
    EXPECT_EQ(test::folder_tree(folder),
              (std::vector<std::string>{"rollout-0.json", "rollout-100.json", "rollout-50.json"}));
    for (const std::uint32_t percent : {0u, 50u, 100u}) {
        const auto release = parse_release(read_text(rollout.step("1.5.0", percent)));
        ASSERT_TRUE(release.ok());
        // Sequence 6 shows that the files were signed anew: rollout-50.json and rollout-100.json
        // also existed from the first pack, with sequence 5.
        EXPECT_EQ(parse_manifest(release->manifest)->sequence, 6u);
    }
    ASSERT_EQ(rollout.pack("1.5.0", "7", {"--rollout", "10"}).code, EXIT_OK);
    EXPECT_FALSE(fs::exists(folder));

    // In turn: no --rollout, a rollout of 0, a first step not above the rollout, falling steps, a
    // repeated step, a step above 100, an empty item and an item with a space.
    for (const std::vector<std::string>& more : std::vector<std::vector<std::string>>{
             {"--rollout-steps", "50,100"},
             {"--rollout", "0", "--rollout-steps", "50,100"},
             {"--rollout", "50", "--rollout-steps", "50,100"},
             {"--rollout", "5", "--rollout-steps", "50,25"},
             {"--rollout", "5", "--rollout-steps", "25,25"},
             {"--rollout", "5", "--rollout-steps", "25,101"},
             {"--rollout", "5", "--rollout-steps", "25,,100"},
             {"--rollout", "5", "--rollout-steps", "25, 100"},
         }) {
        SCOPED_TRACE(more.back());
        EXPECT_EQ(rollout.pack("1.6.0", "8", more).code, EXIT_USAGE);
    }
}

// Walks one release from 5% through 25, 50 and 100 to the halt at 0, one simulated day per round,
// with the key deleted. The reports pile up over the rounds, but the good count that allows a step
// starts anew with each answer put in place.
TEST(PublishAdvance, MovesAlongTheStepsHaltsAndThenStays) {
    Rollout rollout;
    ASSERT_EQ(rollout.pack("1.5.0", "5", {"--rollout", "5", "--rollout-steps", "25,50,100"}).code, EXIT_OK);
    fs::remove(rollout.key);
    ASSERT_FALSE(fs::exists(rollout.key));  // advance signs nothing

    struct Round {
        std::string what;
        int good, bad;     // new installs reporting, logged after the answer was put in place
        std::uint32_t after;
        std::string said;  // the decision's line
    };
    // The good count covers the time since the answer was put in place, the bad rate all reports
    // of the version so far. The third round has 600 good since then, but 20 bad of 1220 in total,
    // 1.64% with an upper bound of 2.52%, so it waits. The fourth adds 1000 good: 20 of 2220 is
    // 0.90% and the bound falls to 1.39%. The seventh makes it 220 bad of 3620, 6.08%, whose lower
    // bound of 5.34% halts.
    const Round rounds[] = {
        {"too few good", 300, 0, 5,
         "nothing to do: 300 installs reported good since the answer was put in place (500 needed)"},
        {"enough good", 300, 0, 25,
         "advance: 600 installs reported good since the answer was put in place (at least 500) and the bad rate's "
         "upper bound 0.64% is below 2.00%"},
        {"a bad rate that may be above the threshold", 600, 20, 25,
         "nothing to do: the bad rate's upper bound 2.52% is not below 2.00% (nor its lower bound above it): wait for "
         "more reports"},
        {"enough good again", 1000, 0, 50,
         "advance: 1000 installs reported good since the answer was put in place (at least 500) and the bad rate's "
         "upper bound 1.39% is below 2.00%"},
        {"the last step", 600, 0, 100,
         "advance: 600 installs reported good since the answer was put in place (at least 500) and the bad rate's "
         "upper bound 1.09% is below 2.00%"},
        {"offered to all", 600, 0, 100, "nothing to do: the release is offered to all installs (100%)"},
        {"a bad rate above the threshold", 0, 200, 0, "halt: the bad rate's lower bound 5.34% is above 2.00%"},
        {"halted", 2000, 0, 0,
         "nothing to do: the release is halted (0%), and advance never resumes a halted release (raise it with "
         "rollout)"},
    };
    // Thirty days back leaves room for the eight rounds: the last one's reports fall on day 7,
    // still well before any answer that advance has just written.
    const std::int64_t start = seconds_now() - 30 * 86400;
    std::uint32_t percent = 5;
    for (std::size_t i = 0; i < std::size(rounds); ++i) {
        const Round& round = rounds[i];
        SCOPED_TRACE(round.what);
        // Each round a day later: the answer in place since then, the reports an hour after.
        const std::int64_t day = start + static_cast<std::int64_t>(i) * 86400;
        if (i != 1) rollout.answer_written_at(day);  // the second round adds to the first's
        rollout.report("1.5.0", "good", round.good, day + 3600);
        rollout.report("1.5.0", "bad", round.bad, day + 3600);
        rollout.report("1.4.0", "bad", 50, day + 3600);  // another release's reports count for nothing here
        const std::string before = read_text(rollout.answer());
        const ToolRun result = rollout.advance();
        ASSERT_EQ(result.code, EXIT_OK) << result.err;
        // The line feeds around it ask for a whole line that is not the first; the first holds the
        // figures.
        EXPECT_NE(result.out.find("\n" + round.said + "\n"), std::string::npos) << result.out;
        EXPECT_EQ(rollout.manifest().rollout, std::optional<std::uint32_t>(round.after));
        EXPECT_NE(rollout.verified().find("\nrollout: " + std::to_string(round.after) + "%\n"), std::string::npos);
        if (round.after == percent) {
            EXPECT_EQ(read_text(rollout.answer()), before);
            continue;
        }
        EXPECT_NE(result.out.find(std::string(round.after == 0 ? "halted" : "advanced") + " 1.5.0 on stable: rollout " +
                                  std::to_string(percent) + "% -> " + std::to_string(round.after) + "%"),
                  std::string::npos)
            << result.out;
        // The step file is put in place byte for byte, and the one in the steps folder is still
        // there to compare with.
        EXPECT_EQ(read_text(rollout.answer()), read_text(rollout.step("1.5.0", round.after)));
        percent = round.after;
        // Once more with the same logs: the step just put in place has seen no reports yet.
        const ToolRun again = rollout.advance();
        // The answer's modification time is now the present while the reports are weeks old, so no
        // good report counts for the new step. At 100% and 0% the rollout itself already rules out
        // a move.
        EXPECT_EQ(again.code, EXIT_OK) << again.err;
        EXPECT_NE(again.out.find("\nnothing to do: "), std::string::npos) << again.out;
        EXPECT_EQ(read_text(rollout.answer()), read_text(rollout.step("1.5.0", round.after)));
    }
    EXPECT_EQ(test::folder_tree(scratch_dir(rollout.tree)).front(), "steps");
}

// Keeps one set of reports and varies the limits, so that the same figures lead to an advance, a
// halt or no move.
TEST(PublishAdvance, DryRunSaysWhatItWouldDoAndChangesNothing) {
    Rollout rollout;
    ASSERT_EQ(rollout.pack("1.5.0", "5", {"--rollout", "5", "--rollout-steps", "25,100"}).code, EXIT_OK);
    const std::int64_t placed = seconds_now() - 86400;
    rollout.answer_written_at(placed);
    rollout.report("1.5.0", "good", 100, placed + 60);
    rollout.report("1.5.0", "bad", 1, placed + 60);
    struct Case {
        std::vector<std::string> more;
        std::string said;
    };
    const std::string step = path_to_utf8(fs::path(".publish/steps/stable/1.5.0").make_preferred());
    // 1 bad of 101 is 0.99%, with bounds of 0.17% and 5.40%. In the first case 100 good meet the
    // lowered minimum and 5.40% is below 6%, so it advances; in the second 0.17% is above 0.1%, so
    // it halts. The limit is taken with or without a percent sign.
    const Case cases[] = {
        {{"--min-installs", "100", "--halt-above", "6%"},
         "would put " + step + path_to_utf8(fs::path("/").make_preferred()) +
             "rollout-25.json in place: 1.5.0 on stable: rollout 5% -> 25%"},
        {{"--halt-above", "0.1"},
         "would put " + step + path_to_utf8(fs::path("/").make_preferred()) +
             "rollout-0.json in place: 1.5.0 on stable: rollout 5% -> 0% (halted)"},
    };
    const auto before = test::folder_contents(rollout.tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> more = c.more;
        more.push_back("--dry-run");
        const ToolRun result = rollout.advance(more);
        EXPECT_EQ(result.code, EXIT_OK) << result.err;
        EXPECT_NE(result.out.find("\ndry run: nothing was changed; " + c.said + "\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(test::folder_contents(rollout.tree), before);
    }
    // The figures it judged by.
    const ToolRun shown = rollout.advance({"--dry-run"});
    EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')),
              "stable 1.5.0: 101 installs reporting, 100 good, 1 bad, bad rate 0.99% (95%: 0.17% to 5.40%), 0 refused");
}

// Puts a wrong file where advance looks for the next step or the halt, one fault at a time. Some
// of these files are validly signed, so a signature check alone would let them through: they also
// have to match the answer and the percent in the file name.
TEST(PublishAdvance, RefusesAStepThatIsNotTheAnswersOwn) {
    Rollout rollout;
    ASSERT_EQ(rollout.pack("1.4.0", "1", {"--rollout", "5", "--rollout-steps", "25,100"}).code, EXIT_OK);
    const std::string older_release = read_text(rollout.step("1.4.0", 25));
    ASSERT_EQ(rollout.pack("1.5.0", "2", {"--rollout", "5", "--rollout-steps", "25,100"}).code, EXIT_OK);
    // Taken before the next pack, which replaces the steps of the same version. It carries
    // sequence 2, the answer judged below sequence 3.
    const std::string earlier_sequence = read_text(rollout.step("1.5.0", 25));
    ASSERT_EQ(rollout.pack("1.5.0", "3", {"--rollout", "5", "--rollout-steps", "25,100"}).code, EXIT_OK);
    const std::string own = read_text(rollout.step("1.5.0", 25));
    const std::string halt = read_text(rollout.step("1.5.0", 0));
    ASSERT_NE(own, earlier_sequence);
    const std::int64_t placed = seconds_now() - 86400;

    std::string tampered = own;
    const std::string needle = "\\\"rollout\\\": 25";  // as the envelope embeds the manifest
    ASSERT_NE(tampered.find(needle), std::string::npos) << tampered;
    tampered.replace(tampered.find(needle), needle.size(), "\\\"rollout\\\": 26");
    // The manifest is the genuine one, unchanged; just the key is one that the build does not
    // trust.
    Manifest other_key = *parse_manifest(parse_release(own)->manifest);
    ASSERT_EQ(run({"keygen", p(rollout.root / "own")}).code, EXIT_OK);
    const auto own_seed = parse_key_file_text(read_text(rollout.root / "own.key"));
    ASSERT_TRUE(own_seed.has_value());
    const std::string untrusted = release_to_json(test::sign_release(manifest_to_json(other_key), *own_seed)) + "\n";

    struct Case {
        std::string what;
        bool halting;  // reports that call for the halt, else for the next step
        std::function<void()> arrange;
        std::string said;
    };
    // The genuine 25% step stored as rollout-0.json verifies and belongs to the right release, so
    // the percent inside has to be held against the one asked for.
    const std::vector<Case> cases = {
        {"a changed step", false, [&] { write_text(rollout.step("1.5.0", 25), tampered); }, "it does not verify"},
        {"a step signed with a key the build does not trust", false,
         [&] { write_text(rollout.step("1.5.0", 25), untrusted); }, "it does not verify"},
        {"another release's step", false, [&] { write_text(rollout.step("1.5.0", 25), older_release); },
         "it is not the answer's release in every field but the rollout"},
        {"the step of an earlier sequence", false, [&] { write_text(rollout.step("1.5.0", 25), earlier_sequence); },
         "it is not the answer's release in every field but the rollout"},
        {"another step under the halt's name", true, [&] { write_text(rollout.step("1.5.0", 0), own); },
         "it says rollout 25%, not 0%"},
        {"no halt", true, [&] { fs::remove(rollout.step("1.5.0", 0)); }, "it is not there"},
        {"not an envelope", false, [&] { write_text(rollout.step("1.5.0", 25), "{ no"); }, "it is not an envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same state: both genuine files are back, the answer's time is
        // reset and the log is emptied, so one case's fault does not reach the next.
        write_text(rollout.step("1.5.0", 25), own);
        write_text(rollout.step("1.5.0", 0), halt);
        rollout.answer_written_at(placed);
        write_text(rollout.log, "");
        // 600 good and no bad call for the next step (upper bound 0.64%); 100 good and 50 bad, a
        // third of the installs, call for the halt.
        rollout.report("1.5.0", "good", c.halting ? 100 : 600, placed + 60);
        rollout.report("1.5.0", "bad", c.halting ? 50 : 0, placed + 60);
        // The reports call for a move: without the fault it would be made.
        const ToolRun dry = rollout.advance({"--dry-run"});
        ASSERT_EQ(dry.code, EXIT_OK) << dry.err;
        ASSERT_NE(dry.out.find(c.halting ? "-> 0% (halted)" : "-> 25%"), std::string::npos) << dry.out;
        c.arrange();
        const auto before = test::folder_contents(rollout.tree);
        const ToolRun result = rollout.advance();
        EXPECT_EQ(result.code, EXIT_FAILED);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("; the answer is unchanged\n"), std::string::npos) << result.err;
        EXPECT_EQ(test::folder_contents(rollout.tree), before);
        EXPECT_EQ(rollout.manifest().rollout, std::optional<std::uint32_t>(5));
    }

    // An answer that does not verify is not judged at all.
    write_text(rollout.answer(), tampered);
    const ToolRun forged = rollout.advance();
    EXPECT_EQ(forged.code, EXIT_FAILED);
    EXPECT_NE(forged.err.find("the channel's answer does not verify"), std::string::npos) << forged.err;
}

// The first three lines each leave out a required option. The others have a channel with a slash,
// a limit out of range or malformed, a count that is no number, a bad value for --main, and an
// option and an argument that advance does not take.
TEST(PublishAdvance, UnreadableCommandLinesExitTwo) {
    const std::vector<std::vector<std::string>> lines = {
        {"advance", "--channel", "stable", "--log", "a"},
        {"advance", "--tree", "t", "--log", "a"},
        {"advance", "--tree", "t", "--channel", "stable"},
        {"advance", "--tree", "t", "--channel", "a/b", "--log", "a"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--halt-above", "100"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--halt-above", "-1"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--halt-above", "2.%"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--min-installs", "x"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--main", "short"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "--key", "k"},
        {"advance", "--tree", "t", "--channel", "stable", "--log", "a", "extra"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        EXPECT_EQ(run(line).code, EXIT_USAGE);
    }
}

}  // namespace
}  // namespace kestrove::publish
