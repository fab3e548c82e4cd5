/*
 * Runs the unpack and check-package commands through run() and compares the exit code and printed
 * text with what is expected. The tests that need files write small zips into a TempRoot of their
 * own, so record order and storage are under their control. Unpacking by difference needs a
 * package, an index made from that same package, and a base folder; check-package needs a signed
 * release whose manifest holds the package's real size and SHA-256. EXIT_FAILED marks work that
 * was refused, EXIT_USAGE a command line that was not accepted.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256_file.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "publish.hpp"
#include "store/release_difference.hpp"
#include "signing.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "zip_writer.hpp"

namespace kestrove::publish {
namespace {

using test::read_text;
using test::TempRoot;
using test::write_text;

TEST(PublishUnpack, UnpacksAsTheLauncherDoes) {
    TempRoot root;
    // The second name uses a backslash, yet the file is read back below as x.dll inside a lib
    // folder, so the backslash has to count as a separator when unpacking.
    test::write_zip(root / "good.zip", {{.name = "kestrove.exe", .data = "app"}, {.name = "lib\\x.dll", .data = "lib"}});
    const ToolRun good = run({"unpack", p(root / "good.zip"), p(root / "out")});
    EXPECT_EQ(good.code, EXIT_OK) << good.out << good.err;
    EXPECT_EQ(good.out, "unpacked into " + p(root / "out") + "\n");
    EXPECT_EQ(read_text(root / "out" / "lib" / "x.dll"), "lib");

    // The first entry is acceptable, so the refusal can only come from the second name, which
    // would land beside out2 instead of inside it.
    test::write_zip(root / "unsafe.zip", {{.name = "kestrove.exe", .data = "app"}, {.name = "../x.dll", .data = "x"}});
    const ToolRun unsafe = run({"unpack", p(root / "unsafe.zip"), p(root / "out2")});
    EXPECT_EQ(unsafe.code, EXIT_FAILED);
    EXPECT_EQ(unsafe.err, "kestrove-publish: the package does not match the manifest: unsafe path ../x.dll\n");

    // This zip is well formed and its one path is harmless; it fails only because no kestrove.exe
    // is there after unpacking.
    test::write_zip(root / "noapp.zip", {{.name = "readme.txt", .data = "hello"}});
    const ToolRun noapp = run({"unpack", p(root / "noapp.zip"), p(root / "out3")});
    EXPECT_EQ(noapp.code, EXIT_FAILED);
    EXPECT_EQ(noapp.err, "kestrove-publish: the program file is missing after unpacking (an antivirus program may have removed it)\n");
}

// What a launcher holding an installed release would fetch of the next one: the files
// that changed (and one that kept its bytes under a new name), as records far enough
// apart to be two requests; the rest is copied, and the folder is the full unpack's.
TEST(PublishUnpack, ByDifferenceSaysWhatALauncherWouldFetch) {
    TempRoot root;
    write_text(root / "base" / "kestrove.exe", "app 1.0");
    write_text(root / "base" / "lib" / "same.dll", std::string(300000, 's'));
    write_text(root / "base" / "old.txt", "moved");
    // The filler keeps the first and last records about 400,000 bytes apart, so that they are
    // asked for in two requests. The seed is fixed, so each run has the same bytes: 7 * 1103515245
    // + 12345 wraps to 3429651764 in 32 bits, and its top byte, 204, is the first one.
    const std::string filler = [] {
        std::string bytes(400000, '\0');
        std::uint32_t x = 7;
        for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // does not deflate
        return bytes;
    }();
    const auto package = root / "kestrove-1.1.0-full.zip";
    // The order here is the order of the records. lib/same.dll is deflated in the package but
    // plain in the base folder, so it can be reused only if its unpacked content is what gets
    // compared.
    test::write_zip(package, {{.name = "kestrove.exe", .data = "app 1.1"},
                              {.name = "filler.bin", .data = filler},
                              {.name = "lib/same.dll", .data = std::string(300000, 's'), .deflate = true},
                              {.name = "new.txt", .data = "moved"}});
    // The base needs the same filler, or filler.bin would be fetched too and the gap between the
    // two requests would vanish.
    write_text(root / "base" / "filler.bin", filler);
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest);
    // The index carries the package's own size and SHA-256, which is what ties it to this zip; the
    // last refusal below depends on that.
    const auto index = index_package(package, FileIndexPackage{"kestrove-1.1.0-full.zip", digest->size, digest->sha256});
    ASSERT_TRUE(index) << index.error();
    write_text(root / "files.json", file_index_to_json(*index));

    const ToolRun good = run({"unpack", "--index", p(root / "files.json"), "--base", p(root / "base"), p(package),
                              p(root / "out")});
    ASSERT_EQ(good.code, EXIT_OK) << good.out << good.err;
    // Entries follow the record order, so 0 is kestrove.exe and 3 is new.txt; sorted by name,
    // filler.bin would have come first.
    const FileIndexEntry& first = index->entries[0];
    const FileIndexEntry& last = index->entries[3];
    // An entry's end is one past its last byte, while a request names the last byte itself, hence
    // the - 1: an entry from 0 to 150 is asked for as 0-149. The figures are 2 files fetched out
    // of 4, and the sum of the two record lengths against the size of the whole package.
    EXPECT_EQ(good.out, "fetch kestrove.exe\nfetch new.txt\n"
                        "request bytes " + std::to_string(first.offset) + "-" + std::to_string(first.end - 1) + " (1 file)\n"
                        "request bytes " + std::to_string(last.offset) + "-" + std::to_string(last.end - 1) + " (1 file)\n"
                        "unpacked into " + p(root / "out") + " by difference: " +
                        difference_figures_text(DifferenceFigures{2, 4, (first.end - first.offset) + (last.end - last.offset),
                                                                  digest->size}) + "\n");
    EXPECT_EQ(read_text(root / "out" / "kestrove.exe"), "app 1.1");
    EXPECT_EQ(read_text(root / "out" / "lib" / "same.dll"), std::string(300000, 's'));
    EXPECT_EQ(read_text(root / "out" / "new.txt"), "moved");
    // Nothing called out.ranges may stay beside the new folder after a successful run.
    EXPECT_FALSE(std::filesystem::exists(root / "out.ranges"));

    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    write_text(root / "bad.json", "{}");
    test::write_zip(root / "other.zip", {{.name = "kestrove.exe", .data = "other"}});
    // The first case relies on the run above having made the out folder, so these cases must come
    // after it. The other two name out2, which has to stay absent for their own reasons to be the
    // ones reported. The expected text for bad.json is taken from parse_file_index itself, so
    // rewording that error does not break this test.
    const Refusal refusals[] = {
        {{"--index", p(root / "files.json"), "--base", p(root / "base"), p(package), p(root / "out")},
         "kestrove-publish: " + p(root / "out") + " exists: unpacking by difference needs a new folder\n"},
        {{"--index", p(root / "bad.json"), "--base", p(root / "base"), p(package), p(root / "out2")},
         "kestrove-publish: the index cannot be read: " + parse_file_index("{}").error() + "\n"},
        {{"--index", p(root / "files.json"), "--base", p(root / "base"), p(root / "other.zip"), p(root / "out2")},
         "kestrove-publish: the index describes another package\n"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = {"unpack"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const ToolRun refused = run(args);
        EXPECT_EQ(refused.code, EXIT_FAILED) << refused.out;
        EXPECT_EQ(refused.err, refusal.err);
        EXPECT_FALSE(std::filesystem::exists(root / "out2"));
    }
    // --index without --base is a mistake in the command line, so it ends with EXIT_USAGE and not
    // with EXIT_FAILED like the refusals above.
    const ToolRun alone = run({"unpack", "--index", p(root / "files.json"), p(package), p(root / "out3")});
    EXPECT_EQ(alone.code, EXIT_USAGE);
}

TEST(PublishCheckPackage, ChecksThePackageAgainstTheSignedManifest) {
    TempRoot root;
    const auto package = root / "kestrove-1.4.0-full.zip";
    test::write_zip(package, {{.name = "kestrove.exe", .data = "app"}});
    Manifest manifest = test::typical_manifest();
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest);
    // The real size and digest have to be in the manifest before it is signed, because the
    // signature is made over the manifest's text.
    manifest.files[0].size = digest->size;
    manifest.files[0].sha256 = digest->sha256;
    write_text(root / "stable.json",
               release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("main"))));

    const ToolRun good = run({"check-package", "--channel", "stable", p(root / "stable.json"), p(package)});
    EXPECT_EQ(good.code, EXIT_OK) << good.out << good.err;
    EXPECT_EQ(good.out, "kestrove-1.4.0-full.zip matches 1.4.0\n");

    // Only the channel differs from the run that passed, so the signature and the package are not
    // what fails here.
    const ToolRun other_channel = run({"check-package", "--channel", "beta", p(root / "stable.json"), p(package)});
    EXPECT_EQ(other_channel.code, EXIT_FAILED);
    EXPECT_EQ(other_channel.err, "kestrove-publish: the manifest is for another product, platform or channel\n");

    // One extra byte changes both the length and the digest; the manifest and its signature stay
    // as they were.
    write_text(package, read_text(package) + "x");
    const ToolRun changed = run({"check-package", "--channel", "stable", p(root / "stable.json"), p(package)});
    EXPECT_EQ(changed.code, EXIT_FAILED);
    EXPECT_EQ(changed.err, "kestrove-publish: the package does not match the manifest: kestrove-1.4.0-full.zip\n");

    // Signed with another key: checked with that key given, as verify does.
    write_text(package, read_text(package).substr(0, digest->size));
    // The envelope still claims the main key. It is therefore checked against the build's main key
    // and refused, although the build does trust the spare key under its own name; giving the
    // spare's public half with --main makes the same envelope pass.
    write_text(root / "spare-signed.json",
               release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("spare"))));
    const std::string spare = encode_base64(ed25519_public_key(test::dev_seed("spare")).value());
    const ToolRun refused = run({"check-package", "--channel", "stable", p(root / "spare-signed.json"), p(package)});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    EXPECT_NE(refused.err.find("the signature does not match: it was changed after signing, or signed with a key "
                               "this app does not trust"),
              std::string::npos)
        << refused.err;
    const ToolRun given = run({"check-package", "--main", spare, "--channel", "stable", p(root / "spare-signed.json"),
                               p(package)});
    EXPECT_EQ(given.code, EXIT_OK) << given.err;
}

TEST(PublishPackageCommands, UnreadableCommandLinesExitTwo) {
    // None of these files exist, so a usage error shows that the arguments are judged before
    // anything is opened. The check-package cases are a missing --channel, a missing package, a
    // --main value that is no key, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"unpack"},
        {"unpack", "p.zip"},
        {"unpack", "p.zip", "dir", "more"},
        {"unpack", "--force", "p.zip", "dir"},
        {"check-package", "e.json", "p.zip"},
        {"check-package", "--channel", "stable", "e.json"},
        {"check-package", "--channel", "stable", "--main", "k", "e.json", "p.zip"},
        {"check-package", "--channel", "stable", "--other", "k", "e.json", "p.zip"},
    };
    for (const auto& args : cases) {
        const ToolRun result = run(args);
        EXPECT_EQ(result.code, EXIT_USAGE) << args.size();
        EXPECT_TRUE(result.out.empty());
        // Exactly one line end means a one-line message, without the whole help text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
}  // namespace kestrove::publish
