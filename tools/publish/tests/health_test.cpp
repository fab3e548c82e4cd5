/*
 * Checks how web server access logs become install counts per version, from a single line up to
 * the printed result of the health command. The first tests call the line reader, the interval
 * calculation and the id set directly, with tables of inputs. The later ones write logs into a
 * temporary folder, plain or packed by gzipped, run the command on them and compare its exit code
 * and output. Both take their log from sample_log, so the expected totals can be worked out by
 * reading that function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "field_health.hpp"
#include "publish.hpp"
#include "report_line.hpp"
#include "report_log.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::TempRoot;
using test::write_text;

// The text gzip-compressed as one member, as gzip(1) writes it.
std::string gzipped(const std::string& text) {
    // Zeroing the stream leaves zlib's allocator hooks null, which makes deflateInit2 use its
    // default allocator.
    z_stream stream{};
    // Window bits of 15 give the largest window; the 16 added to them asks for a gzip header and
    // trailer instead of zlib's own.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream. The buffer has to take the whole result, because
    // one deflate call with Z_FINISH returns Z_STREAM_END only if nothing is left to write.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    // The cast is there because zlib declares next_in without const by default; deflate does not
    // write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused tail of the buffer, using the stream's own count before deflateEnd
    // releases its state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Midnight UTC at the start of 2027 is 1798761600; three days (259200 s) and twelve hours (43200
// s) later is this value.
constexpr std::int64_t NOON = 1799064000;  // 2027-01-04 12:00:00 UTC
constexpr const char* TIME = "[04/Jan/2027:12:00:00 +0000]";

TEST(PublishHealth, ReadsReportRequestsOfCommonAndCombinedLines) {
    // Stops inside the quoted request, right after the method, so a case supplies the path, the
    // closing quote, the status and the size.
    const std::string get = "203.0.113.7 - - [04/Jan/2027:12:00:00 +0000] \"GET ";
    struct Case {
        std::string what;
        std::string line;
        LineKind kind;
        // The fields from here on are compared for LineKind::Report alone; the other cases leave
        // them at their defaults.
        std::string channel = {}, version = {};
        ReportEvent event = ReportEvent::Good;
        std::uint64_t id = 0;
        std::int64_t time = NOON;
    };
    // Other is for a line that reads as a log line but whose request or status is not a report's;
    // Unreadable is for one whose log fields do not read, such as a status of two digits. Statuses
    // 200, 204, 403 and 404 are accepted here, 301 and 500 are not. The zone offset is subtracted:
    // 13:30 at +0130 is 12:00 UTC, and 19:00 on 31 December at -0500 is midnight UTC, 1798761600.
    // Version 01.5.0 comes back as 1.5.0.
    const std::vector<Case> cases = {
        {"combined, answered 204 by serve-config",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 204 0 \"-\" \"Kestrove/1\"",
         LineKind::Report, "stable", "1.5.0", ReportEvent::Good, 0x0123456789abcdefULL},
        {"common, a CDN's 404, another time zone",
         "198.51.100.1 - bob [04/Jan/2027:13:30:00 +0130] \"GET /api/v1/reports/windows-x64/beta/2.0.0-beta.1/bad?i="
         "ffffffffffffffff HTTP/2.0\" 404 153",
         LineKind::Report, "beta", "2.0.0-beta.1", ReportEvent::Bad, 0xffffffffffffffffULL},
        {"an object store's 403, the server under a path, no size",
         get + "/kestrove/api/v1/reports/windows-x64/stable/01.5.0/refused?i=0000000000000001 HTTP/1.1\" 403 -",
         LineKind::Report, "stable", "1.5.0", ReportEvent::Refused, 1},
        {"a 200, with more fields after the combined ones",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=00000000000000a0 HTTP/1.1\" 200 0 \"-\" \"a \\\"b\\\"\" "
               "\"10.0.0.1\" rt=0.001",
         LineKind::Report, "stable", "1.5.0", ReportEvent::Good, 0xa0},
        {"a west time zone", "h - - [31/Dec/2026:19:00:00 -0500] \"GET /api/v1/reports/windows-x64/s/1.0.0/good?i="
                             "0000000000000002 HTTP/1.1\" 204 0",
         LineKind::Report, "s", "1.0.0", ReportEvent::Good, 2, 1798761600},
        {"another status", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 500 0",
         LineKind::Other},
        {"a redirect", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 301 0",
         LineKind::Other},
        {"a POST", "h - - " + std::string(TIME) +
                       " \"POST /api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 204 0",
         LineKind::Other},
        {"an upper-case id", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789ABCDEF HTTP/1.1\" 204 0",
         LineKind::Other},
        {"a short id", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcde HTTP/1.1\" 204 0",
         LineKind::Other},
        {"more in the query", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef&x=1 HTTP/1.1\" 204 0",
         LineKind::Other},
        {"no query", get + "/api/v1/reports/windows-x64/stable/1.5.0/good HTTP/1.1\" 204 0", LineKind::Other},
        {"another event", get + "/api/v1/reports/windows-x64/stable/1.5.0/fine?i=0123456789abcdef HTTP/1.1\" 204 0",
         LineKind::Other},
        {"a version that does not parse",
         get + "/api/v1/reports/windows-x64/stable/1.5/good?i=0123456789abcdef HTTP/1.1\" 204 0", LineKind::Other},
        {"a channel that is not a name",
         get + "/api/v1/reports/windows-x64/.x/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 204 0", LineKind::Other},
        {"a part too many",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good/x?i=0123456789abcdef HTTP/1.1\" 204 0", LineKind::Other},
        {"another platform", get + "/api/v1/reports/linux-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 204 0",
         LineKind::Other},
        {"the release query", get + "/api/v1/updates/windows-x64/stable HTTP/1.1\" 200 512 \"-\" \"Kestrove/1\"",
         LineKind::Other},
        {"a request nginx could not read", get + "\\x16\\x03\\x01\" 400 157 \"-\" \"-\"", LineKind::Other},
        {"junk", "not a log line", LineKind::Unreadable},
        {"empty", "", LineKind::Unreadable},
        {"no status", get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\"",
         LineKind::Unreadable},
        {"a status of two digits",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 20 0", LineKind::Unreadable},
        {"a size that is not a number",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1\" 204 x", LineKind::Unreadable},
        {"a time that does not read",
         "h - - [04/Foo/2027:12:00:00 +0000] \"GET /api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef "
         "HTTP/1.1\" 204 0",
         LineKind::Unreadable},
        {"a request without its closing quote",
         get + "/api/v1/reports/windows-x64/stable/1.5.0/good?i=0123456789abcdef HTTP/1.1 204 0", LineKind::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadLine read = read_report_line(c.line);
        EXPECT_EQ(read.kind, c.kind);
        // A wrong kind has been recorded as a failure just above; comparing the report's fields as
        // well would only add noise.
        if (c.kind != LineKind::Report || read.kind != LineKind::Report) continue;
        EXPECT_EQ(read.report.channel, c.channel);
        EXPECT_EQ(read.report.version, c.version);
        EXPECT_EQ(read.report.event, c.event);
        EXPECT_EQ(read.report.id, c.id);
        EXPECT_EQ(read.report.time, c.time);
    }
}

TEST(PublishHealth, WilsonIntervals) {
    struct Case {
        std::uint64_t hits, trials;
        double value, low, high;
    };
    // The bounds are for 95%, with z about 1.96 and z squared 3.841459. With no hits the upper
    // bound is z²/(n + z²): for 10 trials 3.841459/13.841459 = 0.277533. Hits and misses mirror
    // each other, so 10 of 10 has the lower bound 1 - 0.277533 = 0.722467. No trials at all must
    // give the full range from 0 to 1 and not a division by zero.
    const Case cases[] = {
        {0, 0, 0, 0, 1},  // nothing known
        {0, 10, 0, 0, 0.277533},
        {1, 2, 0.5, 0.094531, 0.905469},
        {5, 100, 0.05, 0.021544, 0.111750},
        {10, 10, 1, 0.722467, 1},
        {3, 603, 0.004975, 0.001693, 0.014524},
        {0, 600, 0, 0, 0.006362},
        {0, 7, 0, 0, 0.354330},
        {3, 3, 1, 0.438503, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hits) + " of " + std::to_string(c.trials));
        const Rate rate = wilson_rate(c.hits, c.trials);
        // The table holds six decimals, so a difference up to one in the last of them is accepted.
        EXPECT_NEAR(rate.value, c.value, 1e-6);
        EXPECT_NEAR(rate.low, c.low, 1e-6);
        EXPECT_NEAR(rate.high, c.high, 1e-6);
        // Exact at the ends, so that --halt-above 0 never halts a release without a bad report.
        if (c.hits == 0) EXPECT_EQ(rate.low, 0.0);
        // This covers 0 of 0 too, where both ends must be exact.
        if (c.hits == c.trials) EXPECT_EQ(rate.high, 1.0);
    }
}

TEST(PublishHealth, DistinctIdsHoldEachIdOnceWhateverTheRepeats) {
    DistinctIds ids;
    // Adds 0, 977, 1954, 2931 and 3908 over and over, 20000 times each. Zero is an id like the
    // others, not a mark for an empty place.
    for (int round = 0; round < 100000; ++round) ids.add(static_cast<std::uint64_t>(round % 5) * 977);
    // What is stored must stay bounded by the distinct ids, not grow with the 100000 calls, so
    // that a log full of repeats does not fill memory.
    EXPECT_LE(ids.held(), 1024u);
    EXPECT_EQ(ids.ids(), (std::vector<std::uint64_t>{0, 977, 1954, 2931, 3908}));
}

// A log of two versions: duplicates, an install that reported good and then bad, other
// requests, junk and a line far too long.
std::string sample_log() {
    // Version 1.5.0 ends up with good from ids 1 to 8 and 11 (9), bad from 8 and 9 (2), refused
    // from 10 (1), thus 11 installs. Its bad rate is 2 of 10: id 8 is in both the good and the bad
    // count but once among the trials. In total there are 19 lines, 16 of them reports.
    std::string log;
    for (std::uint64_t id = 1; id <= 8; ++id) log += report_line("stable", "1.5.0", "good", id, NOON);
    log += report_line("stable", "1.5.0", "good", 3, NOON + 60);  // again: counted once
    log += report_line("stable", "1.5.0", "bad", 8, NOON + 90);   // good, then bad
    log += report_line("stable", "1.5.0", "bad", 9, NOON + 90);
    log += report_line("stable", "1.5.0", "bad", 9, NOON + 95);
    log += report_line("stable", "1.5.0", "refused", 10, NOON + 99);
    log += report_line("stable", "1.4.0", "good", 1, NOON);
    log += report_line("beta", "1.6.0-beta.1", "refused", 4, NOON);
    log += "203.0.113.7 - - [04/Jan/2027:12:00:00 +0000] \"GET /api/v1/updates/windows-x64/stable HTTP/1.1\" 200 "
           "700 \"-\" \"Kestrove/1.5.0\"\n";
    // The carriage return checks that a line with a Windows ending is still one line, counted as
    // unreadable.
    log += "garbage\r\n";
    // A line of this length must be skipped as a single unreadable line, and the report after it
    // must still be counted.
    log += std::string(20000, 'x') + "\n";
    log += report_line("stable", "1.5.0", "good", 11, NOON + 100);
    log.pop_back();  // the last line without its line feed
    return log;
}

TEST(PublishHealth, CountsInstallsOncePerVersionInPlainAndGzipLogs) {
    TempRoot root("health");
    const std::string log = sample_log();
    // The cut falls at the start of a line, so no line is split between two files. Three lines
    // follow it, and the last is the report of id 11: a reader that stopped after the first gzip
    // member would find 8 good installs and not 9.
    const std::size_t half = log.find("garbage");
    write_text(root / "access.log", log);
    write_text(root / "access.log.gz", gzipped(log));
    // Two members, as `cat a.gz b.gz` gives them.
    write_text(root / "both.gz", gzipped(log.substr(0, half)) + gzipped(log.substr(half)));
    write_text(root / "first.log", log.substr(0, half));
    write_text(root / "second.log.gz", gzipped(log.substr(half)));

    // The versions come sorted by channel, then by version. The upper bound for 1.4.0, with 0 bad
    // of 1, is 3.841459/4.841459, or 79.35%. A version with refused reports alone has no trials,
    // so its rate is given as unknown.
    const std::string all =
        "beta 1.6.0-beta.1: 1 install reporting, 0 good, 0 bad, bad rate unknown (no good or bad reports), 1 refused\n"
        "stable 1.4.0: 1 install reporting, 1 good, 0 bad, bad rate 0.00% (95%: 0.00% to 79.35%), 0 refused\n"
        "stable 1.5.0: 11 installs reporting, 9 good, 2 bad, bad rate 20.00% (95%: 5.67% to 50.98%), 1 refused\n"
        "read 19 lines: 16 reports, skipped 3 (1 not report requests, 2 that do not parse)\n";
    // The same 19 lines in four packings, which must give the same text to the byte; the last one
    // also adds up counts over two files.
    const std::vector<std::vector<std::string>> logs = {
        {p(root / "access.log")}, {p(root / "access.log.gz")}, {p(root / "both.gz")},
        {p(root / "first.log"), p(root / "second.log.gz")}};
    for (const auto& files : logs) {
        SCOPED_TRACE(files.front());
        std::vector<std::string> args = {"health"};
        for (const std::string& file : files) args.insert(args.end(), {"--log", file});
        const ToolRun result = run(args);
        EXPECT_EQ(result.code, EXIT_OK) << result.err;
        EXPECT_EQ(result.out, all);
    }

    // Version 1.05.0 has to select the reports of 1.5.0. The filters narrow the list of versions
    // but not the totals: lines, reports and skipped still describe the whole log.
    const ToolRun one = run({"health", "--log", p(root / "access.log.gz"), "--channel", "stable", "--version",
                             "1.05.0", "--json"});
    EXPECT_EQ(one.code, EXIT_OK) << one.err;
    EXPECT_EQ(one.out,
              "{\"versions\": [\n  {\"channel\": \"stable\", \"version\": \"1.5.0\", \"installs\": 11, \"good\": 9, "
              "\"bad\": 2, \"refused\": 1, \"bad_rate\": 0.200000, \"bad_rate_low\": 0.056682, \"bad_rate_high\": "
              "0.509838}\n], \"lines\": 19, \"reports\": 16, \"skipped\": {\"not_reports\": 1, \"unreadable\": 2}}\n");
    // A channel without reports is an answer, not a failure, so the exit code stays EXIT_OK.
    const ToolRun none = run({"health", "--log", p(root / "access.log"), "--channel", "nightly"});
    EXPECT_EQ(none.code, EXIT_OK) << none.err;
    EXPECT_EQ(none.out.substr(0, none.out.find('\n')), "no reports of what was asked");
}

TEST(PublishHealth, RefusesLogsItCannotReadWhole) {
    TempRoot root("health");
    const std::string log = sample_log();
    const std::string packed = gzipped(log);
    std::string damaged = packed;
    // Flipping bits in the middle keeps the length, so the data must be refused for its content
    // and not for ending early.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    // The last 8 bytes of a gzip member are its checksum and length; cutting 20 also removes the
    // end of the compressed data.
    write_text(root / "cut.gz", packed.substr(0, packed.size() - 20));
    write_text(root / "damaged.gz", damaged);
    write_text(root / "good.log", log);
    struct Case {
        std::string file;
        std::string said;
    };
    const Case cases[] = {
        {"cut.gz", "cut.gz: the gzip data ends early"},
        {"damaged.gz", "damaged.gz: damaged gzip data"},
        {"missing.log", "missing.log: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Makes sure the refusal comes from the file's content: the two gzip files must be there,
        // and missing.log must not.
        ASSERT_EQ(fs::exists(root / c.file), c.file != "missing.log");
        // The readable log comes first, so its counts are known when the second file fails. Out
        // must stay empty all the same, since partial totals could be taken for the whole.
        const ToolRun result = run({"health", "--log", p(root / "good.log"), "--log", p(root / c.file)});
        EXPECT_EQ(result.code, EXIT_FAILED);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    // No --log at all, a version of two parts, a channel with a slash and a stray argument. The
    // test writes no log named a, so EXIT_USAGE instead of EXIT_FAILED shows that the arguments
    // are judged before a log is opened.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"health"}, {"health", "--log", "a", "--version", "1.5"}, {"health", "--log", "a", "--channel", "a/b"},
             {"health", "--log", "a", "b"}}) {
        EXPECT_EQ(run(args).code, EXIT_USAGE) << args.back();
    }
}

}  // namespace
}  // namespace kestrove::publish
