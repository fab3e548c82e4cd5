/*
 * Runs the publishing tool's commands end to end on temporary folders and checks exit codes,
 * messages and the files left behind. Most tests build a Publisher, fill a release folder, call
 * pack or rollout through it, and read the result back by parsing the channel's answer and
 * verifying it with the trusted keys. Refusal tests first bring the tree into a known state, then
 * require the tree and the answer to be unchanged after the failed run. Within one tree every new
 * pack needs a higher sequence, while rollout re-signs at the same one, so the order of runs in a
 * test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256_file.hpp"
#include "fake_signer.hpp"
#include "folder_tree.hpp"
#include "formats/file_index.hpp"
#include "formats/key_file.hpp"
#include "formats/manifest.hpp"
#include "formats/package_index.hpp"
#include "publish.hpp"
#include "signing.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "update_tree.hpp"
#include "windows_program_bytes.hpp"
#include "zip_writer.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#endif

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

// A release folder, a tree and the development key, and pack run on them.
struct Publisher {
    // Stays the first member: tree and key are built from it, and members are initialised in the
    // order they are declared.
    TempRoot root{"pack"};
    // Only a path; the constructor does not create the folder. Several tests rely on this and take
    // its absence after a refused first pack as proof that nothing was written.
    fs::path tree = root / "tree";
    fs::path key = root / "main.key";

    // Writes the private key of the development seed "main". The tool accepts this key under the
    // name "main" without --untrusted-key, so a test needs no further setup before it packs.
    Publisher() { write_text(key, key_file_text(test::dev_seed("main"))); }

    // The app text becomes part of the program's bytes, so two releases with different texts
    // differ in content and two with the same text are equal. Calling it again with the same name
    // rewrites the same folder.
    fs::path release(const std::string& name, const std::string& app) const {
        const fs::path folder = root / name;
        write_text(folder / "kestrove.exe", test::windows_x64_program(app));
        write_text(folder / "kestrove.ico", "icon");
        return folder;
    }

    // Version and sequence are passed as text so that tests can also hand over values the tool
    // must refuse. Options in more are added to the command line; the channel is fixed to stable,
    // so a test of another channel calls run itself.
    ToolRun pack(const fs::path& folder, const std::string& version, const std::string& sequence,
                 const std::vector<std::string>& more = {}) const {
        return pack_on_stable(tree, key, folder, version, sequence, more);
    }

    // Reads the file on each call, so a copy kept from before a run can be compared with a new
    // call to see whether the run touched the answer.
    std::string answer() const { return read_text(answer_path(tree, "stable")); }

    ToolRun rollout(const std::string& percent, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {"rollout", "--channel", "stable", "--percent", percent, "--tree", p(tree)};
        // The default key is added only when the caller gives none, so that no option appears
        // twice. The search knows just the separate word --key, not --key=path, and a caller who
        // passes --key has to pass --name as well.
        if (std::find(more.begin(), more.end(), "--key") == more.end()) {
            args.insert(args.end(), {"--key", p(key), "--name", "main"});
        }
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

    // The answer verified as the launcher verifies it.
    Manifest manifest() const {
        const auto release = parse_release(answer());
        // A function that returns a value cannot use ASSERT_TRUE, so a failure is recorded here
        // and an empty Manifest returned. The test goes on, and its later comparisons fail without
        // a failed result being dereferenced.
        EXPECT_TRUE(release.ok());
        if (!release) return {};
        auto manifest = verify_release(*release, trusted_keys(), "stable");
        EXPECT_TRUE(manifest.ok()) << (manifest.ok() ? "" : manifest.error().message());
        return manifest ? *manifest : Manifest{};
    }
};

TEST(PublishPack, PublishesATreeThatTheLauncherAccepts) {
    Publisher publisher;
    // The last two bytes are one UTF-8 letter outside ASCII. Comparing the notes with the same
    // literal further down shows that neither the letter nor the line feed is lost in the JSON and
    // back.
    write_text(publisher.root / "notes.txt", "Better calls.\n\xC3\xBC");
    // The version is given as 01.0.0 and must come out as 1.0.0 in messages, manifest and file
    // names. --recall is given twice, once as two words and once with an equals sign, and both
    // have to be collected in order.
    const ToolRun first = publisher.pack(publisher.release("r100", "app 1.0.0"), "01.0.0", "7",
                                         {"--min-launcher", "3", "--released-at", "1700000000", "--notes",
                                          p(publisher.root / "notes.txt"), "--recall", "0.9.0", "--recall=0.9.1"});
    ASSERT_EQ(first.code, EXIT_OK) << first.err;
    EXPECT_TRUE(first.err.empty()) << first.err;
    EXPECT_NE(first.out.find("published 1.0.0 on stable (sequence 7)"), std::string::npos) << first.out;
    // What the tool prints beside the key's name is the whole public key in Base64, derived here
    // from the seed, not a shortened hash.
    const std::string fingerprint = encode_base64(ed25519_public_key(test::dev_seed("main")).value());
    EXPECT_NE(first.out.find("signed with the \"main\" key " + fingerprint + "\n"), std::string::npos) << first.out;

    const Manifest manifest = publisher.manifest();
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_EQ(manifest.sequence, 7u);
    EXPECT_EQ(manifest.released_at, 1700000000);
    EXPECT_EQ(manifest.min_launcher, 3u);
    // No --launcher-generation was given and the folder has no launcher.exe, so the field is
    // written as 0.
    EXPECT_EQ(manifest.launcher, 0u);
    EXPECT_EQ(manifest.recalls, (std::vector<std::string>{"0.9.0", "0.9.1"}));
    EXPECT_EQ(manifest.notes, "Better calls.\n\xC3\xBC");
    // An ASSERT, because the next lines index into the list. The full package comes first and the
    // file index second.
    ASSERT_EQ(manifest.files.size(), 2u);
    EXPECT_EQ(manifest.files[0].name, "kestrove-1.0.0-full.zip");
    EXPECT_EQ(manifest.files[1].kind, "files");
    EXPECT_EQ(manifest.files[1].name, "kestrove-1.0.0-files.json");
    // All twelve fields are written.
    for (const char* field : {"format", "product", "platform", "channel", "sequence", "version", "released_at",
                              "min_launcher", "launcher", "recalls", "notes", "files"}) {
        // Searches the JSON text that was signed, since a value such as launcher 0 in the parsed
        // struct would not show whether the field had been written. The rollout is not in the list
        // because this pack did not set one.
        EXPECT_NE(parse_release(publisher.answer())->manifest.find("\"" + std::string(field) + "\":"),
                  std::string::npos)
            << field;
    }

    const ToolRun verified = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(verified.code, EXIT_OK) << verified.out << verified.err;
    // Compared whole, so the order of the three lines counts too. The words "(not set)" tell a
    // manifest without a rollout from one that says 100, which prints as plain "rollout: 100%".
    EXPECT_EQ(verified.out, "stable: 1.0.0 (sequence 7), kestrove-1.0.0-full.zip matches\n"
                            "kestrove-1.0.0-files.json matches it entry by entry\n"
                            "rollout: 100% (not set)\n");
    const ToolRun unpacked = run({"unpack",
                                  p(package_path(publisher.tree, "stable", "1.0.0", "kestrove-1.0.0-full.zip")),
                                  p(publisher.root / "unpacked")});
    EXPECT_EQ(unpacked.code, EXIT_OK) << unpacked.out;
    EXPECT_EQ(read_text(publisher.root / "unpacked" / "kestrove.exe"), test::windows_x64_program("app 1.0.0"));

    // The next release replaces the answer; the earlier package stays.
    const ToolRun second = publisher.pack(publisher.release("r101", "app 1.0.1"), "1.0.1", "8");
    ASSERT_EQ(second.code, EXIT_OK) << second.err;
    EXPECT_EQ(publisher.manifest().version, "1.0.1");
    for (const char* version : {"1.0.0", "1.0.1"}) {
        EXPECT_TRUE(fs::is_regular_file(package_path(publisher.tree, "stable", version,
                                                     "kestrove-" + std::string(version) + "-full.zip")))
            << version;
    }
    // The scratch folder lies with the tree while pack works; it must be gone after a success just
    // as after a refusal.
    EXPECT_FALSE(fs::exists(scratch_dir(publisher.tree)));
}

TEST(PublishPack, RefusalsLeaveTheTreeAsItWas) {
    Publisher publisher;
    const fs::path good = publisher.release("good", "app");
    // Sequence 5 is the baseline for the cases below. A case with 6 passes the sequence check and
    // so must fail for its own reason, while 5 and 4 show that an equal number is refused as well
    // as a lower one.
    ASSERT_EQ(publisher.pack(good, "1.0.0", "5").code, EXIT_OK);
    const fs::path no_program = publisher.root / "no-program";
    write_text(no_program / "readme.txt", "no app here");
    // Makes kestrove.exe a folder, so the name exists at the top of the release but is not a file.
    // A check for mere existence would let it through.
    write_text(no_program / "kestrove.exe" / "folder.txt", "a folder is not the program");
    // The byte 0xFF cannot occur in UTF-8 at all, so this one byte is enough to make the file
    // invalid.
    write_text(publisher.root / "bad-notes.txt", "\xFF");
    // Exactly as long as a whole manifest may be. The notes file itself is not above the limit,
    // but the other fields around the notes push the manifest over it, which is a different
    // refusal from the one for a notes file that is too large.
    write_text(publisher.root / "long-notes.txt", std::string(MAX_MANIFEST_SIZE, 'a'));

    const auto before = test::folder_tree(publisher.tree);
    const std::string answer_before = publisher.answer();
    // One pack command each; expected is looked for as a part of the error output, because the
    // messages also carry paths that change from run to run.
    struct Case {
        fs::path folder;
        std::string version;
        std::string sequence;
        std::vector<std::string> more;
        std::string expected;
    };
    const Case cases[] = {
        {good, "1.0", "6", {}, "the version 1.0 does not parse"},
        {good, "v1.0.1", "6", {}, "the version v1.0.1 does not parse"},
        {good, "1.0.1-rc.unpacking", "6", {},
         "the version 1.0.1-rc.unpacking cannot be published: launchers name a release's .unpacking folder like "
         "this, not the release"},
        {good, "1.0.1", "5", {}, "sequence 5 is not above the channel's current one (5)"},
        {good, "1.0.1", "4", {}, "sequence 4 is not above the channel's current one (5)"},
        {no_program, "1.0.1", "6", {}, "has no kestrove.exe at its top"},
        {publisher.root / "missing", "1.0.1", "6", {}, "is not a folder"},
        {good, "1.0.1", "6", {"--recall", "1.x"}, "--recall 1.x is not a version"},
        {good, "1.0.1", "6", {"--launcher-generation", "5"},
         "--launcher-generation needs a launcher.exe at the top of the release folder"},
        {good, "1.0.1", "6", {"--notes", p(publisher.root / "bad-notes.txt")}, "the notes file is not UTF-8 text"},
        {good, "1.0.1", "6", {"--notes", p(publisher.root / "long-notes.txt")},
         "the manifest would be larger than 1 MiB"},
    };
    // The cases share one tree and are independent only because each refusal leaves it alone. If
    // one were to publish with sequence 6, the later cases with 6 would fail on the sequence and
    // not on what they test.
    for (const Case& c : cases) {
        const ToolRun result = publisher.pack(c.folder, c.version, c.sequence, c.more);
        EXPECT_EQ(result.code, EXIT_FAILED) << c.expected;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("; nothing published\n"), std::string::npos) << result.err;
        EXPECT_EQ(test::folder_tree(publisher.tree), before) << c.expected;
        EXPECT_EQ(publisher.answer(), answer_before) << c.expected;
    }

    // Another channel name that cannot stand in a path.
    const ToolRun bad_channel =
        run({"pack", "--version", "1.0.1", "--channel", "../stable", "--sequence", "6", "--key", p(publisher.key),
             "--name", "main", "--tree", p(publisher.tree), p(good)});
    // The answer of a channel is windows-x64/<channel>.json, so ../stable would name a file one
    // folder further up. Note the exit code: pack reports such a name as a failed run, while
    // rollout and verify-tree treat a/b as a usage error.
    EXPECT_EQ(bad_channel.code, EXIT_FAILED);
    EXPECT_NE(bad_channel.err.find("the channel name ../stable cannot be published"), std::string::npos);
    EXPECT_EQ(test::folder_tree(publisher.tree), before);
}

TEST(PublishPack, AnUnreadableAnswerIsNotOverwritten) {
    Publisher publisher;
    // With an unreadable answer the channel's current sequence and signing key are unknown, so not
    // even sequence 1 can be judged. Pack has to stop and must not take the channel for an empty
    // one.
    write_text(answer_path(publisher.tree, "stable"), "{ not an envelope");
    const ToolRun result = publisher.pack(publisher.release("r", "app"), "1.0.0", "1");
    EXPECT_EQ(result.code, EXIT_FAILED);
    EXPECT_NE(result.err.find("cannot be read"), std::string::npos) << result.err;
    EXPECT_EQ(publisher.answer(), "{ not an envelope");
}

// Every small file the tool reads whole has its format's limit: a file far above it
// (sparse, so cheap to make) is refused with the size it has, and never read.
TEST(PublishFiles, FilesAboveTheirLimitAreRefusedUnread) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    ASSERT_EQ(publisher.pack(folder, "1.0.0", "1").code, EXIT_OK);
    const fs::path huge = publisher.root / "huge.bin";
    test::write_sparse_file(huge, test::HUGE_FILE_SIZE);
    // Confirms that the file system reports the full size for a file with almost no data in it;
    // the expected messages below depend on it.
    ASSERT_EQ(fs::file_size(huge), test::HUGE_FILE_SIZE);
    const std::string answer_before = publisher.answer();
    write_text(publisher.root / "manifest.json", test::manifest_text(test::typical_manifest()));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    };
    // HUGE_FILE_SIZE written out as the messages show it: 2 to the power of 31, one more than a
    // signed 32-bit integer holds, so a size cut to that type would be visible. It has to change
    // together with the constant.
    const std::string size = "(2147483648 bytes)";
    // Notes and manifest may have 1 MiB; the envelope, which holds the manifest as an escaped
    // string and is therefore longer, may have 2 MiB. A key file has one exact form, 44 characters
    // for 32 bytes in Base64 plus a line feed, so its message names the form and not a size.
    const std::vector<Case> cases = {
        {"the signing key",
         {"pack", "--version", "1.0.1", "--channel", "stable", "--sequence", "2", "--key", p(huge), "--name", "main",
          "--tree", p(publisher.tree), p(folder)},
         "kestrove-publish: " + p(huge) + " is not a key file (44 characters of Base64 and a line feed)\n"},
        {"the release notes",
         {"pack", "--version", "1.0.1", "--channel", "stable", "--sequence", "2", "--key", p(publisher.key), "--name",
          "main", "--tree", p(publisher.tree), "--notes", p(huge), p(folder)},
         "the notes file is larger than 1 MiB " + size + ", more than launchers read in a manifest; shorten the notes"},
        {"the manifest to sign",
         {"sign", "--key", p(publisher.key), "--name", "main", "--out", p(publisher.root / "out.json"), p(huge)},
         "kestrove-publish: the manifest cannot be read: larger than 1 MiB " + size + "\n"},
        {"the envelope to verify",
         {"verify", "--channel", "stable", p(huge)},
         "kestrove-publish: the envelope cannot be read: larger than 2 MiB " + size + "\n"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.code, EXIT_FAILED) << c.what;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(publisher.answer(), answer_before) << c.what;
    }
    // The refused sign command must not leave an output file, not even an empty one.
    EXPECT_FALSE(fs::exists(publisher.root / "out.json"));

    // The channel's answer in the tree: it is neither read nor overwritten.
    test::write_sparse_file(answer_path(publisher.tree, "stable"), test::HUGE_FILE_SIZE);
    ASSERT_EQ(fs::file_size(answer_path(publisher.tree, "stable")), test::HUGE_FILE_SIZE);
    // Folder, version and sequence 2 would all be accepted here, so the oversized answer is the
    // only reason left to fail.
    const ToolRun packed = publisher.pack(folder, "1.0.1", "2");
    EXPECT_EQ(packed.code, EXIT_FAILED);
    EXPECT_NE(packed.err.find("the channel's answer " + p(answer_path(publisher.tree, "stable")) +
                              " cannot be read (larger than 2 MiB " + size + "); mend or remove it first"),
              std::string::npos)
        << packed.err;
    // Compares the size and not the content: from here on a call of publisher.answer() would load
    // 2 GiB into memory.
    EXPECT_EQ(fs::file_size(answer_path(publisher.tree, "stable")), test::HUGE_FILE_SIZE);
}

TEST(PublishPack, APublishedPackageNeverChanges) {
    Publisher publisher;
    ASSERT_EQ(publisher.pack(publisher.release("r", "app"), "1.0.0", "1").code, EXIT_OK);
    const fs::path package = package_path(publisher.tree, "stable", "1.0.0", "kestrove-1.0.0-full.zip");
    const std::string published = read_text(package);

    // The same files again under a higher sequence (to add a recall, say): same package.
    const ToolRun again = publisher.pack(publisher.release("r", "app"), "1.0.0", "2", {"--recall", "1.1.0"});
    // The release files were written again before this run, so their times may be new. Pack must
    // still see the same content, keep the existing package and sign only a new answer around it.
    EXPECT_EQ(again.code, EXIT_OK) << again.err;
    EXPECT_NE(again.out.find("kept the package already published"), std::string::npos) << again.out;
    EXPECT_EQ(publisher.manifest().sequence, 2u);

    const std::string answer = publisher.answer();
    // Sequence 3 is acceptable, so the refusal comes from the content alone: a version that is
    // already published may not be given other bytes.
    const ToolRun changed = publisher.pack(publisher.release("r", "other app"), "1.0.0", "3");
    EXPECT_EQ(changed.code, EXIT_FAILED);
    EXPECT_NE(changed.err.find("1.0.0 is already published on stable with other content"), std::string::npos)
        << changed.err;
    EXPECT_EQ(read_text(package), published);
    EXPECT_EQ(publisher.answer(), answer);
    // The refused package was written in the scratch folder first: removed again.
    EXPECT_FALSE(fs::exists(scratch_dir(publisher.tree)));
}

#ifndef _WIN32
// A stand-in for wine, first on PATH while it lives: a shell script of the body given.
class FakeWine {
public:
    // Puts the script under the name wine into the folder and that folder at the front of PATH.
    // The old PATH stays behind it, because the scripts themselves call programs such as tail and
    // dirname.
    FakeWine(const fs::path& folder, const std::string& body) {
        write_text(folder / "wine", "#!/bin/sh\n" + body);
        // The script needs its execute permission, or a search along PATH would not run it.
        fs::permissions(folder / "wine", fs::perms::all);
        // The pointer leads into the environment and may no longer be valid once setenv has run,
        // so the text is copied into saved_ before PATH is changed. It is null when PATH is not
        // set, and saved_ is then empty.
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        ::setenv("PATH", (p(folder) + ":" + saved_).c_str(), 1);
    }
    // Restores PATH at the end of the scope, also when a failed ASSERT leaves the test early.
    ~FakeWine() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    // PATH as it was when this object was made. Objects that overlap must end in reverse order, or
    // an inner one's folder would stay on PATH.
    std::string saved_;
};
#endif

TEST(PublishPack, AsksThePackedLauncherItsGeneration) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
#ifdef _WIN32
    // Kestrove.exe itself: it answers generation 4.
    fs::copy_file(test::programs_dir() / "Kestrove.exe", folder / "launcher.exe");
    // Depends on the generation that the built Kestrove.exe reports. When that number is raised,
    // this one and its twin in the next test have to follow, and other must remain a different
    // number.
    const std::string answers = "4";
    const std::string other = "5";
#else
    // A Windows program, asked through a stand-in for wine on PATH.
    write_text(folder / "launcher.exe", test::windows_x64_program("launcher"));
    // Answers with a carriage return and line feed, as a Windows program does, and then exits with
    // 1. The second pack below succeeds, which shows that the line end is stripped and that the
    // exit code does not decide.
    const FakeWine wine(publisher.root / "bin", "printf 'kestrove-launcher 5\\r\\n'\nexit 1\n");
    const std::string answers = "5";
    const std::string other = "4";
#endif
    const ToolRun wrong = publisher.pack(folder, "1.0.0", "1", {"--launcher-generation", other});
    EXPECT_EQ(wrong.code, EXIT_FAILED);
    EXPECT_NE(wrong.err.find("launcher.exe says generation " + answers + ", --launcher-generation " + other),
              std::string::npos)
        << wrong.err;
    // This was the first pack into the tree, so a refusal must leave no answer file at all.
    EXPECT_FALSE(fs::exists(answer_path(publisher.tree, "stable")));

    // Uses sequence 1 again, which is possible only because the refused run published nothing.
    const ToolRun right = publisher.pack(folder, "1.0.0", "1", {"--launcher-generation", answers});
    EXPECT_EQ(right.code, EXIT_OK) << right.err;
    EXPECT_NE(right.out.find("launcher.exe answers generation " + answers), std::string::npos) << right.out;
    EXPECT_EQ(publisher.manifest().launcher, static_cast<std::uint32_t>(std::stoul(answers)));
}

// With --sign-with, the launcher that is packed, its signed copy, is the one asked.
TEST(PublishPack, AsksTheSignedLauncherItsGeneration) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    const test::FakeSigner signer(publisher.root.path());
#ifdef _WIN32
    // Kestrove.exe with the fake signer's bytes after it still runs and answers 4.
    fs::copy_file(test::programs_dir() / "Kestrove.exe", folder / "launcher.exe");
    const std::string answers = "4";
#else
    // The stand-in for wine answers 5 only for a launcher that ends as the fake signer
    // leaves it, and names the file it was asked about.
    write_text(folder / "launcher.exe", test::windows_x64_program("launcher"));
    // The script gets the launcher's path as its first argument and notes it in asked.txt beside
    // itself. It compares the last 6 bytes with the 6 letters of "signed": a signed copy answers
    // 5, the unsigned original would answer 3, and pack would then refuse because 5 was given on
    // the command line.
    const FakeWine wine(publisher.root / "bin",
                        "echo \"$1\" > \"$(dirname \"$0\")/asked.txt\"\n"
                        "if [ \"$(tail -c 6 \"$1\")\" = signed ]; then printf 'kestrove-launcher 5\\r\\n'; "
                        "else printf 'kestrove-launcher 3\\r\\n'; fi\n");
    const std::string answers = "5";
#endif
    // Kept for two checks: the launcher in the release folder must still equal these bytes
    // afterwards, and the packed one must be these bytes with "signed" after them.
    const auto launcher_before = read_text(folder / "launcher.exe");
    const ToolRun packed = publisher.pack(folder, "1.0.0", "1",
                                          {"--launcher-generation", answers, "--sign-with", signer.sign_with("copy")});
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    EXPECT_NE(packed.out.find("launcher.exe answers generation " + answers), std::string::npos) << packed.out;
#ifndef _WIN32
    // A path under the scratch folder proves that the signed copy was asked and not the file in
    // the release folder.
    EXPECT_NE(read_text(publisher.root / "bin" / "asked.txt").find(p(scratch_dir(publisher.tree))), std::string::npos)
        << read_text(publisher.root / "bin" / "asked.txt");
#endif
    EXPECT_EQ(publisher.manifest().launcher, static_cast<std::uint32_t>(std::stoul(answers)));
    EXPECT_EQ(read_text(folder / "launcher.exe"), launcher_before);
    const ToolRun unpacked = run({"unpack", p(package_path(publisher.tree, "stable", "1.0.0", "kestrove-1.0.0-full.zip")),
                                  p(publisher.root / "unpacked")});
    ASSERT_EQ(unpacked.code, EXIT_OK) << unpacked.err;
    EXPECT_EQ(read_text(publisher.root / "unpacked" / "launcher.exe"), launcher_before + "signed");
}

#ifndef _WIN32
TEST(PublishPack, APackedLauncherThatCannotBeAskedIsNotChecked) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    // A Windows program and no wine on PATH.
    write_text(folder / "launcher.exe", test::windows_x64_program("launcher"));
    // Copied into a string before PATH changes, for the same reason as in FakeWine. The new PATH
    // is the temporary root alone, which holds no wine at this point.
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", p(publisher.root.path()).c_str(), 1);
    const ToolRun result = publisher.pack(folder, "1.0.0", "1", {"--launcher-generation", "5"});
    ::setenv("PATH", path.c_str(), 1);
    // PATH is already restored here. That has to happen before the FakeWine below is made, since
    // it saves the PATH it finds and would otherwise bring back the narrowed one.
    EXPECT_EQ(result.code, EXIT_OK) << result.err;
    // A note on the error output together with exit code 0: when the launcher cannot be asked,
    // pack takes the number from the command line as it is. Empty error output is therefore not
    // the sign of success.
    EXPECT_EQ(result.err,
              "kestrove-publish: note: launcher.exe could not be asked its generation (it is a Windows program and "
              "wine was not found); not checked\n");
    EXPECT_EQ(publisher.manifest().launcher, 5u);

    // A launcher that says nothing useful.
    const FakeWine wine(publisher.root / "bin", "echo kestrove-launcher\n");
    // Here the launcher can be asked but replies without a number. That is a failure and not a
    // note, and the reply is quoted in the message. The first run did publish, so this one needs
    // sequence 2.
    const ToolRun silent = publisher.pack(folder, "1.0.1", "2", {"--launcher-generation", "5"});
    EXPECT_EQ(silent.code, EXIT_FAILED);
    EXPECT_NE(silent.err.find("launcher.exe gave no generation (kestrove-launcher)"), std::string::npos) << silent.err;
}
#endif

TEST(PublishVerifyTree, RefusesWhatTheLauncherWouldRefuse) {
    Publisher publisher;
    ASSERT_EQ(publisher.pack(publisher.release("r", "app"), "1.0.0", "1").code, EXIT_OK);
    const fs::path package = package_path(publisher.tree, "stable", "1.0.0", "kestrove-1.0.0-full.zip");
    const std::string bytes = read_text(package);

    // The original bytes stay in place and one is added, so a check that read only as many bytes
    // as the manifest states would miss the change.
    write_text(package, bytes + "x");
    const ToolRun longer = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(longer.code, EXIT_FAILED);
    EXPECT_EQ(longer.err, "kestrove-publish: the package does not match the manifest: kestrove-1.0.0-full.zip\n");
    // Nothing may appear on the normal output before the package has been checked, or a caller
    // could read a version as verified.
    EXPECT_TRUE(longer.out.empty());
    fs::remove(package);
    const ToolRun missing = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(missing.code, EXIT_FAILED);
    // The error number differs between systems, so just the start of the text is compared.
    EXPECT_NE(missing.err.find("(os error "), std::string::npos) << missing.err;
    // Puts the good package back, so that the next run can fail on the key and on nothing else.
    write_text(package, bytes);

    // Signed with a key the launcher does not trust under that name.
    const std::string pub = read_text(fs::path(KESTROVE_SOURCE_TREE) / "keys" / "dev" / "spare.pub")
                                .substr(0, 44);
    // The tree is still correctly signed; --main replaces the key it is checked against with the
    // spare one. The text pub is the first 44 characters of the file, the Base64 of a 32-byte key
    // without the line end.
    const ToolRun other_key = run({"verify-tree", "--main", pub, "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(other_key.code, EXIT_FAILED);
    EXPECT_NE(other_key.err.find("kestrove-publish: the signature does not match: it was changed after signing, or "
                                 "signed with a key this app does not trust (the \"main\" key checked is " + pub),
              std::string::npos)
        << other_key.err;

    const ToolRun no_channel = run({"verify-tree", "--channel", "beta", p(publisher.tree)});
    EXPECT_EQ(no_channel.code, EXIT_FAILED);
    EXPECT_NE(no_channel.err.find("cannot read"), std::string::npos) << no_channel.err;
}

// A release whose contents launchers would refuse, or which would publish a secret.
TEST(PublishPack, RefusesContentsBeforeWritingAnything) {
    Publisher publisher;
    // Published once as 1.0.0, then used as the template that each case copies and spoils with a
    // single file.
    const fs::path base = publisher.release("base", "app");
    ASSERT_EQ(publisher.pack(base, "1.0.0", "1").code, EXIT_OK);
    const auto before = test::folder_tree(publisher.tree);
    const std::string answer_before = publisher.answer();
    struct Case {
        std::string file;      // written into a copy of the release
        std::string content;
        std::string expected;
    };
    // The later arguments of windows_x64_program alter the header: 0x14C gives the 32-bit case and
    // 0x2022 the DLL case. The long name has 5 + 200 + 4 = 209 characters, below 259, so it is
    // refused only because the check also counts the folder in which the release will lie.
    const Case cases[] = {
        {"kestrove.exe", "", "kestrove.exe is not a 64-bit Windows program: empty (0 bytes)"},
        {"kestrove.exe", "#!/bin/sh\n", "kestrove.exe is not a 64-bit Windows program: not a Windows program"},
        {"kestrove.exe", test::windows_x64_program("", 0x14C),
         "kestrove.exe is not a 64-bit Windows program: a 32-bit Windows program"},
        {"launcher.exe", "MZ", "launcher.exe is not a 64-bit Windows program: not a Windows program"},
        {"launcher.exe", test::windows_x64_program("", 0x8664, 0x2022),
         "launcher.exe is not a 64-bit Windows program: a DLL, not a program"},
        {"data/" + std::string(200, 'x') + ".txt", "x", "more than the 259 that Windows programs open"},
#ifndef _WIN32
        // Names that a Windows disk cannot hold (release_names_test checks the rules there).
        {"Readme.txt", "x", "the names README.txt and Readme.txt differ only in case"},
        {"Data/b.txt", "x", "the names Data and data differ only in case"},
        {"a:b.txt", "x", "launchers refuse the name a:b.txt (unsafe path"},
        {"con.txt", "x", "launchers refuse the name con.txt"},
        {"sub/prn.log", "x", "launchers refuse the name sub/prn.log"},
        {"trailingdot.", "x", "launchers refuse the name trailingdot."},
        {"q?.txt", "x", "launchers refuse the name q?.txt"},
#endif
    };
    for (const Case& c : cases) {
        // The loop variable refers to the array element itself, so subtracting the array's start
        // gives the case's index, and the folders are case-0, case-1 and so on. A folder of its
        // own keeps one case's file out of the next.
        const fs::path folder = publisher.root / ("case-" + std::to_string(&c - cases));
        remove_tree_best_effort(folder);
        fs::copy(base, folder, fs::copy_options::recursive);
        // These two files are in every case. Readme.txt and Data/b.txt are harmless alone and are
        // refused because they meet README.txt and data here.
        write_text(folder / "README.txt", "x");
        write_text(folder / "data" / "a.txt", "x");
        // Written last, so that a case naming kestrove.exe replaces the good program copied from
        // the base.
        write_text(folder / path_from_utf8(c.file), c.content);
        // Runs the real pack and the dry run on the same folder: both must refuse with the same
        // message, so that a dry run can be relied on to find these problems.
        for (const bool dry_run : {false, true}) {
            const ToolRun result =
                publisher.pack(folder, "1.0.1", "2", dry_run ? std::vector<std::string>{"--dry-run"}
                                                             : std::vector<std::string>{});
            EXPECT_EQ(result.code, EXIT_FAILED) << c.expected;
            EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
            EXPECT_EQ(test::folder_tree(publisher.tree), before) << c.expected;
            EXPECT_EQ(publisher.answer(), answer_before) << c.expected;
        }
    }
}

#ifndef _WIN32
TEST(PublishPack, RefusesLinks) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    // A link to the private key beside the release folder, one that stays inside, and
    // one deeper down to a folder outside that holds files.
    write_text(publisher.root / "secrets" / "token.txt", "secret");
    fs::create_directories(folder / "data");
    // A relative target is resolved from the folder that holds the link: ../main.key from the
    // release folder is the private key, and ../../secrets from data is the folder beside the
    // release. The middle link stays inside and is refused all the same.
    for (const auto& [link, target] : {std::pair{"notes.txt", "../main.key"}, std::pair{"icon.ico", "kestrove.ico"},
                                       std::pair{"data/secrets", "../../secrets"}}) {
        fs::create_symlink(target, folder / link);
        ASSERT_TRUE(is_link_entry(folder / link)) << link;
        // Exists follows links, so this shows that the target is really reachable. A link to
        // nothing could be refused for another reason and would prove little.
        ASSERT_TRUE(fs::exists(folder / link)) << link << " leads nowhere";
        const ToolRun result = publisher.pack(folder, "1.0.0", "1");
        EXPECT_EQ(result.code, EXIT_FAILED);
        EXPECT_NE(result.err.find(std::string(link) + " is a link; links are not packed"), std::string::npos)
            << result.err;
        EXPECT_FALSE(fs::exists(publisher.tree));
        // Removes the link and not its target, so that the next round meets only its own link.
        fs::remove(folder / link);
    }
}
#endif

TEST(PublishPack, RefusesATreeInsideTheReleaseFolder) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    // A folder below the release, the release folder itself, and the first one again, spelled
    // through a folder sub that does not exist. If such a tree were allowed, the next pack of the
    // same folder would put the published files into the package.
    for (const fs::path& tree : {folder / "site", folder, folder / "sub" / ".." / "site"}) {
        const ToolRun result = run({"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key",
                                    p(publisher.key), "--name", "main", "--tree", p(tree), p(folder)});
        EXPECT_EQ(result.code, EXIT_FAILED) << p(tree);
        EXPECT_NE(result.err.find("is inside the release folder"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(folder / "site"));
}

TEST(PublishPack, KeysMustBeTrustedAndStayTheSameUnlessRotated) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    const fs::path spare = publisher.root / "spare.key";
    write_text(spare, key_file_text(test::dev_seed("spare")));
    // Makes a fresh key pair that the build does not know, in contrast to the spare key, which it
    // trusts under the name "spare".
    ASSERT_EQ(run({"keygen", p(publisher.root / "own")}).code, EXIT_OK);
    const fs::path own = publisher.root / "own.key";
    const fs::path keys = fs::path(KESTROVE_SOURCE_TREE) / "keys" / "dev";
    // Version and folder stay the same in every call, so once 1.0.0 is published the package is
    // simply kept. Only key, name, sequence and the extra options decide how a run ends.
    const auto pack_with = [&](const fs::path& key, const std::string& name, const std::string& sequence,
                               const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", sequence,
                                         "--key", p(key), "--name", name, "--tree", p(publisher.tree)};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(p(folder));
        return run(args);
    };

    // Before anything is published: the public key, a key the build does not trust.
    const ToolRun public_key = pack_with(keys / "main.pub", "main", "1");
    EXPECT_EQ(public_key.code, EXIT_FAILED);
    EXPECT_NE(public_key.err.find("main.pub is a public key"), std::string::npos) << public_key.err;
    const ToolRun untrusted = pack_with(own, "main", "1");
    EXPECT_EQ(untrusted.code, EXIT_FAILED);
    EXPECT_NE(untrusted.err.find("is not the \"main\" key that this build trusts"), std::string::npos)
        << untrusted.err;
    EXPECT_FALSE(fs::exists(publisher.tree));

    // Published with main; the spare key under its own name is a rotation, said in one line.
    ASSERT_EQ(pack_with(publisher.key, "main", "1").code, EXIT_OK);
    const ToolRun rotated = pack_with(spare, "spare", "2");
    ASSERT_EQ(rotated.code, EXIT_OK) << rotated.err;
    // One line feed in the whole error output means one line: the rotation is announced and no
    // other warning comes with it.
    EXPECT_EQ(std::count(rotated.err.begin(), rotated.err.end(), '\n'), 1) << rotated.err;
    EXPECT_NE(rotated.err.find("rotating keys: the channel's current answer is signed with the \"main\" key"),
              std::string::npos)
        << rotated.err;

    // Now signed with spare: another key, even allowed as untrusted, is refused.
    const std::string answer = publisher.answer();
    // The option waives the check that the build trusts the key, but not the rule that the channel
    // stays with its key. Otherwise a test key could take over a channel that launchers follow.
    const ToolRun other = pack_with(own, "main", "3", {"--untrusted-key"});
    EXPECT_EQ(other.code, EXIT_FAILED);
    EXPECT_NE(other.err.find("the channel's current answer was signed with another key (named \"spare\")"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(publisher.answer(), answer);

    // A test tree signed with an untrusted key throughout.
    const fs::path test_tree = publisher.root / "test-tree";
    // A tree of its own, since the first one is already tied to a trusted key. The second round
    // matters most: the answer it finds was signed with the same untrusted key, so the key has not
    // changed and the pack goes through with its warning.
    for (const std::string sequence : {"1", "2"}) {
        const ToolRun allowed = run({"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", sequence,
                                     "--key", p(own), "--name", "main", "--untrusted-key", "--tree", p(test_tree),
                                     p(folder)});
        EXPECT_EQ(allowed.code, EXIT_OK) << allowed.err;
        EXPECT_NE(allowed.err.find("warning: this key"), std::string::npos) << allowed.err;
    }
}

TEST(PublishPack, DryRunChecksEverythingAndWritesNothing) {
    Publisher publisher;
    const fs::path folder = publisher.release("r", "app");
    const ToolRun dry = publisher.pack(folder, "1.0.0", "4", {"--dry-run"});
    EXPECT_EQ(dry.code, EXIT_OK) << dry.err;
    EXPECT_TRUE(dry.err.empty()) << dry.err;
    const std::string fingerprint = encode_base64(ed25519_public_key(test::dev_seed("main")).value());
    // The total is the program's size plus 4, the bytes of the text "icon". The paths are relative
    // to the tree, and make_preferred gives them the separators of the system the test runs on.
    EXPECT_EQ(dry.out, "dry run: every check passed; nothing was written\n"
                       "would pack 2 files (" + std::to_string(fs::file_size(folder / "kestrove.exe") + 4) +
                           " bytes) into " + p(fs::path("api/v1/updates/windows-x64/stable/1.0.0/kestrove-1.0.0-full.zip").make_preferred()) +
                           "\nwould sign with the \"main\" key " + fingerprint +
                           "\nwould publish 1.0.0 on stable (sequence 4) in " +
                           p(fs::path("api/v1/updates/windows-x64/stable.json").make_preferred()) + "\n"
                           "would make no patches: no other release of stable in the tree\n");
    EXPECT_FALSE(fs::exists(publisher.tree));

    // The sequence is checked against the tree too.
    ASSERT_EQ(publisher.pack(folder, "1.0.0", "4").code, EXIT_OK);
    const auto before = test::folder_tree(publisher.tree);
    // The real pack above could use sequence 4 because the dry run had reserved nothing. Now that
    // 4 is taken, a dry run with 4 has to fail as a real one would.
    const ToolRun again = publisher.pack(folder, "1.0.1", "4", {"--dry-run"});
    EXPECT_EQ(again.code, EXIT_FAILED);
    EXPECT_NE(again.err.find("sequence 4 is not above"), std::string::npos) << again.err;
    EXPECT_EQ(test::folder_tree(publisher.tree), before);
}

// A release reaches a growing share of installs, and is halted, at one sequence.
TEST(PublishRollout, RaisesAndHaltsChangingNothingButThePercent) {
    Publisher publisher;
    const ToolRun packed = publisher.pack(publisher.release("r", "app"), "1.0.0", "5", {"--rollout", "5"});
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    EXPECT_NE(packed.out.find("\nrollout 5% "), std::string::npos) << packed.out;
    const Manifest first = publisher.manifest();
    EXPECT_EQ(first.rollout, std::optional<std::uint32_t>(5));
    const std::string fingerprint = encode_base64(ed25519_public_key(test::dev_seed("main")).value());

    // Percent is the argument, said the end of the line that rollout prints, and shown the line
    // that verify-tree prints afterwards.
    struct Step {
        std::string percent;
        std::string said;
        std::string shown;  // by verify-tree
    };
    // Each step starts from the percent the one before it left, beginning with the 5 given to
    // pack, so the order is fixed. Zero is a valid value that halts the release, and a later step
    // can raise it again.
    const Step steps[] = {
        {"25", "rollout 5% -> 25%", "rollout: 25%"},
        {"0", "rollout 25% -> 0% (halted)", "rollout: 0%"},
        {"50", "rollout 0% -> 50%", "rollout: 50%"},
        {"100", "rollout 50% -> 100%", "rollout: 100%"},
    };
    for (const Step& step : steps) {
        // Adds the percent to every failure in this round, including those recorded inside
        // manifest().
        SCOPED_TRACE(step.percent);
        const ToolRun changed = publisher.rollout(step.percent);
        ASSERT_EQ(changed.code, EXIT_OK) << changed.err;
        EXPECT_EQ(changed.out, "re-signed 1.0.0 on stable (sequence 5) with the \"main\" key " + fingerprint + ": " +
                                   step.said + "\n");
        // Signed and accepted as launchers accept it; every other field as it was.
        Manifest now = publisher.manifest();
        EXPECT_EQ(now.rollout, std::optional<std::uint32_t>(std::stoul(step.percent)));
        // Puts the first percent back and compares the two manifests as JSON. A change in any
        // other written field then shows up without being named here.
        now.rollout = first.rollout;
        EXPECT_EQ(manifest_to_json(now), manifest_to_json(first));
        const ToolRun verified = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
        EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
        // With the line feeds on both sides the text must be the whole line, so "rollout: 100%"
        // does not match "rollout: 100% (not set)".
        EXPECT_NE(verified.out.find("\n" + step.shown + "\n"), std::string::npos) << verified.out;
    }
    EXPECT_FALSE(fs::exists(scratch_dir(publisher.tree)));

    // The same percent again changes nothing.
    const std::string answer = publisher.answer();
    // Asking for the value already set counts as success, but the answer is not signed again and
    // its bytes stay the same.
    const ToolRun same = publisher.rollout("100");
    EXPECT_EQ(same.code, EXIT_OK);
    EXPECT_EQ(same.out, "the rollout of 1.0.0 on stable (sequence 5) is already 100%; nothing to do\n");
    EXPECT_EQ(publisher.answer(), answer);

    // A release packed without one starts from all installs.
    Publisher plain;
    ASSERT_EQ(plain.pack(plain.release("r", "app"), "2.0.0", "1").code, EXIT_OK);
    const ToolRun dry = plain.rollout("10", {"--dry-run"});
    EXPECT_EQ(dry.code, EXIT_OK) << dry.err;
    // A missing rollout counts as 100 for the change, yet is marked as not set. The check after it
    // reads the real answer and finds the field still absent, since this was a dry run.
    EXPECT_EQ(dry.out, "dry run: every check passed; nothing was written\nwould re-sign 2.0.0 on stable (sequence 1) "
                       "with the \"main\" key " + fingerprint + ": rollout 100% (not set) -> 10%\n");
    EXPECT_FALSE(plain.manifest().rollout.has_value());
}

TEST(PublishRollout, RefusalsLeaveTheTreeUnchanged) {
    Publisher publisher;
    // Runs before the first pack, when there is no answer to change; rollout must not create the
    // tree on the way.
    const ToolRun nothing = publisher.rollout("50");
    EXPECT_EQ(nothing.code, EXIT_FAILED);
    EXPECT_NE(nothing.err.find("the channel stable has no answer in "), std::string::npos) << nothing.err;
    EXPECT_FALSE(fs::exists(publisher.tree));

    ASSERT_EQ(publisher.pack(publisher.release("r", "app"), "1.0.0", "3", {"--rollout", "10"}).code, EXIT_OK);
    const fs::path spare = publisher.root / "spare.key";
    write_text(spare, key_file_text(test::dev_seed("spare")));
    ASSERT_EQ(run({"keygen", p(publisher.root / "own")}).code, EXIT_OK);
    const fs::path own = publisher.root / "own.key";
    const fs::path public_key = fs::path(KESTROVE_SOURCE_TREE) / "keys" / "dev" / "main.pub";
    // The good answer with a rollout of 10. It is written back before each case, so that no case
    // sees what an earlier one arranged.
    const std::string signed_answer = publisher.answer();

    // Answers that are not what pack made: forged, and signed but with a field this tool
    // does not know (re-signing would drop it).
    Manifest m = publisher.manifest();
    // The text inside the envelope goes from 10 to 90 and the signature stays as it was. The JSON
    // remains well formed, so the signature check is what has to catch it.
    std::string forged = signed_answer;
    const std::string needle = "\\\"rollout\\\": 10";  // as the envelope embeds the manifest
    // Must stop the test when the text is not found, because replace throws for a position past
    // the end.
    ASSERT_NE(forged.find(needle), std::string::npos) << forged;
    forged.replace(forged.find(needle), needle.size(), "\\\"rollout\\\": 90");
    std::string extended = manifest_to_json(m);
    // Adds a line before "files", which relies on the two-space indent of manifest_to_json. This
    // text is later signed with the right key, so signature and channel are fine and the unknown
    // field alone causes the refusal.
    extended.insert(extended.find("  \"files\""), "  \"future\": true,\n");

    // The function arrange damages the answer, or does nothing, just before the run. An empty
    // expected marks the one case that must succeed and still change nothing, the dry run.
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::vector<std::string> more;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a public key", [] {}, {"--key", p(public_key), "--name", "main"}, "main.pub is a public key"},
        {"a key this build does not trust", [] {}, {"--key", p(own), "--name", "main"},
         "is not the \"main\" key that this build trusts"},
        {"another key, even allowed as untrusted", [] {}, {"--key", p(own), "--name", "main", "--untrusted-key"},
         "the channel's current answer was signed with another key (named \"main\")"},
        {"a forged answer", [&] { write_text(answer_path(publisher.tree, "stable"), forged); }, {},
         "the channel's current answer was signed with another key"},
        {"another channel's answer, signed",
         [&] {
             // Changes a copy, so m keeps its channel. The signature on the result is valid but
             // made for beta: an answer may not be moved from one channel to another.
             Manifest beta = m;
             beta.channel = "beta";
             write_text(answer_path(publisher.tree, "stable"),
                        release_to_json(test::sign_release(manifest_to_json(beta), test::dev_seed("main"))) + "\n");
         },
         {}, "the channel's answer does not verify"},
        {"a field it does not know",
         [&] {
             write_text(answer_path(publisher.tree, "stable"),
                        release_to_json(test::sign_release(extended, test::dev_seed("main"))) + "\n");
         },
         {}, "that this tool would not write the same"},
        {"an unreadable answer", [&] { write_text(answer_path(publisher.tree, "stable"), "{ no"); }, {},
         "cannot be read"},
        {"a dry run", [] {}, {"--dry-run"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is needed: restore the good answer, let the case alter it, and only then take
        // the snapshot. Taken earlier, the snapshot would differ because of arrange and not
        // because of rollout.
        write_text(answer_path(publisher.tree, "stable"), signed_answer);
        c.arrange();
        const auto before = test::folder_tree(publisher.tree);
        const std::string answer = publisher.answer();
        const ToolRun result = publisher.rollout("60", c.more);
        if (c.expected.empty()) {
            EXPECT_EQ(result.code, EXIT_OK) << result.err;
        } else {
            EXPECT_EQ(result.code, EXIT_FAILED);
            EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("; the answer is unchanged\n"), std::string::npos) << result.err;
        }
        EXPECT_EQ(test::folder_tree(publisher.tree), before);
        EXPECT_EQ(publisher.answer(), answer);
    }

    // The build's other trusted key under its own name may take over: a rotation.
    write_text(answer_path(publisher.tree, "stable"), signed_answer);
    // Unlike the key from keygen, the spare key is trusted under its own name, so it may replace
    // "main". The manifest read afterwards verifies too, which shows that the new signature is
    // accepted.
    const ToolRun rotated = publisher.rollout("60", {"--key", p(spare), "--name", "spare"});
    EXPECT_EQ(rotated.code, EXIT_OK) << rotated.err;
    EXPECT_NE(rotated.err.find("rotating keys"), std::string::npos) << rotated.err;
    EXPECT_EQ(publisher.manifest().rollout, std::optional<std::uint32_t>(60));
}

// A tree signed properly whose package holds names that pack would refuse.
TEST(PublishVerifyTree, ChecksThePackageNamesAsLaunchersUnpackThem) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // The name con.txt is a reserved device name on Windows. The second name has one backslash,
    // which is taken as a separator, so it is reported as lib/Readme.txt and meets lib/README.txt.
    const Case cases[] = {
        {"con.txt", "the package does not match the manifest: unsafe path con.txt"},
        {"lib\\Readme.txt", "kestrove-1.0.0-full.zip: the names lib/README.txt and lib/Readme.txt differ only in case: "
         "on Windows they are one file or folder"},
    };
    for (const Case& c : cases) {
        TempRoot root;
        const fs::path tree = root / "tree";
        const fs::path package = package_path(tree, "stable", "1.0.0", "kestrove-1.0.0-full.zip");
        fs::create_directories(package.parent_path());
        // Writes the zip directly, because pack would refuse these names and no such package could
        // be made with it.
        test::write_zip(package, {{.name = "kestrove.exe", .data = "app"},
                                  {.name = "lib/README.txt", .data = "a"},
                                  {.name = c.name, .data = "b"}});
        Manifest manifest = test::typical_manifest();
        manifest.version = "1.0.0";
        const auto digest = sha256_file(package);
        ASSERT_TRUE(digest);
        // Size and hash are those of the zip just written, so the package matches its signed
        // manifest and the check goes on to the names inside. With other values it would stop
        // earlier.
        manifest.files[0] = PackageFile{"full", "kestrove-1.0.0-full.zip", digest->size, digest->sha256};
        write_text(answer_path(tree, "stable"),
                   release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("main"))));
        const ToolRun result = run({"verify-tree", "--channel", "stable", p(tree)});
        EXPECT_EQ(result.code, EXIT_FAILED) << c.name;
        EXPECT_EQ(result.err, "kestrove-publish: " + c.expected + "\n");
    }
}

TEST(PublishServeConfig, RefusesWhatNginxWouldNotReadAsAPath) {
    TempRoot root;
    const ToolRun missing = run({"serve-config", p(root / "missing")});
    EXPECT_EQ(missing.code, EXIT_FAILED);
    EXPECT_NE(missing.err.find("is not a folder"), std::string::npos) << missing.err;

    // In an nginx configuration a dollar sign starts a variable, so a$b would be read as "a" and
    // the value of b.
    fs::create_directories(root / "a$b");
    const ToolRun dollar = run({"serve-config", "--out", p(root / "nginx.conf"), p(root / "a$b")});
    EXPECT_EQ(dollar.code, EXIT_FAILED);
    EXPECT_NE(dollar.err.find("which nginx would not read as a path"), std::string::npos) << dollar.err;
    EXPECT_FALSE(fs::exists(root / "nginx.conf"));

    fs::create_directories(root / "tree");
    // The same output path as in the refused run, which left no file there. The port goes into the
    // listen line, which binds to the local machine only.
    const ToolRun written = run({"serve-config", "--port", "8123", "--out", p(root / "nginx.conf"), p(root / "tree")});
    EXPECT_EQ(written.code, EXIT_OK) << written.err;
    EXPECT_NE(read_text(root / "nginx.conf").find("listen 127.0.0.1:8123;"), std::string::npos);
}

TEST(PublishTreeCommands, UnreadableCommandLinesExitTwo) {
    // Several values lie just past a limit: 18446744073709551616 is 2 to the power of 64,
    // 4294967296 is 2 to the power of 32, 65536 follows the highest port and 101 the highest
    // percent. Names such as k, t and f need not exist, because the command line is refused before
    // a file is opened.
    const std::vector<std::vector<std::string>> cases = {
        {"pack", "folder"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "main",
         "--tree", "t"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "-1", "--key", "k", "--name", "main",
         "--tree", "t", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "18446744073709551616", "--key", "k",
         "--name", "main", "--tree", "t", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "Main",
         "--tree", "t", "f"},
        {"pack", "--version", "1.0.0", "--version", "1.0.1", "--channel", "stable", "--sequence", "1", "--key", "k",
         "--name", "main", "--tree", "t", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "main",
         "--tree", "t", "--launcher-generation", "4294967296", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "main",
         "--tree", "t", "--released-at", "soon", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "main",
         "--tree", "t", "--rollout", "101", "f"},
        {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1", "--key", "k", "--name", "main",
         "--tree", "t", "--rollout", "-5", "f"},
        {"rollout", "--channel", "stable", "--percent", "50", "--key", "k", "--name", "main"},
        {"rollout", "--channel", "stable", "--percent", "101", "--key", "k", "--name", "main", "--tree", "t"},
        {"rollout", "--channel", "stable", "--percent", "5.5", "--key", "k", "--name", "main", "--tree", "t"},
        {"rollout", "--channel", "a/b", "--percent", "5", "--key", "k", "--name", "main", "--tree", "t"},
        {"rollout", "--channel", "stable", "--percent", "5", "--key", "k", "--name", "main", "--tree", "t", "x"},
        {"verify-tree", "t"},
        {"verify-tree", "--channel", "a/b", "t"},
        {"serve-config"},
        {"serve-config", "--port", "0", "t"},
        {"serve-config", "--port", "65536", "t"},
    };
    for (const auto& args : cases) {
        const ToolRun result = run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(result.code, EXIT_USAGE) << joined;
        // Exactly one line feed: a usage error is one line, not a page of help.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << joined << result.err;
    }
}

// The file index beside the package: the same bytes for the same files, listed in the
// manifest with its size and SHA-256, and checked entry by entry by verify-tree.
TEST(PublishPack, WritesTheFileIndexThatVerifyTreeChecks) {
    // Two publishers with separate temporary roots pack equal files. Equal index bytes then show
    // that neither the folder's path nor the time of writing gets into the index.
    Publisher first;
    Publisher second;
    for (Publisher* publisher : {&first, &second}) {
        const fs::path folder = publisher->release("r", "app 2.0.0");
        write_text(folder / "data" / "voice.bin", std::string(100000, 'v'));
        const ToolRun packed = publisher->pack(folder, "2.0.0", "3");
        ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
        EXPECT_NE(packed.out.find("indexed 3 files in kestrove-2.0.0-files.json\n"), std::string::npos) << packed.out;
    }
    const fs::path index_file =
        package_path(first.tree, "stable", "2.0.0", "kestrove-2.0.0-files.json");
    const std::string text = read_text(index_file);
    EXPECT_EQ(text, read_text(package_path(second.tree, "stable", "2.0.0", "kestrove-2.0.0-files.json")));
    const auto index = parse_file_index(text);
    ASSERT_TRUE(index.ok()) << index.error();
    ASSERT_EQ(index->entries.size(), 3u);
    // Entries are ordered by name, so data/voice.bin comes before the two kestrove files although
    // it was written last.
    EXPECT_EQ(index->entries[0].name, "data/voice.bin");
    EXPECT_EQ(index->entries[0].offset, 0u);
    // Entries lie back to back: the first begins at 0 and each next one where the last ended.
    EXPECT_EQ(index->entries[1].offset, index->entries[0].end);
    // The hash is that of the file as it lies in the release folder, not of its packed form.
    EXPECT_EQ(index->entries[0].sha256, sha256_file(first.root / "r" / "data" / "voice.bin")->sha256);
    // Copied in this statement, because the manifest it is taken from is a temporary that ends
    // here.
    const PackageFile listed = *file_index_entry(first.manifest());
    EXPECT_EQ(listed.size, text.size());
    EXPECT_EQ(listed.sha256, sha256_file(index_file)->sha256);

    // A changed index that still matches the manifest's digest is not possible; one that
    // does not match is refused, and so is an index whose entries differ from the package.
    write_text(index_file, text + " ");
    // The added space leaves the JSON with the same meaning, so parsing alone would accept it;
    // size and hash in the manifest do not.
    ToolRun verified = run({"verify-tree", "--channel", "stable", p(first.tree)});
    EXPECT_EQ(verified.code, EXIT_FAILED);
    EXPECT_EQ(verified.err,
              "kestrove-publish: kestrove-2.0.0-files.json: does not match the manifest (size or SHA-256)\n");

    // An index with another entry, signed into a manifest: verify-tree names the entry.
    FileIndex other = *index;
    // Sixty-four zeros have the form of a SHA-256 in hex, so the value is what differs. Entries
    // are counted from zero, which makes kestrove.exe, the second, entry 1 in the message.
    other.entries[1].sha256 = std::string(64, '0');
    EXPECT_EQ(compare_index(file_index_to_json(other), *index).error(), "entry 1 (kestrove.exe) differs: sha256");
    other = *index;
    // Starts again from the good index, so the changed hash is gone and the count, 2 against 3, is
    // the only difference left.
    other.entries.pop_back();
    EXPECT_EQ(compare_index(file_index_to_json(other), *index).error(), "the index has 2 entries, the package 3");
}

}  // namespace
}  // namespace kestrove::publish
