#include <gtest/gtest.h>

#include <set>

#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "signing.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "wait_until.hpp"
#include "zip_writer.hpp"

#ifdef _WIN32
#include <windows.h>

#include "process_runner.hpp"
#include "system/win_handles.hpp"
#endif

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempRoot;
using test::write_text;
using test::ZipTestEntry;
using Kind = UpdateError::Kind;

const std::vector<ZipTestEntry> TYPICAL_PACKAGE = {
    {.name = "kestrove.exe", .data = "app 1.4.0"},
    {.name = "resources/", .data = ""},
    {.name = "resources/app.dat", .data = std::string(50000, 'd'), .deflate = true},
};

// An install root with a package in its packages folder and envelopes signed with
// the development key "main".
struct Store {
    TempRoot root{"install"};
    std::vector<TrustedKey> keys = test::keys_for(test::dev_seed("main"));
    fs::path package = packages_dir(root.path()) / "kestrove-1.4.0-full.zip";
    InstallWaits waits{.move_retry = 5ms, .generation_limit = 3000ms, .generation_poll = 20ms};

    void write_package(std::vector<ZipTestEntry> entries) const { test::write_zip(package, std::move(entries)); }

    // The envelope of the manifest, its full package made to match the package file.
    Release release(Manifest manifest = test::typical_manifest()) const {
        const auto digest = sha256_file(package);
        EXPECT_TRUE(digest);
        manifest.files[0].size = digest->size;
        manifest.files[0].sha256 = digest->sha256;
        return test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
    }

    Result<InstalledRelease, UpdateError> install(const Release& release, std::optional<Version> in_use = std::nullopt) const {
        return install_release(root.path(), release, package, keys, "stable", in_use, waits);
    }

    // The names directly under the root, but for the packages folder.
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(root.path())) {
            const std::string name = path_to_utf8(item.path().filename());
            if (name != "packages") names.insert(name);
        }
        return names;
    }
};

Version v(const char* text) { return *parse_version(text); }

TEST(InstallRelease, InstallsIntoItsFolderAndSwitchesTheState) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    auto installed = store.install(store.release());
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, v("1.4.0"));
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "current.json", "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
    EXPECT_EQ(read_text(app_dir(store.root.path(), v("1.4.0")) / "resources" / "app.dat"), std::string(50000, 'd'));
    const State state = read_state(store.root.path());
    EXPECT_EQ(state.current, "1.4.0");
    EXPECT_EQ(state.channel, "stable");
    EXPECT_EQ(state.sequence, (std::map<std::string, std::uint64_t>{{"stable", 1}}));
    EXPECT_FALSE(installed->launcher_replaced);
}

TEST(InstallRelease, ReinstallingAVersionReplacesItsFolder) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    ASSERT_TRUE(store.install(store.release()));
    write_text(app_dir(store.root.path(), v("1.4.0")) / "stray.txt", "left by hand");

    // The same sequence again is accepted.
    store.write_package({{.name = "kestrove.exe", .data = "app 1.4.0, rebuilt"}});
    auto again = store.install(store.release());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0, rebuilt");
    EXPECT_FALSE(fs::exists(app_dir(store.root.path(), v("1.4.0")) / "stray.txt"));
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "current.json", "current.json.good"}));
}

TEST(InstallRelease, RefusesBeforeChangingAnything) {
    struct Case {
        const char* what;
        std::uint64_t sequence;
        std::uint32_t min_launcher;
        std::uint32_t launcher;
        std::optional<Version> in_use;
        bool wrong_size;
        std::string message;
    };
    const Case cases[] = {
        {"an older sequence", 4, 1, 0, std::nullopt, false, "an older release (sequence 4, already accepted 5)"},
        {"not newer than the version in use", 5, 1, 0, v("1.4.0"), false,
         "not newer than the version in use, or marked bad on this PC"},
        {"needs a newer launcher than it carries", 5, 6, 5, std::nullopt, false, "needs launcher 6"},
        {"a package of another size", 5, 1, 0, std::nullopt, true,
         "the package does not match the manifest: kestrove-1.4.0-full.zip"},
    };
    for (const Case& c : cases) {
        Store store;
        State state;
        state.sequence["stable"] = 5;
        ASSERT_TRUE(write_state(store.root.path(), state));
        const std::string state_text = read_text(store.root / "current.json");
        store.write_package(TYPICAL_PACKAGE);
        Manifest manifest = test::typical_manifest();
        manifest.sequence = c.sequence;
        manifest.min_launcher = c.min_launcher;
        manifest.launcher = c.launcher;
        Release release = store.release(manifest);
        if (c.wrong_size) write_text(store.package, read_text(store.package) + "x");

        auto installed = store.install(release, c.in_use);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message(), c.message) << c.what;
        EXPECT_EQ(store.names(), (std::set<std::string>{"current.json", "current.json.good"})) << c.what;
        EXPECT_EQ(read_text(store.root / "current.json"), state_text) << c.what;
    }
}

// A damaged current.json does not lose the record of accepted sequences: its last
// good copy stands in, and an older release is still refused.
TEST(InstallRelease, AnOlderSequenceIsRefusedWhenTheStateFileIsDamaged) {
    Store store;
    State state;
    state.sequence["stable"] = 5;
    ASSERT_TRUE(write_state(store.root.path(), state));
    write_text(store.root / "current.json", "{\"sequence\": {\"stable\": 5");  // cut off
    store.write_package(TYPICAL_PACKAGE);
    Manifest manifest = test::typical_manifest();
    manifest.sequence = 4;
    auto installed = store.install(store.release(manifest));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "an older release (sequence 4, already accepted 5)");
}

TEST(InstallRelease, RefusesAnEnvelopeThatDoesNotVerify) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    store.keys = test::keys_for(test::new_seed());
    auto installed = store.install(store.release());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, Kind::BadSignature);
    EXPECT_TRUE(store.names().empty());
}

TEST(CheckPackage, ComparesSizeAndDigest) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    const std::string bytes = read_text(store.package);
    const auto digest = sha256_file(store.package);
    ASSERT_TRUE(digest);
    Manifest manifest = test::typical_manifest();
    manifest.files[0].size = digest->size;
    manifest.files[0].sha256 = digest->sha256;
    Manifest upper = manifest;
    for (char& c : upper.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string flipped = bytes;
    flipped[100] = static_cast<char>(flipped[100] ^ 1);

    struct Case {
        const char* what;
        const Manifest& manifest;
        std::string content;
        std::optional<Kind> error;
    };
    const Case cases[] = {
        {"the same bytes", manifest, bytes, std::nullopt},
        {"the digest in upper case", upper, bytes, std::nullopt},
        {"one byte longer", manifest, bytes + "x", Kind::PackageMismatch},
        {"one bit changed", manifest, flipped, Kind::PackageMismatch},
    };
    for (const Case& c : cases) {
        write_text(store.package, c.content);
        auto checked = check_package(c.manifest, store.package);
        if (!c.error) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().message(), "the package does not match the manifest: kestrove-1.4.0-full.zip");
    }
    fs::remove(store.package);
    auto missing = check_package(manifest, store.package);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::Other);
    EXPECT_NE(missing.error().message().find("(os error "), std::string::npos);
}

TEST(InstallRelease, AnUnsafeEntryEndsTheUnpack) {
    Store store;
    store.write_package({{.name = "kestrove.exe", .data = "app"}, {.name = "../evil.dll", .data = "evil"}});
    auto installed = store.install(store.release());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "the package does not match the manifest: unsafe path ../evil.dll");
    EXPECT_FALSE(fs::exists(store.root / "evil.dll"));
    // The partial folder stays until it is swept; the state is not touched.
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0.unpacking"}));
}

TEST(InstallRelease, AMissingProgramMarksTheVersionBadOnlyWithAVersionInUse) {
    for (const bool with_version_in_use : {true, false}) {
        Store store;
        store.write_package({{.name = "readme.txt", .data = "no program here"}, {.name = "kestrove.exe/", .data = ""}});
        const std::optional<Version> in_use = with_version_in_use ? std::optional(v("1.3.0")) : std::nullopt;
        auto installed = store.install(store.release(), in_use);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "the program file is missing after unpacking (an antivirus program may have removed it)");
        const State state = read_state(store.root.path());
        EXPECT_EQ(state.bad, with_version_in_use ? std::vector<std::string>{"1.4.0"} : std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(store.root / "app-1.4.0.unpacking"));
        EXPECT_FALSE(fs::exists(store.root / "app-1.4.0"));
    }
}

TEST(InstallRelease, AFailingLauncherReplacementCountsOnlyWhenRequired) {
    // Carried but not required: the old launcher stays and the install goes on.
    {
        Store store;
        write_text(launcher_path(store.root.path()), "old launcher");
        auto entries = TYPICAL_PACKAGE;
        entries.push_back({.name = "launcher.exe", .data = "not a program"});
        store.write_package(entries);
        Manifest manifest = test::typical_manifest();
        manifest.launcher = 7;
        auto installed = store.install(store.release(manifest));
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_FALSE(installed->launcher_replaced);
        EXPECT_EQ(read_text(launcher_path(store.root.path())), "old launcher");
        EXPECT_EQ(read_state(store.root.path()).current, "1.4.0");
    }
    // Required: the install fails, the folder stays, the state is not switched.
    {
        Store store;
        store.write_package(TYPICAL_PACKAGE);
        Manifest manifest = test::typical_manifest();
        manifest.min_launcher = 5;
        manifest.launcher = 5;
        auto installed = store.install(store.release(manifest));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "1.4.0 needs launcher 5, which could not be put in place: the package has no launcher");
        EXPECT_TRUE(fs::exists(program_path(store.root.path(), v("1.4.0"))));
        EXPECT_FALSE(fs::exists(store.root / "current.json"));
    }
}

#ifdef _WIN32
TEST(InstallRelease, PutsTheCarriedLauncherInPlace) {
    Store store;
    write_text(launcher_path(store.root.path()), "old launcher");
    const std::string fake = read_text(test::programs_dir() / "fake_launcher.exe");
    auto entries = TYPICAL_PACKAGE;
    entries.push_back({.name = "launcher.exe", .data = fake, .deflate = true});
    entries.push_back({.name = "launcher.exe.answer", .data = "print=kestrove-launcher 5\\r\\n\n"});
    store.write_package(entries);
    Manifest manifest = test::typical_manifest();
    manifest.min_launcher = 5;
    manifest.launcher = 5;
    auto installed = store.install(store.release(manifest));
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(installed->launcher_replaced);
    EXPECT_EQ(read_text(launcher_path(store.root.path())), fake);
    EXPECT_EQ(read_text(store.root / "Kestrove.exe.old"), "old launcher");
    ASSERT_TRUE(put_old_launcher_back(store.root.path()));
    EXPECT_EQ(read_text(launcher_path(store.root.path())), "old launcher");
}
#endif

TEST(RemoveUnusedReleases, KeepsCurrentAndPreviousAndWhatIsNotARelease) {
    TempRoot root("sweep");
    for (const char* folder : {"app-1.2.0", "app-1.3.0", "app-1.4.0", "app-1.4.0.unpacking", "app-1.4.0.replaced",
                               "app-junk", "packages", "data", "App-0.1.0"}) {
        write_text(root / folder / "file", "x");
    }
    write_text(root / "app-file", "a file, not a folder");
    State state;
    state.current = "1.4.0";
    state.previous = "01.3.0";
    remove_unused_releases(root.path(), state);
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(root.path())) left.insert(path_to_utf8(item.path().filename()));
    EXPECT_EQ(left, (std::set<std::string>{"app-1.3.0", "app-1.4.0", "packages", "data", "App-0.1.0", "app-file"}));
}

// A release folder is moved aside before it is removed, so a removal that stops
// midway never leaves a half release under a release's name; one left aside by an
// earlier sweep goes in the next.
TEST(RemoveUnusedReleases, RemovesThroughAFolderAside) {
    TempRoot root("aside");
    write_text(root / "app-1.2.0" / "kestrove.exe", "app 1.2.0");
    write_text(root / "app-1.1.0.removing" / "kestrove.exe", "left by an earlier sweep");
    write_text(root / "app-1.4.0" / "kestrove.exe", "app 1.4.0");
    State state;
    state.current = "1.4.0";
    remove_unused_releases(root.path(), state);
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(root.path())) left.insert(path_to_utf8(item.path().filename()));
    EXPECT_EQ(left, (std::set<std::string>{"app-1.4.0"}));
}

#ifdef _WIN32
// Another profile's app runs a release that this launcher's state no longer names:
// the sweep leaves it whole, under its name, and removes it once it is free.
TEST(RemoveUnusedReleases, AFolderInUseStaysWholeUntilItIsFree) {
    TempRoot root("inuse");
    const std::string big(300000, 'b');
    write_text(root / "app-1.2.0" / "a.dat", "first");
    write_text(root / "app-1.2.0" / "kestrove.exe", "app 1.2.0");
    write_text(root / "app-1.2.0" / "z" / "z.dat", big);
    write_text(root / "app-1.4.0" / "kestrove.exe", "app 1.4.0");
    State state;
    state.current = "1.4.0";
    {
        // Held open without delete sharing, as a running app holds its files.
        FileHandle held(::CreateFileW((root / "app-1.2.0" / "z" / "z.dat").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        remove_unused_releases(root.path(), state);
        EXPECT_EQ(read_text(root / "app-1.2.0" / "a.dat"), "first");
        EXPECT_EQ(read_text(root / "app-1.2.0" / "kestrove.exe"), "app 1.2.0");
        EXPECT_EQ(read_text(root / "app-1.2.0" / "z" / "z.dat"), big);
        EXPECT_FALSE(fs::exists(root / "app-1.2.0.removing"));
    }
    remove_unused_releases(root.path(), state);
    EXPECT_FALSE(fs::exists(root / "app-1.2.0"));
    EXPECT_FALSE(fs::exists(root / "app-1.2.0.removing"));
}

// A release whose program has just ended (one that failed to start) may hold its files
// a moment longer: the sweep looks again before it gives the folder back. Here the
// file is let go during the sweep's first pause.
TEST(RemoveUnusedReleases, AFolderFreedAMomentLaterIsRemovedInTheSameSweep) {
    TempRoot root("freed");
    write_text(root / "app-1.2.0" / "kestrove.exe", "app 1.2.0");
    write_text(root / "app-1.4.0" / "kestrove.exe", "app 1.4.0");
    State state;
    state.current = "1.4.0";
    FileHandle held(::CreateFileW((root / "app-1.2.0" / "kestrove.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    ASSERT_TRUE(tree_in_use(root / "app-1.2.0"));
    std::vector<std::chrono::milliseconds> pauses;
    remove_unused_releases(root.path(), state, [&](std::chrono::milliseconds length) {
        pauses.push_back(length);
        held.reset();
    });
    EXPECT_FALSE(pauses.empty()) << "the sweep found the folder in use and paused before it looked again";
    EXPECT_FALSE(fs::exists(root / "app-1.2.0"));
    EXPECT_FALSE(fs::exists(root / "app-1.2.0.removing"));
    EXPECT_TRUE(fs::exists(root / "app-1.4.0" / "kestrove.exe"));
}

// A running program in a release folder: the check that keeps it from the sweep.
TEST(TreeInUse, ARunningProgramIsInUse) {
    TempRoot root("running");
    const fs::path folder = root / "app-1.0.0";
    fs::create_directories(folder);
    fs::copy_file(test::programs_dir() / "idle_app.exe", folder / "kestrove.exe");
    EXPECT_FALSE(tree_in_use(folder));
    KernelHandle process = test::start_program(folder / "kestrove.exe", {});
    ASSERT_TRUE(process);
    EXPECT_TRUE(test::wait_until([&] { return tree_in_use(folder); }));
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 10000);
    EXPECT_FALSE(tree_in_use(folder));
}
#endif

// A reinstall of the current version cut off between setting its folder aside and
// moving the new one in: the state names a version whose folder is missing.
TEST(RestoreSetAsideReleases, PutsBackTheFolderOfAVersionTheStateNames) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    ASSERT_TRUE(store.install(store.release()));
    const fs::path folder = app_dir(store.root.path(), v("1.4.0"));
    fs::rename(folder, store.root / "app-1.4.0.replaced");
    write_text(store.root / "app-1.4.0.unpacking" / "kestrove.exe", "app 1.4.0");
    write_text(store.root / "app-1.2.0.replaced" / "kestrove.exe", "app 1.2.0");
    write_text(store.root / "app-1.3.0" / "kestrove.exe", "app 1.3.0");
    write_text(store.root / "app-1.3.0.replaced" / "kestrove.exe", "an older copy of 1.3.0");
    State state = read_state(store.root.path());
    state.previous = "1.3.0";

    restore_set_aside_releases(store.root.path(), state);
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
    EXPECT_EQ(read_text(app_dir(store.root.path(), v("1.4.0")) / "resources" / "app.dat"), std::string(50000, 'd'));
    // A version the state does not name and a version whose folder is there keep theirs.
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.2.0.replaced", "app-1.3.0", "app-1.3.0.replaced",
                                                    "app-1.4.0", "app-1.4.0.unpacking", "current.json",
                                                    "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.3.0"))), "app 1.3.0");

    // The sweep puts such a folder back instead of removing it.
    fs::rename(folder, store.root / "app-1.4.0.replaced");
    remove_unused_releases(store.root.path(), state);
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.3.0", "app-1.4.0", "current.json", "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
}

TEST(NewestInstalledVersion, SkipsBadReleasesAndReleasesWithoutTheirProgram) {
    TempRoot root("newest");
    for (const char* folder : {"app-1.0.0", "app-1.2.0", "app-1.9.0", "app-1.10.0.unpacking", "app-1.2.0-rc.1"}) {
        write_text(root / folder / "kestrove.exe", "program");
    }
    fs::create_directories(root / "app-2.0.0");
    fs::create_directories(root / "app-2.1.0" / "kestrove.exe");
    State state;
    state.bad = {"1.9.0"};
    EXPECT_EQ(newest_installed_version(root.path(), state), v("1.2.0"));

    write_text(root / "app-2.0.0" / "kestrove.exe", "program");
    EXPECT_EQ(newest_installed_version(root.path(), state), v("2.0.0"));
    state.bad.push_back("2.0.0");
    EXPECT_EQ(newest_installed_version(root.path(), state), v("1.2.0"));

    TempRoot empty("newest");
    EXPECT_EQ(newest_installed_version(empty.path(), state), std::nullopt);
    EXPECT_EQ(newest_installed_version(empty / "missing", state), std::nullopt);
}

// The current release has no program: the start falls back on the newest installed
// release. Every side folder of 2.0.0-beta.1 holds a program and parses as a newer
// pre-release, as does the scratch folder of a beta.2 named in capitals; none of them is
// taken.
TEST(NewestInstalledVersion, NeverTakesASideFolder) {
    TempRoot root("newest-side");
    write_text(root / "app-1.9.0" / "kestrove.exe", "program");
    write_text(root / "app-2.0.0-beta.1" / "kestrove.exe", "program");
    State state;
    ASSERT_EQ(newest_installed_version(root.path(), state), v("2.0.0-beta.1"));
    for (const std::string name : {"app-2.0.0-beta.1.unpacking", "app-2.0.0-beta.1.replaced",
                                   "app-2.0.0-beta.1.removing", "app-2.0.0-beta.1.unpacking.removing",
                                   "app-2.0.0-beta.2.UNPACKING"}) {
        write_text(root / name / "kestrove.exe", "unfinished");
        ASSERT_TRUE(is_file(root / name / "kestrove.exe")) << name;
        ASSERT_TRUE(parse_version(name.substr(4))) << name;
    }
    EXPECT_EQ(newest_installed_version(root.path(), state), v("2.0.0-beta.1"));
    fs::remove_all(root / "app-2.0.0-beta.1");
    EXPECT_EQ(newest_installed_version(root.path(), state), v("1.9.0"));
}

}  // namespace
}  // namespace kestrove
