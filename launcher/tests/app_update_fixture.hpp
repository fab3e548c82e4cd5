/*
 * Builds both sides of an update in SetUp and lets a test shift either before it asks. The package
 * is zipped and indexed, the digests of both go into the manifest, and the signed manifest becomes
 * the query's answer, so each step needs the one before. reset restores the installed files, the
 * state and that answer, but neither the package and index routes nor an app-1.5.0 folder: a test
 * that changes those puts them right itself.
 */
#pragma once
// Installed 1.4.0 and a published 1.5.0 with its file index, served by a test server
// that honours Range: the ground of the app's questions' tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "questions/app_question.hpp"
#include "questions/app_update_check.hpp"
#include "questions/app_update_stage.hpp"
#include "common/timing.hpp"
#include "crypto/sha256_file.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "formats/package_index.hpp"
#include "net/progress_state.hpp"
#include "signing.hpp"
#include "store/state.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "zip_writer.hpp"

namespace kestrove::test {

inline constexpr const char* QUERY_PATH = "/api/v1/updates/windows-x64/stable";
// The query's path, then the version and the file name from the manifest; a test that publishes
// another version needs a route of its own.
inline constexpr const char* PACKAGE_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-full.zip";
inline constexpr const char* INDEX_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-files.json";

// Installed 1.4.0 (current) and the published 1.5.0, in which one small file changed.
class AppUpdateFixture : public ::testing::Test {
public:  // the cases of a table arrange the fixture through it
    void SetUp() override {
        using namespace std::chrono_literals;
        package = build_zip({{
            ZipTestEntry{.name = "big.dll", .data = noise(300000, 1), .deflate = true},
            ZipTestEntry{.name = "kestrove.exe", .data = "MZ same", .deflate = true},
            ZipTestEntry{.name = "notes.txt", .data = "1.5.0", .deflate = true},
        }});
        write_text(root / "built.zip", package);
        const auto digest = sha256_file(root / "built.zip");
        ASSERT_TRUE(digest.ok());
        auto indexed = index_package(root / "built.zip", {"kestrove-1.5.0-full.zip", digest->size, digest->sha256});
        ASSERT_TRUE(indexed.ok()) << indexed.error();
        std::filesystem::remove(root / "built.zip");
        index_text = file_index_to_json(*indexed);
        write_text(root / "index.json", index_text);
        const auto index_digest = sha256_file(root / "index.json");
        std::filesystem::remove(root / "index.json");

        manifest = typical_manifest();
        manifest.version = "1.5.0";
        manifest.sequence = 7;
        manifest.notes = "Faster calls";
        // The package stands first and the index last: tests drop the index with pop_back and
        // rename the package through files[0].
        manifest.files = {{"full", "kestrove-1.5.0-full.zip", digest->size, digest->sha256},
                          {"files", "kestrove-1.5.0-files.json", index_digest->size, index_digest->sha256}};
        server.route(INDEX_PATH, Answer{.body = index_text});
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true});
        timing.connect_limit = 2s;
        timing.query_head_limit = 2s;
        timing.query_body_limit = 2s;
        // Comes last because it signs and serves the manifest filled in above.
        reset();
    }

    // The installed release, the state and the served release as the fixture makes them.
    void reset() {
        // Has to succeed without the folder too: at SetUp's call nothing has made it yet.
        ASSERT_TRUE(remove_tree(root / "packages"));
        // Only notes.txt differs from the package, 1.4.0 against 1.5.0; big.dll counts as
        // unchanged because its noise has the same size and seed.
        const std::map<std::string, std::string> files = {
            {"kestrove.exe", "MZ same"}, {"big.dll", noise(300000, 1)}, {"notes.txt", "1.4.0"}};
        for (const auto& [name, data] : files) write_text(root / "app-1.4.0" / name, data);
        // Built anew, not read back, which drops a sequence or bad mark that a case wrote.
        State state;
        state.current = "1.4.0";
        state.good = {"1.4.0"};
        ASSERT_TRUE(write_state(root.path(), state).ok());
        serve(manifest);
    }

    // The served release: the manifest signed, as the query's answer.
    void serve(const Manifest& m) {
        // Kept as a member too, so that tests can compare with what is served or forge a copy of
        // it.
        release = sign_release(manifest_text(m), dev_seed("main"));
        server.route(QUERY_PATH, Answer{.body = release_to_json(release)});
    }

    QuestionAnswer check(AppQuestion question = {}) {
        // A server the test chose stays, which is how a case asks one that does not answer.
        if (!question.server) question.server = server.url();
        return check_app_update(root.path(), question, timing);
    }

    // Shares progress with the test, which can watch the bytes and request a cancel from another
    // thread.
    QuestionAnswer stage(AppQuestion question = {}) {
        if (!question.server) question.server = server.url();
        return stage_app_update(root.path(), question, timing, progress);
    }

    TempRoot root{"app-check"};
    TestHttpServer server;
    Timing timing;
    ProgressState progress;
    std::string package;
    std::string index_text;
    Manifest manifest;
    Release release;
};

}  // namespace kestrove::test
