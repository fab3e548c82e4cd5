/*
 * Packs small releases into a temporary update tree with the real command and checks the patches
 * it publishes: which files and bases get one, that the result is repeatable, and what verify-tree
 * refuses. Tree carries the state of a test: release writes a folder, pack publishes it, and the
 * readers parse what was published, so a version must be packed before it is read. The bytes come
 * from noise and edited, which stand for two builds of one library. For damage deeper than a
 * digest, rewrite_patches and resign make the digests and the signature match again, so that the
 * later checks are reached.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "folder_tree.hpp"
#include "formats/file_index.hpp"
#include "formats/key_file.hpp"
#include "formats/manifest.hpp"
#include "formats/patch_index.hpp"
#include "patch/apply_patch.hpp"
#include "patch_maker/make_patch.hpp"
#include "publish.hpp"
#include "release_patches.hpp"
#include "signing.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#include "update_tree.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

// Bytes that deflate does not shrink, the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed) {
    // The top byte of the state is taken because the low bits of such a generator repeat after a
    // short period, which deflate would find. Unsigned arithmetic wraps, so the bytes are the same
    // on every platform. As the data does not shrink, its record in the package is about as long
    // as the file, and a small patch stands out clearly.
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The noise of seed with a few bytes changed and a short run inserted, as a new build
// of the same library is: a patch of it is far smaller than its record.
std::string edited(std::string bytes, std::uint32_t edit) {
    // With 98304 bytes and edit 1 this changes 13 bytes, at 1001, 8920 and so on up to 96029, and
    // the insertion makes the size 98310. The XOR value is not zero, so a byte it touches does
    // change. Another edit number moves the positions and alters the inserted text, so two edits
    // of the same bytes differ from each other as well.
    for (std::size_t at = 1000 + edit; at < bytes.size(); at += 7919) bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    // Inserted in the middle, so the second half moves: a patch that compared bytes at equal
    // positions alone would find almost nothing in common there.
    bytes.insert(bytes.size() / 2, "edit " + std::to_string(edit));
    return bytes;
}

constexpr std::size_t DATA_SIZE = 96 * 1024;

// A tree, the development key, and releases packed on the stable channel at a fixed
// time (so that the same release gives the same answer).
struct Tree {
    // Must stay the first member: tree and key are built from it, and members are initialised in
    // the order of their declaration.
    TempRoot root{"patches"};
    fs::path tree = root / "tree";
    fs::path key = root / "main.key";

    // The seed is the one resign signs with, and manifest accepts signatures made with it through
    // trusted_keys.
    Tree() { write_text(key, key_file_text(test::dev_seed("main"))); }

    // A release folder: kestrove.exe, an icon, a text that never changes, and data.bin.
    fs::path release(const std::string& name, const std::string& data,
                     const std::map<std::string, std::string>& more = {}) const {
        // The folder is named after the release, which lets a test pack it again later by its
        // path. Files from an earlier call with the same name are not removed.
        const fs::path folder = root / ("release-" + name);
        write_text(folder / "kestrove.exe", test::windows_x64_program("app"));
        write_text(folder / "kestrove.ico", "icon");
        write_text(folder / "readme.txt", "the same in every release");
        write_text(folder / "data.bin", data);
        // Written last, and names may contain a folder, as in lib/new.bin.
        for (const auto& [file, bytes] : more) write_text(folder / file, bytes);
        return folder;
    }

    ToolRun pack(const fs::path& folder, const std::string& version, const std::string& sequence,
                 std::vector<std::string> more = {}) const {
        // Put in front of the test's own options. Without a fixed time the answers of two trees
        // could not be compared byte for byte.
        more.insert(more.begin(), {"--released-at", "1700000000"});
        return pack_on_stable(tree, key, folder, version, sequence, more);
    }

    // Builds the path without looking whether the file exists; tests pass the name x just to get
    // the version's folder from parent_path.
    fs::path file(const std::string& version, const std::string& name) const {
        return package_path(tree, "stable", version, name);
    }

    // Goes through the signature check and not just the parser, so what a test reads is what a
    // client with the trusted keys would accept. On failure it records the error and returns an
    // empty manifest, so callers check the number of files before indexing them.
    Manifest manifest() const {
        const auto release = parse_release(read_text(answer_path(tree, "stable")));
        EXPECT_TRUE(release.ok());
        if (!release) return {};
        auto manifest = verify_release(*release, trusted_keys(), "stable");
        EXPECT_TRUE(manifest.ok()) << (manifest.ok() ? "" : manifest.error().message());
        return manifest ? *manifest : Manifest{};
    }

    // A file that does not parse is recorded as a failure and gives an empty index, and the test
    // runs on.
    FileIndex file_index(const std::string& version) const {
        auto index = parse_file_index(read_text(file(version, file_index_name(version))));
        EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error());
        return index ? *index : FileIndex{};
    }

    // As with file_index, a failure gives an empty index; a test asserts the number of patches
    // before it takes the first.
    PatchIndex patch_index(const std::string& version) const {
        auto index = parse_patch_index(read_text(file(version, patch_index_name(version))));
        EXPECT_TRUE(index.ok()) << (index.ok() ? "" : index.error());
        return index ? *index : PatchIndex{};
    }

    ToolRun verify() const { return run({"verify-tree", "--channel", "stable", p(tree)}); }

    // Replaces the answer with one signed over the manifest as changed.
    void resign(const std::function<void(Manifest&)>& change) const {
        // The local variable hides the method of the same name, hence this->.
        Manifest manifest = this->manifest();
        change(manifest);
        // Signed with the development key again, so the changed manifest passes the signature
        // check and verify-tree goes on to the files.
        const Release release = test::sign_release(manifest_to_json(manifest), test::dev_seed("main"));
        write_text(answer_path(tree, "stable"), release_to_json(release) + "\n");
    }
};

FileIndexEntry entry_named(const FileIndex& index, const std::string& name) {
    for (const FileIndexEntry& entry : index.entries) {
        if (entry.name == name) return entry;
    }
    // Not fatal, because a function with a return value cannot use ASSERT; the empty entry then
    // makes the caller's comparison fail too.
    ADD_FAILURE() << name << " is not in the file index";
    return {};
}

// The version whose file index lists data.bin with that SHA-256.
std::string version_of_base(const Tree& tree, const std::vector<std::string>& versions, const std::string& sha256) {
    // A patch entry names its base by digest and not by version, so the version has to be looked
    // up. The search stops at the first match, so versions later in the list may still be unpacked
    // as long as an earlier one matches.
    for (const std::string& version : versions) {
        if (entry_named(tree.file_index(version), "data.bin").sha256 == sha256) return version;
    }
    return "none";
}

TEST(PublishPatches, ASecondReleasePatchesItsChangedFileFromTheFirst) {
    Tree t;
    const std::string first = noise(DATA_SIZE, 1);
    const std::string second = edited(first, 1);
    ASSERT_EQ(t.pack(t.release("1.0.0", first), "1.0.0", "1").code, EXIT_OK);
    const ToolRun packed = t.pack(t.release("1.1.0", second), "1.1.0", "2");
    ASSERT_EQ(packed.code, EXIT_OK) << packed.err;

    const PatchIndex index = t.patch_index("1.1.0");
    // Fatal, since index.patches[0] is read next. Of the four files in the folder, data.bin alone
    // differs between the releases.
    ASSERT_EQ(index.patches.size(), 1u) << "the unchanged files get none";
    const PatchEntry& patch = index.patches[0];
    const FileIndexEntry base = entry_named(t.file_index("1.0.0"), "data.bin");
    const FileIndexEntry target = entry_named(t.file_index("1.1.0"), "data.bin");
    EXPECT_EQ(patch.name, "data.bin");
    EXPECT_EQ(patch.base_size, first.size());
    EXPECT_EQ(patch.base_sha256, base.sha256);
    // Both are ranges with an exclusive end, the patch in the patches file and the record in the
    // package, so the differences are the bytes a client would download either way.
    EXPECT_LT(patch.end - patch.offset, target.end - target.offset);
    EXPECT_TRUE(check_patch_index_against(index, t.file_index("1.1.0")).ok());
    // With a single base, the total and the share of that base are the same number, the size of
    // the whole patches file.
    EXPECT_NE(packed.out.find("made 1 patch (" + std::to_string(index.blob.size) +
                              " bytes) in kestrove-1.1.0-patches.bin from 1.0.0 (1, " +
                              std::to_string(index.blob.size) + " bytes)\n"),
              std::string::npos)
        << packed.out;

    // Listed in the signed manifest after the package and the file index.
    const Manifest manifest = t.manifest();
    // The order is package, file index, patch index; rewrite_patches relies on the patch index
    // being at position 2.
    ASSERT_EQ(manifest.files.size(), 3u);
    EXPECT_EQ(manifest.files[1].kind, "files");
    const auto listed = patch_index_file(manifest);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(manifest.files[2].kind, "patches");
    // The digests form a chain: the signature covers the manifest, the manifest holds the digest
    // of the patch index, and the index holds that of the patches file. A break at one link would
    // leave the patches unproven.
    const auto digest = sha256_file(t.file("1.1.0", "kestrove-1.1.0-patches.json"));
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(listed->name, "kestrove-1.1.0-patches.json");
    EXPECT_EQ(listed->size, digest->size);
    EXPECT_EQ(listed->sha256, digest->sha256);
    EXPECT_EQ(index.blob.name, "kestrove-1.1.0-patches.bin");
    EXPECT_EQ(index.blob.sha256, sha256_file(t.file("1.1.0", index.blob.name))->sha256);

    // The patch applied to the base gives the new file.
    const std::string blob = read_text(t.file("1.1.0", index.blob.name));
    // Has to hold before the span below is formed, as the patch's offset and end are positions in
    // this text.
    ASSERT_EQ(blob.size(), index.blob.size);
    write_text(t.root / "base.bin", first);
    const auto applied = apply_patch_to_file(
        t.root / "base.bin", std::span<const char>(blob.data() + patch.offset, patch.end - patch.offset),
        t.root / "made.bin");
    ASSERT_TRUE(applied.ok()) << applied.error().text;
    // Compares the complete bytes with the new file, not just a digest the tool wrote itself.
    EXPECT_EQ(read_text(t.root / "made.bin"), second);

    const ToolRun verified = t.verify();
    EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
    EXPECT_NE(verified.out.find("kestrove-1.1.0-patches.json: 1 patch applied to their bases from the tree give the "
                                "file index's files\n"),
              std::string::npos)
        << verified.out;
}

TEST(PublishPatches, AVersionPackedAgainKeepsThePatchesItWasPublishedWith) {
    Tree t;
    const std::string data = noise(DATA_SIZE, 8);
    ASSERT_EQ(t.pack(t.release("1.0.0", data), "1.0.0", "1").code, EXIT_OK);
    ASSERT_EQ(t.pack(t.release("1.1.0", edited(data, 1)), "1.1.0", "2").code, EXIT_OK);
    // Taken before 1.2.0 exists. The four files are the package, the file index, the patch index
    // and the patches file.
    const auto published = test::folder_contents(t.file("1.1.0", "x").parent_path());
    ASSERT_EQ(published.size(), 4u);
    // 1.2.0 would be a base of 1.1.0 now: the published patches stay what they are.
    ASSERT_EQ(t.pack(t.release("1.2.0", edited(data, 2)), "1.2.0", "3").code, EXIT_OK);
    // Goes back from 1.2.0 to 1.1.0 under a new, higher sequence, with the folder that was packed
    // the first time. Clients may already hold the published files, so their bytes must not change
    // under the same names.
    const ToolRun again = t.pack(t.root / "release-1.1.0", "1.1.0", "4", {"--recall", "1.2.0"});
    ASSERT_EQ(again.code, EXIT_OK) << again.err;
    EXPECT_NE(again.out.find("kept the patches already published: 1 patch in kestrove-1.1.0-patches.bin\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(test::folder_contents(t.file("1.1.0", "x").parent_path()), published);
    // The answer is a new one, but it must still list the index that was kept.
    EXPECT_EQ(patch_index_file(t.manifest())->sha256,
              sha256_file(t.file("1.1.0", "kestrove-1.1.0-patches.json"))->sha256);
    const ToolRun verified = t.verify();
    EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
}

// Everything in the version's folder, and the answer.
std::map<std::string, std::string> published(const Tree& t, const std::string& version) {
    auto contents = test::folder_contents(t.file(version, "x").parent_path());
    // The answer lies outside the version's folder, so it is added under a key of its own.
    contents["answer"] = read_text(answer_path(t.tree, "stable"));
    return contents;
}

TEST(PublishPatches, WithoutAPatchKeptTheReleaseIsWhatItIsWithoutBases) {
    struct Case {
        const char* name;
        std::string second_data;
        std::map<std::string, std::string> second_more;
        std::vector<std::string> options;
        // Null for --patches 0, where the bases are not looked at and no such line is expected.
        const char* said;  // on out, when the bases were looked at
    };
    const std::string data = noise(DATA_SIZE, 2);
    const std::vector<Case> cases = {
        {"--patches 0", edited(data, 2), {}, {"--patches", "0"}, nullptr},
        {"no file differs", data, {}, {}, "no patch kept from 1.0.0 (0 files differ;"},
        // A patch carries a header and three compressed streams: more than the record
        // of a short file.
        {"a patch not smaller than the record", data, {{"small.txt", "version two"}}, {},
         "no patch kept from 1.0.0 (1 file differs;"},
        // A file whose bytes all changed: its patch is its new bytes with a header, a few
        // bytes under the record of the compressor's stored blocks, and it is not kept.
        {"a patch that saves little", noise(DATA_SIZE * 8, 5), {}, {}, "no patch kept from 1.0.0 (1 file differs;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree with_base;
        ASSERT_EQ(with_base.pack(with_base.release("1.0.0", data, {{"small.txt", "version one"}}), "1.0.0", "1").code,
                  EXIT_OK);
        // Starts from the first release's small.txt and replaces it where the case asks, so in the
        // other cases that file is unchanged.
        std::map<std::string, std::string> more = {{"small.txt", "version one"}};
        for (const auto& [file, bytes] : c.second_more) more[file] = bytes;
        const ToolRun packed = with_base.pack(with_base.release("1.1.0", c.second_data, more), "1.1.0", "2", c.options);
        ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
        if (c.said) EXPECT_NE(packed.out.find(c.said), std::string::npos) << packed.out;
        // The line for published patches starts with this word, so its absence shows that none
        // were reported.
        EXPECT_EQ(packed.out.find("made "), std::string::npos) << packed.out;

        // The same release packed into a tree that holds no other gives the same bytes.
        Tree alone;
        // Packs the very folder of the other tree under the same sequence and fixed time. What is
        // left to differ is the presence of 1.0.0, which must leave no trace in the published
        // files or in the signed answer.
        ASSERT_EQ(alone.pack(with_base.root / "release-1.1.0", "1.1.0", "2").code, EXIT_OK);
        const auto contents = published(with_base, "1.1.0");
        EXPECT_EQ(contents, published(alone, "1.1.0"));
        EXPECT_EQ(contents.size(), 3u) << "the package, the file index and the answer";
        // The package and the file index: no empty patch index may be listed when no patch was
        // kept.
        EXPECT_EQ(with_base.manifest().files.size(), 2u);
        const ToolRun verified = with_base.verify();
        EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
    }
}

TEST(PublishPatches, TheBasesAreTheHighestOtherVersions) {
    Tree t;
    const std::string data = noise(DATA_SIZE, 3);
    const std::vector<std::string> versions = {"1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0"};
    // Published out of order: the bases go by version, highest first.
    const std::vector<std::size_t> order = {0, 2, 1, 3};
    std::uint64_t sequence = 1;
    for (const std::size_t i : order) {
        // Made without patches, since these releases serve as bases alone.
        const ToolRun packed = t.pack(t.release(versions[i], edited(data, static_cast<std::uint32_t>(i))), versions[i],
                                      std::to_string(sequence++), {"--patches", "0"});
        ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
    }
    struct Case {
        std::string version;
        std::vector<std::string> options;
        std::vector<std::string> bases;
    };
    // The second case needs the first to have published 1.4.0. Without the option three bases are
    // used, so 1.1.0 and 1.0.0 are left out for 1.5.0.
    const std::vector<Case> cases = {
        {"1.4.0", {"--patches", "1"}, {"1.3.0"}},
        {"1.5.0", {}, {"1.4.0", "1.3.0", "1.2.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The position in the table plus 10 gives edits 10 and 11, apart from the 0 to 3 used
        // above. An equal edit would make data.bin identical to a base's, and that base would get
        // no patch. The subtraction works because c refers to the element inside the vector.
        const std::uint32_t edit = static_cast<std::uint32_t>(&c - cases.data()) + 10;
        const ToolRun packed = t.pack(t.release(c.version, edited(data, edit)), c.version, std::to_string(sequence++),
                                      c.options);
        ASSERT_EQ(packed.code, EXIT_OK) << packed.err;
        std::vector<std::string> bases;
        // The patches of one file are taken in the order of the index, so the comparison below
        // checks the order of the bases too.
        for (const PatchEntry& patch : t.patch_index(c.version).patches) {
            EXPECT_EQ(patch.name, "data.bin");
            bases.push_back(version_of_base(t, versions, patch.base_sha256));
        }
        EXPECT_EQ(bases, c.bases);
        const ToolRun verified = t.verify();
        EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
    }
}

TEST(PublishPatches, TheSameInputsGiveTheSamePatchesOnAnyNumberOfThreads) {
    const std::string data = noise(DATA_SIZE, 4);
    std::map<std::string, std::string> first_more, second_more;
    // Six more files of different sizes, from 49152 to 54152 bytes, give the threads several pairs
    // that need not finish in the order they were started.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::string name = "lib/part" + std::to_string(i) + ".bin";
        first_more[name] = noise(DATA_SIZE / 2 + i * 1000, 40 + i);
        second_more[name] = edited(first_more[name], i);
    }
    Tree one, two;
    // Two trees packed alike but apart, so equal files cannot come from one having kept the
    // other's patches.
    for (Tree* t : {&one, &two}) {
        ASSERT_EQ(t->pack(t->release("1.0.0", data, first_more), "1.0.0", "1").code, EXIT_OK);
        ASSERT_EQ(t->pack(t->release("1.1.0", edited(data, 9), second_more), "1.1.0", "2").code, EXIT_OK);
    }
    for (const std::string name : {"kestrove-1.1.0-patches.bin", "kestrove-1.1.0-patches.json"}) {
        const std::string text = read_text(one.file("1.1.0", name));
        // Two empty texts would compare as equal, so this is checked first.
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(text, read_text(two.file("1.1.0", name))) << name;
    }
    // One patch for data.bin and one for each of the six parts.
    ASSERT_EQ(one.patch_index("1.1.0").patches.size(), 7u);

    // Made again from the tree on one thread and on several, side by side or (with a
    // budget no pair fits in) one at a time: the published bytes.
    const Version packed = *parse_version("1.1.0");
    // Asks for up to three bases, although 1.0.0 is the one other release in this tree.
    const auto bases = find_patch_bases(one.tree, "stable", packed, 3);
    ASSERT_TRUE(bases.ok()) << bases.error();
    const FileIndex targets = one.file_index("1.1.0");
    const auto candidates = patch_candidates(targets.entries, *bases);
    ASSERT_EQ(candidates.size(), 7u);
    // The last pair gives a budget of one byte, which is below the need of any pair; the work must
    // still get done rather than wait for memory that never comes free.
    for (const auto& [threads, memory] : {std::pair{1u, PATCH_MEMORY_BUDGET}, std::pair{3u, PATCH_MEMORY_BUDGET},
                                          std::pair{8u, PATCH_MEMORY_BUDGET}, std::pair{8u, std::uint64_t{1}}}) {
        PatchWork work;
        work.threads = threads;
        work.memory = memory;
        const auto made =
            make_release_patches(one.file("1.1.0", "kestrove-1.1.0-full.zip"), targets, *bases, candidates, work);
        ASSERT_TRUE(made.ok()) << made.error();
        // Compared with what the command published, so neither the number of threads nor the
        // budget may change the order or the bytes of the patches.
        EXPECT_EQ(made->blob, read_text(one.file("1.1.0", "kestrove-1.1.0-patches.bin")))
            << threads << " threads, " << memory << " bytes of budget";
    }
}

TEST(PublishPatches, CandidatesLeaveOutLargeFilesAndPairsMadeBefore) {
    // The digest is one character repeated 64 times, so two entries hold the same file exactly
    // when their characters are equal.
    const auto entry = [](std::string name, std::uint64_t size, char digit) {
        FileIndexEntry e;
        e.name = std::move(name);
        e.size = size;
        e.sha256 = std::string(64, digit);
        return e;
    };
    // The limit itself is still allowed, and it applies to both sides: large.bin is one byte over
    // as the target, large-base.bin as the base.
    const std::uint64_t limit = LARGEST_PATCHED_FILE;
    const std::vector<FileIndexEntry> targets = {
        entry("same.bin", 10, 'a'),     entry("changed.bin", 10, 'b'), entry("large.bin", limit + 1, 'c'),
        entry("at-limit.bin", limit, 'd'), entry("large-base.bin", 10, 'e'), entry("new.bin", 10, 'f'),
    };
    // Highest version first, as the bases are passed elsewhere, so the pair that both releases
    // share is credited to 1.1.0.
    std::vector<PatchBase> bases(2);
    bases[0].version = "1.1.0";
    bases[0].index.entries = {entry("same.bin", 10, 'a'), entry("changed.bin", 10, '1'), entry("large.bin", 10, '2'),
                              entry("at-limit.bin", limit, '3'), entry("large-base.bin", limit + 1, '4')};
    // The same changed.bin as in 1.1.0 (a pair made once), and another at-limit.bin.
    bases[1].version = "1.0.0";
    bases[1].index.entries = {entry("changed.bin", 10, '1'), entry("at-limit.bin", limit, '5')};
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> got;
    // Positions are easier to compare than entries: the target in targets, the base in bases, and
    // the entry within that base's index.
    for (const PatchCandidate& c : patch_candidates(targets, bases)) got.emplace_back(c.target, c.base, c.base_entry);
    // By target first, then by base. changed.bin (1) comes from base 0, entry 1, and not again
    // from base 1, whose bytes are the same. at-limit.bin (3) comes from base 0, entry 3, and from
    // base 1, entry 1, since those differ. same.bin has an equal digest and new.bin has no base,
    // so neither is there.
    const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> wanted = {{1, 0, 1}, {3, 0, 3}, {3, 1, 1}};
    EXPECT_EQ(got, wanted);
}

TEST(PublishPatches, TheDryRunListsTheBasesAndTheFilesThatDiffer) {
    Tree t;
    const std::string data = noise(DATA_SIZE, 5);
    ASSERT_EQ(t.pack(t.release("1.0.0", data), "1.0.0", "1").code, EXIT_OK);
    ASSERT_EQ(t.pack(t.release("1.1.0", edited(data, 1)), "1.1.0", "2").code, EXIT_OK);
    // lib/new.bin exists in no base, so it must not appear among the files that differ.
    const fs::path folder = t.release("1.2.0", edited(data, 2), {{"lib/new.bin", "new"}});
    const auto before = test::folder_contents(t.tree);
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    // The size in brackets is that of the new data.bin, 98304 + 6 = 98310 bytes, and not an
    // estimate of the patch.
    const std::vector<Case> cases = {
        {{"--dry-run"},
         "would make patches from 2 releases (highest version first): 1.1.0, 1.0.0\n"
         "  from 1.1.0: 1 file differs (" +
             std::to_string(edited(data, 2).size()) +
             " bytes)\n"
             "    data.bin\n"
             "  from 1.0.0: 1 file differs (" +
             std::to_string(edited(data, 2).size()) +
             " bytes)\n"
             "    data.bin\n"},
        {{"--dry-run", "--patches", "1"}, "would make patches from 1 release (highest version first): 1.1.0\n"},
        {{"--dry-run", "--patches", "0"}, "would make no patches (--patches 0)\n"},
    };
    for (const Case& c : cases) {
        // The three runs can use the same version and sequence because a dry run publishes
        // nothing.
        const ToolRun dry = t.pack(folder, "1.2.0", "3", c.options);
        ASSERT_EQ(dry.code, EXIT_OK) << dry.err;
        EXPECT_NE(dry.out.find(c.said), std::string::npos) << dry.out;
    }
    EXPECT_EQ(test::folder_contents(t.tree), before);
}

TEST(PublishPatches, ADamagedBaseRefusesThePack) {
    Tree t;
    const std::string data = noise(DATA_SIZE, 6);
    ASSERT_EQ(t.pack(t.release("1.0.0", data), "1.0.0", "1").code, EXIT_OK);
    // A byte of data.bin's stored bytes in the first release's package.
    const fs::path package = t.file("1.0.0", "kestrove-1.0.0-full.zip");
    const FileIndexEntry base = entry_named(t.file_index("1.0.0"), "data.bin");
    std::string bytes = read_text(package);
    // The middle of the record lies in the file's data, away from the headers, so the package
    // still opens and the damage shows when data.bin is read.
    bytes[static_cast<std::size_t>(base.offset + (base.end - base.offset) / 2)] ^= 0x01;
    write_text(package, bytes);
    // Taken after the damage, so the last comparison shows what the refused pack itself changed.
    const auto before = test::folder_contents(t.tree);
    const ToolRun packed = t.pack(t.release("1.1.0", edited(data, 1)), "1.1.0", "2");
    EXPECT_EQ(packed.code, EXIT_FAILED);
    EXPECT_NE(packed.err.find("kestrove-publish: cannot make the patches: 1.0.0: data.bin: "), std::string::npos)
        << packed.err;
    EXPECT_NE(packed.err.find("(--patches 0 packs the release without patches); nothing published\n"),
              std::string::npos)
        << packed.err;
    // Making the patches comes before publishing: a failure there must leave no package, index or
    // answer of 1.1.0 behind.
    EXPECT_EQ(test::folder_contents(t.tree), before);
}

// Rewrites the release's patches file and patch index as change leaves them, and the
// manifest to list the new index: a tree whose every digest matches, but whose patch
// is not what the index says.
void rewrite_patches(const Tree& t, const std::function<void(PatchIndex&, std::string&)>& change) {
    PatchIndex index = t.patch_index("1.1.0");
    std::string blob = read_text(t.file("1.1.0", index.blob.name));
    // The change has to keep the patch entries' own ranges and digests as it wants them; the lines
    // below renew those of the whole patches file alone.
    change(index, blob);
    // The order matters from here: the patches file is written before its digest is taken, the
    // index after that digest is in it, and the manifest last, with the digest of the finished
    // index.
    write_text(t.file("1.1.0", index.blob.name), blob);
    index.blob.size = blob.size();
    index.blob.sha256 = sha256_file(t.file("1.1.0", index.blob.name))->sha256;
    const std::string text = patch_index_text(index);
    write_text(t.file("1.1.0", "kestrove-1.1.0-patches.json"), text);
    const auto digest = sha256_file(t.file("1.1.0", "kestrove-1.1.0-patches.json"));
    t.resign([&](Manifest& manifest) {
        // Position 2 is the patch index, and the manifest is that of the release packed last, so
        // 1.1.0 must be the latest and must have patches.
        manifest.files[2].size = digest->size;
        manifest.files[2].sha256 = digest->sha256;
    });
}

TEST(PublishPatches, VerifyTreeRefusesDamagedPatches) {
    const std::string first = noise(DATA_SIZE, 7);
    const std::string second = edited(first, 7);
    struct Case {
        const char* name;
        std::function<void(const Tree&)> damage;
        std::string refusal;  // the start of the line on err
    };
    // The cases go from the outside inwards. The first two break a digest that is listed
    // elsewhere, the next ones mend the outer digests so that a later check has to catch the
    // damage, and the last two leave the patches whole and take away or damage the base they need.
    const std::vector<Case> cases = {
        {"a byte of the patches file",
         [](const Tree& t) {
             std::string blob = read_text(t.file("1.1.0", "kestrove-1.1.0-patches.bin"));
             // The index still lists the old digest, so the patches file fails as a whole before a
             // patch is looked at.
             blob.back() ^= 0x01;
             write_text(t.file("1.1.0", "kestrove-1.1.0-patches.bin"), blob);
         },
         "kestrove-1.1.0-patches.bin: does not match the patch index (size or SHA-256)\n"},
        {"the patch index edited",
         [](const Tree& t) {
             const fs::path index = t.file("1.1.0", "kestrove-1.1.0-patches.json");
             // A space after the end keeps the JSON readable, so the digest in the manifest is
             // what must catch it.
             write_text(index, read_text(index) + " ");
         },
         "kestrove-1.1.0-patches.json: does not match the manifest (size or SHA-256)\n"},
        {"a patch's bytes, the rest listed again",
         [](const Tree& t) {
             // The digest of the whole file is renewed, but the patch entry keeps its old one, and
             // that is the one that fails.
             rewrite_patches(t, [](PatchIndex&, std::string& blob) { blob[blob.size() / 2] ^= 0x01; });
         },
         "kestrove-1.1.0-patches.json: patch 0 (data.bin): its bytes do not match their SHA-256 in the patch index\n"},
        {"a patch that makes another file, listed with its own digest",
         [&](const Tree& t) {
             rewrite_patches(t, [&](PatchIndex& index, std::string& blob) {
                 // A well-formed patch for the right base, but with another result; every digest
                 // along the way agrees, so applying it is the sole way to notice.
                 blob = *make_patch(first, edited(second, 8));
                 // The release has a single patch, which fills the patches file, so its end is the
                 // file's new size.
                 index.patches[0].end = blob.size();
                 Sha256Stream digest;
                 digest.add(blob);
                 index.patches[0].sha256 = digest.finish();
             });
         },
         "kestrove-1.1.0-patches.json: patch 0 (data.bin) from 1.0.0: applied to its base, it does not give the "
         "file of the file index\n"},
        {"a patch that is not one",
         [](const Tree& t) {
             rewrite_patches(t, [](PatchIndex& index, std::string& blob) {
                 blob = "not a patch";
                 // The range and the digest are made to fit the text, so the refusal has to come
                 // from reading it as a patch.
                 index.patches[0].end = blob.size();
                 Sha256Stream digest;
                 digest.add(blob);
                 index.patches[0].sha256 = digest.finish();
             });
         },
         "kestrove-1.1.0-patches.json: patch 0 (data.bin) from 1.0.0: the patch is damaged: "},
        {"the base release removed from the tree",
         [](const Tree& t) { ASSERT_TRUE(remove_tree(t.file("1.0.0", "x").parent_path())); },
         "kestrove-1.1.0-patches.json: patch 0 (data.bin): its base (" + std::to_string(first.size()) +
             " bytes, SHA-256 "},
        {"the base's package damaged",
         [](const Tree& t) {
             const fs::path package = t.file("1.0.0", "kestrove-1.0.0-full.zip");
             const FileIndexEntry base = entry_named(t.file_index("1.0.0"), "data.bin");
             std::string bytes = read_text(package);
             // Counted back from the end of the record, which is about 98000 bytes long, so the
             // byte falls inside the data of data.bin.
             bytes[static_cast<std::size_t>(base.end - 100)] ^= 0x01;
             write_text(package, bytes);
         },
         "kestrove-1.1.0-patches.json: patch 0 (data.bin) from 1.0.0: the base data.bin: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, as the damage stays in the files.
        Tree t;
        ASSERT_EQ(t.pack(t.release("1.0.0", first), "1.0.0", "1").code, EXIT_OK);
        ASSERT_EQ(t.pack(t.release("1.1.0", second), "1.1.0", "2").code, EXIT_OK);
        // Proves that the two packs gave a good tree, so the refusal that follows is due to the
        // damage alone.
        ASSERT_EQ(t.verify().code, EXIT_OK) << "the tree before the damage";
        c.damage(t);
        const ToolRun verified = t.verify();
        EXPECT_EQ(verified.code, EXIT_FAILED);
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // err begins with the refusal. The cases can thus leave out the changing end of a message.
        EXPECT_EQ(verified.err.rfind("kestrove-publish: " + c.refusal, 0), 0u) << verified.err;
        // Nothing may be reported as verified on out once a check has failed, not even the files
        // that passed before it.
        EXPECT_EQ(verified.out, "");
    }
}

}  // namespace
}  // namespace kestrove::publish
