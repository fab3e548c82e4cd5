/*
 * Applies the cancel rule to a table of progress states and checks three effects of each call: the
 * outcome returned, the line added to the log and the cancel flag left behind. All cases share one
 * log file, so each notes the file's size before the call and reads what was appended after it.
 * The temporary root and the test log are set up first, since the log path lies under that root.
 */
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "setup/cancel_rule.hpp"
#include "temp_root.hpp"
#include "test_log.hpp"

namespace kestrove {
namespace {

// Matches a whole message: the "] " before it and the line break after it keep a longer line that
// merely contains the text from being counted.
int count_lines(const std::string& text, const std::string& message) {
    int n = 0;
    for (std::size_t at = text.find("] " + message + "\n"); at != std::string::npos;
         at = text.find("] " + message + "\n", at + 1)) {
        ++n;
    }
    return n;
}

const std::string DOWNLOADING = "setup cancelled while downloading; what arrived is kept";
const std::string CONNECTING = "setup cancelled while connecting";

TEST(CancelRule, ByPhase) {
    test::TempRoot root("cancel");
    const test::TestLog log(root.path());
    ASSERT_EQ(log_path(), root.path() / "data" / "logs" / "launcher.log");

    struct Case {
        std::uint8_t stored_phase;
        bool already_requested;
        CancelOutcome outcome;
        const std::string* line;  // the line written, if any
    };
    const Case cases[] = {
        {2, false, CancelOutcome::Nothing, nullptr},                   // installing
        {3, false, CancelOutcome::Nothing, nullptr},                   // starting
        {1, false, CancelOutcome::DownloadCancelled, &DOWNLOADING},
        {1, true, CancelOutcome::DownloadCancelled, nullptr},          // said once only
        {0, false, CancelOutcome::EndProcess, &CONNECTING},
        {9, false, CancelOutcome::EndProcess, &CONNECTING},            // unknown phases read as connecting
        {2, true, CancelOutcome::Nothing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.stored_phase));
        ProgressState progress;
        progress.phase.store(c.stored_phase);
        progress.cancel_requested.store(c.already_requested);
        const std::size_t before = test::read_text(log_path()).size();

        EXPECT_EQ(apply_cancel_rule(progress), c.outcome);

        const std::string written = test::read_text(log_path()).substr(before);
        // Counting both messages together makes a wrong line fail as well: a total of 1, with 1
        // for the expected line below, leaves 0 for the other.
        EXPECT_EQ(count_lines(written, DOWNLOADING) + count_lines(written, CONNECTING), c.line ? 1 : 0) << written;
        if (c.line) EXPECT_EQ(count_lines(written, *c.line), 1) << written;
        // The flag ends up set by a cancelled download or stays as it was: phase 2 with true keeps
        // true, phase 0 with false keeps false.
        EXPECT_EQ(progress.cancel_requested.load(), c.outcome == CancelOutcome::DownloadCancelled || c.already_requested);
    }
}

}  // namespace
}  // namespace kestrove
