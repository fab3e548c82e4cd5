// --stage-update in process: what a stage leaves, and that the install at the app's
// restart takes it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_update_fixture.hpp"
#include "questions/app_update_stage.hpp"
#include "base/text.hpp"
#include "folder_tree.hpp"
#include "net/download_attempt.hpp"
#include "flows/staging.hpp"
#include "store/layout.hpp"
#include "store/state.hpp"
#include "wait_until.hpp"
#include "everyday/waiting_update.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::INDEX_PATH;
using test::PACKAGE_PATH;
using namespace std::chrono_literals;

std::vector<std::string> top_names(const std::filesystem::path& folder);

class AppUpdateStageTest : public test::AppUpdateFixture {
public:
    fs::path packages() const { return packages_dir(root.path()); }

    // What the install at the app's restart does with what waits.
    WaitingResult install() {
        return install_waiting_releases(root.path(), test::keys_for(test::dev_seed("main"), "main"), {"stable"});
    }

    // The figure of a member of a result line.
    static std::uint64_t number(const std::string& line, const std::string& name) {
        const auto at = line.find("\"" + name + "\": ");
        EXPECT_NE(at, std::string::npos) << name << " in " << line;
        return at == std::string::npos ? 0 : std::stoull(line.substr(at + name.size() + 4));
    }

    // The release as 1.5.0's package unpacks.
    void expect_installed() {
        const WaitingResult installed = install();
        ASSERT_EQ(installed.installed, std::vector<Version>{*parse_version("1.5.0")});
        EXPECT_EQ(test::read_text(root / "app-1.5.0" / "notes.txt"), "1.5.0");
        EXPECT_EQ(test::read_text(root / "app-1.5.0" / "big.dll"), test::noise(300000, 1));
        EXPECT_EQ(current_version(read_state(root.path())), parse_version("1.5.0"));
    }
};

TEST_F(AppUpdateStageTest, StagesByDifferenceAndTheRestartInstallsIt) {
    const std::string line = stage().line();
    EXPECT_EQ(line.rfind(R"({"result": "staged", "version": "1.5.0", "channel": "stable", "fetched_bytes": )", 0), 0u)
        << line;
    EXPECT_NE(line.find(R"("by_difference": true, "restart_exit_code": 75})"), std::string::npos) << line;
    const std::uint64_t fetched = number(line, "fetched_bytes");
    EXPECT_GT(fetched, index_text.size());
    EXPECT_LT(fetched, package.size() / 4);
    // The staged files, the index beside them, the envelope; nothing half-made.
    EXPECT_EQ(test::folder_tree(packages()),
              (std::vector<std::string>{"1.5.0.staged", "1.5.0.staged\\big.dll", "1.5.0.staged\\kestrove.exe",
                                        "1.5.0.staged\\notes.txt", "kestrove-1.5.0-files.json", "stable.json"}));
    EXPECT_EQ(test::read_text(packages() / "stable.json"), release_to_json(release));
    EXPECT_EQ(progress.total_bytes.load(), progress.bytes_received.load());

    // Asked again, it is staged already: nothing more is fetched.
    const std::size_t package_requests = server.requests_for(PACKAGE_PATH).size();
    const std::string again = stage().line();
    EXPECT_NE(again.find(R"("fetched_bytes": 0, "by_difference": true)"), std::string::npos) << again;
    EXPECT_EQ(server.requests_for(PACKAGE_PATH).size(), package_requests);
    EXPECT_NE(check().line().find(R"("fetch_bytes": 0, "by_difference": false, "staged": true)"), std::string::npos);

    expect_installed();
    EXPECT_FALSE(fs::exists(packages() / "1.5.0.staged"));
    EXPECT_FALSE(fs::exists(packages() / "kestrove-1.5.0-files.json"));
}

// Each way the fetch by difference cannot be used stages the whole package, which the
// restart installs as a package the app left.
TEST_F(AppUpdateStageTest, TheWholePackageWhenTheDifferenceCannotBeUsed) {
    struct Case {
        std::string what;
        std::function<void(AppUpdateStageTest&)> arrange;
    };
    const std::vector<Case> cases = {
        {"no installed release to build on", [](AppUpdateStageTest& t) { fs::remove_all(t.root / "app-1.4.0"); }},
        {"no index in the manifest",
         [](AppUpdateStageTest& t) {
             Manifest whole = t.manifest;
             whole.files.pop_back();
             t.serve(whole);
         }},
        {"an index that is not the manifest's",
         [](AppUpdateStageTest& t) { t.server.route(INDEX_PATH, Answer{.body = t.index_text + " "}); }},
        {"a server that ignores Range",
         [](AppUpdateStageTest& t) { t.server.route(PACKAGE_PATH, Answer{.body = t.package}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "app-1.5.0");
        reset();
        server.route(INDEX_PATH, Answer{.body = index_text});
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true});
        c.arrange(*this);
        const std::string line = stage().line();
        EXPECT_NE(line.find(R"({"result": "staged", "version": "1.5.0")"), std::string::npos) << line;
        EXPECT_NE(line.find(R"("by_difference": false)"), std::string::npos) << line;
        EXPECT_EQ(number(line, "fetched_bytes"), package.size());
        EXPECT_EQ(test::read_text(packages() / "kestrove-1.5.0-full.zip"), package);
        EXPECT_FALSE(fs::exists(packages() / "1.5.0.staged"));
        EXPECT_FALSE(fs::exists(packages() / "1.5.0.staging"));
        expect_installed();
    }
}

// A whole package of the right size with other bytes is refused at the stage: no
// envelope names it, and nothing of it is kept.
TEST_F(AppUpdateStageTest, AWholePackageWithOtherBytesIsRefused) {
    fs::remove_all(root / "app-1.4.0");
    std::string other = package;
    other[other.size() / 2] ^= 0x55;
    server.route(PACKAGE_PATH, Answer{.body = other, .honour_range = true});
    const std::string line = stage().line();
    EXPECT_EQ(line.rfind(R"({"result": "failed", "error": "refused", "message": "the release was refused: )", 0), 0u)
        << line;
    EXPECT_TRUE(top_names(packages()).empty()) << ::testing::PrintToString(top_names(packages()));
}

// A cancelled stage names nothing and keeps what it fetched; the next stage goes on
// from it.
TEST_F(AppUpdateStageTest, ACancelledStageIsResumedByTheNext) {
    for (const bool by_difference : {true, false}) {
        SCOPED_TRACE(by_difference ? "by difference" : "the whole package");
        fs::remove_all(root / "app-1.5.0");
        reset();
        if (by_difference) {
            test::write_text(root / "app-1.4.0" / "big.dll", test::noise(300000, 2));  // its record is fetched
        } else {
            fs::remove_all(root / "app-1.4.0");
        }
        // Two whole chunks (a read may wait for a full one), then silence until the
        // caller cancels.
        const std::size_t sent = 2 * DOWNLOAD_CHUNK;
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true, .stop_after = sent, .stall = true});
        std::thread caller([&] {
            test::wait_until([&] { return progress.bytes_received.load() >= sent; });
            progress.cancel_requested.store(true);
        });
        const std::string cancelled = stage().line();
        caller.join();
        EXPECT_EQ(cancelled, R"({"result": "cancelled"})");
        EXPECT_FALSE(fs::exists(packages() / "stable.json"));
        if (by_difference) {
            EXPECT_EQ(test::read_text(packages() / "1.5.0.staging" / "kestrove.exe"), "MZ same");
        } else {
            EXPECT_EQ(fs::file_size(packages() / "kestrove-1.5.0-full.zip.part"), sent);
        }

        server.end_stalls();
        server.route(PACKAGE_PATH, Answer{.body = package, .honour_range = true});
        progress.cancel_requested.store(false);
        const std::string line = stage().line();
        EXPECT_NE(line.find(R"({"result": "staged")"), std::string::npos) << line;
        if (!by_difference) EXPECT_EQ(number(line, "fetched_bytes"), package.size() - sent);
        EXPECT_FALSE(fs::exists(packages() / "1.5.0.staging"));
        EXPECT_FALSE(fs::exists(packages() / "1.5.0.resume"));
        expect_installed();
    }
}

// One stage of a root at a time; while one runs, the restart's install leaves what
// waits alone.
TEST_F(AppUpdateStageTest, AStageUnderWayKeepsOthersAndTheInstallAway) {
    ASSERT_EQ(stage().end, QuestionEnd::Staged);
    {
        const auto held = claim_stage_lock(root.path());
        ASSERT_TRUE(held && held->claimed);
        const std::string line = stage().line();
        EXPECT_EQ(line.rfind(R"({"result": "failed", "error": "busy", "message": )", 0), 0u) << line;
        const WaitingResult waiting = apply_waiting_updates(root.path());
        EXPECT_TRUE(waiting.installed.empty());
        EXPECT_TRUE(fs::exists(packages() / "stable.json"));
        EXPECT_TRUE(fs::exists(packages() / "1.5.0.staged"));
    }
    expect_installed();
}

// A stage lock that cannot be made (its name taken by an event) is never taken as free:
// the stage fails saying why, and the restart's install leaves what waits alone.
TEST_F(AppUpdateStageTest, AStageLockThatCannotBeMadeKeepsStageAndInstallAway) {
    ASSERT_EQ(stage().end, QuestionEnd::Staged);
    {
        const std::string name = instance_name(root.path(), "Stage", "root");
        KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, to_wide(name).c_str()));
        ASSERT_TRUE(event.valid());
        ASSERT_FALSE(KernelHandle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str())).valid());
        const std::string line = stage().line();
        EXPECT_EQ(line.rfind(R"({"result": "failed", "error": "other", "message": "the lock )", 0), 0u) << line;
        EXPECT_NE(line.find("cannot be made"), std::string::npos) << line;
        const WaitingResult waiting = apply_waiting_updates(root.path());
        EXPECT_TRUE(waiting.installed.empty());
        ASSERT_EQ(waiting.messages.size(), 1u);
        EXPECT_EQ(waiting.messages[0].rfind("the lock " + name + " cannot be made: ", 0), 0u) << waiting.messages[0];
        EXPECT_TRUE(fs::exists(packages() / "stable.json"));
        EXPECT_TRUE(fs::exists(packages() / "1.5.0.staged"));
    }
    expect_installed();
}

// A start with nothing waiting sweeps what stages left of versions no longer newer, and
// keeps an unfinished stage of a newer one for the next stage.
TEST_F(AppUpdateStageTest, AStartSweepsStagedLeftoversThatAreNoLongerNewer) {
    test::write_text(packages() / "1.3.0.staged" / "kestrove.exe", "old");
    test::write_text(packages() / "kestrove-1.4.0-full.zip.part", "old");
    test::write_text(packages() / "1.5.0.staging" / "kestrove.exe", "MZ same");
    const WaitingResult waiting = apply_waiting_updates(root.path());
    EXPECT_TRUE(waiting.installed.empty());
    EXPECT_EQ(top_names(packages()), std::vector<std::string>{"1.5.0.staging"});
}

// A newer release takes the place of one staged earlier: its envelope replaces the
// older one last, and the older one's files go after it.
TEST_F(AppUpdateStageTest, ANewerReleaseReplacesAnOlderStagedOne) {
    ASSERT_EQ(stage().end, QuestionEnd::Staged);
    Manifest newer = manifest;
    newer.version = "1.6.0";
    newer.sequence = 8;
    newer.files.pop_back();  // by its whole package
    newer.files[0].name = "kestrove-1.6.0-full.zip";
    serve(newer);
    server.route("/api/v1/updates/windows-x64/stable/1.6.0/kestrove-1.6.0-full.zip", Answer{.body = package});
    const std::string line = stage().line();
    EXPECT_NE(line.find(R"("version": "1.6.0")"), std::string::npos) << line;
    EXPECT_EQ(top_names(packages()), (std::vector<std::string>{"kestrove-1.6.0-full.zip", "stable.json"}));
}

std::vector<std::string> top_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StaleStaging, WhatIsNoLongerNewerGoesAndOnlyAStageRemovesOtherVersions) {
    test::TempRoot root("stale");
    const fs::path packages = packages_dir(root.path());
    const std::vector<std::string> names = {
        "1.0.0.staged",          "1.1.0.staging",          "1.2.0.resume",
        "2.0.0.staged",          "2.1.0.staging",          "kestrove-1.0.0-files.json",
        "kestrove-1.0.0-full.zip.part", "kestrove-1.0.0-full.zip.ranges", "kestrove-1.0.0-full.zip",
        "kestrove-2.0.0-files.json",    "kestrove-2.0.0-full.zip",        "kestrove-2.1.0-full.zip.part",
        "stable.json",           "beta.json",              "notes-1.0.0.txt", "x.staged"};
    const auto arrange = [&] {
        fs::remove_all(packages);
        for (const std::string& name : names) {
            if (name.ends_with(".staged") || name.ends_with(".staging") || name.ends_with(".resume")) {
                test::write_text(packages / name / "kestrove.exe", "x");
            } else {
                test::write_text(packages / name, "x");
            }
        }
    };
    arrange();
    EXPECT_EQ(remove_stale_staging(root.path(), *parse_version("1.5.0")), 6);
    EXPECT_EQ(top_names(packages),
              (std::vector<std::string>{"2.0.0.staged", "2.1.0.staging", "beta.json", "kestrove-1.0.0-full.zip",
                                        "kestrove-2.0.0-files.json", "kestrove-2.0.0-full.zip",
                                        "kestrove-2.1.0-full.zip.part", "notes-1.0.0.txt", "stable.json", "x.staged"}));
    arrange();
    (void)remove_stale_staging(root.path(), *parse_version("1.5.0"), parse_version("2.1.0"));
    EXPECT_EQ(top_names(packages),
              (std::vector<std::string>{"2.1.0.staging", "beta.json", "kestrove-2.1.0-full.zip.part",
                                        "notes-1.0.0.txt", "stable.json", "x.staged"}));
}

}  // namespace
}  // namespace kestrove
