/*
 * Packs a release folder and publishes it as a channel's signed answer in an update tree. run_pack
 * has check_arguments collect what it learns in a Checked, then reads the key and compares it and
 * the sequence with the current answer; a dry run ends with a description. Otherwise sign_programs
 * may swap entries for signed copies, and publish stages its files in a scratch folder before
 * moving them into place, the answer after all it refers to. Failures come back as a Stop, which
 * run_pack prints after removing the scratch files.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "channel_answer.hpp"
#include "crypto/sha256_file.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "generation_question.hpp"
#include "interrupt.hpp"
#include "key_trust.hpp"
#include "pack_progress.hpp"
#include "package_writer.hpp"
#include "program_signer.hpp"
#include "publish.hpp"
#include "release_patches.hpp"
#include "release_names.hpp"
#include "rollout_steps.hpp"
#include "signing_key.hpp"
#include "store/layout.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "tree_commands.hpp"
#include "update_tree.hpp"
#include "windows_program.hpp"

#include <thread>

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// A refusal or failure: its one line, and what the run must still undo.
struct Stop {
    // Holds no program name and no ending: run_pack puts the name before it and "; nothing
    // published" after it.
    std::string text;
};

// An error while looking counts as no launcher.
bool carries_launcher(const fs::path& folder) {
    std::error_code ignored;
    return fs::is_regular_file(folder / path_from_utf8(PACKAGED_LAUNCHER_NAME), ignored);
}

// Refuses --launcher-generation for a release without a launcher.exe.
Result<void, Stop> check_launcher_carried(const fs::path& folder, std::optional<std::uint32_t> generation) {
    if (generation && !carries_launcher(folder)) {
        return fail(Stop{"--launcher-generation needs a launcher.exe at the top of the release folder"});
    }
    return {};
}

// Refuses a packaged launcher that does not answer with the generation given; asks
// the file that is packed (launcher: its signed copy, when the programs are signed).
// check_launcher_carried has passed.
Result<void, Stop> check_launcher(const fs::path& folder, const fs::path& launcher,
                                  std::optional<std::uint32_t> generation, std::ostream& out, std::ostream& err) {
    // Packing a launcher without its generation is allowed, so this is a note and not a refusal.
    // Nothing is run in this case.
    if (!generation) {
        if (carries_launcher(folder)) {
            err << "kestrove-publish: note: launcher.exe is packed without --launcher-generation, so launchers "
                   "will not put it in place\n";
        }
        return {};
    }
    const auto answer = ask_generation(launcher);
    // Not being able to ask, for example without wine, is let through with a note, since it says
    // nothing about the launcher. A launcher that did run but gave no number, or another number,
    // is refused below.
    if (!answer) {
        err << "kestrove-publish: note: launcher.exe could not be asked its generation (" << answer.error().reason
            << "); not checked\n";
        return {};
    }
    // This also covers a launcher still running at the time limit; the text then says how long it
    // was given.
    if (!answer->generation) return fail(Stop{"launcher.exe gave no generation (" + answer->text + ")"});
    if (*answer->generation != *generation) {
        return fail(Stop{"launcher.exe says generation " + std::to_string(*answer->generation) +
                         ", --launcher-generation " + std::to_string(*generation)});
    }
    out << "launcher.exe answers generation " << *generation << "\n";
    return {};
}

// What the checks learn, so that later steps need not parse or list again. sign_programs later
// changes the source and size of signed entries and keeps bytes in step.
struct Checked {
    Version version;
    std::vector<std::string> recalls;  // canonical
    std::string notes;
    std::vector<PackageEntry> entries;
    std::uint64_t bytes = 0;           // of all the files
};

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The manifest that publishes the package.
Manifest manifest_of(const PackOptions& options, const Checked& checked, PackageFile package) {
    // Lists only the package. publish adds the file index and, if there is one, the patch index,
    // while check_sizes uses the manifest as it is here.
    Manifest manifest;
    manifest.format = MANIFEST_FORMAT;
    manifest.product = PRODUCT;
    manifest.platform = PLATFORM;
    manifest.channel = options.channel;
    manifest.sequence = options.sequence;
    manifest.version = checked.version.to_string();
    // Without a time given this is the moment of the call, so packing the same release twice gives
    // different manifests even when all the rest is equal.
    manifest.released_at = options.released_at.value_or(seconds_now());
    manifest.min_launcher = options.min_launcher;
    // 0 stands for no generation given.
    manifest.launcher = options.launcher_generation.value_or(0);
    manifest.recalls = checked.recalls;
    manifest.notes = checked.notes;
    manifest.rollout = options.rollout;
    manifest.files.push_back(std::move(package));
    return manifest;
}

// Launchers read no manifest above MAX_MANIFEST_SIZE and no envelope above
// MAX_ENVELOPE_SIZE: checked with the largest package entry before anything is packed
// (signing checks the real one again).
Result<void, Stop> check_sizes(const PackOptions& options, const Checked& checked) {
    // The largest size has 20 digits and the hash 64 characters, so the real package entry cannot
    // be longer. The index entries that publish adds are not part of this early check.
    const std::string name = "kestrove-" + checked.version.to_string() + "-full.zip";
    const Manifest largest = manifest_of(options, checked,
                                         PackageFile{"full", name, std::numeric_limits<std::uint64_t>::max(), std::string(64, 'f')});
    const std::string text = manifest_to_json(largest);
    if (text.size() > MAX_MANIFEST_SIZE) {
        return fail(Stop{"the manifest would be " + too_large_detail(text.size(), MAX_MANIFEST_SIZE) +
                         ", more than launchers read; shorten the notes"});
    }
    // 88 characters is the Base64 length of a 64-byte Ed25519 signature. The line end counts too,
    // because publish writes one after the envelope.
    const std::string envelope = release_to_json(Release{text, std::string(88, 'A'), options.name}) + "\n";
    if (envelope.size() > MAX_ENVELOPE_SIZE) {
        return fail(Stop{"the answer would be " + too_large_detail(envelope.size(), MAX_ENVELOPE_SIZE) +
                         ", more than launchers read; shorten the notes"});
    }
    return {};
}

// Refuses a tree that is the release folder or inside it: the next pack would carry
// the published tree in its package.
Result<void, Stop> check_tree_outside(const fs::path& folder, const fs::path& tree) {
    std::error_code ec;
    // weakly_canonical resolves links and ".." in the part that exists and accepts a rest that
    // does not, so a tree still to be made can be compared as well.
    const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    const fs::path t = fs::weakly_canonical(fs::absolute(tree, ec), ec);
    if (ec) return fail(Stop{"cannot resolve the paths of the tree and the release folder: " + error_code_text(ec)});
    auto part = t.begin();
    // Compares whole path parts, not text. For the folder /rel, the tree /rel/out matches every
    // folder part and is refused, as is /rel itself, while /release differs at its first name and
    // passes.
    for (const fs::path& folder_part : f) {
        // A trailing slash gives an empty last part. Compared with the tree's next part it would
        // differ and let a tree inside the folder through.
        if (folder_part.empty()) continue;
        if (part == t.end() || *part != folder_part) return {};
        ++part;
    }
    return fail(Stop{"the tree " + path_to_utf8(tree) + " is inside the release folder " + path_to_utf8(folder) +
                     ": its files would be packed into the release; keep the tree elsewhere"});
}

// Lists the release's files and checks them as launchers will take them: their names,
// and the programs at the top.
Result<void, Stop> check_contents(const fs::path& folder, Checked& checked) {
    auto entries = list_release_files(folder);
    if (!entries) return fail(Stop{entries.error()});
    // The names are gathered first because check_release_names takes them as one list, together
    // with the version.
    std::vector<std::string> names;
    for (const PackageEntry& entry : *entries) {
        names.push_back(entry.name);
        checked.bytes += entry.size;
    }
    if (auto named = check_release_names(names, checked.version.to_string()); !named) return fail(Stop{named.error()});
    for (const PackageEntry& entry : *entries) {
        // Case is ignored, so a program whose name is written in other capitals is checked as
        // well. Other files are not opened here.
        if (!equals_ignoring_ascii_case(entry.name, PROGRAM_FILE_NAME) &&
            !equals_ignoring_ascii_case(entry.name, PACKAGED_LAUNCHER_NAME)) {
            continue;
        }
        if (auto program = check_windows_x64_program(entry.source); !program) {
            return fail(Stop{entry.name + " is not a 64-bit Windows program: " + program.error()});
        }
    }
    // The entries are handed over only once all the checks have passed.
    checked.entries = std::move(*entries);
    return {};
}

// Checks in order of need: the version, channel, steps and recalls as text, then the folder and
// the notes. check_sizes follows because it builds a manifest from the version, recalls and notes,
// and the listing of the whole folder comes last. Nothing is written, so a dry run can use it too.
// The first problem found ends it.
Result<Checked, Stop> check_arguments(const PackOptions& options) {
    Checked checked;
    const auto version = parse_version(options.version);
    if (!version) {
        return fail(Stop{"the version " + options.version +
                         " does not parse (three numbers such as 1.4.0, optionally followed by -beta.1)"});
    }
    if (const auto clash = release_folder_clash(*version)) {
        return fail(Stop{"the version " + options.version + " cannot be published: launchers name a release's " +
                         std::string(*clash) + " folder like this, not the release"});
    }
    checked.version = *version;
    if (!is_channel_name(options.channel)) {
        return fail(Stop{"the channel name " + options.channel +
                         " cannot be published (letters, digits, \".\", \"_\" and \"-\" only)"});
    }
    if (!options.rollout_steps.empty()) {
        // Without a rollout there is no share to raise, and 0 is a halt.
        if (!options.rollout || *options.rollout == 0) {
            return fail(Stop{"--rollout-steps needs a --rollout of 1 to 99 to start from (a halted release does not "
                             "advance)"});
        }
        // From a rollout of 5 the steps 25, 50, 100 pass, while 25, 25 fails because a step must
        // exceed the one before. A rollout of 100 can have no steps, as none can be above it and
        // at most 100.
        std::uint32_t below = *options.rollout;
        for (const std::uint32_t step : options.rollout_steps) {
            if (step <= below || step > 100) {
                return fail(Stop{"--rollout-steps must rise above --rollout " + std::to_string(*options.rollout) +
                                 ", each step above the one before and at most 100"});
            }
            below = step;
        }
    }
    for (const std::string& recall : options.recalls) {
        const auto recalled = parse_version(recall);
        if (!recalled) return fail(Stop{"--recall " + recall + " is not a version"});
        // Stored in canonical form, so the manifest does not depend on how the option was written.
        checked.recalls.push_back(recalled->to_string());
    }
    std::error_code ignored;
    if (!fs::is_directory(options.folder, ignored)) {
        return fail(Stop{"the release folder " + path_to_utf8(options.folder) + " is not a folder"});
    }
    if (!fs::is_regular_file(options.folder / path_from_utf8(PROGRAM_FILE_NAME), ignored)) {
        return fail(Stop{"the release folder " + path_to_utf8(options.folder) + " has no kestrove.exe at its top"});
    }
    if (options.notes) {
        // Notes above the manifest's limit cannot fit in one: read no further.
        auto notes = read_whole_file(*options.notes, MAX_MANIFEST_SIZE);
        // Tested before the general failure because this error carries the size, which lets the
        // message say how far over the limit the notes are.
        if (!notes && notes.error().too_large) {
            return fail(Stop{"the notes file is " +
                             too_large_detail(static_cast<std::size_t>(notes.error().size), MAX_MANIFEST_SIZE) +
                             ", more than launchers read in a manifest; shorten the notes"});
        }
        if (!notes) return fail(Stop{"cannot read " + path_to_utf8(*options.notes) + ": " + notes.error().text});
        if (!is_valid_utf8(*notes)) return fail(Stop{"the notes file is not UTF-8 text"});
        checked.notes = std::move(*notes);
    }
    // Needs no file of the release, so notes that are too long are reported before the folder is
    // listed.
    if (auto sizes = check_sizes(options, checked); !sizes) return fail(sizes.error());
    if (auto outside = check_tree_outside(options.folder, options.tree); !outside) return fail(outside.error());
    if (auto contents = check_contents(options.folder, checked); !contents) return fail(contents.error());
    return checked;
}


// The places in checked.entries of the release's files that are signed.
std::vector<std::size_t> to_sign(const PackOptions& options, const Checked& checked) {
    std::vector<std::size_t> files;
    // Returns places rather than names: sign_programs changes the entries at these places and also
    // uses the numbers as folder names. Without a signer the list is empty.
    if (!options.sign_with) return files;
    for (std::size_t i = 0; i < checked.entries.size(); ++i) {
        if (is_signed_kind(checked.entries[i].name, options.signed_kinds)) files.push_back(i);
    }
    return files;
}

// These are the two names check_contents checks, so a signed copy is held to the same rule as the
// file it replaces.
bool is_checked_program(std::string_view name) {
    return equals_ignoring_ascii_case(name, PROGRAM_FILE_NAME) || equals_ignoring_ascii_case(name, PACKAGED_LAUNCHER_NAME);
}

// Signs each file to_sign names into its own folder below `folder` (so that the copy
// keeps its name) and has the package take the copy; the programs at the top are
// checked again. The release folder is only read. What is left in `folder` is the
// caller's to remove.
Result<void, Stop> sign_programs(const PackOptions& options, Checked& checked, const fs::path& folder,
                                 const InterruptGuard& interrupt, std::ostream& out) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(Stop{"cannot make " + path_to_utf8(folder) + ": " + error_code_text(ec)});
    const std::vector<std::size_t> files = to_sign(options, checked);
    for (const std::size_t i : files) {
        PackageEntry& entry = checked.entries[i];
        // Looked at before each file, so an interruption does not start the signer again.
        if (interrupt.raised()) return fail(Stop{"interrupted"});
        // The number keeps files of equal name apart: a/x.dll at place 3 and b/x.dll at place 7
        // become 3/x.dll and 7/x.dll.
        const fs::path copy = folder / std::to_string(i) / entry.source.filename();
        fs::create_directory(copy.parent_path(), ec);
        if (ec) return fail(Stop{"cannot make " + path_to_utf8(copy.parent_path()) + ": " + error_code_text(ec)});
        const auto signed_copy = run_signer(*options.sign_with, entry.name, entry.source, copy);
        // A Ctrl+C reaches the signer too: what it then says is not the reason.
        if (interrupt.raised()) return fail(Stop{"interrupted"});
        if (!signed_copy) return fail(Stop{signed_copy.error()});
        // The signer has rewritten the file and it is the copy that is packed, so the check made
        // on the original no longer answers for it.
        if (is_checked_program(entry.name)) {
            if (auto program = check_windows_x64_program(copy); !program) {
                return fail(Stop{"the signed copy of " + entry.name + " is not a 64-bit Windows program: " +
                                 program.error()});
            }
        }
        const std::uint64_t size = fs::file_size(copy, ec);
        if (ec) return fail(Stop{"cannot read the signed copy of " + entry.name + ": " + error_code_text(ec)});
        // The entry's old size is part of the total, so subtracting first cannot go below zero:
        // 1000 bytes with a file grown from 300 to 340 become 1040. publish uses the total for its
        // progress.
        checked.bytes = checked.bytes - entry.size + size;
        // From here on packing reads the copy, which must therefore stay until publish has
        // returned.
        entry.source = copy;
        entry.size = size;
    }
    out << "signed " << files.size() << (files.size() == 1 ? " file" : " files") << " with "
        << options.sign_with->words.front() << " (copies: the release folder is unchanged)\n";
    return {};
}

// The packed launcher.exe: its signed copy when the programs were signed.
fs::path packed_launcher(const PackOptions& options, const Checked& checked) {
    // sign_programs has pointed the signed entries at their copies. If the launcher is not of a
    // kind that is signed, its entry still names the original, which is then what is packed.
    if (options.sign_with) {
        for (const PackageEntry& entry : checked.entries) {
            if (equals_ignoring_ascii_case(entry.name, PACKAGED_LAUNCHER_NAME)) return entry.source;
        }
    }
    return options.folder / path_from_utf8(PACKAGED_LAUNCHER_NAME);
}

// check_sizes spells out the same name itself, so the two must be changed together.
std::string package_name(const Checked& checked) { return "kestrove-" + checked.version.to_string() + "-full.zip"; }

// hardware_concurrency may return 0 when the number is not known; that gives one thread.
unsigned deflate_threads() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

// The max turns an unknown count of 0 into one thread.
unsigned patch_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// A file pack writes into the version's folder: staged in the scratch folder, then
// moved into place unless the same bytes are published already.
struct StagedFile {
    std::string name;
    // Empty for a file that published_patches found in place, which is never moved.
    fs::path staged;
    fs::path published;
    // The size and hash of the file as read back from disk. The patch index carries those of the
    // patches file, and the manifest those of the patch index.
    FileDigest digest;
    bool kept = false;  // published already with these bytes
};

// Writes bytes as name in the scratch folder and checks what is published under the
// name: the same bytes are kept, others refused as `what` of another content.
Result<StagedFile, Stop> stage_file(const std::string& name, std::string_view bytes, const std::string& what,
                                    const fs::path& scratch, const fs::path& folder, const PackOptions& options,
                                    const std::string& version, std::vector<fs::path>& scratch_files) {
    StagedFile file{name, scratch / scratch_name(name), folder / path_from_utf8(name), {}, false};
    // Noted before the write, so that a file left half written is removed by run_pack as well.
    scratch_files.push_back(file.staged);
    if (auto written = write_file_flushed(file.staged, bytes); !written) {
        return fail(Stop{"cannot write the " + what + ": " + written.error().text});
    }
    auto digest = sha256_file(file.staged);
    if (!digest) return fail(Stop{"cannot read the " + what + " back: " + digest.error()});
    file.digest = std::move(*digest);
    std::error_code ec;
    // symlink_status sees a link itself, so even a link to nothing counts as published. Its
    // content then cannot be read, and it is refused below like differing content.
    if (fs::exists(fs::symlink_status(file.published, ec))) {
        const auto published = sha256_file(file.published);
        if (!published || published->sha256 != file.digest.sha256) {
            return fail(Stop{version + " is already published on " + options.channel + " with another " + what +
                             "; publish a new version"});
        }
        // The staged copy is no longer needed; it stays in the scratch folder until run_pack
        // removes it.
        file.kept = true;
    }
    return file;
}

Result<void, Stop> move_into_place(const StagedFile& file, const std::string& what) {
    // A kept file is in place already, and the published one must not be touched.
    if (file.kept) return {};
    std::error_code ec;
    fs::create_directories(file.published.parent_path(), ec);
    // A folder that could not be made shows up here, as a failed move.
    if (auto moved = move_path(file.staged, file.published); !moved) {
        return fail(Stop{"cannot move the " + what + " into place: " + moved.error().text});
    }
    return {};
}

// The patches of a release and its two files, staged.
struct StagedPatches {
    // Left empty when the patches were published before; blob and index are filled in either case.
    ReleasePatches made;
    StagedFile blob;
    StagedFile index;
};

std::string base_list(const std::vector<PatchBase>& bases) {
    std::string text;
    for (const PatchBase& base : bases) text += (text.empty() ? "" : ", ") + base.version;
    return text;
}

// The patches of a version packed again: once its patch index is published, its two
// files never change (caches keep them), so they are listed as they are, whatever the
// bases in the tree are now. None when the version has no patch index yet; refused when
// the published one cannot be used for the package.
Result<std::optional<StagedPatches>, Stop> published_patches(const PackOptions& options, const std::string& version,
                                                             const FileIndex& index, const fs::path& folder,
                                                             std::ostream& out) {
    const std::string name = patch_index_name(version);
    const fs::path path = folder / path_from_utf8(name);
    // An empty result tells stage_patches to make new patches, a filled one to list what is there,
    // and a failure stops the run. Every check from here on refuses instead of making the patches
    // anew, as that would change published files.
    if (!entry_exists(path)) return std::optional<StagedPatches>{};
    const auto refuse = [&](const std::string& why) {
        return fail(Stop{version + " is already published on " + options.channel + " with a patch index that " + why +
                         "; publish a new version"});
    };
    auto text = read_whole_file(path, MAX_PATCH_INDEX_SIZE);
    if (!text) return refuse("cannot be read (" + text.error().text + ")");
    auto patches = parse_patch_index(*text);
    if (!patches) return refuse("launchers refuse (" + patches.error() + ")");
    // The index given here was made from the package just staged, so patches made for other
    // content are caught even though they parse.
    if (auto against = check_patch_index_against(*patches, index); !against) {
        return refuse("does not fit the package (" + against.error() + ")");
    }
    const fs::path blob_path = folder / path_from_utf8(patches->blob.name);
    auto blob = sha256_file(blob_path);
    // A patches file that is missing or unreadable is refused in the same way as one with another
    // size or hash.
    if (!blob || blob->size != patches->blob.size || blob->sha256 != patches->blob.sha256) {
        return refuse("does not match its patches file");
    }
    auto digest = sha256_file(path);
    if (!digest) return refuse("cannot be read (" + digest.error() + ")");
    StagedPatches kept;
    // The empty staged path goes with kept being true, which makes move_into_place return before
    // it uses the path.
    kept.blob = StagedFile{patches->blob.name, {}, blob_path, std::move(*blob), true};
    kept.index = StagedFile{name, {}, path, std::move(*digest), true};
    out << "kept the patches already published: " << patches->patches.size()
        << (patches->patches.size() == 1 ? " patch" : " patches") << " in " << patches->blob.name << "\n";
    return std::optional<StagedPatches>(std::move(kept));
}

// Makes the release's patches from its bases and stages the patches file and the patch
// index; none when no patch was kept. Says what was made on out.
Result<std::optional<StagedPatches>, Stop> stage_patches(const PackOptions& options, const Checked& checked,
                                                         const fs::path& package, const FileIndex& index,
                                                         const fs::path& scratch, const fs::path& folder,
                                                         const InterruptGuard& interrupt,
                                                         std::vector<fs::path>& scratch_files, std::ostream& out,
                                                         std::ostream& err) {
    const std::string version = checked.version.to_string();
    // Comes before the look at published patches, so with --patches 0 the manifest lists no patch
    // index even if the version has one.
    if (options.patches == 0) return std::optional<StagedPatches>{};
    // Returns for a failure and for patches found; only a success without patches goes on to make
    // them.
    if (auto kept = published_patches(options, version, index, folder, out); !kept || *kept) return kept;
    auto bases = find_patch_bases(options.tree, options.channel, checked.version, options.patches);
    if (!bases) return fail(Stop{"cannot read the earlier releases for patches: " + bases.error()});
    // The first release of a channel has no base, which is no error.
    if (bases->empty()) return std::optional<StagedPatches>{};
    const auto candidates = patch_candidates(index.entries, *bases);
    // The sizes of the new files, one for each candidate, so a file that differs from two bases
    // counts twice. This is the total the progress runs toward.
    std::uint64_t candidate_bytes = 0;
    for (const PatchCandidate& c : candidates) candidate_bytes += index.entries[c.target].size;
    PackProgress progress(err, options.progress, candidates.size(), candidate_bytes, "patching");
    PatchWork work;
    work.threads = patch_threads();
    // The callback refers to progress, which must outlive the work; so must the interrupt flag
    // passed below.
    work.progress = [&](std::size_t files, std::uint64_t bytes) { progress.update(files, bytes); };
    work.stop = &interrupt.flag();
    auto made = make_release_patches(package, index, *bases, candidates, work);
    progress.finish();
    if (!made) {
        // The error is matched by its text, so this word must stay the same as in
        // make_release_patches. Without the match an interruption would come with the advice to
        // use --patches 0.
        if (made.error() == "interrupted") return fail(Stop{"interrupted"});
        return fail(Stop{"cannot make the patches: " + made.error() +
                         " (--patches 0 packs the release without patches)"});
    }
    // Candidates without a kept patch are a normal outcome: the release goes out with its package
    // and file index alone.
    if (made->patches.empty()) {
        out << "no patch kept from " << base_list(*bases) << " (" << candidates.size()
            << (candidates.size() == 1 ? " file differs" : " files differ")
            << "; a patch is kept only when smaller than its file's record)\n";
        return std::optional<StagedPatches>{};
    }
    // Staged before the index is built, because the index carries the name, size and hash of this
    // file.
    auto blob = stage_file(patch_blob_name(version), made->blob, "patches file", scratch, folder, options, version,
                           scratch_files);
    if (!blob) return fail(blob.error());
    PatchIndex patch_index;
    patch_index.format = 1;
    patch_index.blob = PatchBlob{blob->name, blob->digest.size, blob->digest.sha256};
    patch_index.patches = made->patches;
    const std::string text = patch_index_text(patch_index);
    // What launchers will read: never publish an index they would refuse.
    const auto read_back = parse_patch_index(text);
    if (!read_back) return fail(Stop{"the patch index would be refused by launchers: " + read_back.error()});
    if (auto against = check_patch_index_against(*read_back, index); !against) {
        return fail(Stop{"the patch index would be refused by launchers: " + against.error()});
    }
    auto staged_index =
        stage_file(patch_index_name(version), text, "patch index", scratch, folder, options, version, scratch_files);
    if (!staged_index) return fail(staged_index.error());
    out << "made " << made->patches.size() << (made->patches.size() == 1 ? " patch" : " patches") << " ("
        << made->blob.size() << " bytes) in " << blob->name << " from";
    bool first = true;
    for (const BasePatches& base : made->by_base) {
        out << (first ? " " : ", ") << base.version << " (" << base.patches << ", " << base.bytes << " bytes)";
        first = false;
    }
    out << "\n";
    return std::optional<StagedPatches>(StagedPatches{std::move(*made), std::move(*blob), std::move(*staged_index)});
}

// The rollout's signed steps, staged in the scratch folder: the manifest with each
// later percent and with 0 (the halt), signed as the answer is.
struct StagedStep {
    std::uint32_t percent;
    fs::path staged;
};

Result<std::vector<StagedStep>, Stop> stage_steps(const PackOptions& options, const Manifest& manifest,
                                                  const Ed25519Seed& seed, const fs::path& scratch,
                                                  std::vector<fs::path>& scratch_files, std::ostream& err) {
    std::vector<StagedStep> steps;
    // Without later steps no halt is signed either.
    if (options.rollout_steps.empty()) return steps;
    std::vector<std::uint32_t> percents = options.rollout_steps;
    // The halt is added here and not asked for in the options, where 0 would break the rising
    // order. Steps of 25, 50, 100 thus give four files.
    percents.push_back(0);
    for (const std::uint32_t percent : percents) {
        // A full copy, sequence and release time included, so that only the rollout differs from
        // the answer. run_advance refuses a step that differs in any other field.
        Manifest step = manifest;
        step.rollout = percent;
        const auto release = sign_manifest(manifest_to_json(step), seed, options.name, err);
        if (!release) return fail(Stop{"the rollout step " + std::to_string(percent) + "% was not signed"});
        const fs::path staged = scratch / scratch_name(step_file_name(percent));
        scratch_files.push_back(staged);
        if (auto written = write_file_flushed(staged, release_to_json(*release) + "\n"); !written) {
            return fail(Stop{"cannot write the rollout step " + std::to_string(percent) + "%: " + written.error().text});
        }
        steps.push_back(StagedStep{percent, staged});
    }
    return steps;
}

// "25%, 50%, 100% and the halt (0%)"
std::string steps_text(const std::vector<std::uint32_t>& percents) {
    std::string text;
    for (const std::uint32_t percent : percents) text += std::to_string(percent) + "%, ";
    // Cuts the last ", ". An empty list would leave the text starting with " and", so both callers
    // ask only when there are steps.
    if (!text.empty()) text.resize(text.size() - 2);
    return text + " and the halt (0%)";
}

// Removes the step files of the version's folder that this pack did not write: steps
// of an earlier sequence of the same version, which no longer match its answer.
void remove_other_steps(const fs::path& folder, const std::vector<StagedStep>& written) {
    // By now the new answer is in place, so a folder that cannot be listed does not fail the run.
    const auto found = step_percents(folder);
    if (!found) return;
    std::error_code ignored;
    for (const std::uint32_t percent : *found) {
        // If an earlier pack wrote 25, 50, 100 and 0 and this one 50, 100 and 0, only 25 is
        // removed. With nothing written, all of them go.
        const bool ours = std::any_of(written.begin(), written.end(),
                                      [&](const StagedStep& step) { return step.percent == percent; });
        if (!ours) fs::remove(folder / path_from_utf8(step_file_name(percent)), ignored);
    }
    if (written.empty()) fs::remove(folder, ignored);  // only when empty
}

// Packs, signs and moves into place. Files left in the scratch folder are the
// caller's to remove.
Result<void, Stop> publish(const PackOptions& options, const Checked& checked, const Ed25519Seed& seed,
                           const KeyUse& key, const InterruptGuard& interrupt, std::vector<fs::path>& scratch_files,
                           std::ostream& out, std::ostream& err) {
    const std::string version = checked.version.to_string();
    const std::string name = package_name(checked);
    const fs::path scratch = scratch_dir(options.tree);
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return fail(Stop{"cannot make " + path_to_utf8(scratch) + ": " + error_code_text(ec)});

    const fs::path staged = scratch / scratch_name(name);
    // Noted before the package is written, so a package cut short by a failure or an interruption
    // is removed too.
    scratch_files.push_back(staged);
    PackProgress progress(err, options.progress, checked.entries.size(), checked.bytes);
    WriteOptions writing;
    writing.threads = deflate_threads();
    // The callback refers to progress, which therefore has to live until write_package returns.
    writing.progress = [&](std::size_t files, std::uint64_t bytes) { progress.update(files, bytes); };
    writing.stop = &interrupt.flag();
    const auto written = write_package(checked.entries, staged, writing);
    progress.finish();
    if (!written) return fail(Stop{"cannot write the package: " + written.error()});
    // Hashes the file on disk, not the data handed to the writer; the manifest carries this size
    // and hash.
    const auto digest = sha256_file(staged);
    if (!digest) return fail(Stop{"cannot read the package back: " + digest.error()});

    const fs::path package = package_path(options.tree, options.channel, version, name);
    bool reuse = false;
    if (fs::exists(fs::symlink_status(package, ec))) {
        const auto published = sha256_file(package);
        // A published package that cannot be read is refused like one that differs, since equality
        // cannot be shown.
        if (!published || published->sha256 != digest->sha256 || published->size != digest->size) {
            return fail(Stop{version + " is already published on " + options.channel +
                             " with other content; a published package never changes, so publish a new version"});
        }
        // With equal bytes only the answer needs to change, so a version can be packed again under
        // a higher sequence with other notes or another rollout.
        reuse = true;
    }

    // The file index beside the package, for launchers that fetch only what changed.
    const auto index = index_package(staged, FileIndexPackage{name, digest->size, digest->sha256});
    // The index is made from the staged zip and not from the release folder, so it describes the
    // package itself. stage_patches works from this same index.
    if (!index) return fail(Stop{"cannot index the package: " + index.error()});
    const std::string index_text = file_index_to_json(*index);
    const std::string index_name = file_index_name(version);
    const fs::path staged_index = scratch / scratch_name(index_name);
    scratch_files.push_back(staged_index);
    if (auto written_index = write_file_flushed(staged_index, index_text); !written_index) {
        return fail(Stop{"cannot write the file index: " + written_index.error().text});
    }
    const auto index_digest = sha256_file(staged_index);
    if (!index_digest) return fail(Stop{"cannot read the file index back: " + index_digest.error()});
    const fs::path index_path = package.parent_path() / path_from_utf8(index_name);
    bool index_published = false;
    if (fs::exists(fs::symlink_status(index_path, ec))) {
        const auto published = sha256_file(index_path);
        // The index lists the package's own hash, so it too must be unchanged whenever the package
        // is reused.
        if (!published || published->sha256 != index_digest->sha256) {
            return fail(Stop{version + " is already published on " + options.channel +
                             " with another file index; publish a new version"});
        }
        index_published = true;
    }

    // Binary patches from the releases before it, beside the index.
    auto patches = stage_patches(options, checked, staged, *index, scratch, package.parent_path(), interrupt,
                                 scratch_files, out, err);
    // Two layers: the outer one is a failure, and the inner one is empty when the release has no
    // patches.
    if (!patches) return fail(patches.error());

    Manifest manifest = manifest_of(options, checked, PackageFile{"full", name, digest->size, digest->sha256});
    // Uses the hash of the staged index, which equals the published one whenever that is kept.
    manifest.files.push_back(
        PackageFile{std::string(FILE_INDEX_KIND), index_name, index_digest->size, index_digest->sha256});
    // The patches file itself is not listed in the manifest; the patch index names it with its
    // size and hash.
    if (*patches) {
        const StagedFile& patch_index = (*patches)->index;
        manifest.files.push_back(PackageFile{std::string(PATCH_INDEX_KIND), patch_index.name,
                                             patch_index.digest.size, patch_index.digest.sha256});
    }
    const auto release = sign_manifest(manifest_to_json(manifest), seed, options.name, err);
    if (!release) return fail(Stop{"the manifest was not signed"});
    const fs::path staged_answer = scratch / scratch_name(options.channel + ".json");
    scratch_files.push_back(staged_answer);
    if (auto written_answer = write_file_flushed(staged_answer, release_to_json(*release) + "\n"); !written_answer) {
        return fail(Stop{"cannot write the answer: " + written_answer.error().text});
    }
    auto steps = stage_steps(options, manifest, seed, scratch, scratch_files, err);
    if (!steps) return fail(steps.error());
    // The last look at the interruption flag. Up to here only scratch files were written, so
    // stopping leaves the published tree as it was; the moves below then run through without being
    // cut off between two files.
    if (interrupt.raised()) return fail(Stop{"interrupted"});

    // The moves go from what is referred to toward what refers to it: package, indexes, steps,
    // answer. If one fails, the old answer is still in place, and a later run keeps files already
    // moved when their bytes are the same.
    if (!reuse) {
        fs::create_directories(package.parent_path(), ec);
        if (ec) return fail(Stop{"cannot make " + path_to_utf8(package.parent_path()) + ": " + error_code_text(ec)});
        if (auto moved = move_path(staged, package); !moved) {
            return fail(Stop{"cannot move the package into place: " + moved.error().text});
        }
    }
    if (!index_published) {
        fs::create_directories(index_path.parent_path(), ec);
        if (auto moved = move_path(staged_index, index_path); !moved) {
            return fail(Stop{"cannot move the file index into place: " + moved.error().text});
        }
    }
    // The patches before their index, so that an index in place always has its patches.
    if (*patches) {
        if (auto moved = move_into_place((*patches)->blob, "patches file"); !moved) return moved;
        if (auto moved = move_into_place((*patches)->index, "patch index"); !moved) return moved;
    }
    // The steps before the answer, so that an answer in place always has its steps.
    const fs::path steps_folder = steps_dir(options.tree, options.channel, version);
    if (!steps->empty()) {
        fs::create_directories(steps_folder, ec);
        if (ec) return fail(Stop{"cannot make " + path_to_utf8(steps_folder) + ": " + error_code_text(ec)});
    }
    for (const StagedStep& step : *steps) {
        // Replaces, where the package is only moved to a free name: the same version packed before
        // under a lower sequence may have left a step of this percent.
        if (auto moved = replace_file(step.staged, steps_folder / path_from_utf8(step_file_name(step.percent)));
            !moved) {
            return fail(Stop{"cannot move the rollout step " + std::to_string(step.percent) +
                             "% into place: " + moved.error().text});
        }
    }
    const fs::path answer = answer_path(options.tree, options.channel);
    // This one replacement switches the channel to the new release; all that the answer names is
    // in place by now.
    if (auto moved = replace_file(staged_answer, answer); !moved) {
        return fail(Stop{"cannot move the answer into place: " + moved.error().text});
    }
    // Waits for the new answer, because until then these steps may belong to the one still in
    // place.
    remove_other_steps(steps_folder, *steps);

    // Paths are shown relative to the tree, worked out from the text alone without touching the
    // disk.
    out << (reuse ? "kept the package already published: " : "packed ") << checked.entries.size() << " files into "
        << path_to_utf8(package.lexically_relative(options.tree)) << " (" << digest->size << " bytes, SHA-256 "
        << digest->sha256 << ")\n"
        << "indexed " << index->entries.size() << " files in " << index_name << "\n"
        << "signed with the \"" << options.name << "\" key " << key.fingerprint << "\n"
        << "published " << version << " on " << options.channel << " (sequence " << options.sequence << ") in "
        << path_to_utf8(answer.lexically_relative(options.tree)) << "\n";
    if (options.rollout) out << "rollout " << *options.rollout << "% (the share of installs the app's own checks offer it to)\n";
    if (!steps->empty()) {
        out << "signed the rollout steps " << steps_text(options.rollout_steps) << " into "
            << path_to_utf8(steps_folder.lexically_relative(options.tree)) << " (private: never serve or upload it)\n";
    }
    return {};
}

// What a dry run says: everything was checked, and what pack would write.
void describe(const PackOptions& options, const Checked& checked, const KeyUse& key, std::ostream& out) {
    const std::string version = checked.version.to_string();
    const fs::path package = package_path(options.tree, options.channel, version, package_name(checked));
    std::error_code ec;
    out << "dry run: every check passed; nothing was written\n"
        << "would pack " << checked.entries.size() << " files (" << checked.bytes << " bytes) into "
        << path_to_utf8(package.lexically_relative(options.tree))
        << (fs::exists(fs::symlink_status(package, ec)) ? " (published already: kept when the same, else refused)"
                                                         : "")
        << "\n"
        << "would sign with the \"" << options.name << "\" key " << key.fingerprint << "\n"
        << "would publish " << version << " on " << options.channel << " (sequence " << options.sequence << ") in "
        << path_to_utf8(answer_path(options.tree, options.channel).lexically_relative(options.tree)) << "\n";
    if (options.rollout) out << "with a rollout of " << *options.rollout << "%\n";
    if (!options.rollout_steps.empty()) {
        out << "would sign the rollout steps " << steps_text(options.rollout_steps) << " into "
            << path_to_utf8(steps_dir(options.tree, options.channel, version).lexically_relative(options.tree)) << "\n";
    }
    if (options.sign_with) {
        // The template's program only: the rest of it may hold a password.
        const auto files = to_sign(options, checked);
        out << "would sign " << files.size() << (files.size() == 1 ? " file" : " files") << " with "
            << options.sign_with->words.front() << " (in copies; the release folder is not changed):\n";
        for (const std::size_t i : files) out << "  " << checked.entries[i].name << "\n";
    }
}

// What a dry run says of the patches: the bases and, from each, the files that differ
// (the release's files hashed as they are in the folder, before any signing).
Result<void, Stop> describe_patches(const PackOptions& options, const Checked& checked, std::ostream& out) {
    if (options.patches == 0) {
        out << "would make no patches (--patches 0)\n";
        return {};
    }
    const auto bases = find_patch_bases(options.tree, options.channel, checked.version, options.patches);
    if (!bases) return fail(Stop{"cannot read the earlier releases for patches: " + bases.error()});
    if (bases->empty()) {
        out << "would make no patches: no other release of " << options.channel << " in the tree\n";
        return {};
    }
    // There is no package to index in a dry run, so the entries are made here with just the name,
    // size and hash for patch_candidates to compare.
    std::vector<FileIndexEntry> targets;
    for (const PackageEntry& entry : checked.entries) {
        const auto digest = sha256_file(entry.source);
        if (!digest) return fail(Stop{"cannot read " + path_to_utf8(entry.source) + ": " + digest.error()});
        FileIndexEntry target;
        target.name = entry.name;
        target.size = digest->size;
        target.sha256 = digest->sha256;
        targets.push_back(std::move(target));
    }
    const auto candidates = patch_candidates(targets, *bases);
    out << "would make patches from " << bases->size() << (bases->size() == 1 ? " release" : " releases")
        << " (highest version first): " << base_list(*bases) << "\n";
    for (std::size_t b = 0; b < bases->size(); ++b) {
        std::size_t files = 0;
        std::uint64_t bytes = 0;
        // c.target is a place in targets and c.base one in bases, so neither list may be reordered
        // between patch_candidates and here. The candidates are gone through once to count and
        // once more to name the files.
        for (const PatchCandidate& c : candidates) {
            if (c.base != b) continue;
            ++files;
            bytes += targets[c.target].size;
        }
        out << "  from " << (*bases)[b].version << ": " << files << (files == 1 ? " file differs" : " files differ")
            << " (" << bytes << " bytes" << (options.sign_with ? ", before signing" : "") << ")\n";
        for (const PatchCandidate& c : candidates) {
            if (c.base == b) out << "    " << targets[c.target].name << "\n";
        }
    }
    out << "  (a patch is kept only when smaller than its file's record)\n";
    return {};
}

}  // namespace

int run_pack(const PackOptions& options, std::ostream& out, std::ostream& err) {
    // Turns any Stop into its line on err and the exit code, so each failure below is one return.
    const auto stop = [&](const Stop& s) {
        err << "kestrove-publish: " << s.text << "; nothing published\n";
        return EXIT_FAILED;
    };
    auto checked = check_arguments(options);
    if (!checked) return stop(checked.error());
    auto seed = read_signing_key(options.key, err);
    // Returns without a line from here; read_signing_key was given err for its own.
    if (!seed) return EXIT_FAILED;
    // Lives until run_pack returns, which is after the last use of the seed in publish.
    const SeedWiper wiper{*seed};

    const auto current = current_answer(options.tree, options.channel);
    if (!current) return stop(Stop{current.error()});
    // An equal sequence is refused too: with 7 in place, 8 is the lowest accepted. A channel
    // without an answer takes any sequence.
    if (*current && options.sequence <= (*current)->manifest.sequence) {
        return stop(Stop{"sequence " + std::to_string(options.sequence) + " is not above the channel's current one (" +
                         std::to_string((*current)->manifest.sequence) + ")"});
    }
    std::optional<Release> current_release;
    if (*current) current_release = (*current)->release;
    const auto key = check_signing_key(options.key, *seed, options.name, options.untrusted_key, current_release);
    if (!key) return stop(Stop{key.error()});
    if (key->note) err << "kestrove-publish: " << *key->note << "\n";
    // Asked before any signing, so a generation given for a folder without a launcher fails before
    // the signer has run.
    if (auto carried = check_launcher_carried(options.folder, options.launcher_generation); !carried) {
        return stop(carried.error());
    }
    // Signed programs are asked once they are signed.
    if (!options.sign_with || options.dry_run) {
        // A dry run signs nothing, so even with a signer set it asks the folder's own launcher. A
        // real run with a signer skips this and asks the signed copy later.
        const fs::path launcher = options.folder / path_from_utf8(PACKAGED_LAUNCHER_NAME);
        if (auto checked_launcher = check_launcher(options.folder, launcher, options.launcher_generation, out, err);
            !checked_launcher) {
            return stop(checked_launcher.error());
        }
    }
    // Leaves before the scratch folder is used, so there is nothing to clean up.
    if (options.dry_run) {
        describe(options, *checked, *key, out);
        if (auto patches = describe_patches(options, *checked, out); !patches) return stop(patches.error());
        return EXIT_OK;
    }

    // Noted before the run makes any folder; afterwards a tree that was there already could not be
    // told from one made by this run.
    const bool tree_existed = entry_exists(options.tree);
    // Set up only now: before this point an interruption may simply end the process, as no file
    // has been written.
    InterruptGuard interrupt;
    // Declared outside the lambda below, which fills it, so the clean-up can see the names
    // whichever way the lambda ends.
    std::vector<fs::path> scratch_files;
    std::optional<fs::path> signed_copies;
    // Called on the spot, so that each return inside it, failure or success, still comes to the
    // clean-up that follows.
    const auto published = [&]() -> Result<void, Stop> {
        if (options.sign_with) {
            // Set before signing begins, so copies from a signing that fails halfway are removed
            // as well.
            signed_copies = scratch_dir(options.tree) / path_from_utf8(scratch_name("signed"));
            if (auto signing = sign_programs(options, *checked, *signed_copies, interrupt, out); !signing) {
                return signing;
            }
            // Signing changes the file, so the launcher is asked again in the form in which it is
            // packed.
            if (auto launcher = check_launcher(options.folder, packed_launcher(options, *checked),
                                               options.launcher_generation, out, err);
                !launcher) {
                return launcher;
            }
        }
        return publish(options, *checked, *seed, *key, interrupt, scratch_files, out, err);
    }();
    std::error_code ignored;
    // Files that were moved into place are no longer under these names; removing a missing file
    // does nothing.
    for (const fs::path& file : scratch_files) fs::remove(file, ignored);
    if (signed_copies) remove_tree_best_effort(*signed_copies);
    fs::remove(scratch_dir(options.tree), ignored);  // only when empty: another run may be using it
    if (!published && !tree_existed) fs::remove(options.tree, ignored);  // only when empty
    // Has to follow the removals, since a waiting console handler may let the system end the
    // process after it.
    interrupt.cleaned_up();
    if (!published) return stop(published.error());
    return EXIT_OK;
}

}  // namespace kestrove::publish
