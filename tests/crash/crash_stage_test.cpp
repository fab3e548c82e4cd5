// The installed launcher staging an update for its app (--stage-update, by difference,
// against a test server that sends the package slowly) is ended (TerminateProcess)
// after a random delay spread over a whole stage. After every kill the packages folder
// must be consistent: an envelope only when what it names is complete (its staged files
// check against the kept index, or its package is whole), and the next stage, now and
// then run to its end, must answer "staged" with content that checks and leave no
// stage folder behind.
//
// With the release's patches, its large files are made by patching the installed ones:
// kills that land while a patched file is partly written in the stage folder are
// counted, and the kills go on until a few have.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "questions/app_update_check.hpp"
#include "base/text.hpp"
#include "crash_support.hpp"
#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "launcher_root.hpp"
#include "log_watch.hpp"
#include "patch_maker/make_patch.hpp"
#include "release_maker.hpp"
#include "signing.hpp"
#include "store/layout.hpp"
#include "store/release_difference.hpp"
#include "store/state.hpp"
#include "test_http_server.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int DEFAULT_KILLS = 40;
constexpr const char* RELEASE_PATH = "/api/v1/updates/windows-x64/stable/1.5.0/";

// The large files of the release staged with patches, each of many of the applier's
// 64 KiB pieces; kills that must land while one is partly written.
constexpr int PATCHED_FILES = 3;
constexpr std::size_t PATCHED_FILE_SIZE = 4 * 1024 * 1024;
constexpr int KILLS_WHILE_PATCHING = 3;

std::string patched_name(int i) { return "lib/voice-" + std::to_string(i) + ".bin"; }

std::string sha256_of(std::string_view bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

class StageCrashTest : public ::testing::Test {
protected:
    void SetUp() override { set_up(false); }

    // 1.4.0 installed; 1.5.0 changes half of its 40 files. patched: instead, both also
    // hold large files, which 1.5.0 changes in a few bytes and publishes patches of, and
    // the small files stay the same, so that applying the patches takes much of a stage.
    void set_up(bool patched) {
        patched_ = patched;
        ASSERT_TRUE(init_sodium());
        std::vector<test::ZipTestEntry> entries{{.name = "kestrove.exe", .data = "MZ 1.5.0", .deflate = true}};
        for (int i = 0; i < 40; ++i) {
            const std::string name = "lib/part" + std::to_string(i) + ".bin";
            base_[name] = test::noise(30000, static_cast<std::uint32_t>(i));
            entries.push_back({.name = name,
                               .data = i % 2 && !patched ? test::noise(30000, static_cast<std::uint32_t>(1000 + i))
                                                         : base_[name],
                               .deflate = true});
        }
        base_["kestrove.exe"] = "MZ 1.4.0";
        std::map<std::string, std::string> changed;
        if (patched) {
            for (int i = 0; i < PATCHED_FILES; ++i) {
                std::string& old_bytes = base_[patched_name(i)];
                old_bytes = test::noise(PATCHED_FILE_SIZE, static_cast<std::uint32_t>(500 + i));
                std::string next = old_bytes;
                for (std::size_t at = 1000; at < next.size(); at += 300000) next[at] = static_cast<char>(~next[at]);
                next.insert(next.size() / 2, test::noise(2000, static_cast<std::uint32_t>(600 + i)));
                entries.push_back({.name = patched_name(i), .data = next});
                changed[patched_name(i)] = std::move(next);
                patched_sizes_.push_back(changed[patched_name(i)].size());
            }
        }
        package_ = test::build_zip({entries});
        test::write_text(work_ / "package.zip", package_);
        const auto digest = sha256_file(work_ / "package.zip");
        ASSERT_TRUE(digest.ok());
        package_file_ = {"full", "kestrove-1.5.0-full.zip", digest->size, digest->sha256};
        auto indexed = index_package(work_ / "package.zip", {package_file_.name, digest->size, digest->sha256});
        ASSERT_TRUE(indexed.ok()) << indexed.error();
        const std::string index_text = file_index_to_json(*indexed);
        test::write_text(work_ / "index.json", index_text);
        const auto index_digest = sha256_file(work_ / "index.json");
        ASSERT_TRUE(index_digest.ok());
        index_file_ = {"files", "kestrove-1.5.0-files.json", index_digest->size, index_digest->sha256};

        Manifest manifest = test::typical_manifest();
        manifest.version = "1.5.0";
        manifest.sequence = 7;
        manifest.files = {package_file_, index_file_};
        if (patched) {
            // The patches, served beside the package, read back as a launcher reads them.
            PatchIndex patches;
            patches.format = 1;
            std::string blob;
            for (const auto& [name, next] : changed) {
                auto patch = make_patch(base_[name], next);
                ASSERT_TRUE(patch) << patch.error();
                ASSERT_LT(patch->size(), next.size() / 100) << name;
                patches.patches.push_back(PatchEntry{name, base_[name].size(), sha256_of(base_[name]), blob.size(),
                                                     blob.size() + patch->size(), sha256_of(*patch)});
                blob += *patch;
            }
            patches.blob = PatchBlob{patch_blob_name("1.5.0"), blob.size(), sha256_of(blob)};
            const std::string patches_text = patch_index_text(patches);
            auto read = parse_patch_index(patches_text);
            ASSERT_TRUE(read) << read.error();
            ASSERT_TRUE(check_patch_index_against(*read, *indexed));
            manifest.files.push_back(
                PackageFile{std::string(PATCH_INDEX_KIND), patch_index_name("1.5.0"), patches_text.size(), sha256_of(patches_text)});
            server_.route(std::string(RELEASE_PATH) + patch_index_name("1.5.0"), test::Answer{.body = patches_text});
            server_.route(std::string(RELEASE_PATH) + patches.blob.name, test::Answer{.body = blob, .honour_range = true});
        }
        const Release release = test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
        server_.route("/api/v1/updates/windows-x64/stable", test::Answer{.body = release_to_json(release)});
        server_.route(std::string(RELEASE_PATH) + index_file_.name, test::Answer{.body = index_text});
        // Slow enough that a stage lasts about a second.
        server_.route(std::string(RELEASE_PATH) + package_file_.name,
                      test::Answer{.body = package_, .honour_range = true, .drip_bytes = 16384, .drip_every = 10ms});

        for (const auto& [name, data] : base_) test::write_text(root_ / "app-1.4.0" / name, data);
        State state;
        state.current = "1.4.0";
        state.good = {"1.4.0"};
        ASSERT_TRUE(write_state(root_.path(), state).ok());
    }

    test::RunResult stage(std::chrono::milliseconds limit) {
        test::RunOptions o;
        o.capture_stdout = true;
        o.timeout = limit;
        return test::run_program(root_ / "Kestrove.exe", {"--stage-update", "--server", server_.url()}, o);
    }

    // What is wrong with the packages folder, or "".
    std::string check_packages() const {
        const fs::path packages = packages_dir(root_.path());
        if (!fs::exists(packages / "stable.json")) return "";
        if (!staged_complete(root_.path(), "stable", *parse_version("1.5.0"))) {
            return "the envelope names content that is not there";
        }
        const fs::path staged = staged_folder(root_.path(), *parse_version("1.5.0"));
        if (fs::exists(staged)) {
            auto index = read_kept_file_index(packages / index_file_.name, index_file_, package_file_);
            if (!index) return "the kept index: " + index.error();
            if (auto checked = check_release_folder(*index, staged); !checked) return "the staged files: " + checked.error();
            return "";
        }
        const auto digest = sha256_file(packages / package_file_.name);
        if (!digest || digest->sha256 != package_file_.sha256) return "the envelope's package is not whole";
        return "";
    }

    // True when a large file of the release is in the stage folder with some of its bytes
    // but not all (only the applier writes them).
    bool patched_file_partly_written() const {
        for (int i = 0; i < PATCHED_FILES && patched_; ++i) {
            std::error_code error;
            const auto size = fs::file_size(staging_folder(root_.path(), *parse_version("1.5.0")) /
                                                path_from_utf8(patched_name(i)), error);
            if (!error && size > 0 && size < patched_sizes_[static_cast<std::size_t>(i)]) return true;
        }
        return false;
    }

    void kill_stages();

    bool patched_ = false;
    std::vector<std::uint64_t> patched_sizes_;
    test::LauncherRoot root_{"stage-crash"};
    test::TempRoot work_{"stage-crash-work"};
    test::TestHttpServer server_;
    std::map<std::string, std::string> base_;
    std::string package_;
    PackageFile package_file_;
    PackageFile index_file_;
};

TEST_F(StageCrashTest, KilledStagesLeaveNothingHalfNamed) { kill_stages(); }

// The same with the release's large files made by its patches.
class PatchStageCrashTest : public StageCrashTest {
protected:
    void SetUp() override { set_up(true); }
};

TEST_F(PatchStageCrashTest, KilledStagesApplyingPatchesLeaveNothingHalfNamed) { kill_stages(); }

void StageCrashTest::kill_stages() {
    const auto [seed, kills] = test::kill_plan(DEFAULT_KILLS);
    std::cout << "seed " << seed << " (KESTROVE_CRASH_SEED repeats it), " << kills << " kills" << std::endl;
    std::mt19937 random(seed);

    // Kills land from a tenth of a whole stage's time to a fifth past it (median of three).
    std::array<std::chrono::milliseconds, 3> times{};
    for (auto& time : times) {
        fs::remove_all(packages_dir(root_.path()));
        test::LogWatch log;
        log.start(root_.path());
        const auto start = std::chrono::steady_clock::now();
        const auto run = stage(120s);
        time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(run.exited);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_NE(run.output.find(R"("by_difference": true)"), std::string::npos) << run.output;
        if (patched_) {
            const auto lines = log.lines();
            const std::string wanted = ", " + std::to_string(PATCHED_FILES) + " patched, ";
            ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("1.5.0 staged by difference: ") != std::string::npos && line.find(wanted) != std::string::npos;
            })) << "the stage did not patch its large files; its log:\n" << [&] {
                std::string all;
                for (const std::string& line : lines) all += line + "\n";
                return all;
            }();
        }
    }
    std::sort(times.begin(), times.end());
    const auto whole = times[1];
    std::cout << "a stage takes " << whole.count() << " ms" << std::endl;

    // With patches, the kills go on past their number until a few have landed while a
    // patched file was partly written (up to ten times as many).
    int named = 0;
    int patching = 0;
    int kill = 0;
    for (; kill < kills || (patched_ && patching < KILLS_WHILE_PATCHING && kill < kills * 10); ++kill) {
        // Every third kill starts afresh, as does one after a finished stage; the others
        // find what the last one left.
        if (kill % 3 == 0 || fs::exists(packages_dir(root_.path()) / "stable.json")) {
            fs::remove_all(packages_dir(root_.path()));
        }
        const std::chrono::milliseconds delay(whole.count() / 10 + random() % (whole.count() * 11 / 10 + 1));
        const auto run = stage(delay);
        const std::string where = "kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) + " ms";
        if (fs::exists(packages_dir(root_.path()) / "stable.json")) ++named;
        if (!run.exited && patched_file_partly_written()) ++patching;
        ASSERT_EQ(check_packages(), "") << where << (run.exited ? " (it had ended)" : "");
        if (kill % 4 == 3) {
            const auto next = stage(120s);
            ASSERT_TRUE(next.exited) << where;
            ASSERT_EQ(next.exit_code, 0) << where << ": " << next.output;
            ASSERT_EQ(check_packages(), "") << where << ", then a whole stage";
            ASSERT_TRUE(fs::exists(packages_dir(root_.path()) / "stable.json")) << where;
            for (const fs::path& side : {staging_folder(root_.path(), *parse_version("1.5.0")),
                                         resume_folder(root_.path(), *parse_version("1.5.0"))}) {
                ASSERT_FALSE(fs::exists(side)) << where << ": " << side.string() << " is left after a whole stage";
            }
        }
    }
    std::cout << kill << " kills, every packages folder consistent; " << named
              << " ended with the update named by its envelope";
    if (patched_) std::cout << "; " << patching << " while a patched file was partly written";
    std::cout << std::endl;
    if (patched_) EXPECT_GE(patching, KILLS_WHILE_PATCHING) << "too few kills landed in a patch";
}

}  // namespace
}  // namespace kestrove
