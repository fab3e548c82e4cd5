// Waiting envelopes in the packages folder: installed, refused or kept for later.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/text.hpp"
#include "common/log.hpp"
#include "crypto/sha256_file.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "everyday/everyday_start.hpp"
#include "everyday/hand_over.hpp"
#include "launcher_root.hpp"
#include "process_runner.hpp"
#include "release_maker.hpp"
#include "signing.hpp"
#include "stand_in.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/state.hpp"
#include "everyday/waiting_update.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

using Lines = std::vector<std::string>;

// Trusts one key, under the name main. The envelopes built here are signed with the same seed, so
// a refusal comes from what a case changes and not from the key list.
std::vector<TrustedKey> dev_keys() { return test::keys_for(test::dev_seed("main"), "main"); }

// Each case fills the packages folder of a fresh root, and one install call must then install
// nothing, give exactly one message and delete the envelope. The package goes when the envelope
// was read but the package does not match it, and stays when the envelope itself could not be
// used.
TEST(WaitingUpdate, RefusedEnvelopesAreDeletedWithTheirReasons) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> lay_out;
        const char* message;
        // Whether the package exists afterwards; also false in the cases that never write one.
        bool package_stays;
    };
    const auto made = test::make_release({"1.1.0", "stable", 1});
    const Case cases[] = {
        {"not json", [](const auto& p) { test::write_text(p / "stable.json", "not json"); },
         "the manifest cannot be read: unreadable waiting update", false},
        {"unknown key",
         [&](const auto& p) {
             // Key names are compared with case: the trusted key is main, so Main is unknown
             // although the signature is untouched.
             Release r = made.release;
             r.key = "Main";
             test::write_text(p / "stable.json", release_to_json(r));
             test::write_text(p / made.package_name, made.package_bytes);
         },
         "the manifest cannot be read: unreadable waiting update", true},
        {"missing package", [&](const auto& p) { test::write_text(p / "stable.json", release_to_json(made.release)); },
         "the package does not match the manifest: its package is missing", false},
        // Large envelopes: a manifest of 70,000 bytes whose signature does not match, a
        // correctly signed one of about 2 MB (above what is verified), and an envelope
        // above what is read at all; each is refused like any unreadable envelope.
        {"manifest of 70,000 bytes",
         [&](const auto& p) {
             Release r = made.release;
             // Pads with spaces up to 70,000 bytes in all. JSON allows the spaces, but the
             // signature was made over the shorter text and no longer fits.
             r.manifest += std::string(70000 - r.manifest.size(), ' ');
             test::write_text(p / "stable.json", release_to_json(r));
         },
         "the manifest cannot be read: unreadable waiting update", false},
        {"signed envelope of 2 MB",
         [&](const auto& p) {
             // Here the padding is signed too, so the signature fits and only the size is left as
             // the reason. The spaces alone are 1,990,000 bytes, a little below 2 MiB (2,097,152).
             const Release r = test::sign_release(made.release.manifest + std::string(1990000, ' '),
                                                  test::dev_seed("main"));
             test::write_text(p / "stable.json", release_to_json(r));
             test::write_text(p / made.package_name, made.package_bytes);
         },
         "the manifest cannot be read: unreadable waiting update", true},
        {"envelope above 2 MiB",
         [&](const auto& p) {
             // 3 << 20 is 3,145,728 spaces after a valid envelope. JSON allows trailing spaces, so
             // it is the size and not the syntax that makes this unreadable.
             test::write_text(p / "stable.json", release_to_json(made.release) + std::string(3 << 20, ' '));
         },
         "the manifest cannot be read: unreadable waiting update", false},
        {"damaged package",
         [&](const auto& p) {
             test::place_release(p, made, "stable");
             // Overwrites the package just placed with one byte more, so the signed envelope is
             // still good and only the package disagrees with it.
             test::write_text(p / made.package_name, made.package_bytes + "x");
         },
         "the package does not match the manifest: kestrove-1.1.0-full.zip", false},
    };
    for (const Case& c : cases) {
        test::TempRoot root("waiting");
        const auto packages = packages_dir(root.path());
        c.lay_out(packages);
        const WaitingResult r = install_waiting_releases(root.path(), dev_keys(), {"stable", "beta"});
        EXPECT_TRUE(r.installed.empty()) << c.name;
        EXPECT_EQ(r.messages, Lines{c.message}) << c.name;
        EXPECT_FALSE(std::filesystem::exists(packages / "stable.json")) << c.name;
        EXPECT_EQ(std::filesystem::exists(packages / made.package_name), c.package_stays) << c.name;
    }
}

// A waiting update whose package passes its size and SHA-256 but holds an entry whose
// data is corrupt was published broken: it is refused with its files at the first
// start and not tried again. One whose package cannot be read for now (another program
// holds it open without read sharing) waits, and installs at a later start.
TEST(WaitingUpdate, ACorruptPackageIsRefusedOnceAndAnUnreadableOneWaits) {
    struct Case {
        const char* what;
        bool corrupt_entry;  // else held open without read sharing during the first start
        std::string first_message;  // exact, or a part of it when held
    };
    const Case cases[] = {
        {"a corrupt entry", true, "the package does not match the manifest: the CRC of kestrove.exe does not match"},
        {"held without read sharing", false, "(os error "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempRoot root("waiting");
        const auto packages = packages_dir(root.path());
        test::MadeRelease made = test::make_release({"1.1.0", "stable", 1});
        if (c.corrupt_entry) {
            const std::string program = test::read_text(test::programs_dir() / "stand_in_app.exe");
            test::write_zip(root / "corrupt.zip", {{.name = "kestrove.exe", .data = program, .deflate = true, .crc = 5}});
            made.package_bytes = test::read_text(root / "corrupt.zip");
            const auto digest = sha256_file(root / "corrupt.zip");
            ASSERT_TRUE(digest);
            auto manifest = parse_manifest(made.release.manifest);
            ASSERT_TRUE(manifest);
            manifest->files = {PackageFile{"full", made.package_name, digest->size, digest->sha256}};
            made.release = test::sign_release(test::manifest_text(*manifest), test::dev_seed("main"), "main");
            // The package is the one its signed manifest names.
            ASSERT_TRUE(check_package(*manifest, root / "corrupt.zip"));
        }
        test::place_release(packages, made, "stable");
        const auto package = packages / made.package_name;
        FileHandle held;
        if (!c.corrupt_entry) {
            held.reset(::CreateFileW(package.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.valid());
            FileHandle reader(::CreateFileW(package.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
            ASSERT_FALSE(reader.valid()) << "another reader is kept out";
            ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }

        const WaitingResult first = install_waiting_releases(root.path(), dev_keys(), {"stable"});
        held.reset();
        EXPECT_TRUE(first.installed.empty());
        ASSERT_EQ(first.messages.size(), 1u);
        if (c.corrupt_entry) {
            EXPECT_EQ(first.messages[0], c.first_message);
        } else {
            EXPECT_NE(first.messages[0].find(c.first_message), std::string::npos) << first.messages[0];
        }
        EXPECT_FALSE(read_state(root.path()).current);
        EXPECT_EQ(std::filesystem::exists(packages / "stable.json"), !c.corrupt_entry);
        EXPECT_EQ(std::filesystem::exists(package), !c.corrupt_entry);

        const WaitingResult next = install_waiting_releases(root.path(), dev_keys(), {"stable"});
        if (c.corrupt_entry) {
            EXPECT_TRUE(next.installed.empty());
            EXPECT_TRUE(next.messages.empty()) << testing::PrintToString(next.messages);
        } else {
            EXPECT_EQ(next.installed, std::vector<Version>{parse_version("1.1.0").value()})
                << testing::PrintToString(next.messages);
            EXPECT_EQ(read_state(root.path()).current, "1.1.0");
            EXPECT_FALSE(std::filesystem::exists(package));
        }
    }
}

// 1.5.0 waiting as staged files: its envelope, its file index and the folder
// packages\1.5.0.staged, without its package (1.4.0 is current).
struct StagedRelease {
    // Declared first because staged and index below are built from it, and members are initialised
    // in the order of declaration.
    test::TempRoot root{"staged"};
    // The zip, the staged folder and the later comparisons are all made from this one map. The
    // file under voice covers nested paths.
    std::map<std::string, std::string> files = {
        {"kestrove.exe", "MZ 1.5.0"}, {"notes.txt", "1.5.0 notes"}, {"voice/big.dll", test::noise(70000, 4)}};
    std::filesystem::path staged = packages_dir(root.path()) / "1.5.0.staged";
    std::filesystem::path index = packages_dir(root.path()) / "kestrove-1.5.0-files.json";
    std::string package_bytes;

    // Builds outward from the zip: its digest goes into the index, the index's digest goes into
    // the manifest, and the manifest is signed last. A change to one step has to come before the
    // steps after it, or the digests no longer agree.
    StagedRelease() {
        std::vector<test::ZipTestEntry> entries;
        for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data, .deflate = true});
        const std::filesystem::path zip = root / "built.zip";
        test::write_zip(zip, entries);
        const auto digest = sha256_file(zip);
        auto indexed = index_package(zip, {"kestrove-1.5.0-full.zip", digest->size, digest->sha256});
        // EXPECT rather than ASSERT: the ASSERT macros return from the function, which googletest
        // does not allow in a constructor.
        EXPECT_TRUE(indexed.ok());
        // Kept before the zip is deleted, so that a test can lay out the very package the manifest
        // describes.
        package_bytes = test::read_text(zip);
        std::filesystem::remove(zip);
        test::write_text(index, file_index_to_json(*indexed));
        // Taken from the file as written: one space added to it later is enough to make the index
        // unusable, as a case below shows.
        const auto index_digest = sha256_file(index);
        Manifest manifest = test::typical_manifest();
        manifest.version = "1.5.0";
        manifest.sequence = 2;
        // The package is listed with its true size and digest although it is not on disk.
        manifest.files = {{"full", "kestrove-1.5.0-full.zip", digest->size, digest->sha256},
                          {"files", "kestrove-1.5.0-files.json", index_digest->size, index_digest->sha256}};
        test::write_text(waiting_release_path(root.path(), "stable"),
                         release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("main"))));
        for (const auto& [name, data] : files) test::write_text(staged / name, data);
        test::write_text(root / "app-1.4.0" / "kestrove.exe", "MZ 1.4.0");
        test::write_text(root / "current.json", R"({"current": "1.4.0", "good": ["1.4.0"]})");
    }
};

// The plain success: envelope, index and staged files agree, and no package is there to fall back
// on, so app-1.5.0 can only come from the staged folder.
TEST(WaitingUpdate, StagedFilesAreCheckedAfreshThenInstalledWithoutAPackage) {
    StagedRelease r;
    const WaitingResult installed = install_waiting_releases(r.root.path(), dev_keys(), {"stable"});
    ASSERT_EQ(installed.installed, std::vector<Version>{parse_version("1.5.0").value()});
    EXPECT_EQ(read_state(r.root.path()).current, "1.5.0");
    for (const auto& [name, data] : r.files) EXPECT_EQ(test::read_text(r.root / "app-1.5.0" / name), data) << name;
    EXPECT_FALSE(std::filesystem::exists(r.staged));
    EXPECT_FALSE(std::filesystem::exists(r.index));
    EXPECT_FALSE(std::filesystem::exists(waiting_release_path(r.root.path(), "stable")));
}

TEST(WaitingUpdate, WithoutItsIndexTheStagedFilesGoAndThePackageIsInstalled) {
    StagedRelease r;
    // Without the index there is nothing to check the staged files against, so they are dropped
    // unused and the package is taken instead.
    std::filesystem::remove(r.index);
    test::write_text(packages_dir(r.root.path()) / "kestrove-1.5.0-full.zip", r.package_bytes);
    const WaitingResult installed = install_waiting_releases(r.root.path(), dev_keys(), {"stable"});
    ASSERT_EQ(installed.installed, std::vector<Version>{parse_version("1.5.0").value()});
    for (const auto& [name, data] : r.files) EXPECT_EQ(test::read_text(r.root / "app-1.5.0" / name), data) << name;
    EXPECT_FALSE(std::filesystem::exists(r.staged));
    EXPECT_FALSE(std::filesystem::exists(packages_dir(r.root.path()) / "kestrove-1.5.0-full.zip"));
}

// With a usable index the message names the staged file at fault; without one the staged files are
// dropped and the missing package is reported. Both ways leave 1.4.0 current and clear away what
// waited.
TEST(WaitingUpdate, StagedFilesThatDoNotMatchTheirIndexAreRefusedAndRemoved) {
    struct Case {
        std::string what;
        std::function<void(StagedRelease&)> change;
        std::string reason;   // of the staged files' refusal
        std::string message = "";  // the whole message, when it is another refusal
    };
    // The first case keeps the length at 11 characters, so comparing sizes alone would let it
    // through. The extra file shows that the folder is also checked for names the index lacks.
    const std::vector<Case> cases = {
        {"a file changed, same size", [](StagedRelease& r) { test::write_text(r.staged / "notes.txt", "1.5.0 NOTES"); },
         "notes.txt is not the index's file"},
        {"a file missing", [](StagedRelease& r) { std::filesystem::remove(r.staged / "voice" / "big.dll"); },
         "voice/big.dll is not the index's file"},
        {"a file more", [](StagedRelease& r) { test::write_text(r.staged / "extra.txt", "x"); },
         "the folder holds extra.txt, which the index has not"},
        // Without a usable index the staged files go, and the package would be installed:
        // here there is none.
        {"the index changed", [](StagedRelease& r) { test::write_text(r.index, test::read_text(r.index) + " "); },
         "", "the package does not match the manifest: its package is missing"},
        {"the index missing", [](StagedRelease& r) { std::filesystem::remove(r.index); }, "",
         "the package does not match the manifest: its package is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new one for each case, since the change and the install both alter its folders.
        StagedRelease r;
        c.change(r);
        const WaitingResult refused = install_waiting_releases(r.root.path(), dev_keys(), {"stable"});
        EXPECT_TRUE(refused.installed.empty());
        ASSERT_EQ(refused.messages.size(), 1u);
        // Only the start is compared, so the message may go on after it. The first three cases
        // append their reason to the fixed words; the last two set message, and their empty reason
        // is not used.
        const std::string prefix = c.message.empty() ? "the package does not match the manifest: its staged files do "
                                                       "not match its index: " + c.reason
                                                     : c.message;
        EXPECT_EQ(refused.messages[0].substr(0, prefix.size()), prefix) << refused.messages[0];
        EXPECT_EQ(read_state(r.root.path()).current, "1.4.0");
        EXPECT_FALSE(std::filesystem::exists(r.root / "app-1.5.0"));
        EXPECT_FALSE(std::filesystem::exists(r.root / "app-1.5.0.unpacking"));
        EXPECT_FALSE(std::filesystem::exists(r.staged));
        EXPECT_FALSE(std::filesystem::exists(r.index));
        EXPECT_FALSE(std::filesystem::exists(waiting_release_path(r.root.path(), "stable")));
    }
}

// An install that fails for now (a folder of the same version in use) puts the staged
// files back where they waited, beside their index and envelope, and a later attempt
// installs them.
TEST(WaitingUpdate, StagedFilesGoBackWhenTheInstallFailsForNow) {
    StagedRelease r;
    // A set-aside folder that cannot be cleared (a file in it held open without delete
    // sharing) keeps the earlier folder of 1.5.0 from being set aside.
    test::write_text(r.root / "app-1.5.0" / "kestrove.exe", "an earlier 1.5.0");
    test::write_text(r.root / "app-1.5.0.replaced" / "kestrove.exe", "held");
    FileHandle held(::CreateFileW((r.root / "app-1.5.0.replaced" / "kestrove.exe").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    const WaitingResult kept = install_waiting_releases(r.root.path(), dev_keys(), {"stable"});
    ASSERT_EQ(kept.messages.size(), 1u);
    EXPECT_NE(kept.messages[0].find(" is in use and could not be replaced: "), std::string::npos) << kept.messages[0];
    EXPECT_TRUE(kept.installed.empty());
    EXPECT_EQ(read_state(r.root.path()).current, "1.4.0");
    for (const auto& [name, data] : r.files) EXPECT_TRUE(test::read_text(r.staged / name) == data) << name;
    EXPECT_TRUE(std::filesystem::exists(r.index));
    EXPECT_TRUE(std::filesystem::exists(waiting_release_path(r.root.path(), "stable")));
    EXPECT_FALSE(std::filesystem::exists(r.root / "app-1.5.0.unpacking"));

    held.reset();
    const WaitingResult installed = install_waiting_releases(r.root.path(), dev_keys(), {"stable"});
    ASSERT_EQ(installed.installed, std::vector<Version>{parse_version("1.5.0").value()})
        << testing::PrintToString(installed.messages);
    for (const auto& [name, data] : r.files) {
        EXPECT_TRUE(test::read_text(r.root / "app-1.5.0" / name) == data) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(r.staged));
}

TEST(WaitingUpdate, StableFirstThenBetaJudgedAgainstIt) {
    test::TempRoot root("both");
    test::place_release(packages_dir(root.path()), test::make_release({"1.2.0", "stable", 1}), "stable");
    // Beta is older than what stable makes current: not newer.
    test::place_release(packages_dir(root.path()), test::make_release({"1.1.0", "beta", 1}), "beta");
    // Stable makes 1.2.0 current first. Beta's 1.1.0 is then measured against 1.2.0 and not
    // against the empty root the call began with, hence one install and one refusal.
    const WaitingResult r = install_waiting_releases(root.path(), dev_keys(), {"stable", "beta"});
    ASSERT_EQ(r.installed.size(), 1u);
    EXPECT_EQ(r.installed[0].to_string(), "1.2.0");
    EXPECT_EQ(r.messages, Lines{"not newer than the version in use, or marked bad on this PC"});
    EXPECT_EQ(read_state(root.path()).current, "1.2.0");
    // This refusal is final: the envelope and its package both go, unlike in the folder-in-use
    // case below.
    EXPECT_FALSE(std::filesystem::exists(packages_dir(root.path()) / "beta.json"));
    EXPECT_FALSE(std::filesystem::exists(packages_dir(root.path()) / "kestrove-1.1.0-full.zip"));
}

TEST(WaitingUpdate, AnInstallThatCannotReplaceAFolderInUseKeepsBothFiles) {
    test::TempRoot root("inuse");
    const auto made = test::make_release({"1.1.0", "stable", 1});
    test::place_release(packages_dir(root.path()), made, "stable");
    // The same release is installed and cannot be set aside: on Windows a running file
    // inside it stops the move; here a set-aside folder that cannot be cleared (a file
    // in it held open without delete sharing) stops it the same way under Wine too.
    test::write_text(root / "app-1.1.0" / "kestrove.exe", "running");
    test::write_text(root / "app-1.1.0.replaced" / "kestrove.exe", "held");
    // FILE_SHARE_READ without FILE_SHARE_DELETE makes a deletion fail while the handle is open, so
    // it must stay open across the install call.
    FileHandle held(::CreateFileW((root / "app-1.1.0.replaced" / "kestrove.exe").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    const WaitingResult r = install_waiting_releases(root.path(), dev_keys(), {"stable"});
    held.reset();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find(" is in use and could not be replaced: "), std::string::npos) << r.messages[0];
    // The failure lies in the moment and not in the release, so envelope and package both stay for
    // a later try.
    EXPECT_TRUE(std::filesystem::exists(packages_dir(root.path()) / "stable.json"));
    EXPECT_TRUE(std::filesystem::exists(packages_dir(root.path()) / made.package_name));
}

TEST(WaitingUpdate, RestartExplainsBothRefusals) {
    test::TempRoot root("restart");
    open_log(root.path());
    test::write_text(root / "current.json", R"({"current": "1.0.0"})");
    // Two shapes of unreadable: an object without the members of an envelope, and JSON that is no
    // object at all.
    test::write_text(packages_dir(root.path()) / "stable.json", "{}");
    test::write_text(packages_dir(root.path()) / "beta.json", "[]");
    const RestartResult restarted = install_updates_for_restart(root.path(), *parse_version("1.0.0"));
    EXPECT_FALSE(restarted.launcher_replaced);
    // One refusal for each channel, joined with a semicolon; equal texts are not merged.
    EXPECT_EQ(restarted.explanation, "the manifest cannot be read: unreadable waiting update; "
                    "the manifest cannot be read: unreadable waiting update");
}

// The launcher in place cannot run, so the old one is put back under its name and the same
// hand_over call goes on to start the app.
TEST(HandOver, NewLauncherThatCannotStartIsPutBackAndTheOldOneCarriesOn) {
    test::TempRoot root("handover");
    open_log(root.path());
    // Plain text is no executable, so Windows refuses to start it and the hand-over has to
    // recover.
    test::write_text(root / "Kestrove.exe", "not a program");
    std::filesystem::copy_file(test::programs_dir() / "fake_launcher.exe", root / "Kestrove.exe.old");
    test::install_stand_in(root.path(), "1.0.0");
    test::write_text(root / "current.json", R"({"current": "1.0.0", "good": ["1.0.0"]})");
    // The server is port 1 of this machine, so the run does not depend on a real update server.
    Options options = parse_options({"--root", path_to_utf8(root.path()), "--server", "http://127.0.0.1:1"}).value();
    options.app_args = build_app_args(options);
    EXPECT_EQ(hand_over(root.path(), options), 0);
    const std::string log = test::read_text(root / "data" / "logs" / "launcher.log");
    EXPECT_NE(log.find("a newer launcher is in place: handing over"), std::string::npos);
    EXPECT_NE(log.find("the new launcher did not start ("), std::string::npos);
    EXPECT_NE(log.find("); putting the old one back"), std::string::npos);
    EXPECT_NE(log.find("starting 1.0.0"), std::string::npos) << "the old launcher starts the app itself";
    EXPECT_EQ(test::read_text(root / "Kestrove.exe"), test::read_text(test::programs_dir() / "fake_launcher.exe"));
    // Exactly one start: the failed hand-over must not lead to the app being started twice.
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u);
}

// The same failure with no Kestrove.exe.old laid out, so nothing can be put back. The run must log
// that, still start the app and return 0.
TEST(HandOver, PutBackFailureIsLoggedAndTheRunGoesOn) {
    test::TempRoot root("handover2");
    open_log(root.path());
    test::write_text(root / "Kestrove.exe", "not a program");
    test::install_stand_in(root.path(), "1.0.0");
    test::write_text(root / "current.json", R"({"current": "1.0.0", "good": ["1.0.0"]})");
    Options options = parse_options({"--root", path_to_utf8(root.path()), "--server", "http://127.0.0.1:1"}).value();
    EXPECT_EQ(hand_over(root.path(), options), 0);
    const std::string log = test::read_text(root / "data" / "logs" / "launcher.log");
    EXPECT_NE(log.find("the old launcher could not be put back: no old launcher kept"), std::string::npos) << log;
    EXPECT_NE(log.find("starting 1.0.0"), std::string::npos);
}

}  // namespace
}  // namespace kestrove
