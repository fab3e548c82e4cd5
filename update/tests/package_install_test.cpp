#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "formats/package_index.hpp"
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

// Has one entry of each sort: a stored file, a folder, and a compressed file inside that folder,
// large enough to make a shortened unpack show.
const std::vector<ZipTestEntry> TYPICAL_PACKAGE = {
    {.name = "kestrove.exe", .data = "app 1.4.0"},
    {.name = "resources/", .data = ""},
    {.name = "resources/app.dat", .data = std::string(50000, 'd'), .deflate = true},
};

// An install root with a package in its packages folder and envelopes signed with
// the development key "main".
struct Store {
    // Declared first because package is built from its path.
    TempRoot root{"install"};
    std::vector<TrustedKey> keys = test::keys_for(test::dev_seed("main"));
    fs::path package = packages_dir(root.path()) / "kestrove-1.4.0-full.zip";
    // Short waits keep the tests quick where a move is retried or a launcher is asked for its
    // generation.
    InstallWaits waits{.move_retry = 5ms, .generation_limit = 3000ms, .generation_poll = 20ms};

    void write_package(std::vector<ZipTestEntry> entries) const { test::write_zip(package, std::move(entries)); }

    // The envelope of the manifest, its full package made to match the package file.
    Release release(Manifest manifest = test::typical_manifest()) const {
        const auto digest = sha256_file(package);
        EXPECT_TRUE(digest);
        const auto full = std::find_if(manifest.files.begin(), manifest.files.end(),
                                       [](const PackageFile& file) { return file.kind == "full"; });
        if (full == manifest.files.end()) {
            ADD_FAILURE() << "the manifest lists no full package";
            return {};
        }
        full->size = digest->size;
        full->sha256 = digest->sha256;
        return test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
    }

    // Uses the channel "stable" for every install. Leaving in_use empty stands for an install with
    // no version running.
    Result<InstalledRelease, UpdateError> install(const Release& release, std::optional<Version> in_use = std::nullopt) const {
        return install_release(root.path(), release, package, keys, "stable", in_use, waits);
    }

    // The names directly under the root, but for the packages folder.
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(root.path())) {
            const std::string name = path_to_utf8(item.path().filename());
            // The packages folder is left out because the test's own package file lies there.
            if (name != "packages") names.insert(name);
        }
        return names;
    }
};

// Dereferences the result unchecked, so the text has to be a valid version.
Version v(const char* text) { return *parse_version(text); }

TEST(InstallRelease, InstallsIntoItsFolderAndSwitchesTheState) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    auto installed = store.install(store.release());
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, v("1.4.0"));
    // The exact set also shows that the .unpacking folder has gone and that the state got its
    // second copy.
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "current.json", "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
    EXPECT_EQ(read_text(app_dir(store.root.path(), v("1.4.0")) / "resources" / "app.dat"), std::string(50000, 'd'));
    const State state = read_state(store.root.path());
    EXPECT_EQ(state.current, "1.4.0");
    EXPECT_EQ(state.channel, "stable");
    // The accepted sequence is recorded for the channel, which is what later installs are compared
    // with.
    EXPECT_EQ(state.sequence, (std::map<std::string, std::uint64_t>{{"stable", 1}}));
    EXPECT_FALSE(installed->launcher_replaced);
}

// A manifest that also lists a patch index (before its package, and with a file index)
// installs its full package exactly as one that lists the package alone: nothing of
// the index is fetched or looked at by the install.
TEST(InstallRelease, PatchIndexInTheManifestChangesNothing) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    Manifest manifest = test::typical_manifest();
    const std::string digest(64, 'c');
    manifest.files.insert(manifest.files.begin(), {"patches", "kestrove-1.4.0-patches.json", 700, digest});
    manifest.files.push_back({"files", "kestrove-1.4.0-files.json", 300, digest});
    const Release release = store.release(manifest);
    ASSERT_NE(release.manifest.find("\"kind\": \"patches\""), std::string::npos) << release.manifest;
    auto installed = store.install(release);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, v("1.4.0"));
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "current.json", "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
    EXPECT_EQ(read_text(app_dir(store.root.path(), v("1.4.0")) / "resources" / "app.dat"), std::string(50000, 'd'));
    EXPECT_EQ(read_state(store.root.path()).current, "1.4.0");
}

TEST(InstallRelease, ReinstallingAVersionReplacesItsFolder) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    ASSERT_TRUE(store.install(store.release()));
    // A file the package does not contain. It would survive if the new release were unpacked over
    // the old folder, so its absence below proves that the whole folder is exchanged.
    write_text(app_dir(store.root.path(), v("1.4.0")) / "stray.txt", "left by hand");

    // The same sequence again is accepted.
    store.write_package({{.name = "kestrove.exe", .data = "app 1.4.0, rebuilt"}});
    // release() is called again because the rebuilt package has another size and digest.
    auto again = store.install(store.release());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0, rebuilt");
    EXPECT_FALSE(fs::exists(app_dir(store.root.path(), v("1.4.0")) / "stray.txt"));
    // The old folder was set aside during the exchange; none of it may remain under another name.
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
    // The state has already accepted sequence 5 on this channel. Sequence 4 is therefore too old,
    // while the 5 in the other rows passes that check and lets the row's own fault be met. In the
    // third row the release needs launcher 6 but carries only 5, so installing it could not help.
    const Case cases[] = {
        {"an older sequence", 4, 1, 0, std::nullopt, false, "an older release (sequence 4, already accepted 5)"},
        {"not newer than the version in use", 5, 1, 0, v("1.4.0"), false,
         "not newer than the version in use, or marked bad on this PC"},
        {"needs a newer launcher than it carries", 5, 6, 5, std::nullopt, false, "needs launcher 6"},
        {"a package of another size", 5, 1, 0, std::nullopt, true,
         "the package does not match the manifest: kestrove-1.4.0-full.zip"},
    };
    // A new root for each row, so that no row sees what another one left.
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
        // Adds the byte after the envelope was made, so the signed size is one short of the
        // file's.
        if (c.wrong_size) write_text(store.package, read_text(store.package) + "x");

        auto installed = store.install(release, c.in_use);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message(), c.message) << c.what;
        // Not even an .unpacking folder may appear: these refusals come before the unpack starts.
        EXPECT_EQ(store.names(), (std::set<std::string>{"current.json", "current.json.good"})) << c.what;
        // Compares the bytes of the state file, so rewriting it with other content would be
        // noticed.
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
    // Written past write_state on purpose, which leaves the good copy, with sequence 5, untouched.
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
    // The envelope is still signed with the "main" key, but the store now accepts just a freshly
    // made one, so the signature itself is sound and the key is the wrong one.
    store.keys = test::keys_for(test::new_seed());
    auto installed = store.install(store.release());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, Kind::BadSignature);
    // Neither a state file nor a folder was made, so nothing from an unverified envelope reached
    // the disk.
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
    EXPECT_EQ(missing.error().kind, Kind::TryLater);
    EXPECT_NE(missing.error().message().find("(os error "), std::string::npos);
}

// Ways another program may change a file while an install uses it. Each gives true
// when the change took effect.
struct Change {
    const char* what;
    std::function<bool(const fs::path& file, const std::string& other)> make;
};

// Other bytes over the file's first ones, without truncating it.
bool rewrite_in_place(const fs::path& file, const std::string& other) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!out) return false;
    out.write(other.data(), static_cast<std::streamsize>(other.size()));
    out.close();
    return !out.fail();
}

bool truncate_and_write(const fs::path& file, const std::string& other) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(other.data(), static_cast<std::streamsize>(other.size()));
    out.close();
    return !out.fail();
}

bool move_over(const fs::path& file, const std::string& other) {
    fs::path beside = file;
    beside += ".other";
    write_text(beside, other);
    std::error_code error;
    fs::rename(beside, file, error);
    if (error) fs::remove(beside, error);
    return !error && read_text(file) == other;
}

bool delete_it(const fs::path& file, const std::string&) {
    std::error_code error;
    return fs::remove(file, error) && !error && !fs::exists(file);
}

// On Windows the install reads the package through one file opened with writers
// refused, from the first byte hashed to the last one unpacked: every change between
// the check and the unpack is refused. POSIX has no such sharing mode; there a file put
// in the package's place is not read (the descriptor that was hashed is), while a
// writer of the same file is not kept out, so only those changes are tried there.
const std::vector<Change>& changes_to_try() {
    static const std::vector<Change> changes = {
#ifdef _WIN32
        {"rewritten in place", rewrite_in_place},
        {"truncated and written again", truncate_and_write},
#endif
        {"replaced by a file moved over it", move_over},
        {"deleted", delete_it},
    };
    return changes;
}

TEST(InstallRelease, WhatIsUnpackedIsThePackageThatWasChecked) {
    const std::string checked_program = "app 1.4.0";
    for (const Change& change : changes_to_try()) {
        SCOPED_TRACE(change.what);
        Store store;
        store.write_package(TYPICAL_PACKAGE);
        const std::string checked = read_text(store.package);
        // Another valid package, larger than the checked one: read in its place, it
        // would install.
        test::write_zip(store.root / "other.zip", {{.name = "kestrove.exe", .data = "not the checked program"},
                                                   {.name = "evil.dll", .data = std::string(90000, 'e')}});
        const std::string other = read_text(store.root / "other.zip");
        fs::remove(store.root / "other.zip");
        ASSERT_GT(other.size(), checked.size());

        std::optional<bool> changed;
        store.waits.after_check = [&] { changed = change.make(store.package, other); };
        auto installed = store.install(store.release());
        ASSERT_TRUE(changed.has_value()) << "the change was tried between the check and the unpack";
        EXPECT_EQ(*changed, !OPEN_FILES_KEEP_WRITERS_OUT) << "the change took effect";
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), checked_program);
        EXPECT_TRUE(read_text(app_dir(store.root.path(), v("1.4.0")) / "resources" / "app.dat") ==
                    std::string(50000, 'd'));
        EXPECT_FALSE(fs::exists(app_dir(store.root.path(), v("1.4.0")) / "evil.dll"));
        if (OPEN_FILES_KEEP_WRITERS_OUT) {
            // Refused because the install held the package: once it is done, the same
            // change goes through.
            EXPECT_EQ(read_text(store.package), checked);
            EXPECT_TRUE(change.make(store.package, other));
        }
    }
}

// A package that another program holds open for writing is not installed: what it
// would write later could not be kept out.
#ifdef _WIN32
TEST(InstallRelease, APackageOpenForWritingIsNotInstalled) {
    Store store;
    store.write_package(TYPICAL_PACKAGE);
    const Release release = store.release();
    {
        FileHandle writer(::CreateFileW(store.package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        auto installed = store.install(release);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind, Kind::TryLater) << installed.error().message();
        EXPECT_EQ(store.names(), std::set<std::string>{});
    }
    auto installed = store.install(release);
    ASSERT_TRUE(installed) << installed.error().message();
}
#endif

TEST(InstallRelease, AnUnsafeEntryEndsTheUnpack) {
    Store store;
    // The harmless entry comes first, so the unpack is already under way when the bad path is met.
    // That is why a partial folder is expected below.
    store.write_package({{.name = "kestrove.exe", .data = "app"}, {.name = "../evil.dll", .data = "evil"}});
    auto installed = store.install(store.release());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "the package does not match the manifest: unsafe path ../evil.dll");
    // One step up from the unpacking folder is the root itself, so this is where the file would
    // have landed.
    EXPECT_FALSE(fs::exists(store.root / "evil.dll"));
    // The partial folder stays until it is swept; the state is not touched.
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0.unpacking"}));
}

// The package passed its size and SHA-256 before the unpack, so an entry whose data is
// wrong means that the published package is broken: it does not match its manifest,
// however often it is tried. (A read of the package that fails is for later: the
// reader and the unpack tell the two apart.)
TEST(InstallRelease, ACorruptEntryOfACheckedPackageDoesNotMatch) {
    std::vector<ZipTestEntry> bad_crc = TYPICAL_PACKAGE;
    bad_crc[2].crc = 5;
    std::vector<ZipTestEntry> bad_deflate = TYPICAL_PACKAGE;
    bad_deflate[2] = {.name = "resources/app.dat", .data = "d", .compressed = std::string(64, '\xff'), .method = 8};
    std::vector<ZipTestEntry> too_short = TYPICAL_PACKAGE;
    too_short[2].size = 50001;
    struct Case {
        const char* what;
        std::vector<ZipTestEntry> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a CRC that the data does not match", bad_crc,
         "the package does not match the manifest: the CRC of resources/app.dat does not match"},
        {"corrupt Deflate data", bad_deflate,
         "the package does not match the manifest: the compressed data of resources/app.dat is corrupt"},
        {"data shorter than its declared size", too_short,
         "the package does not match the manifest: resources/app.dat is shorter than its declared size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        store.write_package(c.entries);
        const Release release = store.release();
        // The package is the one its signed manifest names.
        auto manifest = parse_manifest(release.manifest);
        ASSERT_TRUE(manifest);
        ASSERT_TRUE(check_package(*manifest, store.package));

        auto installed = store.install(release);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind, Kind::PackageMismatch) << installed.error().message();
        EXPECT_EQ(installed.error().message(), c.message);
        EXPECT_FALSE(read_state(store.root.path()).current);
        EXPECT_FALSE(fs::exists(app_dir(store.root.path(), v("1.4.0"))));
    }
}

TEST(InstallRelease, AMissingProgramMarksTheVersionBadOnlyWithAVersionInUse) {
    for (const bool with_version_in_use : {true, false}) {
        Store store;
        // The second entry is a folder with the program's name. It must not pass for the program,
        // so a test for mere existence would not be enough.
        store.write_package({{.name = "readme.txt", .data = "no program here"}, {.name = "kestrove.exe/", .data = ""}});
        const std::optional<Version> in_use = with_version_in_use ? std::optional(v("1.3.0")) : std::nullopt;
        auto installed = store.install(store.release(), in_use);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "the program file is missing after unpacking (an antivirus program may have removed it)");
        const State state = read_state(store.root.path());
        // The mark is set when there is a working version to stay with. On a first install there
        // is none, and the release is left unmarked so that it can be tried again.
        EXPECT_EQ(state.bad, with_version_in_use ? std::vector<std::string>{"1.4.0"} : std::vector<std::string>{});
        // Unlike after an unsafe path, the partial folder is cleaned up here, and it was not given
        // the release's name.
        EXPECT_FALSE(fs::exists(store.root / "app-1.4.0.unpacking"));
        EXPECT_FALSE(fs::exists(store.root / "app-1.4.0"));
    }
}

TEST(InstallRelease, AFailingLauncherReplacementCountsOnlyWhenRequired) {
    // Carried but not required: the old launcher stays and the install goes on.
    {
        Store store;
        write_text(launcher_path(store.root.path()), "old launcher");
        // A copy, so that adding a launcher does not alter the package shared by the tests.
        auto entries = TYPICAL_PACKAGE;
        entries.push_back({.name = "launcher.exe", .data = "not a program"});
        store.write_package(entries);
        Manifest manifest = test::typical_manifest();
        // The manifest promises launcher 7 while min_launcher keeps its usual value. The file that
        // cannot be run is therefore a lost improvement and no reason to stop.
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
        // The package has no launcher.exe although the manifest says it carries one, so the
        // required replacement has to fail.
        manifest.launcher = 5;
        auto installed = store.install(store.release(manifest));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(),
                  "1.4.0 needs launcher 5, which could not be put in place: the package has no launcher");
        // The program is already under its final name and current.json does not exist, which fixes
        // the order of steps: folder first, launcher second, state last. A failure in the middle
        // leaves an unused folder, not a state naming a release the launcher cannot start.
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
    // The fake reads its answer from a file beside it, so the answer has to travel in the package.
    // The doubled backslashes leave \r\n as text for the fake to turn into bytes; the last \n ends
    // the line.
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
    // Also clears the process-wide flag that a successful replacement sets, so later tests start
    // without it.
    ASSERT_TRUE(put_old_launcher_back(store.root.path()));
    EXPECT_EQ(read_text(launcher_path(store.root.path())), "old launcher");
}
#endif

// 1.5.0's files filled ahead by another process into app-1.5.0.unpacking (as a staged
// release is, once moved out of the packages folder), with the release's file index;
// 1.4.0 is current.
struct StagedStore {
    TempRoot root{"staged"};
    std::vector<TrustedKey> keys = test::keys_for(test::dev_seed("main"));
    std::map<std::string, std::string> files = {
        {"kestrove.exe", "app 1.5.0"}, {"notes.txt", "1.5.0 notes"}, {"voice/big.dll", std::string(70000, 'v')}};
    FileIndex index;
    Release release;
    InstallWaits waits{.move_retry = 5ms, .generation_limit = 3000ms, .generation_poll = 20ms};

    // more: files beside the usual ones; launcher: the generation of the launcher.exe
    // among them that the release carries and needs (0: none).
    explicit StagedStore(const std::map<std::string, std::string>& more = {}, std::uint32_t launcher = 0) {
        files.insert(more.begin(), more.end());
        std::vector<ZipTestEntry> entries;
        for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data, .deflate = true});
        const fs::path zip = root / "built.zip";
        test::write_zip(zip, entries);
        const auto digest = sha256_file(zip);
        EXPECT_TRUE(digest);
        auto indexed = index_package(zip, {"kestrove-1.5.0-full.zip", digest->size, digest->sha256});
        EXPECT_TRUE(indexed) << indexed.error();
        index = std::move(*indexed);
        fs::remove(zip);
        Manifest manifest = test::typical_manifest();
        manifest.version = "1.5.0";
        manifest.files = {{"full", "kestrove-1.5.0-full.zip", digest->size, digest->sha256}};
        if (launcher != 0) {
            manifest.launcher = launcher;
            manifest.min_launcher = launcher;
        }
        release = test::sign_release(test::manifest_text(manifest), test::dev_seed("main"));
        for (const auto& [name, data] : files) write_text(unpacking() / name, data);
        write_text(root / "app-1.4.0" / "kestrove.exe", "app 1.4.0");
        write_text(root / "current.json", R"({"current": "1.4.0", "good": ["1.4.0"]})");
    }

    fs::path unpacking() const { return root / "app-1.5.0.unpacking"; }
    fs::path folder() const { return root / "app-1.5.0"; }

    Result<InstalledRelease, UpdateError> install() const {
        return install_staged_release(root.path(), release, index, keys, "stable", v("1.4.0"), waits);
    }

    // What is directly under the root.
    std::set<std::string> names() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(root.path())) names.insert(path_to_utf8(item.path().filename()));
        return names;
    }
};

TEST(InstallStagedRelease, InstallsTheFilesItCheckedInTheirPlace) {
    StagedStore store;
    bool checked = false;
    store.waits.after_check = [&] {
        checked = true;
        // Checked where they will stay: in the release's folder, the state not switched yet.
        EXPECT_TRUE(fs::exists(store.folder() / "kestrove.exe"));
        EXPECT_FALSE(fs::exists(store.unpacking()));
        EXPECT_EQ(read_state(store.root.path()).current, "1.4.0");
    };
    auto installed = store.install();
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(checked);
    EXPECT_EQ(installed->version, v("1.5.0"));
    EXPECT_EQ(read_state(store.root.path()).current, "1.5.0");
    for (const auto& [name, data] : store.files) EXPECT_EQ(read_text(store.folder() / name), data) << name;
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "app-1.5.0", "current.json", "current.json.good"}));
}

// Files that do not match the index: nothing of them stays, a folder of the same
// version that was there comes back, and the state is untouched. A missing program is
// one such fault (the version is not marked bad: its files, not the release, are at
// fault).
TEST(InstallStagedRelease, FilesThatDoNotMatchTheIndexAreRemovedAndWhatTheyReplacedComesBack) {
    struct Case {
        const char* what;
        std::function<void(const StagedStore&)> change;
        std::string reason;
    };
    const Case cases[] = {
        {"a file changed, same size", [](const StagedStore& s) { write_text(s.unpacking() / "notes.txt", "1.5.0 NOTES"); },
         "notes.txt is not the index's file"},
        {"the program missing", [](const StagedStore& s) { fs::remove(s.unpacking() / "kestrove.exe"); },
         "kestrove.exe is not the index's file"},
        {"a file more", [](const StagedStore& s) { write_text(s.unpacking() / "extra.dll", "x"); },
         "the folder holds extra.dll, which the index has not"},
    };
    for (const Case& c : cases) {
        for (const bool earlier_folder : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (earlier_folder ? ", over an earlier folder of 1.5.0" : ""));
            StagedStore store;
            if (earlier_folder) write_text(store.folder() / "kestrove.exe", "an earlier 1.5.0");
            c.change(store);
            auto installed = store.install();
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error().message(),
                      "the package does not match the manifest: its staged files do not match its index: " + c.reason);
            const State state = read_state(store.root.path());
            EXPECT_EQ(state.current, "1.4.0");
            EXPECT_TRUE(state.bad.empty());
            if (earlier_folder) {
                EXPECT_EQ(read_text(store.folder() / "kestrove.exe"), "an earlier 1.5.0");
                EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "app-1.5.0", "current.json"}));
            } else {
                EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.4.0", "current.json"}));
            }
        }
    }
}

#ifdef _WIN32
// From their check until the state names them, the staged files are held with writers
// refused: a change made meanwhile is refused, and what is installed is what was
// checked. (On POSIX an open file keeps no writer out, and nothing is held.)
TEST(InstallStagedRelease, FilesChangedBetweenTheCheckAndTheSwitchAreRefused) {
    for (const Change& change : changes_to_try()) {
        SCOPED_TRACE(change.what);
        StagedStore store;
        const fs::path notes = store.folder() / "notes.txt";
        std::optional<bool> changed;
        store.waits.after_check = [&] { changed = change.make(notes, "not the checked notes"); };
        auto installed = store.install();
        ASSERT_TRUE(changed.has_value()) << "the change was tried between the check and the switch";
        EXPECT_FALSE(*changed) << "the change took effect";
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_EQ(read_state(store.root.path()).current, "1.5.0");
        for (const auto& [name, data] : store.files) EXPECT_EQ(read_text(store.folder() / name), data) << name;
        // Refused because the install held the file: once it is done, the same change
        // goes through.
        EXPECT_TRUE(change.make(notes, "not the checked notes"));
    }
}

// The launcher a staged release carries is asked its generation (run) and copied while
// the release's files are held.
TEST(InstallStagedRelease, PutsTheCarriedLauncherInPlace) {
    const std::string fake = read_text(test::programs_dir() / "fake_launcher.exe");
    StagedStore store({{"launcher.exe", fake}, {"launcher.exe.answer", "print=kestrove-launcher 5\\r\\n\n"}}, 5);
    write_text(launcher_path(store.root.path()), "old launcher");
    auto installed = store.install();
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(installed->launcher_replaced);
    EXPECT_EQ(read_text(launcher_path(store.root.path())), fake);
    EXPECT_EQ(read_state(store.root.path()).current, "1.5.0");
}
#endif

TEST(RemoveUnusedReleases, KeepsCurrentAndPreviousAndWhatIsNotARelease) {
    TempRoot root("sweep");
    // Four of these have to go: the unused 1.2.0, the two leftovers of 1.4.0 and app-junk.
    // App-0.1.0 stays because the prefix is compared with its case, and app-file below because it
    // is no folder.
    for (const char* folder : {"app-1.2.0", "app-1.3.0", "app-1.4.0", "app-1.4.0.unpacking", "app-1.4.0.replaced",
                               "app-junk", "packages", "data", "App-0.1.0"}) {
        write_text(root / folder / "file", "x");
    }
    write_text(root / "app-file", "a file, not a folder");
    State state;
    state.current = "1.4.0";
    // The leading zero is deliberate. app-1.3.0 is kept only if versions are compared as parsed
    // numbers and not as text.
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
    // No previous version is named, so 1.2.0 has no protection.
    state.current = "1.4.0";
    remove_unused_releases(root.path(), state);
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(root.path())) left.insert(path_to_utf8(item.path().filename()));
    // The exact set shows that both the release and the older .removing folder are gone and that
    // no new one was left.
    EXPECT_EQ(left, (std::set<std::string>{"app-1.4.0"}));
}

#ifdef _WIN32
// Another profile's app runs a release that this launcher's state no longer names:
// the sweep leaves it whole, under its name, and removes it once it is free.
TEST(RemoveUnusedReleases, AFolderInUseStaysWholeUntilItIsFree) {
    TempRoot root("inuse");
    const std::string big(300000, 'b');
    // The held file sorts last, in a subfolder. A removal going file by file in name order would
    // have deleted a.dat and the program before it met the obstacle, which the checks below would
    // show.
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
        // Reading is still possible while the file is held, because the handle shares read access
        // but not deletion.
        EXPECT_EQ(read_text(root / "app-1.2.0" / "a.dat"), "first");
        EXPECT_EQ(read_text(root / "app-1.2.0" / "kestrove.exe"), "app 1.2.0");
        EXPECT_EQ(read_text(root / "app-1.2.0" / "z" / "z.dat"), big);
        EXPECT_FALSE(fs::exists(root / "app-1.2.0.removing"));
    }
    // The handle was closed at the end of the block, so the same sweep now finds the folder free.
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
    // Makes sure that the folder counts as in use at the start. Otherwise the sweep could remove
    // it at once and the test would say nothing about looking again.
    ASSERT_TRUE(tree_in_use(root / "app-1.2.0"));
    std::vector<std::chrono::milliseconds> pauses;
    // The callback takes the place of the real pause: it notes the length, lets the file go and
    // returns at once, so the second look finds the folder free without any time passing.
    remove_unused_releases(root.path(), state, [&](std::chrono::milliseconds length) {
        pauses.push_back(length);
        held.reset();
    });
    EXPECT_FALSE(pauses.empty()) << "the sweep found the folder in use and paused before it looked again";
    EXPECT_FALSE(fs::exists(root / "app-1.2.0"));
    EXPECT_FALSE(fs::exists(root / "app-1.2.0.removing"));
    // The current release is not touched by the repeated attempts.
    EXPECT_TRUE(fs::exists(root / "app-1.4.0" / "kestrove.exe"));
}

// A running program in a release folder: the check that keeps it from the sweep.
TEST(TreeInUse, ARunningProgramIsInUse) {
    TempRoot root("running");
    const fs::path folder = root / "app-1.0.0";
    fs::create_directories(folder);
    fs::copy_file(test::programs_dir() / "idle_app.exe", folder / "kestrove.exe");
    // The file alone does not count; the folder is in use through the running process.
    EXPECT_FALSE(tree_in_use(folder));
    KernelHandle process = test::start_program(folder / "kestrove.exe", {});
    ASSERT_TRUE(process);
    // Polled instead of asked once, so a short delay after the start does not fail the test.
    EXPECT_TRUE(test::wait_until([&] { return tree_in_use(folder); }));
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 10000);
    // TerminateProcess returns before the process has ended, so the wait above is needed before
    // the files can be expected to be free.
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
    // Recreates the moment of the cut: the old folder is set aside and the new one, written next,
    // is still under its .unpacking name.
    fs::rename(folder, store.root / "app-1.4.0.replaced");
    write_text(store.root / "app-1.4.0.unpacking" / "kestrove.exe", "app 1.4.0");
    // From here on come the folders that must not be restored: 1.2.0 is not named by the state,
    // and 1.3.0 is named but still has its own folder, which the older copy must not overwrite.
    write_text(store.root / "app-1.2.0.replaced" / "kestrove.exe", "app 1.2.0");
    write_text(store.root / "app-1.3.0" / "kestrove.exe", "app 1.3.0");
    write_text(store.root / "app-1.3.0.replaced" / "kestrove.exe", "an older copy of 1.3.0");
    State state = read_state(store.root.path());
    // Set in memory alone. The calls below work with the state they are given, and the file on
    // disk does not name 1.3.0.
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
    // The current version again exists just as app-1.4.0.replaced, a name the sweep otherwise
    // removes. Putting folders back has to come before the removal, or the sole copy would be
    // lost. The other leftovers go in the same call.
    remove_unused_releases(store.root.path(), state);
    EXPECT_EQ(store.names(), (std::set<std::string>{"app-1.3.0", "app-1.4.0", "current.json", "current.json.good"}));
    EXPECT_EQ(read_text(program_path(store.root.path(), v("1.4.0"))), "app 1.4.0");
}

TEST(NewestInstalledVersion, SkipsBadReleasesAndReleasesWithoutTheirProgram) {
    TempRoot root("newest");
    // Of these 1.2.0 wins: 1.9.0 is marked bad, 1.10.0 is still being unpacked, and a pre-release
    // such as 1.2.0-rc.1 ranks below its release.
    for (const char* folder : {"app-1.0.0", "app-1.2.0", "app-1.9.0", "app-1.10.0.unpacking", "app-1.2.0-rc.1"}) {
        write_text(root / folder / "kestrove.exe", "program");
    }
    // Two higher versions that cannot be started: 2.0.0 has no program, and in 2.1.0 a folder has
    // the program's name.
    fs::create_directories(root / "app-2.0.0");
    fs::create_directories(root / "app-2.1.0" / "kestrove.exe");
    State state;
    state.bad = {"1.9.0"};
    EXPECT_EQ(newest_installed_version(root.path(), state), v("1.2.0"));

    // With its program in place 2.0.0 becomes the newest, so the missing file was what ruled it
    // out. Marking it bad then leads back to 1.2.0.
    write_text(root / "app-2.0.0" / "kestrove.exe", "program");
    EXPECT_EQ(newest_installed_version(root.path(), state), v("2.0.0"));
    state.bad.push_back("2.0.0");
    EXPECT_EQ(newest_installed_version(root.path(), state), v("1.2.0"));

    TempRoot empty("newest");
    EXPECT_EQ(newest_installed_version(empty.path(), state), std::nullopt);
    // A root that does not exist gives the same answer as an empty one and is not an error.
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
