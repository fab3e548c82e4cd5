/*
 * Signs files in place, one after another, with the signer given in the options. run_sign_file
 * first looks at the whole list and signs nothing if one file is unfit, then signs in order and
 * stops at the first failure; files signed before that stay signed. A file is replaced by a signed
 * copy made beside it, and only once the signer has succeeded.
 */
#include <optional>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "channel_answer.hpp"
#include "commands.hpp"
#include "publish.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// Why a file cannot be signed in place; none when it can.
std::optional<std::string> unfit(const fs::path& file) {
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    // symlink_status does not follow links, so a dangling link gets past this line and is reported
    // as a link below.
    if (ec || !fs::exists(status)) return path_to_utf8(file) + " does not exist";
    if (fs::is_symlink(status) || is_link_entry(file)) {
        return path_to_utf8(file) + " is a link; sign the file itself";
    }
    if (!fs::is_regular_file(status)) return path_to_utf8(file) + " is not a file";
    return std::nullopt;
}

// Signs one file through a scratch file beside it, replacing it once signed.
Result<void, std::string> sign_in_place(const SignerTemplate& signer, const fs::path& file) {
    const std::string name = path_to_utf8(file);
    // The copy lies in the file's own folder, so that the replacement does not have to cross
    // volumes.
    const fs::path scratch =
        file.parent_path() / path_from_utf8(".signing-" + scratch_name(path_to_utf8(file.filename())));
    std::error_code ignored;
    auto signed_copy = run_signer(signer, name, file, scratch);
    if (signed_copy) {
        // The signed file keeps the permissions the file had (its executable bits).
        fs::permissions(scratch, fs::status(file, ignored).permissions(), ignored);
        // A failed replacement turns signed_copy into an error, so the one test below removes the
        // scratch file in both cases.
        if (auto replaced = replace_file(scratch, file); !replaced) {
            signed_copy = fail("cannot put the signed copy in place of " + name + ": " + replaced.error().text);
        }
    }
    if (!signed_copy) fs::remove(scratch, ignored);
    return signed_copy;
}

}  // namespace

int run_sign_file(const SignFileOptions& options, std::ostream& out, std::ostream& err) {
    for (const fs::path& file : options.files) {
        if (const auto problem = unfit(file)) {
            err << "kestrove-publish: " << *problem << "; nothing signed\n";
            return EXIT_FAILED;
        }
    }
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const fs::path& file = options.files[i];
        if (auto signed_file = sign_in_place(options.signer, file); !signed_file) {
            err << "kestrove-publish: " << signed_file.error() << "; " << path_to_utf8(file) << " is unchanged";
            if (i + 1 < options.files.size()) {
                // With three files and a failure at the first, i is 0 and later is 3 - 0 - 1 = 2.
                const std::size_t later = options.files.size() - i - 1;
                err << (later == 1 ? ", and the file after it was not signed"
                                   : ", and the " + std::to_string(later) + " files after it were not signed");
            }
            err << "\n";
            return EXIT_FAILED;
        }
        out << "signed " << path_to_utf8(file) << "\n";
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
