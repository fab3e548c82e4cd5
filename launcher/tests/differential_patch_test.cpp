/*
 * Checks that an update from 1.4.0 to 1.5.0 can be built out of installed files, a patch and
 * single zip records, against a local test HTTP server. SetUp writes the install, then builds the
 * package, its index, the patch blob, the patch index and the manifest in that order, since the
 * patch index carries the blob's size and SHA-256 and the manifest those of the package and both
 * indexes. The tests alter a file or a route, run fetch() or the app's questions, and compare the
 * resulting files, the recorded Range headers and the launcher log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "questions/app_update_check.hpp"
#include "questions/app_update_stage.hpp"
#include "common/log.hpp"
#include "crypto/sha256_stream.hpp"
#include "flows/differential_fetch.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "log_watch.hpp"
#include "loopback_timing.hpp"
#include "patch_maker/make_patch.hpp"
#include "signing.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::ZipTestEntry;

constexpr const char* QUERY_PATH = "/api/v1/updates/windows-x64/stable";
constexpr const char* FOLDER = "/api/v1/updates/windows-x64/stable/1.5.0/";
const std::string PACKAGE_PATH = std::string(FOLDER) + "kestrove-1.5.0-full.zip";
const std::string INDEX_PATH = std::string(FOLDER) + "kestrove-1.5.0-files.json";
const std::string PATCH_INDEX_PATH = std::string(FOLDER) + "kestrove-1.5.0-patches.json";
const std::string BLOB_PATH = std::string(FOLDER) + "kestrove-1.5.0-patches.bin";

std::string sha256_of(const std::string& bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

// Installed 1.4.0 and the published 1.5.0, whose 400 kB library changed in a few places
// and whose program changed: the patches file holds the library's patch from 1.4.0.
class DifferentialPatchTest : public ::testing::Test {
public:  // the cases of a table arrange the fixture through it
    void SetUp() override {
        old_big = test::noise(400000, 1);
        new_big = old_big;
        // XOR with a nonzero mask is sure to change the byte, whatever the noise put there.
        new_big[1000] ^= 0x55;
        // The insertion moves the second half 300 bytes on, so old and new no longer agree
        // position by position after 200000 and the patch has to find the shifted match.
        new_big.insert(200000, test::noise(300, 2));
        test::write_text(root / "app-1.4.0" / "kestrove.exe", "MZ 1.4.0");
        test::write_text(root / "app-1.4.0" / "big.dll", old_big);
        test::write_text(root / "app-1.4.0" / "same.txt", "unchanged");
        State state;
        // fetch() passes the root but no installed version, so this state is what names app-1.4.0
        // as the current install.
        state.current = "1.4.0";
        ASSERT_TRUE(write_state(root.path(), state).ok());

        package = test::build_zip({{
            ZipTestEntry{.name = "big.dll", .data = new_big, .deflate = true},
            ZipTestEntry{.name = "kestrove.exe", .data = "MZ 1.5.0", .deflate = true},
            ZipTestEntry{.name = "same.txt", .data = "unchanged", .deflate = true},
        }});
        // index_package reads a zip from disk, so the package sits in the root just long enough to
        // be indexed and is removed before a test looks at the folder.
        test::write_text(root / "built.zip", package);
        auto indexed = index_package(root / "built.zip", {"kestrove-1.5.0-full.zip", package.size(), sha256_of(package)});
        ASSERT_TRUE(indexed.ok()) << indexed.error();
        fs::remove(root / "built.zip");
        index = *indexed;
        const std::string index_text = file_index_to_json(index);

        auto patch = make_patch(old_big, new_big);
        ASSERT_TRUE(patch.ok()) << patch.error();
        // The 3000 filler bytes give the patch a start other than 0, so a fetch that ignored the
        // entry's offset would get the wrong bytes and fail the patch's SHA-256.
        blob = std::string(3000, 'f') + *patch;
        // The blob has its own size and sum, and the entry adds those of the base file and the
        // patch's sum. Its range runs from 3000 up to, but not including, blob.size().
        PatchIndex patches{1, PatchBlob{"kestrove-1.5.0-patches.bin", blob.size(), sha256_of(blob)},
                           {PatchEntry{"big.dll", old_big.size(), sha256_of(old_big), 3000, blob.size(), sha256_of(*patch)}}};
        patch_size = patch->size();
        // Inside the class the member patch_index_text hides the function of the same name, hence
        // the namespace in front.
        patch_index_text = kestrove::patch_index_text(patches);

        manifest = test::typical_manifest();
        manifest.version = "1.5.0";
        manifest.sequence = 7;
        // These sums are taken from the exact texts served below; one more space in a served index
        // is enough to break the match.
        manifest.files = {{"full", "kestrove-1.5.0-full.zip", package.size(), sha256_of(package)},
                          {"files", "kestrove-1.5.0-files.json", index_text.size(), sha256_of(index_text)},
                          {"patches", "kestrove-1.5.0-patches.json", patch_index_text.size(), sha256_of(patch_index_text)}};
        // fetch() hands the manifest over directly. This signed release serves the app's
        // questions, which get just the server's URL and the root.
        server.route(QUERY_PATH,
                     Answer{.body = release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("main")))});
        this->index_text = index_text;
        server.route(INDEX_PATH, Answer{.body = index_text});
        server.route(PATCH_INDEX_PATH, Answer{.body = patch_index_text});
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true});
        server.route(BLOB_PATH, Answer{.body = blob, .honour_range = true});
    }

    // Where fetch() leaves the unpacked release. Staging uses a folder below packages_dir instead.
    fs::path scratch() const { return root / "app-1.5.0.unpacking"; }

    DifferenceOutcome fetch() {
        auto client = make_http_client(timing);
        EXPECT_TRUE(client.ok());
        return fetch_by_difference(*client, server.url(), "stable", manifest, root.path(), timing, progress);
    }

    // Gives a reference into index, valid as long as index is not changed. An unknown name fails
    // the test and yields the first entry, so callers can go on without a check.
    const FileIndexEntry& entry(std::string_view name) const {
        for (const auto& e : index.entries) {
            if (e.name == name) return e;
        }
        ADD_FAILURE() << name;
        return index.entries[0];
    }

    // The Range headers of the requests for path.
    std::vector<std::string> ranges_of(const std::string& path) const {
        // In order of arrival and counted from the start of the test; a request without a Range
        // header gives an empty string.
        std::vector<std::string> out;
        for (const auto& request : server.requests_for(path)) out.push_back(request.header("range").value_or(""));
        return out;
    }

    std::string range_of(const FileIndexEntry& e) const {
        // The index's end is exclusive while an HTTP range includes its last byte: offset 100 and
        // end 250 become "bytes=100-249".
        return "bytes=" + std::to_string(e.offset) + "-" + std::to_string(e.end - 1);
    }

    std::vector<std::string> log_lines() const { return launcher_log.lines(); }
    // Has to run before the action whose lines are wanted. The table test calls it again for each
    // case and then counts that case's lines alone.
    void watch_log() { launcher_log.start(root.path()); }

    test::TempRoot root{"differential-patch"};
    test::TestHttpServer server;
    Timing timing = test::loopback_timing(2s);
    ProgressState progress;
    std::string old_big;
    std::string new_big;
    std::string package;
    std::string blob;
    std::string index_text;
    std::string patch_index_text;
    std::size_t patch_size = 0;
    FileIndex index;
    Manifest manifest;
    test::LogWatch launcher_log;
};

TEST_F(DifferentialPatchTest, TheChangedFileArrivesAsItsPatchWithFewerBytes) {
    watch_log();
    const DifferenceOutcome outcome = fetch();
    ASSERT_EQ(outcome.kind, DifferenceOutcome::Kind::Unpacked) << outcome.error.message();
    EXPECT_EQ(test::read_text(scratch() / "big.dll"), new_big);
    EXPECT_EQ(test::read_text(scratch() / "kestrove.exe"), "MZ 1.5.0");
    const auto& big = entry("big.dll");
    const auto& exe = entry("kestrove.exe");
    ASSERT_LT(patch_size * 10, big.end - big.offset);  // the set-up: a patch far smaller than its record
    // Equality of the whole list also shows what was not asked for: neither big.dll's record nor
    // that of same.txt, which is the same in both versions.
    EXPECT_EQ(ranges_of(PACKAGE_PATH), std::vector<std::string>{range_of(exe)});
    EXPECT_EQ(ranges_of(BLOB_PATH),
              std::vector<std::string>{"bytes=3000-" + std::to_string(blob.size() - 1)});
    // Progress counts the patch's bytes with the records'.
    EXPECT_EQ(progress.total_bytes.load(), patch_size + (exe.end - exe.offset));
    // The total leaves out both indexes, unlike the fetch_bytes of the app's questions, which
    // count them.
    EXPECT_EQ(progress.bytes_received.load(), progress.total_bytes.load());
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix, so the figures after "0." stay open. Two of three
    // files are fetched because same.txt is taken from the install.
    EXPECT_EQ(lines.back().rfind("1.5.0 fetched by difference: 2 of 3 files, 1 patched, 0.", 0), 0u) << lines.back();
}

// However the patches fail, the release lands whole through the records.
TEST_F(DifferentialPatchTest, WhenAPatchCannotServeTheRecordIsFetched) {
    struct Case {
        const char* what;
        std::function<void(DifferentialPatchTest&)> arrange;
        // Requests for the blob during this case alone. It is 0 where the base file or the patch
        // index already rules the patch out.
        std::size_t blob_requests;
        const char* logged;  // a line before the last, or none
    };
    const Case cases[] = {
        {"a damaged patches file",
         [](DifferentialPatchTest& t) {
             std::string damaged = t.blob;
             // The patch is the tail of the blob, so the 20th byte from the end belongs to it and
             // not to the filler. The length stays right, which leaves the SHA-256 to notice the
             // damage.
             damaged[damaged.size() - 20] ^= 0x55;
             t.server.route(BLOB_PATH, Answer{.body = damaged, .honour_range = true});
         },
         1, "patch of big.dll not used (the patch's bytes do not match its SHA-256); fetching its record"},
        {"a patches file served whole",
         [](DifferentialPatchTest& t) { t.server.route(BLOB_PATH, Answer{.body = t.blob}); }, 1,
         "patch of big.dll not used (its patch could not be fetched (the range could not be fetched (HTTP 200))); "
         "fetching its record"},
        {"a base file changed locally",
         [](DifferentialPatchTest& t) {
             // As long as the real base but with other content, so a comparison of sizes alone
             // would accept it.
             test::write_text(t.root / "app-1.4.0" / "big.dll", test::noise(t.old_big.size(), 7));
         },
         0, nullptr},
        {"an install older than every base",
         [](DifferentialPatchTest& t) { test::write_text(t.root / "app-1.4.0" / "big.dll", "MZ 1.3.0's library"); }, 0,
         nullptr},
        {"a damaged patch index",
         [](DifferentialPatchTest& t) {
             // A trailing space is still valid JSON, so this has to be caught by comparing with
             // the manifest, not by the parser.
             t.server.route(PATCH_INDEX_PATH, Answer{.body = t.patch_index_text + " "});
         },
         0, "patches of 1.5.0 not used (the patch index does not match the manifest); building from records"},
        {"no patch index on the server",
         [](DifferentialPatchTest& t) { t.server.route(PATCH_INDEX_PATH, Answer{.status = 404}); }, 0,
         "patches of 1.5.0 not used (the patch index could not be fetched (HTTP 404)); building from records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before left its unpacked files here; without the removal, the check of big.dll
        // could pass on them.
        ASSERT_TRUE(remove_tree(scratch()));
        // The cases damage the base file or a route, so all three are put back before the next one
        // arranges its own fault.
        test::write_text(root / "app-1.4.0" / "big.dll", old_big);
        server.route(PATCH_INDEX_PATH, Answer{.body = patch_index_text});
        server.route(BLOB_PATH, Answer{.body = blob, .honour_range = true});
        c.arrange(*this);
        // The server keeps the requests of earlier cases, so counts are taken before the fetch and
        // subtracted or skipped afterwards.
        const std::size_t blob_before = server.requests_for(BLOB_PATH).size();
        const std::size_t package_before = server.requests_for(PACKAGE_PATH).size();
        watch_log();
        const DifferenceOutcome outcome = fetch();
        ASSERT_EQ(outcome.kind, DifferenceOutcome::Kind::Unpacked) << outcome.error.message();
        EXPECT_EQ(test::read_text(scratch() / "big.dll"), new_big);
        EXPECT_EQ(server.requests_for(BLOB_PATH).size() - blob_before, c.blob_requests);
        // The library's record is among the package's ranges.
        const auto ranges = ranges_of(PACKAGE_PATH);
        const auto& big = entry("big.dll");
        bool record_asked = false;
        for (std::size_t r = package_before; r < ranges.size(); ++r) {
            // Just the start is compared, since one range may go on into the next record. The dash
            // closes the number, so offset 12 is not found in "bytes=120-".
            record_asked = record_asked || ranges[r].rfind("bytes=" + std::to_string(big.offset) + "-", 0) == 0;
        }
        EXPECT_TRUE(record_asked);
        const auto lines = log_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("1.5.0 fetched by difference: 2 of 3 files, ", 0), 0u) << lines.back();
        EXPECT_EQ(lines.back().find("patched"), std::string::npos) << lines.back();
        // A patch that was chosen and then failed, or an unusable patch index, costs one line with
        // the reason before the summary. A base that does not match is passed over silently,
        // leaving the summary alone.
        if (c.logged) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.logged), lines.end()) << lines.front();
            EXPECT_EQ(lines.size(), 2u) << lines.front();
        } else {
            EXPECT_EQ(lines.size(), 1u) << lines.front();
        }
    }
}

// The app's questions: --check-update counts the patch's bytes, --stage-update stages
// the patched file.
TEST_F(DifferentialPatchTest, TheAppsQuestionsUseThePatches) {
    const auto& exe = entry("kestrove.exe");
    // Both indexes count, as every range fetched does.
    const std::uint64_t expected = index_text.size() + patch_index_text.size() + patch_size + (exe.end - exe.offset);
    AppQuestion question;
    question.server = server.url();
    const std::string checked = check_app_update(root.path(), question, timing).line();
    EXPECT_NE(checked.find("\"fetch_bytes\": " + std::to_string(expected) + ", \"by_difference\": true"),
              std::string::npos) << checked;
    EXPECT_TRUE(server.requests_for(BLOB_PATH).empty());  // the plan fetches nothing of the patches

    // Started after the check, so lines written by the check cannot satisfy the search below.
    watch_log();
    question.kind = AppQuestion::Kind::Stage;
    const std::string staged = stage_app_update(root.path(), question, timing, progress).line();
    EXPECT_NE(staged.find("\"fetched_bytes\": " + std::to_string(expected) + ", \"by_difference\": true"),
              std::string::npos) << staged;
    EXPECT_EQ(test::read_text(packages_dir(root.path()) / "1.5.0.staged" / "big.dll"), new_big);
    // The count covers the check and the staging together, so the staging fetched the patch with a
    // single request.
    EXPECT_EQ(server.requests_for(BLOB_PATH).size(), 1u);
    const auto lines = log_lines();
    // Searches the lines instead of taking the last, so staging may log more after this one.
    const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("1.5.0 staged by difference: 2 of 3 files, 1 patched, ", 0) == 0;
    });
    EXPECT_NE(found, lines.end()) << (lines.empty() ? "" : lines.back());
}

// A server that ignores Range on the package goes on with the whole package, patches
// or not.
TEST_F(DifferentialPatchTest, AServerIgnoringRangeStillGivesTheWholePackage) {
    // Without honour_range a ranged request is answered with status 200 and the whole body.
    server.route(PACKAGE_PATH, Answer{.body = package});
    server.route(BLOB_PATH, Answer{.body = blob});
    watch_log();
    const DifferenceOutcome outcome = fetch();
    EXPECT_EQ(outcome.kind, DifferenceOutcome::Kind::FullPackage);
    // The body that came instead of a range is not thrown away: it ends up complete in the
    // package's partial file, and the outcome tells the caller to go on from there.
    EXPECT_EQ(test::read_text(packages_dir(root.path()) / "kestrove-1.5.0-full.zip.part"), package);
    EXPECT_FALSE(fs::exists(scratch()));
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("differential update of 1.5.0 failed (", 0), 0u) << lines.back();
}

}  // namespace
}  // namespace kestrove
