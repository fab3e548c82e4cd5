/*
 * Runs the publish tool's unpack and check-package commands through run() and compares exit code,
 * standard output and error text with exact expectations, then reads the unpacked files back from
 * disk. The tests build their own zips, file indexes, patch indexes and signed manifests in a
 * TempRoot, so expected byte ranges and sizes are computed from what was just written rather than
 * fixed in the text. Unpacking is covered in full, by difference from an installed folder, and by
 * difference with patches beside the package. Within a test the runs share that folder, so later
 * steps depend on what earlier ones left there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "patch_maker/make_patch.hpp"
#include "publish.hpp"
#include "store/release_difference.hpp"
#include "system/os.hpp"
#include "signing.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "zip_writer.hpp"

namespace kestrove::publish {
namespace {

using test::read_text;
using test::TempRoot;
using test::write_text;

// Each archive gets an output folder of its own, so no run sees files left by the one before. The
// good archive names its entry with a backslash, and the file must still land in a lib folder as
// x.dll.
TEST(PublishUnpack, UnpacksAsTheLauncherDoes) {
    TempRoot root;
    test::write_zip(root / "good.zip", {{.name = "kestrove.exe", .data = "app"}, {.name = "lib\\x.dll", .data = "lib"}});
    const ToolRun good = run({"unpack", p(root / "good.zip"), p(root / "out")});
    EXPECT_EQ(good.code, EXIT_OK) << good.out << good.err;
    EXPECT_EQ(good.out, "unpacked into " + p(root / "out") + "\n");
    EXPECT_EQ(read_text(root / "out" / "lib" / "x.dll"), "lib");

    // The first entry is acceptable and only the second climbs out of the target folder; that one
    // name is enough to fail the whole package, and the message repeats it as the archive spells
    // it.
    test::write_zip(root / "unsafe.zip", {{.name = "kestrove.exe", .data = "app"}, {.name = "../x.dll", .data = "x"}});
    const ToolRun unsafe = run({"unpack", p(root / "unsafe.zip"), p(root / "out2")});
    EXPECT_EQ(unsafe.code, EXIT_FAILED);
    EXPECT_EQ(unsafe.err, "kestrove-publish: the package does not match the manifest: unsafe path ../x.dll\n");

    // A readable archive with harmless names still fails when it holds no kestrove.exe, because
    // the presence of the program file is checked once unpacking is done.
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
    // These are the same bytes the package holds deflated. They must count as unchanged, so the
    // match has to be made on the unpacked content and not on the compressed record.
    write_text(root / "base" / "lib" / "same.dll", std::string(300000, 's'));
    write_text(root / "base" / "old.txt", "moved");
    // The filler sits between the first and last records, and its 400000 incompressible bytes keep
    // them too far apart to share a request. The generator wraps modulo 2^32 and the top byte is
    // taken, as the low bits of such a sequence repeat quickly: from 7 the first state is
    // 3429651764, which gives the byte 204.
    const std::string filler = [] {
        std::string bytes(400000, '\0');
        std::uint32_t x = 7;
        for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);  // does not deflate
        return bytes;
    }();
    const auto package = root / "kestrove-1.1.0-full.zip";
    test::write_zip(package, {{.name = "kestrove.exe", .data = "app 1.1"},
                              {.name = "filler.bin", .data = filler},
                              {.name = "lib/same.dll", .data = std::string(300000, 's'), .deflate = true},
                              {.name = "new.txt", .data = "moved"}});
    // The installed folder has the filler too, so it is copied; otherwise it would be fetched and
    // join the two requests.
    write_text(root / "base" / "filler.bin", filler);
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest);
    // The index carries the size and SHA-256 of the whole package, which is what lets a later run
    // refuse an index paired with another zip.
    const auto index = index_package(package, FileIndexPackage{"kestrove-1.1.0-full.zip", digest->size, digest->sha256});
    ASSERT_TRUE(index) << index.error();
    write_text(root / "files.json", file_index_to_json(*index));

    const ToolRun good = run({"unpack", "--index", p(root / "files.json"), "--base", p(root / "base"), p(package),
                              p(root / "out")});
    ASSERT_EQ(good.code, EXIT_OK) << good.out << good.err;
    // Entries are expected in the order they were written to the zip: 0 is kestrove.exe and 3 is
    // new.txt. Reordering the archive above means changing these subscripts.
    const FileIndexEntry& first = index->entries[0];
    const FileIndexEntry& last = index->entries[3];
    // An entry's end is one past its last byte while a request names the last byte itself, hence
    // the minus one: a record from 0 to 50 is requested as 0-49. The figures say 2 of 4 files
    // fetched, the sum of the two records, and the size of the full package to compare with.
    EXPECT_EQ(good.out, "fetch kestrove.exe\nfetch new.txt\n"
                        "request bytes " + std::to_string(first.offset) + "-" + std::to_string(first.end - 1) + " (1 file)\n"
                        "request bytes " + std::to_string(last.offset) + "-" + std::to_string(last.end - 1) + " (1 file)\n"
                        "unpacked into " + p(root / "out") + " by difference: " +
                        difference_figures_text(DifferenceFigures{2, 4, (first.end - first.offset) + (last.end - last.offset),
                                                                  digest->size}) + "\n");
    EXPECT_EQ(read_text(root / "out" / "kestrove.exe"), "app 1.1");
    EXPECT_EQ(read_text(root / "out" / "lib" / "same.dll"), std::string(300000, 's'));
    EXPECT_EQ(read_text(root / "out" / "new.txt"), "moved");
    // Nothing called out.ranges may stay beside the finished folder.
    EXPECT_FALSE(std::filesystem::exists(root / "out.ranges"));

    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    };
    write_text(root / "bad.json", "{}");
    test::write_zip(root / "other.zip", {{.name = "kestrove.exe", .data = "other"}});
    // The first refusal relies on the out folder made by the successful run above, so this table
    // has to come after it. The second takes its wording from parse_file_index itself and so
    // follows any change to the parser's message. The third pairs a valid index with a zip of
    // different size and hash.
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
        // A refused run must leave no output folder behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(root / "out2"));
    }
    // An index without a base folder is a mistake in the command line, so it ends with EXIT_USAGE
    // and not with EXIT_FAILED like the refusals above.
    const ToolRun alone = run({"unpack", "--index", p(root / "files.json"), p(package), p(root / "out3")});
    EXPECT_EQ(alone.code, EXIT_USAGE);
}

std::string sha256_of(std::string_view bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

// Bytes that do not deflate, the same on every run.
std::string noise(std::size_t size, std::uint32_t x) {
    std::string bytes(size, '\0');
    // The seed is passed by value, so every call starts its sequence afresh: the same size and
    // seed give the same bytes, and different seeds give unrelated ones.
    for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

// With the release's patches beside its package, the figures are a launcher's that
// takes them: its large file made by its patch (or, when the patch cannot serve, by
// its record, said on err), and the patch index passed over, said on err, when it
// cannot be used. The folder is the full unpack's whatever happens.
TEST(PublishUnpack, ByDifferenceTakesThePatchesBesideThePackage) {
    // libsodium has to be initialised before its other functions are used, so the test stops here
    // if that fails.
    ASSERT_TRUE(init_sodium());
    TempRoot root;
    const std::string old_big = noise(300000, 3);
    std::string new_big = old_big;
    // One byte changes in place, then 100 bytes go in at 150000, which shifts the whole second
    // half and makes the file 300100 bytes long. A small patch is possible only if the shifted
    // half is recognised as old content.
    new_big[1000] ^= 0x55;
    new_big.insert(150000, noise(100, 4));
    write_text(root / "base" / "kestrove.exe", "app 1.0");
    write_text(root / "base" / "lib" / "big.bin", old_big);
    write_text(root / "base" / "same.txt", "same");
    const auto package = root / "kestrove-1.1.0-full.zip";
    test::write_zip(package, {{.name = "kestrove.exe", .data = "app 1.1"},
                              {.name = "lib/big.bin", .data = new_big, .deflate = true},
                              {.name = "same.txt", .data = "same"}});
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest);
    const auto index = index_package(package, FileIndexPackage{"kestrove-1.1.0-full.zip", digest->size, digest->sha256});
    ASSERT_TRUE(index) << index.error();
    write_text(root / "files.json", file_index_to_json(*index));
    const FileIndexEntry& program = index->entries[0];
    const FileIndexEntry& big = index->entries[1];
    // Guards the subscripts above: the expected requests are wrong if the index lists the files in
    // another order.
    ASSERT_EQ(big.name, "lib/big.bin");

    const std::string filler(3000, 'f');  // the patch lies after other bytes in its file
    const auto patch = make_patch(old_big, new_big);
    ASSERT_TRUE(patch) << patch.error();
    const std::string blob = filler + *patch;
    // The patch entry ties the patch to the exact old file by size and SHA-256, then gives its
    // place in the patches file as start and exclusive end, here 3000 to the end of the blob, and
    // the hash of the patch alone. The hash of the whole blob belongs to the blob's own record.
    PatchIndex patches{1, PatchBlob{"kestrove-1.1.0-patches.bin", blob.size(), sha256_of(blob)},
                       {PatchEntry{"lib/big.bin", old_big.size(), sha256_of(old_big), filler.size(), blob.size(),
                                   sha256_of(*patch)}}};
    const std::string patch_index = patch_index_text(patches);
    ASSERT_TRUE(parse_patch_index(patch_index));
    const std::uint64_t patch_size = patch->size();
    // The noise hardly compresses, so the record is about as large as the file. The patch must be
    // under a tenth of it, which makes it plainly the cheaper way.
    ASSERT_LT(patch_size, (big.end - big.offset) / 10);

    // Turns a start and exclusive end into the inclusive form that is printed: 3000 and 3500
    // become 3000-3499.
    const auto bytes_of = [](std::uint64_t first, std::uint64_t end) {
        return std::to_string(first) + "-" + std::to_string(end - 1);
    };
    // The two records are neighbours in the zip, so fetching both is one request from the start of
    // the first to the end of the second.
    const std::string records_request = "request bytes " + bytes_of(program.offset, big.end) + " (2 files)\n";
    const std::string program_request = "request bytes " + bytes_of(program.offset, program.end) + " (1 file)\n";
    // Offsets here count within the patches file, not the package, so the request line names that
    // file.
    const std::string patch_request = "request bytes " + bytes_of(filler.size(), blob.size()) +
                                      " of kestrove-1.1.0-patches.bin (1 patch)\n";
    const std::string big_request = "request bytes " + bytes_of(big.offset, big.end) + " (1 file)\n";
    const std::uint64_t program_record = program.end - program.offset;
    const std::uint64_t big_record = big.end - big.offset;
    const std::string from_records = "patches of 1.1.0 not used (";
    const std::string building = "); building from records\n";

    struct Case {
        const char* name;
        // An empty function means the files stay as the loop wrote them.
        std::function<void()> arrange;  // besides the files, which it may change
        std::string out;                // before the figures
        DifferenceFigures figures;
        std::string err;
    };
    // The last figure counts files made by a patch: 1 in the first case, 0 in the others. An
    // unusable index or a patches file of the wrong length is noticed before any patch is
    // requested, so those cases show only the records request.
    const Case cases[] = {
        {"patches", {}, "fetch kestrove.exe\npatch lib/big.bin\n" + program_request + patch_request,
         {2, 3, program_record + patch_size, digest->size, 1}, ""},
        {"no patches", [&] {
             // With both files gone the release simply has no patches, so err stays empty;
             // removing only the index, as a later case does, is reported.
             std::filesystem::remove(root / "kestrove-1.1.0-patches.json");
             std::filesystem::remove(root / "kestrove-1.1.0-patches.bin");
         },
         "fetch kestrove.exe\nfetch lib/big.bin\n" + records_request, {2, 3, program_record + big_record, digest->size, 0},
         ""},
        {"damaged patch index", [&] { write_text(root / "kestrove-1.1.0-patches.json", patch_index.substr(1)); },
         "fetch kestrove.exe\nfetch lib/big.bin\n" + records_request, {2, 3, program_record + big_record, digest->size, 0},
         from_records + "the patch index cannot be read: " + parse_patch_index(patch_index.substr(1)).error() + building},
        {"patch index missing", [&] { std::filesystem::remove(root / "kestrove-1.1.0-patches.json"); },
         "fetch kestrove.exe\nfetch lib/big.bin\n" + records_request, {2, 3, program_record + big_record, digest->size, 0},
         from_records + "the patch index kestrove-1.1.0-patches.json is missing" + building},
        {"patches file cut short", [&] { write_text(root / "kestrove-1.1.0-patches.bin", blob.substr(0, blob.size() - 1)); },
         "fetch kestrove.exe\nfetch lib/big.bin\n" + records_request, {2, 3, program_record + big_record, digest->size, 0},
         from_records + "the patches file has " + std::to_string(blob.size() - 1) + " bytes, its index says " +
             std::to_string(blob.size()) + building},
        {"damaged patch bytes", [&] {
             // One bit flips in the middle of the patch and the length stays the same, so the size
             // check passes and only the patch's SHA-256 catches it. By then the patch has been
             // downloaded, so the figures count its bytes as well as the record fetched in its
             // place.
             std::string damaged = blob;
             damaged[filler.size() + patch_size / 2] ^= 1;
             write_text(root / "kestrove-1.1.0-patches.bin", damaged);
         },
         "fetch kestrove.exe\npatch lib/big.bin\nfetch lib/big.bin\n" + program_request + patch_request + big_request,
         {2, 3, program_record + patch_size + big_record, digest->size, 0},
         "patch of lib/big.bin not used (the patch's bytes do not match its SHA-256); fetching its record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for every case, before arrange runs, because the cases
        // delete or damage them and must not affect one another.
        write_text(root / "kestrove-1.1.0-patches.json", patch_index);
        write_text(root / "kestrove-1.1.0-patches.bin", blob);
        if (c.arrange) c.arrange();
        // Unpacking by difference refuses a folder that exists, so the previous case's output has
        // to go first.
        ASSERT_TRUE(remove_tree(root / "out"));
        const ToolRun unpacked = run({"unpack", "--index", p(root / "files.json"), "--base", p(root / "base"),
                                      p(package), p(root / "out")});
        // Trouble with patches never fails the command: every case must exit with EXIT_OK and
        // produce the same three files.
        ASSERT_EQ(unpacked.code, EXIT_OK) << unpacked.out << unpacked.err;
        EXPECT_EQ(unpacked.out, c.out + "unpacked into " + p(root / "out") + " by difference: " +
                                    difference_figures_text(c.figures) + "\n");
        EXPECT_EQ(unpacked.err, c.err);
        EXPECT_EQ(read_text(root / "out" / "lib" / "big.bin"), new_big);
        EXPECT_EQ(read_text(root / "out" / "kestrove.exe"), "app 1.1");
        EXPECT_EQ(read_text(root / "out" / "same.txt"), "same");
    }
}

// One package is checked four ways, changing one thing at a time: the channel asked for, the
// package's bytes, the signing key, and the key given on the command line.
TEST(PublishCheckPackage, ChecksThePackageAgainstTheSignedManifest) {
    TempRoot root;
    const auto package = root / "kestrove-1.4.0-full.zip";
    test::write_zip(package, {{.name = "kestrove.exe", .data = "app"}});
    Manifest manifest = test::typical_manifest();
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest);
    // The sample manifest takes on the real size and hash before it is signed; changing them
    // afterwards would break the signature.
    manifest.files[0].size = digest->size;
    manifest.files[0].sha256 = digest->sha256;
    write_text(root / "stable.json",
               release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("main"))));

    const ToolRun good = run({"check-package", "--channel", "stable", p(root / "stable.json"), p(package)});
    EXPECT_EQ(good.code, EXIT_OK) << good.out << good.err;
    EXPECT_EQ(good.out, "kestrove-1.4.0-full.zip matches 1.4.0\n");

    // The package and signature are the ones that just passed, so the channel alone causes this
    // refusal.
    const ToolRun other_channel = run({"check-package", "--channel", "beta", p(root / "stable.json"), p(package)});
    EXPECT_EQ(other_channel.code, EXIT_FAILED);
    EXPECT_EQ(other_channel.err, "kestrove-publish: the manifest is for another product, platform or channel\n");

    // One added byte changes both the size and the hash while the signed manifest stays as it was.
    write_text(package, read_text(package) + "x");
    const ToolRun changed = run({"check-package", "--channel", "stable", p(root / "stable.json"), p(package)});
    EXPECT_EQ(changed.code, EXIT_FAILED);
    EXPECT_EQ(changed.err, "kestrove-publish: the package does not match the manifest: kestrove-1.4.0-full.zip\n");

    // Signed with another key: checked with that key given, as verify does.
    write_text(package, read_text(package).substr(0, digest->size));
    // The package has been cut back to its signed size, so only the signing key differs from the
    // run that passed.
    write_text(root / "spare-signed.json",
               release_to_json(test::sign_release(test::manifest_text(manifest), test::dev_seed("spare"))));
    const std::string spare = encode_base64(ed25519_public_key(test::dev_seed("spare")).value());
    const ToolRun refused = run({"check-package", "--channel", "stable", p(root / "spare-signed.json"), p(package)});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    // Looks for the reason inside the message instead of comparing the whole line.
    EXPECT_NE(refused.err.find("the signature does not match: it was changed after signing, or signed with a key "
                               "this app does not trust"),
              std::string::npos)
        << refused.err;
    // The same manifest and package now pass, as --main supplies the base64 public key that
    // belongs to the spare seed.
    const ToolRun given = run({"check-package", "--main", spare, "--channel", "stable", p(root / "spare-signed.json"),
                               p(package)});
    EXPECT_EQ(given.code, EXIT_OK) << given.err;
}

TEST(PublishPackageCommands, UnreadableCommandLinesExitTwo) {
    // The cases cover too few and too many arguments, unknown options, a missing channel and a
    // --main value that is no key. The test creates none of the named files, so the refusal has to
    // come from the arguments alone.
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
        // Exactly one newline means the complaint is a single line, with no usage text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

}  // namespace
}  // namespace kestrove::publish
