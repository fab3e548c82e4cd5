/*
 * Carries out two commands of the publishing tool: one checks a published channel from its
 * manifest down to its patches, the other writes an nginx configuration for the tree. The check is
 * a chain in which each step rests on the one before: the verified envelope gives the manifest,
 * the manifest vouches for the package and the indexes, and the file index then judges what the
 * patches produce. The helpers print nothing; they hand back a value or a refusal text, which the
 * command writes to the error stream before it returns the failure code. The first refusal ends
 * the run, so the order of the steps decides which problem gets reported.
 */
#include "tree_commands.hpp"

#include <system_error>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "crypto/random_hex.hpp"
#include "crypto/sha256_file.hpp"
#include "crypto/sha256_stream.hpp"
#include "envelope_file.hpp"
#include "formats/file_index.hpp"
#include "formats/package_index.hpp"
#include "formats/patch_index.hpp"
#include "formats/safe_file_name.hpp"
#include "formats/zip_reader.hpp"
#include "patch/apply_patch.hpp"
#include "publish.hpp"
#include "release_patches.hpp"
#include "release_names.hpp"
#include "serve_config.hpp"
#include "store/package_install.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "trusted_key_options.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

// The package's file names where the launcher unpacks them ("/" between parts), or the
// launcher's refusal of the first unsafe one.
Result<std::vector<std::string>, std::string> unpacked_names(const std::filesystem::path& package) {
    auto file = open_file_for_reading(package);
    if (!file) return fail("cannot read " + path_to_utf8(package) + ": " + file.error().text);
    auto archive = ZipArchive::open(std::move(*file));
    if (!archive) return fail(UpdateError::package_mismatch(archive.error().text).message());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
        const ZipEntry& entry = archive->listed_entry(i);
        const auto enclosed = entry.enclosed_name();
        // This comes before the folder test, so a folder entry with an unsafe path refuses the
        // package too, although folders add no name to the list.
        if (!enclosed) return fail(UpdateError::package_mismatch("unsafe path " + entry.name).message());
        if (entry.is_folder()) continue;
        std::string name;
        // The separator is left out while the name is still empty: parts "bin", "data" and "a.txt"
        // become "bin", "bin/data", then "bin/data/a.txt". Joining by hand gives "/" on every
        // platform, whatever separator the system's own paths use.
        for (const std::filesystem::path& part : *enclosed) name += (name.empty() ? "" : "/") + path_to_utf8(part);
        names.push_back(std::move(name));
    }
    return names;
}

// Checks the release's file index, when its manifest lists one: the file's size and
// SHA-256 as listed, then every entry against the package's own. Gives the index's
// name, none when the release has no index, or the refusal naming the index.
Result<std::optional<std::string>, std::string> check_index(const Manifest& manifest,
                                                            const std::filesystem::path& package_file,
                                                            const PackageFile& package) {
    const auto listed = file_index_entry(manifest);
    // A missing index is a success holding an empty optional, so callers must tell three outcomes
    // apart: refused, nothing to check, and checked.
    if (!listed) return std::optional<std::string>{};
    const auto where = package_file.parent_path() / path_from_utf8(listed->name);
    const std::string who = listed->name + ": ";
    // The name comes from the manifest and is joined to the package's folder, so it has to pass
    // here before anything is opened under it.
    if (!is_safe_file_name(listed->name)) return fail(who + "not a safe file name");
    const auto digest = sha256_file(where);
    if (!digest) return fail(who + "cannot be read: " + digest.error());
    if (digest->size != listed->size || !equals_ignoring_ascii_case(digest->sha256, listed->sha256)) {
        return fail(who + "does not match the manifest (size or SHA-256)");
    }
    auto text = read_whole_file(where, MAX_FILE_INDEX_SIZE);
    if (!text) return fail(who + "cannot be read: " + text.error().text);
    // Builds afresh the index that this package should have. Matching the manifest's digest shows
    // only that the index file is the listed one; comparing it with a rebuilt index shows that its
    // entries describe the package.
    auto wanted = index_package(package_file, FileIndexPackage{package.name, package.size, package.sha256});
    if (!wanted) return fail(package.name + ": " + wanted.error());
    // The manifest's digits may be upper-case; the index's are lower-case.
    for (char& c : wanted->package.sha256) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (auto same = compare_index(*text, *wanted); !same) return fail(who + same.error());
    return std::optional<std::string>(listed->name);
}

// A file in the system's temporary folder, removed when this goes.
class TemporaryFile {
public:
    static Result<TemporaryFile, std::string> write(std::string_view bytes) {
        auto name = random_hex(16);
        if (!name) return fail(name.error());
        std::error_code ec;
        const auto folder = std::filesystem::temp_directory_path(ec);
        if (ec) return fail("no temporary folder: " + error_code_text(ec));
        // The object exists before the first byte is written, so a write that fails halfway still
        // has its partial file removed by the destructor. The random part of the name keeps runs
        // at the same time apart.
        TemporaryFile file(folder / path_from_utf8("kestrove-publish-base-" + *name));
        if (auto written = write_file_flushed(file.path_, bytes); !written) {
            return fail("cannot write " + path_to_utf8(file.path_) + ": " + written.error().text);
        }
        return file;
    }
    // The emptied path marks the source as owning nothing. Without it, the destructor of the
    // moved-from object could delete the file while the new owner still needs it.
    TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        // Removal is best effort: a destructor has nowhere to report an error, and the error_code
        // overload keeps one from being thrown.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The base of a patch among the channel's other releases in the tree: a file of the
// same size and SHA-256 in a file index, the same name first.
std::optional<std::pair<const PatchBase*, const FileIndexEntry*>> find_base(const std::vector<PatchBase>& bases,
                                                                           const PatchEntry& patch) {
    std::optional<std::pair<const PatchBase*, const FileIndexEntry*>> other;
    for (const PatchBase& base : bases) {
        for (const FileIndexEntry& entry : base.index.entries) {
            if (entry.size != patch.base_size || entry.sha256 != patch.base_sha256) continue;
            // A match of name and content ends the search at once, even when another name matched
            // earlier. If the first release has the content as "old.bin" and the second has it
            // under the patch's own name, the second is returned.
            if (entry.name == patch.name) return std::make_pair(&base, &entry);
            // Keeps the first match under another name as the fallback. It serves as well, since
            // equal size and SHA-256 mean equal content.
            if (!other) other = std::make_pair(&base, &entry);
        }
    }
    return other;
}

// Applies one patch (its bytes checked against the index) to its base from the tree
// and checks the result against the file index's entry of its name.
Result<void, std::string> check_patch(const PatchEntry& patch, std::size_t number, const NativeFile& blob,
                                      const std::vector<PatchBase>& bases, const FileIndex& files) {
    // The number is the patch's position in the index counted from zero, so the first one is
    // reported as "patch 0".
    const std::string who = "patch " + std::to_string(number) + " (" + patch.name + ")";
    // The end offset is exclusive: a patch from offset 100 to end 160 takes 60 bytes.
    std::string bytes(static_cast<std::size_t>(patch.end - patch.offset), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may return fewer bytes than asked for, so each round continues at the first byte
        // still lacking. A read of zero bytes means the end of the file and must be refused, or
        // the loop would never finish.
        const auto got = read_file_at(blob, patch.offset + filled, std::span<char>(bytes.data() + filled, bytes.size() - filled));
        if (!got) return fail(who + ": cannot be read: " + got.error().text);
        if (*got == 0) return fail(who + ": cannot be read: the patches file ended early");
        filled += *got;
    }
    Sha256Stream patch_digest;
    patch_digest.add(bytes);
    if (patch_digest.finish() != patch.sha256) {
        return fail(who + ": its bytes do not match their SHA-256 in the patch index");
    }
    const auto base = find_base(bases, patch);
    // A patch cannot be tried without its base, so it counts as a failure, not as skipped. Taking
    // an older release out of the tree can therefore make this check fail for patches that start
    // from it.
    if (!base) {
        return fail(who + ": its base (" + std::to_string(patch.base_size) + " bytes, SHA-256 " + patch.base_sha256 +
                    ") is in no other release of the channel in the tree");
    }
    const std::string from = who + " from " + base->first->version;
    auto base_bytes = read_indexed_file(base->first->package, *base->second);
    if (!base_bytes) return fail(from + ": the base " + base->second->name + ": " + base_bytes.error());
    auto base_file = TemporaryFile::write(*base_bytes);
    base_bytes->clear();
    if (!base_file) return fail(from + ": " + base_file.error());
    // Declared after the temporary file and so destroyed before it: the file is removed last, once
    // this object is gone. Keep that order, as some systems refuse to delete a file that is still
    // open.
    auto opened = open_file_for_reading(base_file->path());
    if (!opened) return fail(from + ": cannot read the base back: " + opened.error().text);
    Sha256Stream target_digest;
    std::uint64_t target_size = 0;
    PatchBytes source(bytes);
    // The result arrives in pieces, which are hashed and counted as they come; the rebuilt file is
    // never stored here.
    const auto applied = apply_patch(*opened, source, [&](std::span<const char> piece) -> Result<void, std::string> {
        target_digest.add(std::string_view(piece.data(), piece.size()));
        target_size += piece.size();
        return {};
    });
    if (!applied) return fail(from + ": " + applied.error().text);
    const std::string sha256 = target_digest.finish();
    for (const FileIndexEntry& entry : files.entries) {
        // The first entry with the patch's name decides, for good or ill. The refusal after the
        // loop is reached only when no entry has that name.
        if (entry.name != patch.name) continue;
        if (entry.size != target_size || entry.sha256 != sha256) {
            return fail(from + ": applied to its base, it does not give the file of the file index");
        }
        return {};
    }
    return fail(who + ": a file the file index lacks");
}

// Checks the release's patches, when its manifest lists a patch index: the index's
// size and SHA-256 as listed, read as launchers read it and checked against the file
// index, the patches file's size and SHA-256 as the index says, and every patch as
// check_patch does. Gives the index's name and its number of patches, none when the
// release has no patches, or the refusal naming the file.
Result<std::optional<std::pair<std::string, std::size_t>>, std::string> check_patches(
    const Manifest& manifest, const std::filesystem::path& package_file, const VerifyTreeOptions& options) {
    const auto listed = patch_index_file(manifest);
    if (!listed) return std::optional<std::pair<std::string, std::size_t>>{};
    const std::string who = listed->name + ": ";
    const auto files_listed = file_index_entry(manifest);
    // The results of the patches are judged by the file index, so patches without one could not be
    // checked.
    if (!files_listed) return fail(who + "patches are listed without a file index");
    if (!is_safe_file_name(listed->name)) return fail(who + "not a safe file name");
    const auto folder = package_file.parent_path();
    const auto where = folder / path_from_utf8(listed->name);
    const auto digest = sha256_file(where);
    if (!digest) return fail(who + "cannot be read: " + digest.error());
    if (digest->size != listed->size || !equals_ignoring_ascii_case(digest->sha256, listed->sha256)) {
        return fail(who + "does not match the manifest (size or SHA-256)");
    }
    auto text = read_whole_file(where, MAX_PATCH_INDEX_SIZE);
    if (!text) return fail(who + "cannot be read: " + text.error().text);
    auto index = parse_patch_index(*text);
    if (!index) return fail(who + index.error());
    // The file index was checked against the package before.
    auto files_text = read_whole_file(folder / path_from_utf8(files_listed->name), MAX_FILE_INDEX_SIZE);
    if (!files_text) return fail(files_listed->name + ": cannot be read: " + files_text.error().text);
    auto files = parse_file_index(*files_text);
    if (!files) return fail(files_listed->name + ": " + files.error());
    if (auto against = check_patch_index_against(*index, *files); !against) return fail(who + against.error());

    const std::string blob_who = index->blob.name + ": ";
    const auto blob_path = folder / path_from_utf8(index->blob.name);
    const auto blob_digest = sha256_file(blob_path);
    if (!blob_digest) return fail(blob_who + "cannot be read: " + blob_digest.error());
    // Compared exactly, unlike the manifest's digests, where the case of the hex digits is
    // ignored.
    if (blob_digest->size != index->blob.size || blob_digest->sha256 != index->blob.sha256) {
        return fail(blob_who + "does not match the patch index (size or SHA-256)");
    }
    auto blob = open_file_for_reading(blob_path);
    if (!blob) return fail(blob_who + "cannot be read: " + blob.error().text);

    const auto version = parse_version(manifest.version);
    // Looked up once and shared by all patches, since each one searches the same releases for its
    // base.
    auto bases = find_patch_bases(options.tree, options.channel, *version, SIZE_MAX);
    if (!bases) return fail("cannot read the other releases of the channel: " + bases.error());
    for (std::size_t i = 0; i < index->patches.size(); ++i) {
        // Each patch starts from its own base, not from the result of the one before.
        if (auto checked = check_patch(index->patches[i], i, *blob, *bases, *files); !checked) {
            return fail(who + checked.error());
        }
    }
    // An index with no patches gives a count of 0, which is still a value and differs from a
    // release that lists no patch index.
    return std::optional<std::pair<std::string, std::size_t>>(std::make_pair(listed->name, index->patches.size()));
}

}  // namespace

int run_verify_tree(const VerifyTreeOptions& options, std::ostream& out, std::ostream& err) {
    const auto keys = keys_or_build_keys(options.main_key, options.spare_key);
    const auto manifest =
        read_verified_envelope(answer_path(options.tree, options.channel), keys, options.channel, err);
    // No message is written here, since the call above was given the error stream.
    if (!manifest) return EXIT_FAILED;
    const PackageFile package = *full_package(*manifest);
    const auto path = package_path(options.tree, options.channel, manifest->version, package.name);
    if (auto checked = check_package(*manifest, path); !checked) {
        err << "kestrove-publish: " << checked.error().message() << "\n";
        return EXIT_FAILED;
    }
    const auto names = unpacked_names(path);
    if (!names) {
        err << "kestrove-publish: " << names.error() << "\n";
        return EXIT_FAILED;
    }
    if (auto named = check_release_names(*names, parse_version(manifest->version)->to_string()); !named) {
        err << "kestrove-publish: " << package.name << ": " << named.error() << "\n";
        return EXIT_FAILED;
    }
    // Must run before the patches are checked: that step reads the file index again and relies on
    // it having been compared with the package here.
    const auto index_checked = check_index(*manifest, path, package);
    if (!index_checked) {
        err << "kestrove-publish: " << index_checked.error() << "\n";
        return EXIT_FAILED;
    }
    const auto patches_checked = check_patches(*manifest, path, options);
    if (!patches_checked) {
        err << "kestrove-publish: " << patches_checked.error() << "\n";
        return EXIT_FAILED;
    }
    // Nothing goes to the output stream until every check has passed, so a failed run leaves it
    // empty.
    out << options.channel << ": " << parse_version(manifest->version)->to_string() << " (sequence "
        << manifest->sequence << "), " << package.name << " matches\n";
    // The first star opens the result, the second the optional inside it, which is empty when the
    // release has no index.
    if (*index_checked) out << **index_checked << " matches it entry by entry\n";
    if (*patches_checked) {
        out << (*patches_checked)->first << ": " << (*patches_checked)->second
            << ((*patches_checked)->second == 1 ? " patch" : " patches")
            << " applied to their bases from the tree give the file index's files\n";
    }
    // The percentage is printed even when the manifest has no rollout field; the note tells such a
    // figure from one that was set.
    out << "rollout: " << rollout_percent(*manifest) << "%" << (manifest->rollout ? "" : " (not set)") << "\n";
    return EXIT_OK;
}

int run_serve_config(const ServeConfigOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    // nginx resolves relative paths against its own folders, not the one this command was started
    // in, so the tree's path is made absolute first.
    const auto tree = std::filesystem::absolute(options.tree, ec);
    if (ec || !std::filesystem::is_directory(tree, ec)) {
        err << "kestrove-publish: the tree " << path_to_utf8(options.tree) << " is not a folder\n";
        return EXIT_FAILED;
    }
    // Normalising works on the text alone: "/srv/a/../tree" becomes "/srv/tree" without asking the
    // file system.
    const auto config = nginx_config(tree.lexically_normal(), options.port);
    if (!config) {
        err << "kestrove-publish: " << config.error() << "\n";
        return EXIT_FAILED;
    }
    // Without an output file the configuration is all that goes to the output stream, so it can be
    // redirected or piped as it is.
    if (!options.out) {
        out << *config;
        return EXIT_OK;
    }
    if (auto written = write_file_flushed(*options.out, *config); !written) {
        err << "kestrove-publish: cannot write " << path_to_utf8(*options.out) << ": " << written.error().text << "\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
