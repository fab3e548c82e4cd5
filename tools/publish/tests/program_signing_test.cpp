/*
 * Runs the publishing tool's code signing from end to end: how a --sign-with template becomes the
 * words of a command, how pack puts signed copies into a package, and how sign-file replaces files
 * in place. SigningPublisher lays out a release folder, a key and a fake signer under one
 * temporary root, and the pack tests build on it. The fake signer's mode word picks what it does,
 * so failures can be played without a certificate. Tests take a snapshot of a folder, run the
 * tool, then compare, which shows that a failed or dry run changed nothing. Where osslsigncode and
 * openssl are installed, two further tests sign and verify with real certificates.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha256_file.hpp"
#include "fake_signer.hpp"
#include "folder_tree.hpp"
#include "formats/key_file.hpp"
#include "formats/manifest.hpp"
#include "program_signer.hpp"
#include "publish.hpp"
#include "signing.hpp"
#include "test_authority.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "update_tree.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::folder_contents;
using test::read_text;
using test::TempRoot;
using test::write_text;

// A release whose names hold spaces, quotes, "{out}" and a shell's characters; the
// programs are ones a code signer takes.
struct SigningPublisher {
    // Must stay the first member: the paths and the signer below are built from it in declaration
    // order, and it is destroyed after them.
    TempRoot root{"signing"};
    fs::path tree = root / "tree";
    fs::path key = root / "main.key";
    fs::path folder = root / "the release";
    test::FakeSigner signer{root.path()};

    // Makes five files, three of which are to be signed. The endings .exe, .DLL and .Exe differ in
    // case on purpose, and readme.exe.txt holds ".exe" without ending in it. The tree is left
    // unmade, because tests check whether the tool creates it.
    SigningPublisher() {
        write_text(key, key_file_text(test::dev_seed("main")));
        write_text(folder / "kestrove.exe", test::signable_windows_x64_program("app"));
        write_text(folder / "kestrove.ico", "icon");
        write_text(folder / "sub dir" / "it's {out} a lib.DLL", test::signable_windows_x64_program("lib", 0x2022));
        write_text(folder / "tools" / "run $(echo hi) & 'x'.Exe", test::signable_windows_x64_program("tool"));
        write_text(folder / "tools" / "readme.exe.txt", "not a program");
    }

    // Gives back the tool's exit code and output unchecked, as some callers expect failure. A
    // second release into the same tree needs a higher version and sequence; the tests go from
    // "1.0.0" with "1" to "1.0.1" with "2".
    ToolRun pack(const std::string& version, const std::string& sequence, const std::vector<std::string>& more) const {
        return pack_on_stable(tree, key, folder, version, sequence, more);
    }

    // For "1.0.0" the file name is kestrove-1.0.0-full.zip. The path is worked out, not looked up,
    // so it says nothing about whether the package exists.
    fs::path package(const std::string& version) const {
        return package_path(tree, "stable", version, "kestrove-" + version + "-full.zip");
    }

    // The package unpacked as the launcher unpacks it.
    std::map<std::string, std::string> unpacked(const std::string& version) const {
        // The version is part of the folder name, so a test can unpack two releases side by side
        // without mixing their files.
        const fs::path into = root / ("unpacked-" + version);
        const ToolRun unpacking = run({"unpack", p(package(version)), p(into)});
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one. After a failed unpack the callers' at() throws for
        // a file that is absent.
        EXPECT_EQ(unpacking.code, EXIT_OK) << unpacking.err;
        return folder_contents(into);
    }
};

// A release path ("/" between its parts) as folder_tree names it.
std::string name_of(const char* utf8) { return p(path_from_utf8(utf8).make_preferred()); }

// Checks both halves of the template's way to a command: parse_signer_template splits the text
// into words and takes off the quotes, then signer_words puts the paths in. Splitting comes first,
// so a space or quote in a path cannot make a new word.
TEST(PublishSignerTemplate, SplitsIntoWordsWithoutAShell) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // The quoting rules, by case: outside quotes a backslash is an ordinary character, as in
    // C:\Tools\sign.exe. In double quotes it escapes a quote or another backslash, but \n stays
    // two characters. In single quotes it escapes nothing, so the quote after it closes the word.
    // Quoted and bare pieces that touch form one word, and "" or '' gives an empty word. $, ;, |
    // and > mean nothing special.
    const Case cases[] = {
        {"osslsigncode sign -in {in} -out {out}", {"osslsigncode", "sign", "-in", "{in}", "-out", "{out}"}},
        {"  a\t\t{in}   {out}  ", {"a", "{in}", "{out}"}},
        {"'C:\\Program Files\\signer.exe' {in} {out}", {"C:\\Program Files\\signer.exe", "{in}", "{out}"}},
        {"C:\\Tools\\sign.exe {in} {out}", {"C:\\Tools\\sign.exe", "{in}", "{out}"}},
        {"s \"a \\\"b\\\" \\\\ \\n\" {in} {out}", {"s", "a \"b\" \\ \\n", "{in}", "{out}"}},
        {"s 'it\"s $HOME `x` \\' {in} {out}", {"s", "it\"s $HOME `x` \\", "{in}", "{out}"}},
        {"s -pass=\"pass word\"x'y z' \"\" '' {in} {out}", {"s", "-pass=pass wordxy z", "", "", "{in}", "{out}"}},
        {"s a;b|c&d>e $(f) {in}{out}", {"s", "a;b|c&d>e", "$(f)", "{in}{out}"}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_signer_template(c.text);
        // Fatal, because the next line reads the parsed value, which a failed parse does not have.
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->words, c.words) << c.text;
    }

    // The paths go into each word whole, once: a path that holds "{out}" stays as it is.
    const auto signer = parse_signer_template("s -in={in} --to \"{out}.x\" {in}{out}");
    ASSERT_TRUE(signer.ok());
    // The input path holds the text {out}. Filling in {in} first and then searching the result for
    // {out} would put the output path inside it, and the comparison below would fail.
    const fs::path in = path_from_utf8("a dir/it's {out}.exe");
    const fs::path out = path_from_utf8("b \"c\"/o.exe");
    // Placeholders may stand inside a longer word or next to each other: "{out}.x" becomes the
    // output path with .x added, and {in}{out} becomes both paths joined in one word. The quotes
    // in the output path go in as they are.
    EXPECT_EQ(signer_words(*signer, in, out),
              (std::vector<std::string>{"s", "-in=" + p(in), "--to", p(out) + ".x", p(in) + p(out)}));
}

// Errors in the command line have an exit code of their own, EXIT_USAGE, apart from the
// EXIT_FAILED of a signer that ran and failed. No program called "s" is needed, since these
// templates are refused before one is started.
TEST(PublishSignerTemplate, UnreadableTemplatesExitTwo) {
    TempRoot root("signer-line");
    write_text(root / "a.exe", "a");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // A complete pack command but for its last argument. The key "k", the tree "t" and the folder
    // are not made by this test, so a usage error also shows that the template is judged before
    // they are opened.
    const std::vector<std::string> pack = {"pack", "--version", "1.0.0", "--channel", "stable", "--sequence", "1",
                                           "--key", "k", "--name", "main", "--tree", "t"};
    // Puts the options under test before the release folder, which stays the last argument as in
    // the tool's usage text.
    const auto packed = [&](std::vector<std::string> more) {
        std::vector<std::string> args = pack;
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("folder");
        return args;
    };
    // A template of blanks counts as empty, while '' {in} {out} has three words and fails on the
    // first one. Both placeholders are required: without {in} the signer would not know its input,
    // and without {out} the tool would have no signed copy to collect.
    const Case cases[] = {
        {packed({"--sign-with", ""}), "--sign-with cannot be read: it is empty"},
        {packed({"--sign-with", " \t "}), "--sign-with cannot be read: it is empty"},
        {packed({"--sign-with", "s {in} 'out"}), "--sign-with cannot be read: a ' is not closed"},
        {packed({"--sign-with", "s \"{in} {out}"}), "--sign-with cannot be read: a \" is not closed"},
        {packed({"--sign-with", "s {in} -out x"}), "--sign-with cannot be read: it has no {out}"},
        {packed({"--sign-with", "s -in x {out}"}), "--sign-with cannot be read: it has no {in}"},
        {packed({"--sign-with", "'' {in} {out}"}), "its first word, the program, is empty"},
        {packed({"--sign-exe-only"}), "--sign-exe-only goes with --sign-with"},
        {{"sign-file", p(root / "a.exe")}, "sign-file needs --sign-with TEMPLATE"},
        {{"sign-file", "--sign-with", "s {in} {out}"}, "sign-file takes one FILE or more"},
        {{"sign-file", "--sign-with", "s {in}", p(root / "a.exe")}, "--sign-with cannot be read: it has no {out}"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.code, EXIT_USAGE) << c.said;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
    // Looked at once after the loop, as a change made by either sign-file case that names this
    // file would still show.
    EXPECT_EQ(read_text(root / "a.exe"), "a");
}

// The signer gets each path whole (through CreateProcessW's quoting on Windows), the
// package holds what it wrote, and the release folder stays as it was.
TEST(PublishPackSigning, PacksTheSignedCopiesOfEveryProgramAndLibrary) {
    SigningPublisher publisher;
    // Taken before the dry run, so the later comparisons cover both the dry run and the real
    // packs.
    const auto release_before = folder_contents(publisher.folder);
    const std::string dll = name_of("sub dir/it's {out} a lib.DLL");
    const std::string tool = name_of("tools/run $(echo hi) & 'x'.Exe");

    // The dry run has to come first: the check that it makes no tree means something only while no
    // release has been written.
    const ToolRun dry = publisher.pack("1.0.0", "1", {"--sign-with", publisher.signer.sign_with("copy"), "--dry-run"});
    ASSERT_EQ(dry.code, EXIT_OK) << dry.err;
    // The list uses "/" between the parts on Windows too, and shows names without quotes or
    // escapes, so the expected text is the same on both systems. The icon and readme.exe.txt are
    // not in it.
    EXPECT_NE(dry.out.find("would sign 3 files with " + p(publisher.signer.program()) +
                           " (in copies; the release folder is not changed):\n  kestrove.exe\n  sub dir/it's {out} a "
                           "lib.DLL\n  tools/run $(echo hi) & 'x'.Exe\n"),
              std::string::npos)
        << dry.out;
    EXPECT_FALSE(fs::exists(publisher.tree));

    const ToolRun packed = publisher.pack("1.0.0", "1", {"--sign-with", publisher.signer.sign_with("copy")});
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    EXPECT_NE(packed.out.find("signed 3 files with " + p(publisher.signer.program()) +
                              " (copies: the release folder is unchanged)\n"),
              std::string::npos)
        << packed.out;
    // The signer writes to copies, so the user's own build output must be byte for byte what it
    // was, and the scratch folder that held the copies must be gone.
    EXPECT_EQ(folder_contents(publisher.folder), release_before);
    EXPECT_FALSE(fs::exists(scratch_dir(publisher.tree)));
    const auto unpacked = publisher.unpacked("1.0.0");
    // In "copy" mode the fake signer writes its input followed by "signed". Comparing whole
    // contents therefore shows that the package took the signed copy, that it was signed once, and
    // that no file got another's bytes.
    EXPECT_EQ(unpacked.at("kestrove.exe"), test::signable_windows_x64_program("app") + "signed");
    EXPECT_EQ(unpacked.at(dll), test::signable_windows_x64_program("lib", 0x2022) + "signed");
    EXPECT_EQ(unpacked.at(tool), test::signable_windows_x64_program("tool") + "signed");
    EXPECT_EQ(unpacked.at(name_of("tools/readme.exe.txt")), "not a program");
    EXPECT_EQ(unpacked.at("kestrove.ico"), "icon");
    const ToolRun verified = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(verified.code, EXIT_OK) << verified.out << verified.err;

    // Only the programs with --sign-exe-only.
    const ToolRun exe_only =
        publisher.pack("1.0.1", "2", {"--sign-with", publisher.signer.sign_with("copy"), "--sign-exe-only"});
    ASSERT_EQ(exe_only.code, EXIT_OK) << exe_only.err;
    // Two and not three: kestrove.exe and the .Exe under tools are signed, and the .DLL goes into
    // the package as it is in the release folder.
    EXPECT_NE(exe_only.out.find("signed 2 files with "), std::string::npos) << exe_only.out;
    const auto programs_only = publisher.unpacked("1.0.1");
    EXPECT_EQ(programs_only.at("kestrove.exe"), test::signable_windows_x64_program("app") + "signed");
    EXPECT_EQ(programs_only.at(dll), test::signable_windows_x64_program("lib", 0x2022));
    EXPECT_EQ(programs_only.at(tool), test::signable_windows_x64_program("tool") + "signed");
    EXPECT_EQ(folder_contents(publisher.folder), release_before);
}

// Plays each failure twice, first into a tree that does not exist and then into one with a
// release. The two rounds catch different mistakes: creating folders too early, and touching a
// published release before signing has succeeded.
TEST(PublishPackSigning, ASignerThatFailsStopsThePackBeforeAnythingIsWritten) {
    SigningPublisher publisher;
    // The tool's messages name the signer by its full path and quote what it printed, so both are
    // needed to build the expected text.
    const std::string program = p(publisher.signer.program());
    const std::string first = p(publisher.folder / "kestrove.exe");
    struct Case {
        std::string sign_with;
        std::string said;
    };
    // All of these stop at kestrove.exe, the first program in order. The "fail" message quotes the
    // path that the signer was handed, which shows that {in} is the file in the release folder
    // itself while {out} is the copy. An exit code of 0 is not enough: a missing, empty or
    // unreadable result is refused too.
    std::vector<Case> cases = {
        {publisher.signer.sign_with("fail"), "signing kestrove.exe failed: " + program +
                                                 " ended with exit code 3 and printed \"no certificate for " + first +
                                                 "\"; nothing published\n"},
        {publisher.signer.sign_with("nothing"),
         "signing kestrove.exe failed: " + program + " ended without writing the signed copy and printed nothing"},
        {publisher.signer.sign_with("empty"),
         "signing kestrove.exe failed: " + program + " left the signed copy empty and printed nothing"},
        {publisher.signer.sign_with("junk"),
         "the signed copy of kestrove.exe is not a 64-bit Windows program: not a Windows program"},
        // A chatty signer is quoted on one line, cut short.
        {publisher.signer.sign_with("loud"), "ended with exit code 1 and printed \"noise noise noise"},
        {"no-such-signer-program {in} {out}",
         "signing kestrove.exe failed: the signer no-such-signer-program was not found in the folders of PATH"},
    };
#ifndef _WIN32
    // A Ctrl+C while the signer runs: the signed copies are removed as well.
    cases.push_back({publisher.signer.sign_with("interrupt"), "kestrove-publish: interrupted; nothing published\n"});
#else
    // cmd.exe would read a batch file's arguments again, as commands: never started.
    write_text(publisher.root / "signer.bat", "@copy %1 %2\r\n");
    // Single quotes in the template keep the backslashes of the Windows path and any spaces in it,
    // so the refusal concerns the batch file and not a badly split word.
    const std::string batch = p(publisher.root / "signer.bat");
    cases.push_back({"'" + batch + "' {in} {out}",
                     "signing kestrove.exe failed: the signer " + batch + " could not be started: a batch file is not started"});
#endif

    // Into a tree that does not exist yet: none is made.
    for (const Case& c : cases) {
        const ToolRun result = publisher.pack("1.0.0", "1", {"--sign-with", c.sign_with});
        EXPECT_EQ(result.code, EXIT_FAILED) << c.said;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // One line, however much the signer said.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        // The "loud" signer is why there is a limit: its output is quoted in part, so the message
        // stays short enough to read in a terminal or a build log.
        EXPECT_LT(result.err.size(), 1000u) << result.err;
        // Checked inside the loop, so that the next case starts without a tree as well.
        EXPECT_FALSE(fs::exists(publisher.tree)) << c.said;
    }

    // Into a tree with a release: it stays as it was, and so does the release folder.
    const ToolRun first_release = publisher.pack("1.0.0", "1", {});
    ASSERT_EQ(first_release.code, EXIT_OK) << first_release.err;
    // Without a real release in place, the comparisons below could pass on a tree that held
    // nothing worth keeping.
    ASSERT_TRUE(fs::is_regular_file(answer_path(publisher.tree, "stable")));
    const auto tree_before = folder_contents(publisher.tree);
    const auto release_before = folder_contents(publisher.folder);
    for (const Case& c : cases) {
        // The version and sequence are both higher than the published ones, so the signer's
        // failure is the reason for the refusal. As nothing gets published, the same pair can be
        // used again for the next case.
        const ToolRun result = publisher.pack("1.0.1", "2", {"--sign-with", c.sign_with});
        EXPECT_EQ(result.code, EXIT_FAILED) << c.said;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(folder_contents(publisher.tree), tree_before) << c.said;
        EXPECT_EQ(folder_contents(publisher.folder), release_before) << c.said;
    }
}

// sign-file works on the named files themselves, unlike pack. It signs to a scratch file and
// replaces the original afterwards, so a failure has to leave the original whole.
TEST(PublishSignFile, ReplacesEachFileOnlyWhenItsSignedCopyIsComplete) {
    TempRoot root("sign-file");
    const test::FakeSigner signer(root.path());
    const fs::path setup = root / "web site" / "Kestrove.exe";
    const fs::path other = root / "web site" / "it's {in} other.exe";
    const std::string program = test::signable_windows_x64_program("setup");
    write_text(setup, program);
    // Not a Windows program, yet it is signed below. The check for a 64-bit program that pack
    // makes on its signed copies does not apply here.
    write_text(other, "other");

    const ToolRun signed_both = run({"sign-file", "--sign-with", signer.sign_with("copy"), p(setup), p(other)});
    ASSERT_EQ(signed_both.code, EXIT_OK) << signed_both.err;
    // One line for a file, in the order of the arguments, with the paths as they were given.
    EXPECT_EQ(signed_both.out, "signed " + p(setup) + "\nsigned " + p(other) + "\n");
    EXPECT_EQ(read_text(setup), program + "signed");
    EXPECT_EQ(read_text(other), "othersigned");
    // The listing has to match exactly, so a scratch file left beside the two programs would fail
    // it.
    EXPECT_EQ(test::folder_tree(root / "web site"),
              (std::vector<std::string>{"Kestrove.exe", name_of("it's {in} other.exe")}));

    struct Case {
        std::string mode;
        std::string said;
    };
    // The setup program is the first argument and fails first, so the message has to say that the
    // file after it was not signed.
    const Case cases[] = {
        {"fail", "ended with exit code 3 and printed \"no certificate for " + p(setup) + "\""},
        {"nothing", "ended without writing the signed copy and printed nothing"},
        {"empty", "left the signed copy empty and printed nothing"},
    };
    for (const Case& c : cases) {
        // The files already carry "signed" from the run above. The snapshot is taken again in each
        // round and so compares against what was there just before that run.
        const auto before = folder_contents(root / "web site");
        const ToolRun failed = run({"sign-file", "--sign-with", signer.sign_with(c.mode), p(setup), p(other)});
        EXPECT_EQ(failed.code, EXIT_FAILED) << c.mode;
        EXPECT_EQ(failed.err, "kestrove-publish: signing " + p(setup) + " failed: " + p(signer.program()) + " " +
                                  c.said + "; " + p(setup) +
                                  " is unchanged, and the file after it was not signed\n")
            << c.mode;
        EXPECT_TRUE(failed.out.empty()) << failed.out;
        // Neither file changed, and no scratch file is left beside them.
        EXPECT_EQ(folder_contents(root / "web site"), before) << c.mode;
    }

    // Files that cannot be signed in place: nothing is signed.
    const auto before = folder_contents(root / "web site");
    // One path does not exist and the other is a folder. The good file comes first in the
    // arguments, so an unchanged folder proves that all arguments are looked at before the first
    // is signed.
    for (const fs::path& unfit : {root / "web site" / "missing.exe", root / "web site"}) {
        const ToolRun refused = run({"sign-file", "--sign-with", signer.sign_with("copy"), p(setup), p(unfit)});
        EXPECT_EQ(refused.code, EXIT_FAILED);
        EXPECT_NE(refused.err.find(p(unfit)), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("; nothing signed\n"), std::string::npos) << refused.err;
        EXPECT_EQ(folder_contents(root / "web site"), before);
    }
}

#ifndef _WIN32
using test::have_signing_tools;
using test::Ran;
using test::run_command;
using test::TestAuthority;

// Repeats the packing test with a real signing tool and a certificate made for the test, then
// checks the signatures on the unpacked files, as a user would have them.
TEST(PublishPackSigning, OsslsigncodeSignaturesVerifyInsideThePackage) {
    if (!have_signing_tools()) GTEST_SKIP() << "osslsigncode or openssl is not on PATH (scripts/deps installs both)";
    SigningPublisher publisher;
    // The space in the folder name means that a certificate path has to come through the
    // template's quoting in one piece.
    const TestAuthority authority(publisher.root / "certificates here");
    ASSERT_TRUE(fs::is_regular_file(authority.pkcs12));
    // The authority's check refuses the programs as they are in the release folder.
    EXPECT_NE(authority.verify(publisher.folder / "kestrove.exe").code, 0);

    const ToolRun dry = publisher.pack("1.0.0", "1", {"--sign-with", authority.sign_with(), "--dry-run"});
    ASSERT_EQ(dry.code, EXIT_OK) << dry.err;
    EXPECT_NE(dry.out.find("would sign 3 files with osslsigncode"), std::string::npos) << dry.out;
    // The template carries the password of the certificate file. Output and errors are searched
    // together, because a dry run that echoed the whole command would give the password away in
    // either one.
    EXPECT_EQ((dry.out + dry.err).find(authority.password), std::string::npos) << dry.out;

    const auto release_before = folder_contents(publisher.folder);
    const ToolRun packed = publisher.pack("1.0.0", "1", {"--sign-with", authority.sign_with()});
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    EXPECT_EQ((packed.out + packed.err).find(authority.password), std::string::npos) << packed.out;
    EXPECT_EQ(folder_contents(publisher.folder), release_before);

    // Every program and library in the package verifies; the rest is as it was.
    const fs::path into = publisher.root / "unpacked";
    // Unpacked here and not through unpacked(), which returns contents, while the authority's
    // check needs files on disk.
    ASSERT_EQ(run({"unpack", p(publisher.package("1.0.0")), p(into)}).code, EXIT_OK);
    for (const char* name : {"kestrove.exe", "sub dir/it's {out} a lib.DLL", "tools/run $(echo hi) & 'x'.Exe"}) {
        const Ran verified = authority.verify(into / path_from_utf8(name));
        EXPECT_EQ(verified.code, 0) << name << ": " << verified.output;
        EXPECT_NE(verified.output.find("Succeeded"), std::string::npos) << verified.output;
    }
    EXPECT_EQ(read_text(into / "tools" / "readme.exe.txt"), "not a program");

    // The manifest's digest is the package's.
    const auto release = parse_release(read_text(answer_path(publisher.tree, "stable")));
    ASSERT_TRUE(release.ok());
    // Goes the way a launcher would: the signature is checked against the build's keys first, and
    // the digest and size are read from the manifest that this yields.
    const auto manifest = verify_release(*release, trusted_keys(), "stable");
    ASSERT_TRUE(manifest.ok());
    const auto digest = sha256_file(publisher.package("1.0.0"));
    ASSERT_TRUE(digest.ok());
    // The digest is of the zip file that holds the signed programs. Had it been computed before
    // signing, it would not match the package.
    EXPECT_EQ(manifest->files.at(0).sha256, digest->sha256);
    EXPECT_EQ(manifest->files.at(0).size, digest->size);
    const ToolRun verified = run({"verify-tree", "--channel", "stable", p(publisher.tree)});
    EXPECT_EQ(verified.code, EXIT_OK) << verified.out << verified.err;

    // A wrong password: osslsigncode's own words, nothing written, the password unsaid.
    const auto tree_before = folder_contents(publisher.tree);
    std::string wrong = authority.sign_with();
    // Swaps the password inside an otherwise good template. If the template did not contain it,
    // find would give npos and replace would throw, so the test cannot pass by running the right
    // password again.
    wrong.replace(wrong.find(authority.password), authority.password.size(), "not it");
    const ToolRun refused = publisher.pack("1.0.1", "2", {"--sign-with", wrong});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    EXPECT_NE(refused.err.find("signing kestrove.exe failed: osslsigncode ended with exit code "), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Wrong password?"), std::string::npos) << refused.err;
    // The tool quotes what the signer printed, and that is where a password could slip into the
    // message.
    EXPECT_EQ(refused.err.find("not it"), std::string::npos) << refused.err;
    EXPECT_EQ(folder_contents(publisher.tree), tree_before);
}

TEST(PublishSignFile, SignsTheSetupProgramWithOsslsigncode) {
    if (!have_signing_tools()) GTEST_SKIP() << "osslsigncode or openssl is not on PATH (scripts/deps installs both)";
    TempRoot root("sign-file-osslsigncode");
    const TestAuthority authority(root.path());
    const fs::path setup = root / "web site" / "Kestrove.exe";
    write_text(setup, test::signable_windows_x64_program("setup"));
    // Mode 0750, unlike what a newly created file would normally get. The signed file is a new one
    // written by osslsigncode, so the mode is kept only if sign-file carries it over.
    fs::permissions(setup, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The unsigned program must be refused first; otherwise the success after signing would prove
    // nothing.
    EXPECT_NE(authority.verify(setup).code, 0);

    const ToolRun signed_setup = run({"sign-file", "--sign-with", authority.sign_with(), p(setup)});
    ASSERT_EQ(signed_setup.code, EXIT_OK) << signed_setup.err;
    const Ran verified = authority.verify(setup);
    EXPECT_EQ(verified.code, 0) << verified.output;
    EXPECT_EQ(fs::status(setup).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(test::folder_tree(root / "web site"), std::vector<std::string>{"Kestrove.exe"});
}
#endif

}  // namespace
}  // namespace kestrove::publish
