/*
 * Updates an installed 1.4.0 to a published 1.5.0 over a loopback HTTP server, asking for just the
 * byte ranges of the package that the installed files cannot supply. The fixture builds a real
 * zip, derives its file index and signs a manifest with the size and digest of both, so the checks
 * in the fetch run on matching data. A test then swaps a route's answer, the manifest or the
 * installed folder, which has to happen before the fetch starts. The results are judged by the
 * requests the server received, what is left on disk, the outcome and the last log line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "crypto/sha256_file.hpp"
#include "flows/downloaded_install.hpp"
#include "folder_tree.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "flows/differential_fetch.hpp"
#include "flows/release_fetch.hpp"
#include "log_watch.hpp"
#include "loopback_timing.hpp"
#include "signing.hpp"
#include "store/layout.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "wait_until.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::ZipTestEntry;

constexpr const char* QUERY_PATH = "/api/v1/updates/windows-x64/stable";
// The version and file name repeat what SetUp puts into the manifest; the paths and the manifest
// have to change together, or the fetch would ask for something that has no route.
constexpr const char* PACKAGE_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-full.zip";
constexpr const char* INDEX_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-files.json";

Timing short_timing() { return test::loopback_timing(2s); }

// Installed 1.4.0 and the published 1.5.0: one file changed, one added, one removed,
// one renamed with the same content, the rest the same (one of them 600 kB, so the
// changed records lie in two ranges).
class DifferentialFetchTest : public ::testing::Test {
public:  // the cases of a table arrange the fixture through it
    void SetUp() override {
        // The repeated noise arguments give big.dll and the renamed file the same content as in
        // the package below. Reuse still goes by name: voice/new_name.bin is fetched although its
        // bytes are installed as voice/old_name.bin.
        const std::map<std::string, std::string> installed = {
            {"kestrove.exe", "MZ 1.4.0"},           {"big.dll", test::noise(600000, 1)},
            {"gone.txt", "only in 1.4.0"},          {"voice/old_name.bin", test::noise(3000, 2)},
            {"voice/same.txt", "unchanged"},
        };
        for (const auto& [name, data] : installed) test::write_text(root / "app-1.4.0" / name, data);
        State state;
        // Agrees with the app-1.4.0 folder just written, which is the release whose files can be
        // reused.
        state.current = "1.4.0";
        ASSERT_TRUE(write_state(root.path(), state).ok());

        package = test::build_zip({{
            ZipTestEntry{.name = "a-added.txt", .data = test::noise(5000, 3), .deflate = true},
            ZipTestEntry{.name = "big.dll", .data = test::noise(600000, 1), .deflate = true},
            ZipTestEntry{.name = "kestrove.exe", .data = "MZ 1.5.0", .deflate = true},
            ZipTestEntry{.name = "voice/new_name.bin", .data = test::noise(3000, 2), .deflate = true},
            ZipTestEntry{.name = "voice/same.txt", .data = "unchanged", .deflate = true},
        }});
        // The digest and the index are both made from a file, so the package is written to disk
        // for a moment and removed again below.
        test::write_text(root / "built.zip", package);
        const auto digest = sha256_file(root / "built.zip");
        ASSERT_TRUE(digest.ok());
        // The index is tied to the package by the same name, size and digest that the manifest
        // gives further down.
        auto indexed = index_package(root / "built.zip", {"kestrove-1.5.0-full.zip", digest->size, digest->sha256});
        ASSERT_TRUE(indexed.ok()) << indexed.error();
        index = *indexed;
        index_text = file_index_to_json(index);
        // The digest is taken from exactly the text that the server sends, so a single added space
        // makes the index fail against the manifest.
        test::write_text(root / "index.json", index_text);
        const auto index_digest = sha256_file(root / "index.json");
        // Both helper files go, so that the root holds the installation alone when a test starts.
        fs::remove(root / "built.zip");
        fs::remove(root / "index.json");

        manifest = test::typical_manifest();
        manifest.version = "1.5.0";
        manifest.sequence = 7;
        // The index stands last on purpose of the tests: one of them takes it out with pop_back.
        manifest.files = {{"full", "kestrove-1.5.0-full.zip", digest->size, digest->sha256},
                          {"files", "kestrove-1.5.0-files.json", index_digest->size, index_digest->sha256}};
        // The signature covers the manifest as it is now. A test that changes the member later
        // affects fetch() but not the signed release served at the query path.
        release = test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
        server.route(QUERY_PATH, Answer{.body = release_to_json(release)});
        server.route(INDEX_PATH, Answer{.body = index_text});
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true});
    }

    fs::path packages() const { return root / "packages"; }
    // Where the release lies between the fetch and its installation; it has to be gone after an
    // install, a fallback or a cancel.
    fs::path scratch() const { return root / "app-1.5.0.unpacking"; }

    // Enters the differential fetch directly with the fixture's manifest, without the release
    // query or its signature, so a test can alter the manifest and need not sign it again.
    DifferenceOutcome fetch() {
        auto client = make_http_client(timing);
        EXPECT_TRUE(client.ok());
        return fetch_by_difference(*client, server.url(), "stable", manifest, root.path(), timing, progress);
    }

    // The Range headers of the package's requests, "" for a request without one.
    std::vector<std::string> package_ranges() const {
        std::vector<std::string> out;
        for (const auto& request : server.requests_for(PACKAGE_PATH)) out.push_back(request.header("range").value_or(""));
        return out;
    }

    // The byte range of the named entry's record.
    const FileIndexEntry& entry(std::string_view name) const {
        for (const auto& e : index.entries) {
            if (e.name == name) return e;
        }
        // Something has to be returned by reference, so an unknown name records a failure and
        // gives the first entry.
        ADD_FAILURE() << name;
        return index.entries[0];
    }

    std::vector<std::string> log_lines() const { return launcher_log.lines(); }
    void watch_log() { launcher_log.start(root.path()); }

    // Declared first and so destroyed last: the server and the log watch, which is started on this
    // path, end before the folder does.
    test::TempRoot root{"differential"};
    test::TestHttpServer server;
    Timing timing = short_timing();
    ProgressState progress;
    // The bytes the server sends. The index's offsets count into them and its end is one past the
    // record, so substr(offset, end - offset) cuts out one record.
    std::string package;
    FileIndex index;
    std::string index_text;
    Manifest manifest;
    Release release;
    test::LogWatch launcher_log;
};

// Folders are listed as well as files, with Windows separators. The names gone.txt and
// old_name.bin are absent, so a plain copy of the old release would not match.
const std::vector<std::string> RELEASE_1_5_0 = {"a-added.txt", "big.dll", "kestrove.exe", "voice",
                                                "voice\\new_name.bin", "voice\\same.txt"};

TEST_F(DifferentialFetchTest, FetchesOnlyTheChangedRecordsAndInstallsTheRelease) {
    watch_log();
    // Takes the launcher's whole way, with the release query and the trusted keys, where most
    // tests here call fetch() alone.
    const UpdateCheck check = check_and_download_update(server.url(), "stable", root.path(), trusted_keys(), read_state(root.path()),
                                               parse_version("1.4.0").value(), timing);
    ASSERT_EQ(check.kind, UpdateCheck::Kind::Downloaded) << check.error.message();
    ASSERT_TRUE(check.downloaded->unpacked);
    // The tree is complete although no request covers big.dll or voice/same.txt; those two come
    // from the installed 1.4.0.
    EXPECT_EQ(test::folder_tree(scratch()), RELEASE_1_5_0);
    // a-added.txt and kestrove.exe lie before and after big.dll's 600 kB: two ranges;
    // kestrove.exe and voice/new_name.bin lie together: one.
    const auto& added = entry("a-added.txt");
    const auto& exe = entry("kestrove.exe");
    const auto& renamed = entry("voice/new_name.bin");
    // An HTTP range includes its last byte while the index's end does not, hence the - 1: a record
    // from 100 to 150 is asked for as bytes=100-149.
    EXPECT_EQ(package_ranges(), (std::vector<std::string>{
                                    "bytes=" + std::to_string(added.offset) + "-" + std::to_string(added.end - 1),
                                    "bytes=" + std::to_string(exe.offset) + "-" + std::to_string(renamed.end - 1)}));
    const auto installed = install_downloaded_release(root.path(), *check.downloaded, trusted_keys(), "stable",
                                                      parse_version("1.4.0").value());
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    EXPECT_EQ(test::folder_tree(root / "app-1.5.0"), RELEASE_1_5_0);
    // The tree compares names, so the content is checked separately, for a file that was reused
    // and then for one that was fetched.
    EXPECT_EQ(test::read_text(root / "app-1.5.0" / "big.dll"), test::noise(600000, 1));
    EXPECT_EQ(test::read_text(root / "app-1.5.0" / "voice" / "new_name.bin"), test::noise(3000, 2));
    EXPECT_FALSE(fs::exists(scratch()));
    EXPECT_EQ(read_state(root.path()).current, "1.5.0");
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // Compares the first 44 characters, which end with the 0 after "files, "; the rest of the line
    // is left open. The three files are a-added.txt, kestrove.exe and voice/new_name.bin.
    EXPECT_EQ(lines.back().substr(0, 44), "1.5.0 fetched by difference: 3 of 5 files, 0");
}

// Every way the differential fetch gives up, and what it fetches instead.
TEST_F(DifferentialFetchTest, FallsBackToTheWholePackage) {
    struct Case {
        const char* what;
        std::function<void(DifferentialFetchTest&)> arrange;
        const char* reason;
        // Counts the requests made by fetch() itself. It reports FullPackage and leaves the whole
        // download to its caller, so the answer with the whole package that some cases keep ready
        // is not used.
        std::size_t package_requests;  // ranged ones before the fallback
    };
    const auto whole = [](const std::string& body) { return Answer{.body = body, .honour_range = true}; };
    const Case cases[] = {
        {"a damaged index",
         [](DifferentialFetchTest& t) { t.server.route(INDEX_PATH, Answer{.body = t.index_text + " "}); },
         "the index does not match the manifest", 0},
        {"no index on the server",
         [](DifferentialFetchTest& t) { t.server.route(INDEX_PATH, Answer{.status = 404}); },
         "the index could not be fetched (HTTP 404)", 0},
        {"a record whose bytes do not match",
         [&](DifferentialFetchTest& t) {
             // The second range (kestrove.exe and voice/new_name.bin) is the damaged one:
             // the first may be fetched while the other is unpacked, the last is last.
             const auto answer = [&](std::uint64_t offset, std::uint64_t end, bool damaged) {
                 std::string body = t.package.substr(offset, end - offset);
                 // Ten bytes before the end of the range lies inside its last record,
                 // voice/new_name.bin, which is why the reason names that file. The XOR with a
                 // value other than 0 is sure to change the byte.
                 if (damaged) body[body.size() - 10] ^= 0x55;
                 return Answer{.status = 206, .body = body,
                               .content_range = "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) +
                                                "/" + std::to_string(t.package.size())};
             };
             const auto& added = t.entry("a-added.txt");
             const auto& exe = t.entry("kestrove.exe");
             const auto& renamed = t.entry("voice/new_name.bin");
             // The answers are given in the order of the requests, so the damaged one must be
             // second to meet the second range.
             t.server.route(PACKAGE_PATH, std::vector<Answer>{answer(added.offset, added.end, false),
                                                              answer(exe.offset, renamed.end, true),
                                                              whole(t.package)});
         },
         "new_name.bin", 2},
        {"another range than the one asked",
         [&](DifferentialFetchTest& t) {
             // A single byte from the start of a one-byte file, which cannot be what was asked;
             // the fetch gives up after this one request.
             t.server.route(PACKAGE_PATH, std::vector<Answer>{Answer{.status = 206, .body = "x",
                                                                     .content_range = "bytes 0-0/1"},
                                                              whole(t.package)});
         },
         "the server answered another range", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DifferentialFetchTest& t = *this;
        // Puts the good answers back first, since the case before may have left a damaged index or
        // a used-up list of answers.
        server.route(INDEX_PATH, Answer{.body = index_text});
        server.route(PACKAGE_PATH, whole(package));
        c.arrange(t);
        // The server's list of requests grows over all cases, so each case counts from here.
        const std::size_t before = server.requests_for(PACKAGE_PATH).size();
        watch_log();
        const DifferenceOutcome outcome = fetch();
        EXPECT_EQ(outcome.kind, DifferenceOutcome::Kind::FullPackage);
        EXPECT_FALSE(fs::exists(scratch()));
        EXPECT_FALSE(fs::exists(packages() / "kestrove-1.5.0-full.zip.ranges"));
        EXPECT_EQ(server.requests_for(PACKAGE_PATH).size() - before, c.package_requests);
        const auto lines = log_lines();
        ASSERT_FALSE(lines.empty());
        // A result of 0 from rfind with position 0 means that the line starts with this text.
        EXPECT_EQ(lines.back().rfind("differential update of 1.5.0 failed (", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("); fetching the whole package"), std::string::npos) << lines.back();
    }
}

// A server that ignores Range answers 200 with the whole package: that answer is kept
// as the package's download, and the package is not asked for again.
TEST_F(DifferentialFetchTest, AServerIgnoringRangeGivesTheWholePackageOnce) {
    server.route(PACKAGE_PATH, Answer{.body = package});
    Result<DownloadedRelease, NetError> fetched = fetch_latest_release(server.url(), "stable", root.path(), timing);
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    EXPECT_FALSE(fetched->unpacked);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary package.
    EXPECT_TRUE(test::read_text(fetched->package_path) == package);
    EXPECT_EQ(package_ranges().size(), 1u);
    // The one request did carry a range, so the package on disk comes from the answer to that
    // request.
    EXPECT_NE(package_ranges()[0], "");
    EXPECT_FALSE(fs::exists(scratch()));
}

// A range cut off part-way goes on from what arrived.
TEST_F(DifferentialFetchTest, ARangeCutOffGoesOnFromWhatArrived) {
    // The first request breaks off after 1000 bytes; the second answer then serves the two
    // requests that follow, as the last one in the list stays in use.
    server.route(PACKAGE_PATH, std::vector<Answer>{Answer{.body = package, .honour_range = true, .stop_after = 1000},
                                                   Answer{.body = package, .honour_range = true}});
    const DifferenceOutcome outcome = fetch();
    ASSERT_EQ(outcome.kind, DifferenceOutcome::Kind::Unpacked) << outcome.error.message();
    EXPECT_EQ(test::folder_tree(scratch()), RELEASE_1_5_0);
    const auto& added = entry("a-added.txt");
    const auto ranges = package_ranges();
    // Three requests: the range that was cut off, its continuation and the second range. Had the
    // first record begun at 0, the continuation would start at bytes=1000.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(added.offset + 1000) + "-" + std::to_string(added.end - 1));
}

// A cancel keeps nothing of the differential fetch.
TEST_F(DifferentialFetchTest, ACancelKeepsNothing) {
    // The cancel is set while the server handles the request, so it falls within the transfer and
    // not before it. The stall after 100 bytes keeps the download from completing first.
    server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true, .stop_after = 100, .stall = true,
                                      .before_answer = [this] { progress.cancel_requested.store(true); }});
    const DifferenceOutcome outcome = fetch();
    EXPECT_EQ(outcome.kind, DifferenceOutcome::Kind::Cancelled);
    EXPECT_EQ(outcome.error.kind, NetError::Kind::Cancelled);
    EXPECT_FALSE(fs::exists(scratch()));
    EXPECT_FALSE(fs::exists(packages() / "kestrove-1.5.0-full.zip.part"));
    // The range's file is deleted at once; it goes from the folder when the given-up
    // attempt's worker lets go of it (its connection ends), as at the end of the setup.
    server.end_stalls();
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(packages() / "kestrove-1.5.0-full.zip.ranges"); }));
}

// No release to build on, or no index in the manifest: the whole package, silently.
TEST_F(DifferentialFetchTest, WithoutABaseOrAnIndexNothingIsTried) {
    const auto files = manifest.files;
    // Removes the index's entry, the last one, and leaves the package's.
    manifest.files.pop_back();
    EXPECT_EQ(fetch().kind, DifferenceOutcome::Kind::FullPackage);
    manifest.files = files;
    // The state still names 1.4.0 as current; it is the missing folder that leaves nothing to
    // build on.
    fs::remove_all(root / "app-1.4.0");
    EXPECT_EQ(fetch().kind, DifferenceOutcome::Kind::FullPackage);
    // Covers both attempts: not even the index is asked for when one of the two is missing.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestrove
