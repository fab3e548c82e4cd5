// Installs killed at random moments. The program install_once installs a release of a
// few hundred files, again and again, and is killed (SIGKILL; TerminateProcess on
// Windows) after a random delay spread over a whole install. Half of the installs
// are updates over an earlier good release, half reinstall the current release (as a
// repair does). After every kill the root must be fit for the next start: current.json
// holds exactly its text from before or from after the install, the release it names
// has every file of its package with the package's bytes (once a folder that a cut-off
// reinstall had set aside is put back, as the next start does first), the earlier
// release is untouched, and installing the same package again works.
//
// Built by difference with patches, the release's large files are made by applying
// binary patches to the installed ones; kills that land while a patched file is partly
// written are counted (the test asks for a few), and after every kill a run of the same
// update to its end must give the new release byte for byte, with its files patched.
//
// KESTROVE_CRASH_SEED repeats a run (the seed is printed); KESTROVE_CRASH_KILLS sets the
// number of kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "base/text.hpp"
#include "crash_support.hpp"
#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "patch_maker/make_patch.hpp"
#include "signing.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/state.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#endif

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::own_folder;
using namespace std::chrono_literals;
using test::ZipTestEntry;

#ifdef _WIN32
constexpr int DEFAULT_KILLS = 20;
#else
constexpr int DEFAULT_KILLS = 200;
#endif

// Relative file name ("/" between parts) to content.
using FileSet = std::map<std::string, std::string>;

// Left in the folder of the installed release before a reinstall is killed: while it
// is there, the folder is still the one from before.
constexpr const char* OLD_FOLDER_MARK = "old-folder.mark";

// Bytes that Deflate shrinks well (text-like) or not at all.
std::string content(std::mt19937& random, std::size_t size, bool compressible) {
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        const auto x = random();
        if (compressible) {
            data += static_cast<char>('a' + x % 26);
            if (x % 7 == 0) data += " kestrove ";
        } else {
            for (int shift = 0; shift < 32 && data.size() < size; shift += 8) data += static_cast<char>(x >> shift);
        }
    }
    data.resize(size);
    return data;
}

// A release package: kestrove.exe at the top, then `files` more files in a few
// folders (a few of them dll files), stored and Deflate entries
// of compressible and random bytes, mostly small, some of a few hundred KB.
std::vector<ZipTestEntry> make_package(const std::string& version, int files, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<ZipTestEntry> entries;
    entries.push_back({.name = "kestrove.exe", .data = "kestrove " + version + "\n" + content(random, 150000, false),
                       .deflate = true});
    const std::array<const char*, 5> folders = {"resources/", "resources/locales/", "lib/", "data/icons/", "data/"};
    for (const char* folder : folders) entries.push_back({.name = folder});
    for (int i = 0; i < files; ++i) {
        const bool dll = i % 60 == 0;
        const bool large = i % 30 == 7;
        const std::size_t size = large ? 50000 + random() % 200000 : random() % 8000;
        const bool compressible = random() % 2 == 0;
        const std::string folder = dll ? "lib/" : folders[random() % folders.size()];
        entries.push_back({.name = folder + "file" + std::to_string(i) + (dll ? ".dll" : ".dat"),
                           .data = content(random, size, compressible),
                           .deflate = random() % 4 != 0});
    }
    return entries;
}

FileSet files_of(const std::vector<ZipTestEntry>& entries) {
    FileSet files;
    for (const ZipTestEntry& entry : entries) {
        if (!entry.name.ends_with('/')) files[entry.name] = entry.data;
    }
    return files;
}

// True when the file holds exactly these bytes (read through one buffer, as the
// checks read thousands of files).
Result<bool, std::string> holds(const fs::path& path, std::string_view wanted) {
    static std::vector<char> buffer(65536);
    auto file = open_file_for_reading(path);
    if (!file) return fail(file.error().text);
    for (;;) {
        auto got = read_file(*file, buffer);
        if (!got) return fail(got.error().text);
        if (*got == 0) return wanted.empty();
        if (*got > wanted.size() || std::string_view(buffer.data(), *got) != wanted.substr(0, *got)) return false;
        wanted.remove_prefix(*got);
    }
}

// The first way the folder differs from the files (a missing, different or extra
// file), or "" when it holds exactly them (and, when allowed, the mark).
std::string difference(const fs::path& folder, const FileSet& files, bool mark_allowed = false) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return path_to_utf8(folder) + " is missing";
    std::size_t found = 0;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory()) continue;
        std::string name = path_to_utf8(fs::relative(it->path(), folder));
        std::replace(name.begin(), name.end(), '\\', '/');
        if (mark_allowed && name == OLD_FOLDER_MARK) continue;
        const auto wanted = files.find(name);
        if (wanted == files.end()) return "extra file " + name;
        auto same = holds(it->path(), wanted->second);
        if (!same) return "unreadable " + name + ": " + same.error();
        if (!*same) return "different bytes in " + name;
        ++found;
    }
    if (error) return "cannot list " + path_to_utf8(folder) + ": " + error_code_text(error);
    if (found != files.size()) return std::to_string(files.size() - found) + " files missing";
    return "";
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// A release signed with the development key, its package written under the root.
struct SignedPackage {
    std::vector<ZipTestEntry> entries;
    FileSet files;
    Manifest manifest;
    Release release;
    fs::path package;
    fs::path envelope;
    fs::path index;
};

SignedPackage make_release(const fs::path& root, const std::string& version, std::uint64_t sequence,
                           std::vector<ZipTestEntry> entries) {
    SignedPackage made;
    made.entries = std::move(entries);
    made.files = files_of(made.entries);
    const std::string name = "kestrove-" + version + "-full.zip";
    made.package = packages_dir(root) / name;
    made.index = packages_dir(root) / ("kestrove-" + version + "-files.json");
    test::write_zip(made.package, made.entries);
    const auto digest = sha256_file(made.package);
    EXPECT_TRUE(digest);
    made.manifest = test::typical_manifest();
    made.manifest.version = version;
    made.manifest.sequence = sequence;
    made.manifest.files[0] = PackageFile{"full", name, digest->size, digest->sha256};
    made.release = test::sign_release(test::manifest_text(made.manifest), test::dev_seed("main"));
    made.envelope = packages_dir(root) / ("kestrove-" + version + ".json");
    test::write_text(made.envelope, release_to_json(made.release));
    // The file index beside the package, for the install by difference.
    auto index = index_package(made.package, FileIndexPackage{name, digest->size, digest->sha256});
    EXPECT_TRUE(index);
    if (index) test::write_text(made.index, file_index_to_json(*index));
    return made;
}

SignedPackage make_release(const fs::path& root, const std::string& version, std::uint64_t sequence, int files) {
    return make_release(root, version, sequence, make_package(version, files, static_cast<std::uint32_t>(sequence)));
}

// The next release of entries as most releases are: a few files changed, one added,
// one removed, the rest the same.
std::vector<ZipTestEntry> next_release_of(std::vector<ZipTestEntry> entries, const std::string& version) {
    std::mt19937 random(99);
    entries[0].data = "kestrove " + version + "\n" + content(random, 150000, false);
    for (std::size_t i = 7; i < entries.size(); i += 11) {
        if (!entries[i].name.ends_with('/')) entries[i].data = content(random, 3000 + random() % 5000, true);
    }
    entries.erase(entries.begin() + 9);
    entries.push_back({.name = "lib/added.dll", .data = content(random, 120000, false), .deflate = true});
    return entries;
}

// The large files of the releases built with patches: each several of the applier's
// 64 KiB pieces, so that kills land inside an application.
constexpr int PATCHED_FILES = 3;
constexpr std::size_t PATCHED_FILE_SIZE = 4 * 1024 * 1024;
// Kills that must land while a patched file is partly written.
constexpr int KILLS_WHILE_PATCHING = 3;

std::string patched_name(int i) { return "lib/voice-" + std::to_string(i) + ".bin"; }

// A release of a few dozen small files and PATCHED_FILES large ones of bytes that do
// not compress.
std::vector<ZipTestEntry> make_patched_package(const std::string& version) {
    std::vector<ZipTestEntry> entries = make_package(version, 40, 5);
    std::mt19937 random(77);
    for (int i = 0; i < PATCHED_FILES; ++i) {
        entries.push_back({.name = patched_name(i), .data = content(random, PATCHED_FILE_SIZE, false)});
    }
    return entries;
}

// The next release of a patched package: a few small files changed, and in each large
// file a few bytes changed along its length and some inserted, so that its patch
// from the earlier release is a few KB.
std::vector<ZipTestEntry> next_patched_release_of(std::vector<ZipTestEntry> entries, const std::string& version) {
    std::mt19937 random(98);
    entries[0].data = "kestrove " + version + "\n" + content(random, 150000, false);
    for (std::size_t i = 7; i < entries.size(); i += 11) {
        if (!entries[i].name.ends_with('/') && !entries[i].name.starts_with("lib/voice-")) {
            entries[i].data = content(random, 3000 + random() % 5000, true);
        }
    }
    for (ZipTestEntry& entry : entries) {
        if (!entry.name.starts_with("lib/voice-")) continue;
        for (std::size_t at = 1000; at < entry.data.size(); at += 300000) entry.data[at] = static_cast<char>(~entry.data[at]);
        entry.data.insert(entry.data.size() / 2, content(random, 2000, false));
    }
    return entries;
}

std::string sha256_of(std::string_view bytes) {
    Sha256Stream digest;
    digest.add(bytes);
    return digest.finish();
}

// Where a killed install had got to, as the disk shows it.
enum class Phase { Starting, Unpacking, Patching, SetAside, MovedIn, WritingState, Switched, Finished };
constexpr std::array<const char*, 8> PHASE_NAMES = {
    "start-up, checks and hashing (nothing new on disk)",
    "unpacking",
    "applying a patch (a patched file partly written)",
    "the old folder of the version set aside, the new one not yet moved in",
    "the new folder moved in, the state not yet switched (a reinstall, whose state text stays: or after that)",
    "writing the state",
    "state switched",
    "finished before the kill",
};

class CrashTest : public ::testing::Test {
protected:
    test::TempRoot root_{"crash"};
    fs::path installer_ = own_folder() / "install_once";
    Version old_version_ = *parse_version("1.3.0");
    Version new_version_ = *parse_version("1.4.0");
    SignedPackage old_;
    SignedPackage new_;
    std::string update_before_;  // current.json before an update: 1.3.0 current and good
    std::string update_after_;   // and after it
    std::string repair_text_;    // while 1.4.0 is current and good: the same before and after a reinstall
    int restored_ = 0;           // kills after which the current release had to be put back

    // How the new release is built: unpacked from its package (install_once), or by
    // difference from the installed release (difference_install_once), without patches
    // or with them.
    enum class Build { Whole, Difference, Patched };
    Build build_ = Build::Whole;
    fs::path patch_index_;  // Patched: the new release's patch index and patches file
    fs::path patches_;

    void SetUp() override { set_up(Build::Whole); }

    // Difference: the new release is the old one with a few changes; Patched: the same
    // with large files that the new release's patches make; Whole: an unrelated one.
    void set_up(Build build) {
        build_ = build;
        if (build != Build::Whole) installer_ = own_folder() / "difference_install_once";
#ifdef _WIN32
        installer_ += ".exe";
#endif
        const std::string version = new_version_.to_string();
        switch (build) {
        case Build::Whole:
            old_ = make_release(root_.path(), old_version_.to_string(), 1, 40);
            new_ = make_release(root_.path(), version, 2, 250);
            break;
        case Build::Difference:
            old_ = make_release(root_.path(), old_version_.to_string(), 1, 250);
            new_ = make_release(root_.path(), version, 2, next_release_of(old_.entries, version));
            break;
        case Build::Patched:
            old_ = make_release(root_.path(), old_version_.to_string(), 1, make_patched_package(old_version_.to_string()));
            new_ = make_release(root_.path(), version, 2, next_patched_release_of(old_.entries, version));
            ASSERT_NO_FATAL_FAILURE(write_patches());
            break;
        }
        auto installed = install_release(root_.path(), old_.release, old_.package, trusted_keys(), "stable", {});
        ASSERT_TRUE(installed) << installed.error().message();
        State state = read_state(root_.path());
        mark_good(state, old_version_);
        update_before_ = state_to_text(state);
        set_current(state, new_version_, new_.manifest);
        update_after_ = state_to_text(state);
        mark_good(state, new_version_);
        repair_text_ = state_to_text(state);
    }

    // The new release's patches of its large files from the old release's, written
    // beside its package, and read back as a launcher reads them.
    void write_patches() {
        ASSERT_TRUE(init_sodium());
        PatchIndex index;
        index.format = 1;
        std::string blob;
        for (int i = 0; i < PATCHED_FILES; ++i) {
            const std::string& from = old_.files.at(patched_name(i));
            const std::string& to = new_.files.at(patched_name(i));
            auto patch = make_patch(from, to);
            ASSERT_TRUE(patch) << patch.error();
            ASSERT_LT(patch->size(), to.size() / 100) << patched_name(i);
            index.patches.push_back(PatchEntry{patched_name(i), from.size(), sha256_of(from), blob.size(),
                                               blob.size() + patch->size(), sha256_of(*patch)});
            blob += *patch;
        }
        index.blob = PatchBlob{patch_blob_name(new_version_.to_string()), blob.size(), sha256_of(blob)};
        patch_index_ = packages_dir(root_.path()) / path_from_utf8(patch_index_name(new_version_.to_string()));
        patches_ = packages_dir(root_.path()) / path_from_utf8(index.blob.name);
        test::write_text(patches_, blob);
        test::write_text(patch_index_, patch_index_text(index));
        auto read = parse_patch_index(test::read_text(patch_index_));
        ASSERT_TRUE(read) << read.error();
        auto files = parse_file_index(test::read_text(new_.index));
        ASSERT_TRUE(files) << files.error();
        ASSERT_TRUE(check_patch_index_against(*read, *files));
    }

    // The large files of the new release in its scratch folder: true when one of them
    // is there with some of its bytes but not all, as only the applier writes it.
    bool patched_file_partly_written() const {
        for (int i = 0; i < PATCHED_FILES; ++i) {
            std::error_code error;
            const auto size = fs::file_size(side_folder(".unpacking") / path_from_utf8(patched_name(i)), error);
            if (!error && size > 0 && size < new_.files.at(patched_name(i)).size()) return true;
        }
        return false;
    }

    fs::path side_folder(std::string_view suffix) const {
        return root_.path() / path_from_utf8("app-" + new_version_.to_string() + std::string(suffix));
    }
    fs::path state_file() const { return root_.path() / "current.json"; }

    void put_state(const std::string& text) const { ASSERT_TRUE(write_file_flushed(state_file(), text)); }

    Phase phase_after(bool exited, bool repair) const {
        const fs::path final_folder = app_dir(root_.path(), new_version_);
        if (exited) return Phase::Finished;
        if (present(root_.path() / "current.json.new")) return Phase::WritingState;
        if (present(side_folder(".replaced"))) return present(final_folder) ? Phase::MovedIn : Phase::SetAside;
        if (present(side_folder(".unpacking"))) {
            return build_ == Build::Patched && patched_file_partly_written() ? Phase::Patching : Phase::Unpacking;
        }
        if (!present(final_folder) || (repair && present(final_folder / OLD_FOLDER_MARK))) return Phase::Starting;
        if (repair) return Phase::MovedIn;  // the state's text does not change in a reinstall
        return test::read_text(state_file()) == update_after_ ? Phase::Switched : Phase::MovedIn;
    }

    // What is wrong with the root after a kill, or "".
    std::string check_after_kill(const std::string& before, const std::string& after, bool repair) {
        const auto text = read_whole_file(state_file(), MAX_STATE_SIZE);
        if (!text) return "current.json cannot be read: " + text.error().text;
        if (*text != before && *text != after) return "current.json holds neither text:\n" + *text;
        const auto strict = parse_state(*text);
        if (!strict) return "current.json does not parse";
        const State state = read_state(root_.path());
        if (state != *strict) return "read_state differs from the file";
        const auto current = current_version(state);
        if (!current) return "no current version";
        // What the next start does first.
        if (!present(app_dir(root_.path(), *current))) {
            restore_set_aside_releases(root_.path(), state);
            ++restored_;
        }
        const bool is_new = *current == new_version_;
        const std::string current_folder =
            difference(app_dir(root_.path(), *current), is_new ? new_.files : old_.files, repair);
        if (!current_folder.empty()) return "the current release " + current->to_string() + ": " + current_folder;
        const std::string old_folder = difference(app_dir(root_.path(), old_version_), old_.files);
        if (!old_folder.empty()) return "the earlier release: " + old_folder;
        // Nothing half made is where the next start would take it for the new release.
        if (!is_new && present(app_dir(root_.path(), new_version_))) {
            const std::string moved_in = difference(app_dir(root_.path(), new_version_), new_.files, repair);
            if (!moved_in.empty()) return "the folder of the new release, not yet current: " + moved_in;
        }
        return "";
    }

    // Runs the update by difference with its patches to its end from what the kill left,
    // as the next start does, and checks the result: the new release current with its
    // package's bytes, its large files patched when the update was still to be made, no
    // side folder or range file left, the earlier release untouched.
    std::string check_finished_by_difference() const {
        const bool update_pending = test::read_text(state_file()) == update_before_;
        auto run = test::run_started(installer_, arguments(false), 300s, 5ms);
        if (!run) return "the update could not be run: " + run.error().text;
        if (!run->exited) return "the update did not end";
        std::size_t fetched = 0, total = 0, patched = 0;
        double seconds = 0;
        if (std::sscanf(run->output.c_str(), "installed 1.4.0 seconds %lf fetched %zu of %zu patched %zu", &seconds,
                        &fetched, &total, &patched) != 4) {
            return "the update did not finish: " + run->output;
        }
        if (update_pending && patched != static_cast<std::size_t>(PATCHED_FILES)) return "the update patched " + std::to_string(patched) + " files";
        if (read_state(root_.path()).current != new_version_.to_string()) return "the state does not name 1.4.0";
        const std::string folder = difference(app_dir(root_.path(), new_version_), new_.files);
        if (!folder.empty()) return "after the update: " + folder;
        for (const char* suffix : {".unpacking", ".replaced"}) {
            if (present(side_folder(suffix))) return std::string("a side folder is left: ") + suffix;
        }
        for (const char* name : {"difference.ranges", "difference.ranges2"}) {
            if (present(packages_dir(root_.path()) / name)) return std::string("a range file is left: ") + name;
        }
        const std::string old_folder = difference(app_dir(root_.path(), old_version_), old_.files);
        if (!old_folder.empty()) return "the earlier release after the update: " + old_folder;
        return "";
    }

    // Installs the new release again (as a repair: no version in use) and checks the result.
    std::string check_install_again() const {
        auto installed = install_release(root_.path(), new_.release, new_.package, trusted_keys(), "stable", {});
        if (!installed) return "installing again failed: " + installed.error().message();
        if (installed->version != new_version_) return "installing again gave " + installed->version.to_string();
        if (read_state(root_.path()).current != new_version_.to_string()) return "the state does not name 1.4.0";
        const std::string folder = difference(app_dir(root_.path(), new_version_), new_.files);
        if (!folder.empty()) return "after installing again: " + folder;
        if (present(side_folder(".unpacking")) || present(side_folder(".replaced"))) {
            return "a side folder is left after installing again";
        }
        const std::string old_folder = difference(app_dir(root_.path(), old_version_), old_.files);
        if (!old_folder.empty()) return "the earlier release after installing again: " + old_folder;
        return "";
    }

    // Sets the root up for an update from 1.3.0 or a reinstall of 1.4.0.
    void prepare(bool repair) const {
        std::error_code ignored;
        fs::remove(root_.path() / "current.json.new", ignored);
        if (repair) {
            put_state(repair_text_);
            test::write_text(app_dir(root_.path(), new_version_) / OLD_FOLDER_MARK, "from before");
        } else {
            for (const char* suffix : {"", ".unpacking", ".replaced"}) fs::remove_all(side_folder(suffix), ignored);
            put_state(update_before_);
        }
    }

    // Kills the installer at random moments and checks the root after each kill.
    void kill_installs();

    std::vector<std::string> arguments(bool repair) const {
        std::vector<std::string> args;
        if (build_ == Build::Patched) args = {"--patches", path_to_utf8(patch_index_), path_to_utf8(patches_)};
        for (const fs::path& path : {root_.path(), new_.envelope, new_.package}) args.push_back(path_to_utf8(path));
        if (build_ != Build::Whole) args.push_back(path_to_utf8(new_.index));
        if (!repair) args.push_back(old_version_.to_string());  // an update names the version in use
        return args;
    }
};

TEST_F(CrashTest, KilledInstallsLeaveAStartableRoot) { kill_installs(); }

// The same with the release built by difference from the installed one (its unchanged
// files copied, the others unpacked from their records) before it is moved into place.
class DifferenceCrashTest : public CrashTest {
protected:
    void SetUp() override { set_up(Build::Difference); }
};

TEST_F(DifferenceCrashTest, KilledInstallsByDifferenceLeaveAStartableRoot) { kill_installs(); }

// The same with the release's large files made by its patches from the installed ones:
// every kill is of an update (a reinstall by difference copies every file).
class PatchCrashTest : public CrashTest {
protected:
    void SetUp() override { set_up(Build::Patched); }
};

TEST_F(PatchCrashTest, KilledUpdatesApplyingPatchesLeaveAStartableRoot) { kill_installs(); }

void CrashTest::kill_installs() {
    const auto [seed, kills] = test::kill_plan(DEFAULT_KILLS);
    std::cout << "seed " << seed << " (KESTROVE_CRASH_SEED repeats it), " << kills << " kills" << std::endl;
    std::mt19937 random(seed);

    // Kills land from half the time that the program takes to start and exit (a run
    // that refuses its command line) to a fifth after that time plus the time of
    // install_release itself (as the program reports it); medians of three runs.
    const auto median = [](std::array<std::chrono::milliseconds, 3> times) {
        std::sort(times.begin(), times.end());
        return times[1];
    };
    std::array<std::chrono::milliseconds, 3> start_ups{}, installs{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto run = test::run_started(installer_, {}, 120s, 5ms);
        start_ups[i] = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(run && run->exited);

        const bool repair = i == 1 && build_ != Build::Patched;
        prepare(repair);
        run = test::run_started(installer_, arguments(repair), 120s, 5ms);
        ASSERT_TRUE(run && run->exited);
        double seconds = 0;
        ASSERT_EQ(std::sscanf(run->output.c_str(), "installed 1.4.0 seconds %lf", &seconds), 1) << run->output;
        if (build_ == Build::Patched) {
            std::size_t fetched = 0, total = 0, patched = 0;
            ASSERT_EQ(std::sscanf(run->output.c_str(), "installed 1.4.0 seconds %lf fetched %zu of %zu patched %zu",
                                  &seconds, &fetched, &total, &patched),
                      4)
                << run->output;
            ASSERT_EQ(patched, static_cast<std::size_t>(PATCHED_FILES)) << run->output;
        }
        installs[i] = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    }
    const auto start_up = median(start_ups);
    const auto install = median(installs);
    const auto earliest = start_up / 2;
    const auto latest = start_up + install + (start_up + install) / 5;
    std::cout << "the program starts and exits in " << start_up.count() << " ms and installs in " << install.count()
              << " ms; kills land from " << earliest.count() << " to " << latest.count() << " ms after its start"
              << std::endl;

    // Built with patches, the kills go on past their number until a few have landed
    // while a patched file was partly written (up to ten times as many).
    std::array<int, PHASE_NAMES.size()> landed{};
    const auto patching = [&] { return landed[static_cast<std::size_t>(Phase::Patching)]; };
    int kill = 0;
    for (; kill < kills || (build_ == Build::Patched && patching() < KILLS_WHILE_PATCHING && kill < kills * 10);
         ++kill) {
        const bool repair = kill % 2 == 1 && build_ != Build::Patched;
        prepare(repair);
        const std::string before = repair ? repair_text_ : update_before_;
        const std::string after = repair ? repair_text_ : update_after_;
        const std::chrono::milliseconds delay(earliest.count() + random() % (latest - earliest + 1ms).count());

        auto run = test::run_started(installer_, arguments(repair), delay, 5ms);
        ASSERT_TRUE(run) << run.error().text;
        const Phase phase = phase_after(run->exited, repair);
        ++landed[static_cast<std::size_t>(phase)];
        std::ostringstream where;
        where << "kill " << kill << " (" << (repair ? "reinstall" : "update") << ") after " << delay.count()
              << " ms, during: " << PHASE_NAMES[static_cast<std::size_t>(phase)];
        if (run->exited) ASSERT_EQ(run->output.rfind("installed 1.4.0 ", 0), 0u) << where.str() << "\n" << run->output;

        ASSERT_EQ(check_after_kill(before, after, repair), "") << where.str();
        if (build_ == Build::Patched) {
            ASSERT_EQ(check_finished_by_difference(), "") << where.str();
        } else {
            ASSERT_EQ(check_install_again(), "") << where.str();
        }
    }

    std::cout << kill << " kills, every root consistent (" << restored_
              << " after putting back a set-aside release); where they landed:" << std::endl;
    for (std::size_t i = 0; i < PHASE_NAMES.size(); ++i) {
        std::cout << "  " << landed[i] << "  " << PHASE_NAMES[i] << std::endl;
    }
    if (build_ == Build::Patched) EXPECT_GE(patching(), KILLS_WHILE_PATCHING) << "too few kills landed in a patch";
}

}  // namespace
}  // namespace kestrove
