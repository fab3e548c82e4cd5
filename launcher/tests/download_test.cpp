/*
 * Exercises the package download against a local test HTTP server: resuming, retrying, cancelling
 * and giving up. download_package writes to a ".part" file, asks for the rest by Range when that
 * file already holds bytes, and moves it to its final name on success; after a failed attempt it
 * logs a line, pauses and tries again, up to four attempts. Some tests call download_attempt
 * directly to see one attempt's error without the retries, and StallWatch is tested alone on
 * made-up times. The fixture records the pauses instead of sleeping, so the waiting left comes
 * from the stall limit and slow answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "net/download.hpp"
#include "net/download_attempt.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "wait_until.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::Answer;
using Kind = NetError::Kind;

constexpr const char* PACKAGE_NAME = "kestrove-1.5.0-full.zip";

// Bytes that differ from one position to the next, so that a misplaced chunk shows.
std::string package_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats after 256 bytes; adding i / 251 breaks that. Position 0 gives 0, while
    // position 256 gives 1792 + 1, whose low byte is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Real time passes in the stall tests, so the one-second limit keeps four stalled attempts to
// about four seconds. The pause unit costs nothing, as the fixture replaces the pause; tests
// compare its multiples.
Timing short_timing() {
    Timing timing;
    timing.connect_limit = 2s;
    timing.download_poll = 50ms;
    timing.stall_limit = 1s;
    timing.pause_unit = 100ms;
    return timing;
}

// The lines that reach the launcher log while the object lives.
class LogWatch {
public:
    // Notes the log's present size, so lines written earlier, by the same test or another watch,
    // are left out. A log that does not exist yet counts as empty.
    explicit LogWatch(const fs::path& root) {
        open_log(root);
        fs::create_directories(log_path().parent_path());
        std::error_code ignored;
        start_ = fs::exists(log_path()) ? fs::file_size(log_path(), ignored) : 0;
    }
    std::vector<std::string> lines() const {
        // Reads the file anew on each call, so a watch can be asked repeatedly while the log
        // grows.
        const std::string text = test::read_text(log_path()).substr(start_);
        std::vector<std::string> found;
        std::size_t begin = 0;
        // Takes whole lines; text after the last newline is not returned.
        for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = text.substr(begin, end - begin);
            // Drops what stands before the message, up to and including the first "] ", so tests
            // compare the wording alone. It relies on the log putting that mark into every line.
            found.push_back(line.substr(line.find("] ") + 2));
        }
        return found;
    }

private:
    // A byte offset into the log file, not a count of lines.
    std::uintmax_t start_ = 0;
};

class Download : public ::testing::Test {
protected:
    Download() {
        // Runs in the constructor's body, when the members, pauses among them, already exist. A
        // test may put its own hook in place of this one.
        timing.pause = [this](milliseconds length) { pauses.push_back(length); };
    }

    // size is what the release claims, which several tests set apart from what the server sends.
    Result<fs::path, NetError> download(std::uint64_t size) {
        return download_package(client, url(), packages(), PackageFile{"full", PACKAGE_NAME, size, ""}, timing,
                                progress);
    }
    std::string url() const { return server.url() + "/pkg"; }
    fs::path packages() const { return root / "packages"; }
    fs::path package_path() const { return packages() / PACKAGE_NAME; }
    fs::path partial_path() const { return packages() / (std::string(PACKAGE_NAME) + ".part"); }
    // A request without a Range header is kept as nullopt, which tells a fetch from byte 0 apart
    // from a resumed one.
    std::vector<std::optional<std::string>> ranges_asked() const {
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : server.requests_for("/pkg")) ranges.push_back(request.header("range"));
        return ranges;
    }

    test::TempRoot root{"download"};
    test::TestHttpServer server;  // after root: it stops (and its connections end) first
    HttpClient client = make_http_client().value();
    Timing timing = short_timing();
    // Shared by the download() calls of a test. A cancel request stays set in it, so a call after
    // a cancel needs a fresh record.
    ProgressState progress;
    // Stands after root because its initialiser uses root's path, and members are initialised in
    // the order of declaration.
    LogWatch log{root.path()};
    std::vector<milliseconds> pauses;  // the pauses between attempts, in order (none is slept)
};

TEST_F(Download, FetchesThePackageIntoItsFinalName) {
    const std::string package = package_bytes(300000);
    server.route("/pkg", Answer{.body = package, .honour_range = true});

    Result<fs::path, NetError> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(*done, package_path());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes twice.
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_FALSE(fs::exists(partial_path()));
    EXPECT_EQ(ranges_asked(), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(server.requests_for("/pkg")[0].header("user-agent"), "Kestrove-launcher/4");
    EXPECT_EQ(progress.total_bytes.load(), package.size());
    EXPECT_EQ(progress.bytes_received.load(), package.size());
    EXPECT_EQ(read_transfer_phase(progress), TransferPhase::Received);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(pauses.empty());
}

// What the partial file holds before the call, what the server answers, and what the
// package file must hold afterwards.
TEST_F(Download, ResumesOrRestartsThePartialFile) {
    const std::string package = package_bytes(200000);
    struct Case {
        const char* name;
        std::string partial;
        Answer answer;
        const char* range;
    };
    // In the second case the 'z' bytes would show if the 200 body were appended instead of
    // replacing them. In the third the Content-Range contradicts the request, yet status 206
    // decides: 195000 bytes go behind the 5000 already there and make up the 200000.
    const Case cases[] = {
        {"honoured range", package.substr(0, 5000), Answer{.body = package, .honour_range = true}, "bytes=5000-"},
        {"200 to a range restarts", std::string(5000, 'z'), Answer{.body = package}, "bytes=5000-"},
        {"206 appended whatever its range says", package.substr(0, 5000),
         Answer{.status = 206, .body = package.substr(5000), .content_range = "bytes 0-9/10"}, "bytes=5000-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case, so the request count below starts at zero.
        test::TestHttpServer own;
        own.route("/pkg", c.answer);
        test::write_text(partial_path(), c.partial);
        Result<fs::path, NetError> done = download_package(
            client, own.url() + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, package.size(), ""}, timing,
            progress);
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_TRUE(test::read_text(package_path()) == package);
        ASSERT_EQ(own.requests().size(), 1u);
        EXPECT_EQ(own.requests()[0].header("range"), c.range);
        // Clears the final name, so the next case cannot pass on this one's file.
        fs::remove(package_path());
    }
}

TEST_F(Download, APartialFileAsLongAsThePackageNeedsNoRequest) {
    // A partial file of 4000 bytes and one of 4010 are both taken as finished for a release size
    // of 4000. The longer one is neither cut nor fetched again.
    for (const std::size_t extra : {0, 10}) {
        const std::string partial = package_bytes(4000 + extra);
        test::write_text(partial_path(), partial);
        Result<fs::path, NetError> done = download(4000);
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_TRUE(test::read_text(package_path()) == partial);
        EXPECT_FALSE(fs::exists(partial_path()));
        // Progress follows the file, so with 4010 bytes it stands above the release's 4000.
        EXPECT_EQ(progress.bytes_received.load(), partial.size());
        EXPECT_EQ(read_transfer_phase(progress), TransferPhase::Received);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, AnEarlyCleanEndCountsAsComplete) {
    const std::string package = package_bytes(20000);
    for (const bool with_length : {true, false}) {
        // The server's body really ends at 7000 of the 20000 bytes, once with a declared length
        // and once without. The release's size acts as an upper bound here, so success does not
        // prove that the package has that size.
        server.route("/pkg", Answer{.body = package.substr(0, 7000), .no_length = !with_length});
        Result<fs::path, NetError> done = download(package.size());
        ASSERT_TRUE(done.ok()) << done.error().message();
        EXPECT_TRUE(test::read_text(package_path()) == package.substr(0, 7000));
        fs::remove(package_path());
    }
    // One request for each round: the short body is neither retried nor resumed.
    EXPECT_EQ(server.requests_for("/pkg").size(), 2u);
}

// A body longer than the release says ends the attempt before the read that passes the
// size is written (this test owns the wording); the download resumes from what was.
TEST_F(Download, OneByteTooManyIsNotWrittenAndTheNextAttemptResumes) {
    const std::string package = package_bytes(150000);
    // Answers given as a list are used one per request. The first body has 150001 bytes, one more
    // than the size passed to the attempt.
    server.route("/pkg", std::vector<Answer>{Answer{.body = package + "!"}, Answer{.body = package, .honour_range = true}});
    // download_attempt is called without download_package, which otherwise makes the folder.
    fs::create_directories(packages());

    Result<void, NetError> attempt = download_attempt(client, url(), partial_path(), 0, package.size(), timing, progress);
    ASSERT_FALSE(attempt.ok());
    EXPECT_EQ(attempt.error().kind, Kind::TooLarge);
    EXPECT_EQ(attempt.error().message(), "the server sent more than the release says");
    // Some of the bytes, never all of them.
    const std::string kept = test::read_text(partial_path());
    // The read that would pass the size is dropped whole, so the file ends before the package
    // does. What was kept is a true beginning of it and can be resumed.
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), package.size());
    EXPECT_TRUE(kept == package.substr(0, kept.size()));

    Result<fs::path, NetError> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{
                                  std::nullopt, "bytes=" + std::to_string(kept.size()) + "-"}));
}

TEST_F(Download, ACutOffConnectionIsResumed) {
    const std::string package = package_bytes(300000);
    // The connection ends after two chunks of a longer body, which counts as a failure, unlike a
    // short body that ends cleanly.
    server.route("/pkg", std::vector<Answer>{Answer{.body = package, .stop_after = 2 * DOWNLOAD_CHUNK},
                                             Answer{.body = package, .honour_range = true}});
    Result<fs::path, NetError> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{
                                  std::nullopt, "bytes=" + std::to_string(2 * DOWNLOAD_CHUNK) + "-"}));
    // Two attempts have one pause between them, and the first pause is one unit long.
    EXPECT_EQ(pauses, std::vector<milliseconds>{timing.pause_unit});
    EXPECT_EQ(log.lines().size(), 1u);
}

// This test owns the wordings of a refused package and of the line before each pause.
TEST_F(Download, FourFailedAttemptsLogThreeLinesAndPause) {
    for (const unsigned status : {404u, 416u}) {
        SCOPED_TRACE(status);
        test::TestHttpServer own;
        own.route("/pkg", Answer{.status = static_cast<int>(status)});
        // Begins at the log's present end; the fixture's own watch would also return the lines of
        // the round before.
        const LogWatch watch(root.path());
        pauses.clear();
        Result<fs::path, NetError> done = download_package(
            client, own.url() + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().kind, Kind::HttpStatus);
        EXPECT_EQ(done.error().status, status);
        const std::string text = "the package could not be fetched (HTTP " + std::to_string(status) + ")";
        EXPECT_EQ(done.error().message(), text);
        // Four attempts have three gaps. Each gap logs a line and pauses, one unit longer each
        // time (100, 200, 300 ms), while the fourth failure goes to the caller instead of the log.
        EXPECT_EQ(own.requests().size(), 4u);
        const std::string line = "download cut off (" + text + "); continuing";
        EXPECT_EQ(watch.lines(), (std::vector<std::string>{line, line, line}));
        EXPECT_EQ(pauses, (std::vector<milliseconds>{timing.pause_unit, 2 * timing.pause_unit, 3 * timing.pause_unit}));
        // The body of an error answer is not written, so a failed fetch leaves nothing that a
        // later call could take for the start of a package.
        EXPECT_FALSE(fs::exists(partial_path()));
        EXPECT_FALSE(fs::exists(package_path()));
        EXPECT_EQ(read_transfer_phase(progress), TransferPhase::Receiving);
    }
}

TEST_F(Download, ARefusedConnectionIsNotReached) {
    // The URL is copied out before the server is destroyed at the end of the lambda, so it names a
    // port on which nothing listens any more.
    const std::string closed = [] {
        test::TestHttpServer gone;
        return gone.url();
    }();
    Result<fs::path, NetError> done = download_package(
        client, closed + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Kind::Unreachable) << done.error().message();
    EXPECT_EQ(done.error().code, 12029u) << done.error().message();  // ERROR_WINHTTP_CANNOT_CONNECT
    // The message can be shown or logged without giving away the server's address.
    EXPECT_EQ(done.error().message().find("127.0.0.1"), std::string::npos);
    // Three pauses mean four attempts: a server that cannot be reached is retried like one that
    // answers with an error.
    EXPECT_EQ(pauses.size(), 3u);
}

TEST_F(Download, AFolderThatCannotBeMadeIsTheSystemsError) {
    // A regular file stands where the parent folder should be, so creating "packages" below it has
    // to fail.
    test::write_text(root / "file", "x");
    Result<fs::path, NetError> done = download_package(
        client, url(), root / "file" / "packages", PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Kind::LocalFile) << done.error().message();
    EXPECT_NE(done.error().code, 0u) << done.error().message();
    // The folder is made before the network is used, so a local fault costs no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, CancelDuringAnAttemptKeepsThePartialFileForTheNextCall) {
    const std::string package = package_bytes(400000);
    // Two whole chunks, then silence (a read may wait for a full chunk).
    const std::size_t sent = 2 * DOWNLOAD_CHUNK;
    // The second answer is for the later call; the cancelled one must not get to it.
    server.route("/pkg", std::vector<Answer>{Answer{.body = package, .stop_after = sent, .stall = true},
                                             Answer{.body = package, .honour_range = true}});
    // download() blocks this thread, so the cancel comes from another one. It waits for the
    // progress to show both chunks, which makes the length of the partial file below exact.
    std::thread user([&] {
        test::wait_until([&] { return progress.bytes_received.load() >= sent; });
        progress.cancel_requested.store(true);
    });
    Result<fs::path, NetError> cancelled = download(package.size());
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the process.
    user.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, Kind::Cancelled);
    EXPECT_EQ(cancelled.error().message(), "cancelled");
    // A cancel is final: no second attempt and, as checked next, no line in the log.
    EXPECT_EQ(server.requests_for("/pkg").size(), 1u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(test::read_text(partial_path()) == package.substr(0, sent));

    // A later call (the flag is the process's own, so a fresh record here) resumes.
    ProgressState later;
    Result<fs::path, NetError> done = download_package(
        client, url(), packages(), PackageFile{"full", PACKAGE_NAME, package.size(), ""}, timing, later);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked().back(), "bytes=" + std::to_string(sent) + "-");
}

TEST_F(Download, CancelDuringAPauseEndsTheNextAttempt) {
    // The first answer fails at once and leads to the pause. The second does not even send a head,
    // so if that attempt gets as far as a request, the cancel flag has to end it.
    server.route("/pkg", std::vector<Answer>{Answer{.status = 500}, Answer{.no_head = true, .stall = true}});
    timing.pause = [this](milliseconds length) {
        pauses.push_back(length);
        progress.cancel_requested.store(true);  // the user, while the download pauses
    };
    Result<fs::path, NetError> done = download(1000);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Kind::Cancelled);
    EXPECT_EQ(pauses, std::vector<milliseconds>{timing.pause_unit});
    // The line belongs to the HTTP 500 before the pause; the cancel adds none.
    EXPECT_EQ(log.lines().size(), 1u);
    // Whether the second attempt reaches the server before the flag is seen is left open, so one
    // request and two are both right.
    EXPECT_LE(server.requests_for("/pkg").size(), 2u);
    EXPECT_EQ(read_transfer_phase(progress), TransferPhase::Receiving);
}

// A server that goes silent: after the head, or in the middle of the body. The
// attempt ends once nothing was written for longer than the stall limit.
TEST_F(Download, AStallEndsTheAttempt) {
    const std::string package = package_bytes(300000);
    for (const std::size_t sent : {std::size_t{0}, 2 * DOWNLOAD_CHUNK}) {
        SCOPED_TRACE(sent);
        test::TestHttpServer own;
        own.route("/pkg", Answer{.body = package, .stop_after = sent, .stall = true});
        fs::create_directories(packages());
        // Both rounds use the same path and start from byte 0, so the first round's file must not
        // be there for the second.
        fs::remove(partial_path());
        Result<void, NetError> attempt =
            download_attempt(client, own.url() + "/pkg", partial_path(), 0, package.size(), timing, progress);
        ASSERT_FALSE(attempt.ok());
        EXPECT_EQ(attempt.error().kind, Kind::Stalled) << attempt.error().message();
        // What arrived before the silence stays in the file for a resume; with nothing sent it has
        // to read as empty.
        EXPECT_TRUE(test::read_text(partial_path()) == package.substr(0, sent));
    }
}

TEST_F(Download, StalledAttemptsAreRetriedThenGivenUp) {
    server.route("/pkg", Answer{.body = package_bytes(1000), .stop_after = 0, .stall = true});
    Result<fs::path, NetError> done = download(1000);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, Kind::Stalled) << done.error().message();
    // A stall is retried like other failures, and the error of the fourth attempt is the one
    // returned.
    EXPECT_EQ(server.requests_for("/pkg").size(), 4u);
    EXPECT_EQ(pauses, (std::vector<milliseconds>{timing.pause_unit, 2 * timing.pause_unit, 3 * timing.pause_unit}));
}

// A server that keeps sending, but less than the stall rule's bytes in every window,
// is cut off though no single gap reaches the window; one just above the rule is not.
TEST_F(Download, ADripIsCutOffAsStalled) {
    timing.stall_limit = 1s;
    // Four chunks are needed in each one-second window. At one chunk every 400 ms a window holds
    // three at most, though the gaps stay well below a second; at one every 100 ms it holds about
    // ten.
    timing.stall_min_bytes = 4 * DOWNLOAD_CHUNK;
    struct Case {
        const char* name;
        std::size_t chunks;
        std::chrono::milliseconds every;
        bool stalled;
    };
    // Both bodies outlast the first window, before which the rule does not judge: 20 chunks at 400
    // ms take about 8 seconds, 24 at 100 ms about 2.4.
    const Case cases[] = {
        {"three chunks a second", 20, 400ms, true},
        {"ten chunks a second", 24, 100ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string package = package_bytes(c.chunks * DOWNLOAD_CHUNK);
        test::TestHttpServer own;
        own.route("/pkg", Answer{.body = package, .drip_bytes = DOWNLOAD_CHUNK, .drip_every = c.every});
        fs::create_directories(packages());
        fs::remove(partial_path());
        Result<void, NetError> attempt =
            download_attempt(client, own.url() + "/pkg", partial_path(), 0, package.size(), timing, progress);
        if (!c.stalled) {
            EXPECT_TRUE(attempt.ok()) << attempt.error().message();
            continue;
        }
        ASSERT_FALSE(attempt.ok());
        EXPECT_EQ(attempt.error().kind, Kind::Stalled) << attempt.error().message();
        const std::uintmax_t kept = fs::file_size(partial_path());
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, package.size());
    }
}

// The rest of a package (206) goes only into the partial file it belongs to: when that
// file has gone in the meantime, the attempt fails with the system's error and the next
// one fetches the package from byte 0.
TEST_F(Download, A206OntoAVanishedPartialFileStartsAgain) {
    const std::string package = package_bytes(50000);
    test::write_text(partial_path(), package.substr(0, 5000));
    // before_answer removes the file after the request for byte 5000 onwards has been sent but
    // before its answer arrives, which is the moment the attempt has to cope with.
    server.route("/pkg", std::vector<Answer>{
                             Answer{.body = package, .honour_range = true,
                                    .before_answer = [this] { fs::remove(partial_path()); }},
                             Answer{.body = package, .honour_range = true}});
    Result<void, NetError> attempt = download_attempt(client, url(), partial_path(), 5000, package.size(), timing, progress);
    ASSERT_FALSE(attempt.ok());
    EXPECT_EQ(attempt.error().kind, Kind::LocalFile) << attempt.error().message();
    EXPECT_EQ(attempt.error().code, 2u) << attempt.error().message();  // ERROR_FILE_NOT_FOUND
    // The attempt must not create the file anew: the 45000 bytes from position 5000 on would then
    // stand at its beginning and look like a valid start to the next call.
    EXPECT_FALSE(fs::exists(partial_path()));

    Result<fs::path, NetError> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    // With the partial file gone there is nothing to resume, so the second request carries no
    // Range.
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{"bytes=5000-", std::nullopt}));
}

// The stall rule with the product's limits (1 KiB in 60 seconds) on made-up times: it
// looks from one whole window after the start on, over the last window only. This test
// owns the rule's wordings.
TEST(StallWatch, TheProductsRule) {
    using Clock = StallWatch::Clock;
    // One call of the watch. written is the running total since the start, not what came since the
    // look before.
    struct Look {
        milliseconds at;       // since the attempt's start
        std::uint64_t written;  // by then
        const char* stalled;    // the error's text; none: not stalled
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    // Exactly 1024 bytes in 60 seconds is enough, 900 is not. In the fourth case the window at
    // 69.8 s still reaches back before the 5000 bytes seen at 10 s; at 70 s it starts there, so
    // nothing arrived within it. In the last one the window at 90 s starts at 30 s: 2600 - 2000
    // leaves 600.
    const Case cases[] = {
        {"silence", {{59800ms, 0, nullptr}, {60s, 0, "nothing arrived for 60 seconds"}}},
        {"a slow head, then enough", {{30s, 0, nullptr}, {59800ms, 1024, nullptr}, {60s, 1024, nullptr}}},
        {"a drip", {{20s, 300, nullptr}, {40s, 600, nullptr}, {60s, 900, "only 900 bytes arrived in 60 seconds"}}},
        {"enough, then silence",
         {{10s, 5000, nullptr}, {60s, 5000, nullptr}, {69800ms, 5000, nullptr},
          {70s, 5000, "nothing arrived for 60 seconds"}}},
        {"the window moves on",
         {{30s, 2000, nullptr}, {60s, 2000, nullptr}, {90s, 2600, "only 600 bytes arrived in 60 seconds"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed point in time with the look's offset added, so the rule runs over 90 seconds
        // without waiting for a clock.
        const Clock::time_point start{};
        // One watch per case, fed in order of time, because its answer depends on the totals it
        // saw in earlier looks.
        StallWatch watch(product_timing(), start);
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.at.count());
            const std::optional<NetError> stalled = watch.look(start + look.at, look.written);
            // Has to be an ASSERT: the lines below read the error's text and the expected text,
            // which exist just when both sides agree on a stall.
            ASSERT_EQ(stalled.has_value(), look.stalled != nullptr);
            if (!stalled) continue;
            EXPECT_EQ(stalled->kind, Kind::Stalled);
            EXPECT_EQ(stalled->message(), look.stalled);
        }
    }
}

}  // namespace
}  // namespace kestrove
