/*
 * Checks how a new release folder is put together from files already on disk plus byte ranges of
 * the new release's zip package. Most tests share a fixture that writes a small installed release
 * and a package into a temporary folder, then hashes and indexes the package; a test alters the
 * disk, the index or the fetched bytes and runs the build. Ranges come from the local zip through
 * a callback, which writes them to the file it is given or returns a failure. The last two tests
 * call the range merging and the choice of base directly, without a build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "crypto/sha256_file.hpp"
#include "folder_tree.hpp"
#include "formats/package_index.hpp"
#include "store/release_difference.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::ZipTestEntry;

// An installed release and the next one, packed with every kind of record the reader
// takes: Deflate, stored, and data descriptors with and without their signature.
struct Releases {
    // Must stay the first member: the paths below are initialised from it, in the order of
    // declaration.
    test::TempRoot root{"difference"};
    fs::path base = root / "app-1.0.0";
    fs::path scratch = root / "app-1.1.0.unpacking";
    fs::path package = root / "packages" / "kestrove-1.1.0-full.zip";
    // The build also uses this path with "2" appended, so tests that look for leftovers check both
    // names.
    fs::path ranges = root / "packages" / "kestrove-1.1.0-full.zip.ranges";
    FileIndex index;
    // Counts calls of the fetch, not files: one call can bring several records.
    std::size_t fetches = 0;

    Releases() {
        // The contents decide what the build can reuse. changed.txt and kestrove.exe keep their
        // sizes (8 and 9 bytes) but not their bytes, so size alone cannot tell them apart;
        // sized.bin grows from 3 to 4 bytes; old_name.bin has the bytes of the package's
        // new_name.bin under another name. Only same.dll and sub/same.txt match in both name and
        // bytes.
        const std::map<std::string, std::string> installed = {
            {"kestrove.exe", "exe 1.0.0"},         {"same.dll", std::string(70000, 'd')},
            {"changed.txt", "old text"},           {"gone.txt", "only in the base"},
            {"old_name.bin", "moved unchanged"},   {"sized.bin", "abc"},
            {"sub/same.txt", "in a folder"},
        };
        for (const auto& [name, data] : installed) test::write_text(base / name, data);
        // The figures in the tests depend on this order and on which entries are deflated.
        // same.dll lies between fetched records, and packed small it lets them merge into one
        // range; sub/same.txt comes last, so its record stays outside that range.
        test::write_zip(package, {
            ZipTestEntry{.name = "changed.txt", .data = "new text", .deflate = true},
            ZipTestEntry{.name = "kestrove.exe", .data = "exe 1.1.0", .deflate = true,
                         .descriptor = ZipTestEntry::Descriptor::Signed},
            ZipTestEntry{.name = "new/added.txt", .data = std::string(100000, 'n'), .deflate = true},
            ZipTestEntry{.name = "new_name.bin", .data = "moved unchanged",
                         .descriptor = ZipTestEntry::Descriptor::Unsigned},
            ZipTestEntry{.name = "same.dll", .data = std::string(70000, 'd'), .deflate = true},
            ZipTestEntry{.name = "sized.bin", .data = "abcd"},
            ZipTestEntry{.name = "sub/same.txt", .data = "in a folder", .deflate = true},
        });
        const auto digest = sha256_file(package);
        // ASSERT_ macros return from the function and cannot be used in a constructor, hence
        // EXPECT_ here and below.
        EXPECT_TRUE(digest.ok());
        auto made = index_package(package, FileIndexPackage{package.filename().string(), digest->size, digest->sha256});
        EXPECT_TRUE(made.ok()) << made.error();
        index = *made;
    }

    // Copies the package's bytes of the range into `into`, after change(bytes).
    RangeFetch fetch_from_package(std::function<void(std::string&)> change = {}) {
        // The returned function holds a pointer to this fixture and a copy of change, so the
        // fixture has to outlive it and must not be moved meanwhile.
        return [this, change](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
            ++fetches;
            // A range is half open: offset is its first byte and end is one past its last, so its
            // length is end - offset.
            std::string bytes = test::read_text(package).substr(range.offset, range.end - range.offset);
            if (change) change(bytes);
            test::write_text(into, bytes);
            return {};
        };
    }

    // Takes the installed release as the only source of files; tests that need several sources or
    // the figures callback call build_by_difference themselves.
    Result<DifferenceFigures, RangeFailure> build(const RangeFetch& fetch) {
        return build_by_difference(index, base, scratch, ranges, fetch);
    }
};

// Turns names written with "/" into the platform's separator, so that one expected list serves
// Windows too. Sorting comes after the conversion because the separator takes part in the
// comparison.
std::vector<std::string> tree(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names) out.push_back(fs::path(name).make_preferred().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Of the 7 files in the index, same.dll and sub/same.txt are copied and the other 5 are fetched.
TEST(ReleaseDifference, CopiesWhatTheBaseHasAndFetchesTheRest) {
    Releases r;
    const auto built = r.build(r.fetch_from_package());
    ASSERT_TRUE(built.ok()) << built.error().text;
    // The listing holds folders as well as files. gone.txt and old_name.bin are missing from it
    // because the index, not the base, decides what the new folder contains.
    EXPECT_EQ(test::folder_tree(r.scratch), tree({"changed.txt", "kestrove.exe", "new", "new/added.txt",
                                                  "new_name.bin", "same.dll", "sized.bin", "sub", "sub/same.txt"}));
    EXPECT_EQ(test::read_text(r.scratch / "changed.txt"), "new text");
    EXPECT_EQ(test::read_text(r.scratch / "kestrove.exe"), "exe 1.1.0");
    EXPECT_EQ(test::read_text(r.scratch / "new_name.bin"), "moved unchanged");  // by name only: fetched
    EXPECT_EQ(test::read_text(r.scratch / "sized.bin"), "abcd");
    EXPECT_EQ(built->fetched_files, 5u);
    EXPECT_EQ(built->total_files, 7u);
    // The total is the size of the whole package, the zip's own directory included, not the sum of
    // the unpacked files.
    EXPECT_EQ(built->total_bytes, fs::file_size(r.package));
    // The fetched records lie within one merge gap of each other (same.dll deflates to little).
    EXPECT_EQ(r.fetches, 1u);
    // Neither of the two range files may be left behind after a successful build.
    EXPECT_FALSE(fs::exists(r.ranges));
    EXPECT_FALSE(fs::exists(fs::path(r.ranges).concat("2")));
    // Megabytes are decimal and rounded to one place: 12345678 bytes become 12.3 and 200000000
    // become 200.0.
    EXPECT_EQ(difference_figures_text(DifferenceFigures{3, 2000, 12345678, 200000000}),
              "3 of 2000 files, 12.3 of 200.0 MB");
}

// 69999 bytes 'd' and one 'x' make 70000 again, so only the contents give the change away, and the
// count rises from 5 to 6.
TEST(ReleaseDifference, ABaseFileThatDiffersOnlyInItsBytesIsFetched) {
    Releases r;
    test::write_text(r.base / "same.dll", std::string(69999, 'd') + "x");  // same size, other bytes
    const auto built = r.build(r.fetch_from_package());
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(built->fetched_files, 6u);
    EXPECT_EQ(test::read_text(r.scratch / "same.dll"), std::string(70000, 'd'));
}

// An unfinished build of the same release comes first: what it holds whole is copied
// from it, its cut-off file is not, and the installed release gives the rest.
TEST(ReleaseDifference, AnUnfinishedBuildIsTakenBeforeTheBase) {
    // Sources are tried in the order given. new/added.txt comes from the unfinished folder and
    // same.dll and sub/same.txt from the base, which leaves 4 of the 7 to fetch.
    Releases r;
    const fs::path unfinished = r.root / "unfinished";
    test::write_text(unfinished / "new" / "added.txt", std::string(100000, 'n'));  // fetched earlier
    test::write_text(unfinished / "changed.txt", "new t");                         // cut off
    test::write_text(unfinished / "kestrove.exe", "exe 1.1.X");                    // its size, other bytes
    std::vector<std::string> fetched;
    const auto built = build_by_difference(
        r.index, std::vector<fs::path>{unfinished, r.base}, r.scratch, r.ranges,
        [&](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
            // range.entries holds positions in the index of the records wanted from this range. A
            // record that merely lies between them, such as same.dll here, is covered by the bytes
            // but not listed, which is why it is not among the expected names.
            for (const std::size_t i : range.entries) fetched.push_back(r.index.entries[i].name);
            return r.fetch_from_package()(range, into);
        });
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(built->fetched_files, 4u);
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"changed.txt", "kestrove.exe", "new_name.bin", "sized.bin"}));
    EXPECT_EQ(test::read_text(r.scratch / "new" / "added.txt"), std::string(100000, 'n'));
    EXPECT_EQ(test::read_text(r.scratch / "changed.txt"), "new text");
    EXPECT_EQ(test::read_text(r.scratch / "kestrove.exe"), "exe 1.1.0");
    EXPECT_EQ(test::read_text(r.scratch / "same.dll"), std::string(70000, 'd'));
}

// The plan counts what the build then fetches (files and bytes), and writes nothing.
TEST(ReleaseDifference, ThePlanIsWhatTheBuildFetches) {
    // The second round makes the plan face a file whose size is right and whose bytes are not; a
    // plan that compared sizes only would count 5 files where the build fetches 6.
    for (const bool changed_in_place : {false, true}) {
        SCOPED_TRACE(changed_in_place ? "a base file of the same size with other bytes" : "the base as installed");
        Releases r;
        if (changed_in_place) test::write_text(r.base / "same.dll", std::string(69999, 'd') + "x");
        const auto planned = plan_by_difference(r.index, r.base);
        ASSERT_TRUE(planned.ok()) << planned.error();
        // Has to be checked before the build below, which creates the folder.
        EXPECT_FALSE(fs::exists(r.scratch));
        EXPECT_FALSE(fs::exists(r.ranges));
        // Receives the figures that the build reports through its callback; they must agree with
        // the plan as well as with the returned result.
        DifferenceFigures told;
        const auto built = build_by_difference(r.index, r.base, r.scratch, r.ranges, r.fetch_from_package(),
                                               [&](const DifferenceFigures& figures) { told = figures; });
        ASSERT_TRUE(built.ok()) << built.error().text;
        EXPECT_EQ(planned->fetched_files, built->fetched_files);
        EXPECT_EQ(planned->fetched_bytes, built->fetched_bytes);
        EXPECT_EQ(planned->fetched_bytes, told.fetched_bytes);
        EXPECT_EQ(planned->total_files, built->total_files);
        EXPECT_EQ(planned->total_bytes, built->total_bytes);
        EXPECT_GT(planned->fetched_bytes, 0u);
        // Strictly less, because the record of sub/same.txt and the zip's directory at the end of
        // the package are not fetched.
        EXPECT_LT(planned->fetched_bytes, planned->total_bytes);
    }
}

// A built folder checks as its index's; any change to it, or a link in it, does not.
TEST(ReleaseDifference, AFolderIsCheckedAfreshAgainstItsIndex) {
    // One alteration of a freshly built folder and the exact error it must lead to.
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> change;  // none: the folder as built
        std::string fault;                            // empty: accepted
    };
    const std::vector<Case> cases = {
        {"as built", nullptr, ""},
        {"a file with other bytes", [](const fs::path& f) { test::write_text(f / "changed.txt", "NEW TEXT"); },
         "changed.txt is not the index's file"},
        {"a file missing", [](const fs::path& f) { fs::remove(f / "sub" / "same.txt"); },
         "sub/same.txt is not the index's file"},
        {"a file more", [](const fs::path& f) { test::write_text(f / "more.txt", "x"); },
         "the folder holds more.txt, which the index has not"},
#ifndef _WIN32
        {"a file that is a link", [](const fs::path& f) {
             // The file is moved out of the folder and linked back, so reading through the link
             // would give the right bytes. The check must refuse it for being a link.
             fs::rename(f / "same.dll", f / ".." / "outside.dll");
             fs::create_symlink(f / ".." / "outside.dll", f / "same.dll");
         }, "same.dll is not the index's file"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Releases r;
        ASSERT_TRUE(r.build(r.fetch_from_package()).ok());
        // An empty std::function throws when called, so the unchanged case has to be skipped here.
        if (c.change) c.change(r.scratch);
        const auto checked = check_release_folder(r.index, r.scratch);
        if (c.fault.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), c.fault);
        }
    }
}

// A file already in the folder stops the making ahead (which only makes new files)
// at its entry: the base files after it are opened and copied by the writer itself.
TEST(ReleaseDifference, WhatIsNotMadeAheadIsOpenedAndCopiedByTheWriter) {
    Releases r;
    // new_name.bin is the fourth entry; same.dll and sub/same.txt come after it and are the copied
    // files that this test is about. The left-over file must be replaced, not kept or taken as
    // finished.
    test::write_text(r.scratch / "new_name.bin", "left over");
    const auto built = r.build(r.fetch_from_package());
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(built->fetched_files, 5u);
    EXPECT_EQ(test::read_text(r.scratch / "new_name.bin"), "moved unchanged");
    EXPECT_EQ(test::read_text(r.scratch / "same.dll"), std::string(70000, 'd'));
    EXPECT_EQ(test::read_text(r.scratch / "sub" / "same.txt"), "in a folder");
}

#ifndef _WIN32
// Both kinds of link are covered: a linked file, and a real file reached through a linked folder.
// The targets hold exactly the wanted bytes, so a build that followed either link would fetch
// fewer than all 7 files.
TEST(ReleaseDifference, LinksInTheBaseAreNeverFollowed) {
    Releases r;
    test::TempRoot outside{"outside"};
    test::write_text(outside / "same.dll", std::string(70000, 'd'));
    test::write_text(outside / "sub" / "same.txt", "in a folder");
    fs::remove(r.base / "same.dll");
    fs::create_symlink(outside / "same.dll", r.base / "same.dll");
    fs::remove_all(r.base / "sub");
    fs::create_directory_symlink(outside / "sub", r.base / "sub");
    const auto built = r.build(r.fetch_from_package());
    ASSERT_TRUE(built.ok()) << built.error().text;
    EXPECT_EQ(built->fetched_files, 7u);
    EXPECT_EQ(test::read_text(r.scratch / "same.dll"), std::string(70000, 'd'));
    // The right bytes alone would not prove enough: a link carried over into the new folder would
    // read the same.
    EXPECT_FALSE(fs::is_symlink(r.scratch / "same.dll"));
    EXPECT_FALSE(fs::is_symlink(r.scratch / "sub"));
}
#endif

// The fetch reports success in each case, so the build itself has to notice the damage. The
// fixture's fetched records form one range, so change sees a single buffer that starts with the
// record of changed.txt.
TEST(ReleaseDifference, RefusesRecordsWhoseBytesDoNotMatch) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {"a flipped byte in stored data",
         [](std::string& b) { b[b.find("moved unchanged")] ^= 1; }, "of new_name.bin"},
        {"another name in a local header",
         [](std::string& b) { b[b.find("sized.bin")] = 'S'; }, "the record of sized.bin disagrees with the index (name)"},
        {"a missing local header", [](std::string& b) { b[0] = 'Q'; }, "the record of changed.txt has no local header"},
        {"a cut-off range", [](std::string& b) { b.resize(b.size() - 5); }, "cut short"},
    };
    for (const Case& c : cases) {
        Releases r;
        const auto built = r.build(r.fetch_from_package(c.change));
        ASSERT_FALSE(built.ok()) << c.what;
        EXPECT_EQ(built.error().kind, RangeFailure::Kind::Failed) << c.what;
        EXPECT_NE(built.error().text.find(c.refusal), std::string::npos) << c.what << ": " << built.error().text;
    }
}

TEST(ReleaseDifference, AFileThatInflatesToOtherBytesFailsItsHash) {
    // The record is whole and its CRC is right, but the index names another digest.
    Releases r;
    // Entry 0 is changed.txt. Only the index in memory is altered; the package and the fetched
    // bytes stay correct.
    r.index.entries[0].sha256 = std::string(64, '0');
    const auto built = r.build(r.fetch_from_package());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text, "the SHA-256 of changed.txt does not match the index");
}

TEST(ReleaseDifference, TheFetchsOwnFailureComesBackAsItIs) {
    // The kind tells the caller what went wrong, so the build must hand on both kind and text
    // without wrapping them or turning one kind into another.
    for (const auto kind : {RangeFailure::Kind::Failed, RangeFailure::Kind::WholePackage, RangeFailure::Kind::Cancelled}) {
        Releases r;
        const auto built = r.build([&](const RecordRange&, const fs::path&) -> Result<void, RangeFailure> {
            return fail(RangeFailure{kind, "why"});
        });
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().kind, kind);
        EXPECT_EQ(built.error().text, "why");
        EXPECT_FALSE(fs::exists(r.ranges));
    }
}

TEST(ReleaseDifference, RecordsFarApartAreFetchedAsTheirOwnRangesInTurn) {
    // New files with a copied file of more than the merge gap between each two: six
    // ranges, more than the two range files that take turns.
    test::TempRoot root{"far_apart"};
    const fs::path base = root / "app-1.0.0";
    const fs::path scratch = root / "app-1.1.0.unpacking";
    const fs::path package = root / "packages" / "kestrove-1.1.0-full.zip";
    const fs::path ranges = root / "packages" / "kestrove-1.1.0-full.zip.ranges";
    // Stored without compression, this takes more room in the package than the merge gap. Deflated
    // it would shrink to little, and the neighbouring ranges would merge.
    const std::string filler(RANGE_MERGE_GAP + 1000, 'f');
    std::vector<ZipTestEntry> entries;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back(ZipTestEntry{.name = "new" + n + ".txt", .data = "new " + n, .deflate = true});
        // The digit at the end makes the five large files differ from each other, so a mix-up
        // between them would show.
        entries.push_back(ZipTestEntry{.name = "same" + n + ".bin", .data = filler + n});
        test::write_text(base / ("same" + n + ".bin"), filler + n);
    }
    entries.push_back(ZipTestEntry{.name = "kestrove.exe", .data = "exe 1.1.0"});
    test::write_text(base / "kestrove.exe", "exe 1.0.0");
    test::write_zip(package, entries);
    const auto digest = sha256_file(package);
    ASSERT_TRUE(digest.ok());
    const auto index = index_package(package, FileIndexPackage{package.filename().string(), digest->size, digest->sha256});
    ASSERT_TRUE(index.ok()) << index.error();

    const std::string bytes = test::read_text(package);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
    const auto built = build_by_difference(
        *index, base, scratch, ranges, [&](const RecordRange& range, const fs::path& into) -> Result<void, RangeFailure> {
            // Notes the ranges in the order they are asked for; the comparison below is of order
            // as well as of bounds.
            asked.emplace_back(range.offset, range.end);
            test::write_text(into, bytes.substr(range.offset, range.end - range.offset));
            return {};
        });
    ASSERT_TRUE(built.ok()) << built.error().text;

    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < index->entries.size(); ++i) {
        // rfind with position 0 can match only at the start, so this is a test for the prefix
        // "same". What remains is the five new files and kestrove.exe, whose bytes in the base are
        // other ones.
        if (index->entries[i].name.rfind("same", 0) != 0) missing.push_back(i);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    std::uint64_t expected_bytes = 0;
    for (const RecordRange& range : merge_record_ranges(*index, missing)) {
        expected.emplace_back(range.offset, range.end);
        // The fetched bytes are counted by whole ranges, so anything lying between merged records
        // would count too.
        expected_bytes += range.end - range.offset;
    }
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(built->fetched_files, 6u);
    EXPECT_EQ(built->fetched_bytes, expected_bytes);
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(test::read_text(scratch / ("new" + n + ".txt")), "new " + n);
        EXPECT_EQ(test::read_text(scratch / ("same" + n + ".bin")), filler + n);
    }
    EXPECT_EQ(test::read_text(scratch / "kestrove.exe"), "exe 1.1.0");
    EXPECT_FALSE(fs::exists(ranges));
    EXPECT_FALSE(fs::exists(fs::path(ranges).concat("2")));
}

TEST(ReleaseDifference, AnIndexWithoutTheProgramIsRefused) {
    Releases r;
    // The package still holds the program's record; it is the index that the build goes by.
    r.index.entries.erase(r.index.entries.begin() + 1);  // kestrove.exe
    const auto built = r.build(r.fetch_from_package());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text, "the index has no kestrove.exe");
}

TEST(ReleaseDifference, MergesRecordsCloserThanTheGap) {
    FileIndex index;
    // The fourth and fifth values are a record's offset and end. a, b and c touch each other, as
    // do d and e, with 1000 bytes between c and d.
    index.entries = {{"a", 0, "", 0, 100, 0},     {"b", 0, "", 100, 200, 0}, {"c", 0, "", 200, 300, 0},
                     {"d", 0, "", 1300, 1400, 0}, {"e", 0, "", 1400, 1500, 0}};
    struct Case {
        std::vector<std::size_t> wanted;
        std::uint64_t gap;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        // The cases that give no fourth value use the ordinary limit.
        std::uint64_t max_length = RANGE_MAX_LENGTH;
    };
    const Case cases[] = {
        {{}, 1000, {}},
        {{0, 1, 2, 3, 4}, 0, {{0, 100}, {100, 200}, {200, 300}, {1300, 1400}, {1400, 1500}}},
        {{0, 1, 2, 3, 4}, 1, {{0, 300}, {1300, 1500}}},
        {{0, 2}, 101, {{0, 300}}},
        {{0, 2}, 100, {{0, 100}, {200, 300}}},
        {{2, 3}, 1001, {{200, 1400}}},
        {{0, 4}, RANGE_MERGE_GAP, {{0, 1500}}},
        // A range grows only while it stays within the longest request.
        {{0, 1, 2, 3, 4}, 1, {{0, 200}, {200, 300}, {1300, 1500}}, 200},
        {{0, 1, 2, 3, 4}, 2000, {{0, 300}, {1300, 1500}}, 300},
        // A record longer than that is a request of its own.
        {{0, 1, 4}, 2000, {{0, 100}, {100, 200}, {1400, 1500}}, 50},
    };
    for (const Case& c : cases) {
        const auto ranges = merge_record_ranges(index, c.wanted, c.gap, c.max_length);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        std::size_t entries = 0;
        for (const auto& range : ranges) {
            got.emplace_back(range.offset, range.end);
            entries += range.entries.size();
        }
        EXPECT_EQ(got, c.ranges) << "gap " << c.gap << ", at most " << c.max_length;
        // Wanted records must be neither lost nor listed twice, and unwanted ones inside a range
        // are not counted: for a and c joined as 0 to 300 the count is 2, although b lies between
        // them.
        EXPECT_EQ(entries, c.wanted.size());
    }
}

TEST(ReleaseDifference, TheBaseIsTheCurrentElseThePreviousGoodRelease) {
    test::TempRoot root{"base"};
    // A release folder counts as usable here only with kestrove.exe in it, so both get one.
    for (const char* v : {"1.0.0", "1.1.0"}) test::write_text(root / ("app-" + std::string(v)) / "kestrove.exe", "x");
    State state;
    state.current = "1.1.0";
    state.previous = "1.0.0";
    EXPECT_EQ(difference_base(root.path(), state)->to_string(), "1.1.0");
    // The mark stays for the rest of the test, so from here on only 1.0.0 can be chosen.
    state.bad = {"1.1.0"};
    EXPECT_EQ(difference_base(root.path(), state)->to_string(), "1.0.0");
    // Now the current release is marked bad and the previous one lacks its program, so there is no
    // base at all. An empty state gives none either.
    fs::remove(root / "app-1.0.0" / "kestrove.exe");
    EXPECT_FALSE(difference_base(root.path(), state));
    EXPECT_FALSE(difference_base(root.path(), State{}));
}

}  // namespace
}  // namespace kestrove
