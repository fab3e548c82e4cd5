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

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Answer;

constexpr const char* PACKAGE_NAME = "kestrove-1.5.0-full.zip";

// Bytes that differ from one position to the next, so that a misplaced chunk shows.
std::string package_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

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
    explicit LogWatch(const fs::path& root) {
        open_log(root);
        fs::create_directories(log_path().parent_path());
        std::error_code ignored;
        start_ = fs::exists(log_path()) ? fs::file_size(log_path(), ignored) : 0;
    }
    std::vector<std::string> lines() const {
        const std::string text = test::read_text(log_path()).substr(start_);
        std::vector<std::string> found;
        std::size_t begin = 0;
        for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = text.substr(begin, end - begin);
            found.push_back(line.substr(line.find("] ") + 2));
        }
        return found;
    }

private:
    std::uintmax_t start_ = 0;
};

class Download : public ::testing::Test {
protected:
    Result<fs::path, std::string> download(std::uint64_t size) {
        return download_package(client, url(), packages(), PackageFile{"full", PACKAGE_NAME, size, ""}, timing,
                                progress);
    }
    std::string url() const { return server.url() + "/pkg"; }
    fs::path packages() const { return root / "packages"; }
    fs::path package_path() const { return packages() / PACKAGE_NAME; }
    fs::path partial_path() const { return packages() / (std::string(PACKAGE_NAME) + ".part"); }
    std::vector<std::optional<std::string>> ranges_asked() const {
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : server.requests_for("/pkg")) ranges.push_back(request.header("range"));
        return ranges;
    }

    test::TempRoot root{"download"};
    test::TestHttpServer server;  // after root: it stops (and its connections end) first
    HttpClient client = make_http_client().value();
    Timing timing = short_timing();
    ProgressState progress;
    LogWatch log{root.path()};
};

TEST_F(Download, FetchesThePackageIntoItsFinalName) {
    const std::string package = package_bytes(300000);
    server.route("/pkg", Answer{.body = package, .honour_range = true});

    Result<fs::path, std::string> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done, package_path());
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_FALSE(fs::exists(partial_path()));
    EXPECT_EQ(ranges_asked(), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(server.requests_for("/pkg")[0].header("user-agent"), "Kestrove-launcher/4");
    EXPECT_EQ(progress.total_bytes.load(), package.size());
    EXPECT_EQ(progress.bytes_received.load(), package.size());
    EXPECT_EQ(read_phase(progress), SetupPhase::Installing);
    EXPECT_TRUE(log.lines().empty());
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
    const Case cases[] = {
        {"honoured range", package.substr(0, 5000), Answer{.body = package, .honour_range = true}, "bytes=5000-"},
        {"200 to a range restarts", std::string(5000, 'z'), Answer{.body = package}, "bytes=5000-"},
        {"206 appended whatever its range says", package.substr(0, 5000),
         Answer{.status = 206, .body = package.substr(5000), .content_range = "bytes 0-9/10"}, "bytes=5000-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHttpServer own;
        own.route("/pkg", c.answer);
        test::write_text(partial_path(), c.partial);
        Result<fs::path, std::string> done = download_package(
            client, own.url() + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, package.size(), ""}, timing,
            progress);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_TRUE(test::read_text(package_path()) == package);
        ASSERT_EQ(own.requests().size(), 1u);
        EXPECT_EQ(own.requests()[0].header("range"), c.range);
        fs::remove(package_path());
    }
}

TEST_F(Download, APartialFileAsLongAsThePackageNeedsNoRequest) {
    for (const std::size_t extra : {0, 10}) {
        const std::string partial = package_bytes(4000 + extra);
        test::write_text(partial_path(), partial);
        Result<fs::path, std::string> done = download(4000);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_TRUE(test::read_text(package_path()) == partial);
        EXPECT_FALSE(fs::exists(partial_path()));
        EXPECT_EQ(progress.bytes_received.load(), partial.size());
        EXPECT_EQ(read_phase(progress), SetupPhase::Installing);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, AnEarlyCleanEndCountsAsComplete) {
    const std::string package = package_bytes(20000);
    for (const bool with_length : {true, false}) {
        server.route("/pkg", Answer{.body = package.substr(0, 7000), .no_length = !with_length});
        Result<fs::path, std::string> done = download(package.size());
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_TRUE(test::read_text(package_path()) == package.substr(0, 7000));
        fs::remove(package_path());
    }
    EXPECT_EQ(server.requests_for("/pkg").size(), 2u);
}

TEST_F(Download, OneByteTooManyIsNotWrittenAndTheNextAttemptResumes) {
    const std::string package = package_bytes(150000);
    server.route("/pkg", std::vector<Answer>{Answer{.body = package + "!"}, Answer{.body = package, .honour_range = true}});

    Result<fs::path, std::string> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    const auto ranges = ranges_asked();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], std::nullopt);
    // The second attempt starts where the written bytes end: some, never all of them.
    ASSERT_TRUE(ranges[1].has_value());
    const std::uint64_t resumed = std::stoull(ranges[1]->substr(6));
    EXPECT_GT(resumed, 0u);
    EXPECT_LT(resumed, package.size());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"download cut off (the server sent more than the release says); continuing"});
}

TEST_F(Download, ACutOffConnectionIsResumed) {
    const std::string package = package_bytes(300000);
    server.route("/pkg", std::vector<Answer>{Answer{.body = package, .stop_after = 2 * DOWNLOAD_CHUNK},
                                             Answer{.body = package, .honour_range = true}});
    Result<fs::path, std::string> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{
                                  std::nullopt, "bytes=" + std::to_string(2 * DOWNLOAD_CHUNK) + "-"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"download cut off (The connection with the server was "
                                                    "terminated abnormally (os error 12030)); continuing"});
}

TEST_F(Download, FourFailedAttemptsLogThreeLinesAndPause) {
    for (const int status : {404, 416}) {
        SCOPED_TRACE(status);
        test::TestHttpServer own;
        own.route("/pkg", Answer{.status = status});
        const LogWatch watch(root.path());
        const Clock::time_point start = Clock::now();
        Result<fs::path, std::string> done = download_package(
            client, own.url() + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
        const auto took = Clock::now() - start;
        ASSERT_FALSE(done.ok());
        const std::string text = "the package could not be fetched (HTTP " + std::to_string(status) + ")";
        EXPECT_EQ(done.error(), text);
        EXPECT_EQ(own.requests().size(), 4u);
        const std::string line = "download cut off (" + text + "); continuing";
        EXPECT_EQ(watch.lines(), (std::vector<std::string>{line, line, line}));
        EXPECT_GE(took, timing.pause_unit * (1 + 2 + 3));
        EXPECT_FALSE(fs::exists(partial_path()));
        EXPECT_FALSE(fs::exists(package_path()));
        EXPECT_EQ(read_phase(progress), SetupPhase::Downloading);
    }
}

TEST_F(Download, ARefusedConnectionIsNotReached) {
    const std::string closed = [] {
        test::TestHttpServer gone;
        return gone.url();
    }();
    Result<fs::path, std::string> done = download_package(
        client, closed + "/pkg", packages(), PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().rfind("the server could not be reached (", 0), 0u) << done.error();
    EXPECT_NE(done.error().find("(os error 12029))"), std::string::npos) << done.error();
    EXPECT_EQ(done.error().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(Download, AFolderThatCannotBeMadeIsTheSystemsError) {
    test::write_text(root / "file", "x");
    Result<fs::path, std::string> done = download_package(
        client, url(), root / "file" / "packages", PackageFile{"full", PACKAGE_NAME, 1000, ""}, timing, progress);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().find(" (os error "), std::string::npos) << done.error();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, CancelDuringAnAttemptKeepsThePartialFileForTheNextCall) {
    const std::string package = package_bytes(400000);
    // Two whole chunks, then silence (a read may wait for a full chunk).
    const std::size_t sent = 2 * DOWNLOAD_CHUNK;
    server.route("/pkg", std::vector<Answer>{Answer{.body = package, .stop_after = sent, .stall = true},
                                             Answer{.body = package, .honour_range = true}});
    std::thread user([&] {
        while (progress.bytes_received.load() < sent) std::this_thread::sleep_for(10ms);
        progress.cancel_requested.store(true);
    });
    Result<fs::path, std::string> cancelled = download(package.size());
    user.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "cancelled");
    EXPECT_EQ(server.requests_for("/pkg").size(), 1u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(test::read_text(partial_path()) == package.substr(0, sent));

    // A later call (the flag is the process's own, so a fresh record here) resumes.
    ProgressState later;
    Result<fs::path, std::string> done = download_package(
        client, url(), packages(), PackageFile{"full", PACKAGE_NAME, package.size(), ""}, timing, later);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked().back(), "bytes=" + std::to_string(sent) + "-");
}

TEST_F(Download, CancelDuringAPauseEndsTheNextAttempt) {
    server.route("/pkg", std::vector<Answer>{Answer{.status = 500}, Answer{.no_head = true, .stall = true}});
    timing.pause_unit = 500ms;
    std::thread user([&] {
        while (log.lines().empty()) std::this_thread::sleep_for(5ms);  // written just before the pause
        progress.cancel_requested.store(true);
    });
    Result<fs::path, std::string> done = download(1000);
    user.join();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "cancelled");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"download cut off (the package could not be fetched (HTTP 500)); continuing"});
    EXPECT_LE(server.requests_for("/pkg").size(), 2u);
    EXPECT_EQ(read_phase(progress), SetupPhase::Downloading);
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
        fs::remove(partial_path());
        const Clock::time_point start = Clock::now();
        Result<void, std::string> attempt =
            download_attempt(client, own.url() + "/pkg", partial_path(), 0, package.size(), timing, progress);
        const auto took = Clock::now() - start;
        ASSERT_FALSE(attempt.ok());
        EXPECT_EQ(attempt.error(), "nothing arrived for 1 seconds");
        EXPECT_GT(took, timing.stall_limit);
        EXPECT_LT(took, timing.stall_limit + 2s);
        EXPECT_TRUE(test::read_text(partial_path()) == package.substr(0, sent));
    }
}

TEST_F(Download, StalledAttemptsAreRetriedThenGivenUp) {
    server.route("/pkg", Answer{.body = package_bytes(1000), .stop_after = 0, .stall = true});
    Result<fs::path, std::string> done = download(1000);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), "nothing arrived for 1 seconds");
    EXPECT_EQ(server.requests_for("/pkg").size(), 4u);
    const std::string line = "download cut off (nothing arrived for 1 seconds); continuing";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line, line}));
}

// A server that keeps sending, but less than the stall rule's bytes in every window,
// is cut off though no single gap reaches the window; one just above the rule is not.
TEST_F(Download, ADripIsCutOffAsStalled) {
    timing.stall_limit = 1s;
    timing.stall_min_bytes = 4 * DOWNLOAD_CHUNK;
    struct Case {
        const char* name;
        std::size_t chunks;
        std::chrono::milliseconds every;
        bool stalled;
    };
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
        Result<void, std::string> attempt =
            download_attempt(client, own.url() + "/pkg", partial_path(), 0, package.size(), timing, progress);
        if (!c.stalled) {
            EXPECT_TRUE(attempt.ok()) << attempt.error();
            continue;
        }
        ASSERT_FALSE(attempt.ok());
        EXPECT_EQ(attempt.error().rfind("only ", 0), 0u) << attempt.error();
        EXPECT_NE(attempt.error().find(" bytes arrived in 1 seconds"), std::string::npos) << attempt.error();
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
    server.route("/pkg", std::vector<Answer>{
                             Answer{.body = package, .honour_range = true,
                                    .before_answer = [this] { fs::remove(partial_path()); }},
                             Answer{.body = package, .honour_range = true}});
    Result<fs::path, std::string> done = download(package.size());
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(test::read_text(package_path()) == package);
    EXPECT_EQ(ranges_asked(), (std::vector<std::optional<std::string>>{"bytes=5000-", std::nullopt}));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("download cut off (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(os error 2)); continuing"), std::string::npos) << lines[0];
}

// The product's own limit, once: a server that sends the head and then nothing.
TEST(DownloadAttempt, GivesUpAfterSixtySecondsOfSilence) {
    test::TempRoot root("stall");
    test::TestHttpServer server;
    server.route("/pkg", Answer{.body = std::string(1000, 'x'), .stop_after = 0, .stall = true});
    ProgressState progress;
    const Clock::time_point start = Clock::now();
    Result<void, std::string> attempt =
        download_attempt(make_http_client().value(), server.url() + "/pkg", root / "p.part", 0, 1000,
                         product_timing(), progress);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(attempt.ok());
    EXPECT_EQ(attempt.error(), "nothing arrived for 60 seconds");
    EXPECT_GT(took, 60s);
    EXPECT_LT(took, 62s);
}

}  // namespace
}  // namespace kestrove
