/*
 * Builds the next release of a small app from an installed one and checks when a file is made from
 * a binary patch and when from its record in the package. PatchedReleases writes the installed
 * files, the new package and its index, and keeps the patches file in memory as one string that
 * patch entries point into by offset. Its fetch serves ranges of either file and counts them, and
 * its build hands everything to build_by_difference. Tests may alter the index or the patches
 * before building, or the bytes while they are fetched, then look at the files, the counters and
 * the lines told about patches not used.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "formats/package_index.hpp"
#include "patch_maker/make_patch.hpp"
#include "store/release_difference.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::ZipTestEntry;

// One-shot digest of a string; the stream is used once and finished.
std::string sha256_of(const std::string& bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

// Bytes that do not compress, the same on every run.
std::string noise(std::size_t size, std::uint32_t seed) {
    // A linear congruential generator, wrapping modulo 2^32. The byte is taken from the top of the
    // state, because the low bits of such a generator repeat after short periods and would give a
    // compressor something to find.
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// An installed release and the next one, whose large file changed a little: the
// patches file holds, after some filler, a patch of it from the installed file, and a
// patch of the program that is larger than the program's record.
struct PatchedReleases {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    test::TempRoot root{"difference-patch"};
    fs::path base = root / "app-1.0.0";
    fs::path scratch = root / "app-1.1.0.unpacking";
    fs::path package = root / "packages" / "kestrove-1.1.0-full.zip";
    fs::path ranges = root / "packages" / "kestrove-1.1.0-full.zip.ranges";
    std::string old_big = noise(300000, 1);
    std::string new_big;
    std::string blob;
    FileIndex index;
    PatchIndex patches;
    // Both counters go up when a range is asked for, before its bytes can be altered or refused,
    // so a failed fetch counts too.
    std::size_t package_fetches = 0;
    std::size_t patch_fetches = 0;
    std::vector<std::string> not_used;

    PatchedReleases() {
        // One changed byte and 100 inserted ones: the new file has 300100 bytes, and everything
        // from 150000 on is shifted by 100.
        new_big = old_big;
        new_big[1000] ^= 0x55;
        new_big.insert(150000, noise(100, 2));
        test::write_text(base / "kestrove.exe", "exe 1.0.0");
        test::write_text(base / "big.bin", old_big);
        test::write_text(base / "keep.txt", "kept");
        test::write_zip(package, {
            ZipTestEntry{.name = "big.bin", .data = new_big},
            ZipTestEntry{.name = "keep.txt", .data = "kept"},
            ZipTestEntry{.name = "kestrove.exe", .data = "exe 1.1.0"},
        });
        // The index records the package's size and digest, so the package has to be complete on
        // disk before this.
        const auto digest = sha256_file(package);
        EXPECT_TRUE(digest.ok());
        auto made = index_package(package, FileIndexPackage{package.filename().string(), digest->size, digest->sha256});
        EXPECT_TRUE(made.ok()) << made.error();
        index = *made;
        // The filler makes the first patch start at offset 5000, so code that took patch offsets
        // as starting from zero would read the wrong bytes.
        blob = std::string(5000, 'f');
        add_patch("big.bin", old_big, new_big);
        add_patch("kestrove.exe", "exe 1.0.0", "exe 1.1.0");
        patches.format = 1;
        // Taken last, since each add_patch makes the blob longer and changes its digest.
        patches.blob = PatchBlob{"kestrove-1.1.0-patches.bin", blob.size(), sha256_of(blob)};
    }

    // Makes a patch and appends it to the blob. The entry holds the base's size and digest, then
    // the patch's half-open range and its digest. The range is worked out before the bytes are
    // appended, so it starts at the old end of the blob. The size and digest in patches.blob are
    // not touched here.
    void add_patch(const std::string& name, const std::string& from, const std::string& to) {
        auto patch = make_patch(from, to);
        ASSERT_TRUE(patch.ok()) << patch.error();
        patches.patches.push_back(PatchEntry{name, from.size(), sha256_of(from), blob.size(),
                                             blob.size() + patch->size(), sha256_of(*patch)});
        blob += *patch;
    }

    const FileIndexEntry& entry(const std::string& name) const {
        for (const FileIndexEntry& e : index.entries) {
            if (e.name == name) return e;
        }
        // An unknown name fails the test but still gives a reference that can be read, which needs
        // an index that is not empty.
        ADD_FAILURE() << name;
        return index.entries.front();
    }

    // Serves the package's and the patches file's ranges; change sees the patches
    // file's bytes and may alter them, or fail the fetch.
    RangeFetch fetch(std::function<Result<void, RangeFailure>(std::string&)> change = {}) {
        // The returned function keeps a pointer to this object, so it must not outlive it; change
        // is held by copy.
        return [this, change](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
            std::string bytes;
            if (range.remote == RemoteFile::Patches) {
                ++patch_fetches;
                bytes = blob.substr(range.offset, range.end - range.offset);
                if (change) {
                    // A refused fetch returns here and writes nothing to the destination.
                    if (auto changed = change(bytes); !changed) return changed;
                }
            } else {
                ++package_fetches;
                bytes = test::read_text(package).substr(range.offset, range.end - range.offset);
            }
            test::write_text(into, bytes);
            return {};
        };
    }

    Result<DifferenceFigures, RangeFailure> build(const RangeFetch& fetch, const PatchIndex* with = nullptr) {
        // Without an index of its own, a build uses the patches made by the constructor. Each line
        // told about a patch that was not used lands in not_used.
        DifferencePatches given{with ? with : &patches, [this](const std::string& line) { not_used.push_back(line); }};
        return build_by_difference(index, {base}, scratch, ranges, fetch, {}, given);
    }
};

TEST(ReleaseDifferencePatches, TheSetUpHasAPatchSmallerAndOneLargerThanItsRecord) {
    PatchedReleases r;
    const PatchEntry& big = r.patches.patches[0];
    const PatchEntry& program = r.patches.patches[1];
    // The other tests rest on these two sizes: big.bin is worth patching, while for the nine bytes
    // of kestrove.exe the patch costs more than the record.
    EXPECT_LT(big.end - big.offset, (r.entry("big.bin").end - r.entry("big.bin").offset) / 10);
    EXPECT_GT(program.end - program.offset, r.entry("kestrove.exe").end - r.entry("kestrove.exe").offset);
}

TEST(ReleaseDifferencePatches, AUsablePatchMakesTheFileWithFewerBytesFetched) {
    PatchedReleases r;
    // The same update with an empty patch list gives the bytes fetched without patches. It has a
    // fixture of its own, so the counters and the scratch directory of r stay untouched.
    const auto without = [&] {
        PatchedReleases plain;
        const PatchIndex none{1, plain.patches.blob, {}};
        auto built = plain.build(plain.fetch(), &none);
        EXPECT_TRUE(built.ok());
        return built ? built->fetched_bytes : 0;
    }();
    const auto planned = plan_by_difference(r.index, r.base, &r.patches);
    ASSERT_TRUE(planned.ok()) << planned.error();
    const auto built = r.build(r.fetch());
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(test::read_text(r.scratch / "big.bin"), r.new_big);
    EXPECT_EQ(test::read_text(r.scratch / "kestrove.exe"), "exe 1.1.0");  // its record is smaller than its patch
    EXPECT_EQ(test::read_text(r.scratch / "keep.txt"), "kept");
    // big.bin comes by its patch and kestrove.exe by its record; keep.txt is the same in both
    // releases and is copied from the base.
    EXPECT_EQ(built->fetched_files, 2u);
    EXPECT_EQ(built->patched_files, 1u);
    EXPECT_EQ(r.patch_fetches, 1u);
    EXPECT_TRUE(r.not_used.empty());
    const PatchEntry& big = r.patches.patches[0];
    const FileIndexEntry& program = r.entry("kestrove.exe");
    // An exact sum: neither the filler nor the unused patch of kestrove.exe may be fetched along
    // with them.
    EXPECT_EQ(built->fetched_bytes, (big.end - big.offset) + (program.end - program.offset));
    EXPECT_LT(built->fetched_bytes, without / 10);
    // The plan, made before anything was fetched, must foresee the same cost as the build.
    EXPECT_EQ(planned->fetched_bytes, built->fetched_bytes);
    EXPECT_EQ(planned->patched_files, 1u);
    // A find result of 0 means that the text begins with these words.
    EXPECT_EQ(difference_figures_text(*built).find("2 of 3 files, 1 patched, "), 0u) << difference_figures_text(*built);
    EXPECT_FALSE(fs::exists(r.ranges));
}

// The fetch is told which patches a range of the patches file holds by their places in
// the patch index: here the chosen patch is the index's second, after one of a file
// that is copied.
TEST(ReleaseDifferencePatches, APatchRangeNamesItsPatchesByTheirPlaceInTheIndex) {
    PatchedReleases r;
    // Moves big.bin from place 0 to place 1. If places were counted among the chosen patches only,
    // the range would say 0 and the name found would be keep.txt.
    r.patches.patches.insert(r.patches.patches.begin(),
                             PatchEntry{"keep.txt", 4, sha256_of("kept"), 0, 100, sha256_of(r.blob.substr(0, 100))});
    std::vector<std::string> named;
    const RangeFetch served = r.fetch();
    const auto built = r.build([&](const RecordRange& range, const fs::path& into) {
        if (range.remote == RemoteFile::Patches) {
            for (const std::size_t p : range.entries) named.push_back(r.patches.patches.at(p).name);
        }
        return served(range, into);
    });
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(built->patched_files, 1u);
    EXPECT_EQ(named, std::vector<std::string>{"big.bin"});
    EXPECT_EQ(test::read_text(r.scratch / "big.bin"), r.new_big);
}

// However the patch goes wrong, the file lands whole through its record.
TEST(ReleaseDifferencePatches, AFileWhosePatchCannotServeLandsThroughItsRecord) {
    // arrange changes the releases before the build, and change works on the patch bytes as they
    // are served. patch_fetches is 0 where the patch must be ruled out before any fetch: when it
    // is empty, or when the installed file differs from the patch's base in digest alone or in
    // size too.
    struct Case {
        const char* name;
        std::function<void(PatchedReleases&)> arrange;
        std::function<Result<void, RangeFailure>(std::string&)> change;
        std::size_t patch_fetches;
        const char* told;  // in the line told, or none when the patch is never chosen
    };
    const std::vector<Case> cases = {
        {"damaged patch bytes", {},
         [](std::string& bytes) -> Result<void, RangeFailure> {
             // One flipped bit keeps the length, so only the digest can show the damage.
             bytes[bytes.size() / 2] ^= 1;
             return {};
         },
         1, "big.bin: the patch's bytes do not match its SHA-256"},
        {"patch range not fetched", {},
         [](std::string&) -> Result<void, RangeFailure> {
             return fail(RangeFailure{RangeFailure::Kind::Failed, "the server answered 500"});
         },
         1, "big.bin: its patch could not be fetched (the server answered 500)"},
        {"patch makes other bytes",
         [](PatchedReleases& r) {
             // A sound patch of the same base, listed with its own digest, whose output is
             // not the file index's file.
             r.add_patch("other", r.old_big, r.old_big + "tail");
             // A copy, because pop_back destroys the entry. Entry 0 keeps its name, base size and
             // base digest, so it is still chosen, and its digest matches the bytes served; only
             // the check of the output can catch it.
             PatchEntry wrong = r.patches.patches.back();
             r.patches.patches.pop_back();
             r.patches.patches[0].offset = wrong.offset;
             r.patches.patches[0].end = wrong.end;
             r.patches.patches[0].sha256 = wrong.sha256;
         },
         {}, 1, "big.bin: the output is not the index's file"},
        {"a patch of a format not known",
         [](PatchedReleases& r) {
             // As a launcher that knows fewer formats sees a newer one: the bytes match
             // their digest, the header names another format.
             PatchEntry& big = r.patches.patches[0];
             r.blob[big.offset + 8] = '\3';
             // Digested after the byte is changed, so that the patch passes the digest check and
             // is refused for its format.
             big.sha256 = sha256_of(r.blob.substr(big.offset, big.end - big.offset));
             r.patches.blob.sha256 = sha256_of(r.blob);
         },
         {}, 1, "big.bin: the patch is damaged: its format is 3, not 1 or 2"},
        {"an empty patch",
         [](PatchedReleases& r) {
             // The range becomes empty, with the digest of no bytes to match it.
             r.patches.patches[0].end = r.patches.patches[0].offset;
             r.patches.patches[0].sha256 = sha256_of("");
         },
         {}, 0, nullptr},
        {"base changed locally",
         [](PatchedReleases& r) { test::write_text(r.base / "big.bin", noise(r.old_big.size(), 9)); }, {}, 0, nullptr},
        {"install older than every base",
         [](PatchedReleases& r) { test::write_text(r.base / "big.bin", r.old_big.substr(10)); }, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh releases for each case, since arrange and the build change them.
        PatchedReleases r;
        if (c.arrange) c.arrange(r);
        const auto built = r.build(r.fetch(c.change));
        ASSERT_TRUE(built.ok()) << built.error().text;
        EXPECT_EQ(test::read_text(r.scratch / "big.bin"), r.new_big);
        EXPECT_EQ(built->patched_files, 0u);
        EXPECT_EQ(built->fetched_files, 2u);
        EXPECT_EQ(r.patch_fetches, c.patch_fetches);
        if (c.told) {
            ASSERT_EQ(r.not_used.size(), 1u);
            EXPECT_EQ(r.not_used[0], c.told);
            // The patch's bytes and then the record's are counted.
            const PatchEntry& big = r.patches.patches[0];
            // Strictly more, because the record of kestrove.exe is fetched as well. The entry is
            // read after arrange, so its range is the one the build was given.
            EXPECT_GT(built->fetched_bytes, big.end - big.offset + (r.entry("big.bin").end - r.entry("big.bin").offset));
        } else {
            EXPECT_TRUE(r.not_used.empty());
        }
        EXPECT_FALSE(fs::exists(r.ranges));
    }
}

TEST(ReleaseDifferencePatches, ACancelDuringAPatchFetchCancelsTheBuild) {
    PatchedReleases r;
    // Fails at the same point as the case of a range not fetched, but the kind is Cancelled: the
    // build must end with that kind instead of turning to the record, and no line is told about
    // the patch.
    const auto built = r.build(r.fetch([](std::string&) -> Result<void, RangeFailure> {
        return fail(RangeFailure{RangeFailure::Kind::Cancelled, "cancelled"});
    }));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().kind, RangeFailure::Kind::Cancelled);
    EXPECT_TRUE(r.not_used.empty());
}

}  // namespace
}  // namespace kestrove
