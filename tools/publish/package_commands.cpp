/*
 * Carries out three commands on a release package: a plain unpack, an unpack that reuses an
 * installed release, and a check against a verified envelope. The second is the long one: it ties
 * the file index to the package by size and SHA-256, looks for patches beside the package, then
 * lets build_by_difference pull byte ranges through a callback that reads local files. The
 * callback records the ranges, and the report is printed from that record once the build has
 * succeeded. Refusals go to err and give EXIT_FAILED, while unusable patches only cost a message.
 */
#include "package_commands.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "crypto/sha256_file.hpp"
#include "envelope_file.hpp"
#include "formats/file_index.hpp"
#include "formats/manifest.hpp"
#include "formats/patch_index.hpp"
#include "publish.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/release_difference.hpp"
#include "store/unpack_package.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "trusted_key_options.hpp"

namespace kestrove::publish {
namespace {

// A release's patches beside its package: the patch index and the patches file, open.
struct BesidePatches {
    PatchIndex index;
    // Kept open so that the fetch callback can read ranges from it by offset.
    NativeFile blob;
};

// The patches of the release of index (its package named "kestrove-{version}-full.zip")
// in folder, read as a launcher reads them: the patch index strictly, checked against
// the file index, naming the release's patches file, which opens with the index's size. None when neither file is there or the package has another name; none, with
// "patches of {version} not used ({reason}); building from records" on err, when they
// cannot be used.
std::optional<BesidePatches> patches_beside(const std::filesystem::path& folder, const FileIndex& index,
                                            std::ostream& err) {
    constexpr std::string_view prefix = "kestrove-";
    constexpr std::string_view suffix = "-full.zip";
    const std::string& package = index.package.name;
    // The length test demands a version of at least one character. It also stops
    // "kestrove-full.zip", where prefix and suffix both match by sharing the one hyphen, from
    // making the subtraction below wrap.
    if (package.size() <= prefix.size() + suffix.size() || !package.starts_with(prefix) || !package.ends_with(suffix)) {
        return std::nullopt;
    }
    // "kestrove-1.2.3-full.zip" has 23 characters; less 9 for the prefix and 9 for the suffix, the
    // 5 of "1.2.3" remain.
    const std::string version = package.substr(prefix.size(), package.size() - prefix.size() - suffix.size());
    const std::filesystem::path index_path = folder / path_from_utf8(patch_index_name(version));
    const std::filesystem::path blob_path = folder / path_from_utf8(patch_blob_name(version));
    // Gives an empty optional after the message, so each failed check below can return it directly
    // and the caller carries on without patches.
    const auto not_used = [&](const std::string& reason) -> std::optional<BesidePatches> {
        err << "patches of " << version << " not used (" << reason << "); building from records\n";
        return std::nullopt;
    };
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and leads to a message instead of silence.
    const bool has_index = std::filesystem::exists(std::filesystem::symlink_status(index_path, error));
    const bool has_blob = std::filesystem::exists(std::filesystem::symlink_status(blob_path, error));
    if (!has_index && !has_blob) return std::nullopt;
    if (!has_index) return not_used("the patch index " + patch_index_name(version) + " is missing");
    auto text = read_whole_file(index_path, MAX_PATCH_INDEX_SIZE);
    if (!text) return not_used("the patch index cannot be read: " + text.error().text);
    auto patches = parse_patch_index(*text);
    if (!patches) return not_used("the patch index cannot be read: " + patches.error());
    if (auto fits = check_patch_index_against(*patches, index); !fits) {
        return not_used("the patch index does not fit the file index: " + fits.error());
    }
    // The blob was located by the version in the package's name, so the index must name that same
    // file, or its offsets would be applied to another one.
    if (patches->blob.name != patch_blob_name(version)) return not_used("the patches file has another name");
    auto blob = open_file_for_reading(blob_path);
    if (!blob) return not_used("the patches file cannot be read: " + blob.error().text);
    const auto size = std::filesystem::file_size(blob_path, error);
    if (error) return not_used("the patches file cannot be read: " + error_code_text(error));
    // An index and a patches file from different builds can differ in length; this shows it before
    // a range is read.
    if (size != patches->blob.size) {
        return not_used("the patches file has " + std::to_string(size) + " bytes, its index says " +
                        std::to_string(patches->blob.size));
    }
    return BesidePatches{std::move(patches).value(), std::move(blob).value()};
}

}  // namespace

int run_unpack(const std::filesystem::path& package, const std::filesystem::path& folder, std::ostream& out,
               std::ostream& err) {
    if (auto unpacked = unpack_package(package, folder); !unpacked) {
        err << "kestrove-publish: " << unpacked.error().message() << "\n";
        return EXIT_FAILED;
    }
    std::error_code ignored;
    // With an error code given, a failed lookup yields false, so it is reported as a missing
    // program too.
    if (!std::filesystem::is_regular_file(folder / path_from_utf8(PROGRAM_FILE_NAME), ignored)) {
        err << "kestrove-publish: " << UpdateError::program_missing().message() << "\n";
        return EXIT_FAILED;
    }
    out << "unpacked into " << path_to_utf8(folder) << "\n";
    return EXIT_OK;
}

int run_unpack_by_difference(const std::filesystem::path& package, const std::filesystem::path& folder,
                             const std::filesystem::path& index_path, const std::filesystem::path& base,
                             std::ostream& out, std::ostream& err) {
    const auto refuse = [&](const std::string& text) {
        err << "kestrove-publish: " << text << "\n";
        return EXIT_FAILED;
    };
    std::error_code error;
    // A dangling link counts as existing as well. The failure path below removes the whole folder,
    // so it has to be one that this run made.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        return refuse(path_to_utf8(folder) + " exists: unpacking by difference needs a new folder");
    }
    auto text = read_whole_file(index_path, MAX_FILE_INDEX_SIZE);
    if (!text) return refuse("the index cannot be read: " + text.error().text);
    auto index = parse_file_index(*text);
    if (!index) return refuse("the index cannot be read: " + index.error());
    const auto digest = sha256_file(package);
    if (!digest) return refuse("the package cannot be read: " + digest.error());
    // The index's offsets mean something only in the package it was made for, so this comes before
    // any range is read.
    if (index->package.size != digest->size || index->package.sha256 != digest->sha256) {
        return refuse("the index describes another package");
    }

    // The package stands in for the update server, and the patches file beside it for
    // the server's: a range is copied out of them. The build fetches one range at a
    // time, on a thread it has joined when it returns.
    auto source = open_file_for_reading(package);
    if (!source) return refuse("the package cannot be read: " + source.error().text);
    // given.index points into this object and the callback reads its blob, so it must outlive the
    // build and the report.
    const std::optional<BesidePatches> patches = patches_beside(package.parent_path(), *index, err);
    DifferencePatches given;
    if (patches) {
        given.index = &patches->index;
        given.not_used = [&err](const std::string& line) {
            // Splits at the first ": ", so "a.dll: bad size" becomes "patch of a.dll not used (bad
            // size)". Without a separator the whole line is taken as the name and the reason stays
            // empty.
            const auto colon = line.find(": ");
            err << "patch of " << line.substr(0, colon) << " not used ("
                << (colon == std::string::npos ? std::string() : line.substr(colon + 2)) << "); fetching its record\n";
        };
    }
    std::vector<RecordRange> requests;
    const RangeFetch fetch = [&](const RecordRange& range, const std::filesystem::path& into) -> Result<void, RangeFailure> {
        const auto failed = [](std::string why) { return fail(RangeFailure{RangeFailure::Kind::Failed, std::move(why)}); };
        // Noted before the read, so the list follows the order of the requests and includes one
        // whose read then fails.
        requests.push_back(range);
        const bool of_patches = range.remote == RemoteFile::Patches;
        const std::string what = of_patches ? "the patches file" : "the package";
        // The end is exclusive: offset 100 and end 200 make a buffer of 100 bytes.
        std::string bytes(static_cast<std::size_t>(range.end - range.offset), '\0');
        auto got = read_file_at(of_patches ? patches->blob : *source, range.offset, bytes);
        if (!got) return failed(what + " cannot be read: " + got.error().text);
        // A short read is a failure, since the rest of the buffer would still hold its initial
        // zeros.
        if (*got != bytes.size()) return failed(what + " ends before the range");
        auto written = create_file_for_writing(into);
        if (!written) return failed(written.error().text);
        if (auto all = write_all(*written, bytes); !all) return failed(all.error().text);
        return {};
    };
    // concat adds the suffix to the folder's own name without a separator, which puts the file
    // next to the folder and not in it.
    const std::filesystem::path ranges_file = std::filesystem::path(folder).concat(RANGES_SUFFIX);
    const auto built = build_by_difference(*index, std::vector<std::filesystem::path>{base}, folder, ranges_file, fetch,
                                           {}, given);
    if (!built) {
        // Clears away a partly built folder, which would also make the next run refuse at the
        // existence check.
        remove_tree_best_effort(folder);
        return refuse("unpacking by difference failed: " + built.error().text);
    }
    for (const RecordRange& range : requests) {
        // An entry number counts into the patch index or the file index, depending on which file
        // the range is from, so the two must not be mixed.
        for (const std::size_t i : range.entries) {
            if (range.remote == RemoteFile::Patches) {
                out << "patch " << given.index->patches[i].name << "\n";
            } else {
                out << "fetch " << index->entries[i].name << "\n";
            }
        }
    }
    // A second pass keeps the request lines together after the names of all files and patches.
    for (const RecordRange& range : requests) {
        const std::size_t n = range.entries.size();
        // Prints the last byte inclusively, as HTTP ranges do: offset 0 and end 500 appear as
        // "0-499".
        out << "request bytes " << range.offset << "-" << range.end - 1;
        if (range.remote == RemoteFile::Patches) {
            out << " of " << given.index->blob.name << " (" << n << (n == 1 ? " patch)\n" : " patches)\n");
        } else {
            out << " (" << n << (n == 1 ? " file)\n" : " files)\n");
        }
    }
    out << "unpacked into " << path_to_utf8(folder) << " by difference: " << difference_figures_text(*built) << "\n";
    return EXIT_OK;
}

int run_check_package(const CheckPackageOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    // The package is compared only with a manifest that came out of verification. err is passed
    // along, so a failure here returns without adding a line.
    const auto manifest = read_verified_envelope(options.envelope, keys, options.channel, err);
    if (!manifest) return EXIT_FAILED;
    if (auto checked = check_package(*manifest, options.package); !checked) {
        err << "kestrove-publish: " << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    out << full_package(*manifest)->name << " matches " << parse_version(manifest->version)->to_string() << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
