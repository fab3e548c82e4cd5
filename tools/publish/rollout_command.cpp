// kestrove-publish rollout: the channel's answer re-signed with another rollout percent.
#include <system_error>

#include "base/text.hpp"
#include "channel_answer.hpp"
#include "key_trust.hpp"
#include "publish.hpp"
#include "signing_key.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"
#include "tree_commands.hpp"
#include "update_tree.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// The suffix tells a manifest that leaves the rollout out from one that states it, as both give a
// percent here.
std::string percent_text(const Manifest& manifest) {
    return std::to_string(rollout_percent(manifest)) + "%" + (manifest.rollout ? "" : " (not set)");
}

// The keys the answer's signature is checked with: the signing key itself under the
// name it signs as (so a test tree's own key is accepted), and the build's key under
// the other name (the answer may be signed with it: a rotation).
std::vector<TrustedKey> answer_keys(const Ed25519PublicKey& key, const std::string& name) {
    std::vector<TrustedKey> keys{TrustedKey{name, key}};
    for (const TrustedKey& trusted : trusted_keys()) {
        // A build key of the same name is left out, so that this name stands for the signing key
        // alone.
        if (trusted.name != name) keys.push_back(trusted);
    }
    return keys;
}

}  // namespace

// The checks and the signing come before the first write to the tree, so a refusal up to there
// leaves nothing to clean up. The new answer is then staged in the scratch folder and moved over
// the old one.
int run_rollout(const RolloutOptions& options, std::ostream& out, std::ostream& err) {
    const auto stop = [&](const std::string& text) {
        err << "kestrove-publish: " << text << "; the answer is unchanged\n";
        return EXIT_FAILED;
    };
    auto seed = read_signing_key(options.key, err);
    if (!seed) return EXIT_FAILED;
    // Declared after seed, so it is destroyed first and wipes the seed while that still exists, on
    // every return below.
    const SeedWiper wiper{*seed};

    const fs::path answer = answer_path(options.tree, options.channel);
    const auto current = current_answer(options.tree, options.channel);
    if (!current) return stop(current.error());
    // The result has two levels: an error when the answer could not be had, and an empty value
    // when the channel has none.
    if (!*current) return stop("the channel " + options.channel + " has no answer in " + path_to_utf8(options.tree) +
                               " (" + path_to_utf8(answer) + "): pack a release first");
    const CurrentAnswer& standing = **current;

    const auto key = check_signing_key(options.key, *seed, options.name, options.untrusted_key, standing.release);
    if (!key) return stop(key.error());
    if (key->note) err << "kestrove-publish: " << *key->note << "\n";
    const auto public_key = ed25519_public_key(*seed);
    if (!public_key) return stop("cannot derive the public key: " + public_key.error());
    // The standing answer is verified before its manifest is reused, since re-signing puts a new
    // signature on whatever text it holds.
    if (auto verified = verify_release(standing.release, answer_keys(*public_key, options.name), options.channel);
        !verified) {
        return stop("the channel's answer does not verify (" + verified.error().message() + ")");
    }
    // The parsed manifest, written again, has to give the same bytes. A field lost in that round
    // trip would otherwise drop out of the re-signed answer unnoticed.
    if (manifest_to_json(standing.manifest) != standing.release.manifest) {
        return stop("the channel's answer holds a manifest that this tool would not write the same (another layout, "
                    "or fields it does not know), so re-signing it could change more than the rollout; publish with "
                    "pack instead");
    }

    Manifest changed = standing.manifest;
    changed.rollout = options.percent;
    const std::string text = manifest_to_json(changed);
    const std::string shown = standing.manifest.version + " on " + options.channel + " (sequence " +
                              std::to_string(standing.manifest.sequence) + ")";
    // The texts are compared rather than the percents, so the question is whether the signed bytes
    // would change.
    if (text == standing.release.manifest) {
        out << "the rollout of " << shown << " is already " << options.percent << "%; nothing to do\n";
        return EXIT_OK;
    }
    const std::string change = "rollout " + percent_text(standing.manifest) + " -> " + std::to_string(options.percent) +
                               "%" + (options.percent == 0 ? " (halted)" : "");
    // Returns before the signing and before the scratch folder is made, so a dry run writes
    // nothing to the tree.
    if (options.dry_run) {
        out << "dry run: every check passed; nothing was written\n"
            << "would re-sign " << shown << " with the \"" << options.name << "\" key " << key->fingerprint << ": "
            << change << "\n";
        return EXIT_OK;
    }

    const auto release = sign_manifest(text, *seed, options.name, err);
    if (!release) return stop("the manifest was not signed");
    const fs::path scratch = scratch_dir(options.tree);
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (ec) return stop("cannot make " + path_to_utf8(scratch) + ": " + error_code_text(ec));
    const fs::path staged = scratch / scratch_name(options.channel + ".json");
    auto placed = write_file_flushed(staged, release_to_json(*release) + "\n");
    if (placed) {
        // A failed move is folded into placed, so both failures share the clean-up below.
        if (auto moved = replace_file(staged, answer); !moved) placed = fail(moved.error());
    }
    if (!placed) {
        // ec is not looked at after the clean-up: the error to report is the one that placed
        // holds.
        fs::remove(staged, ec);
        fs::remove(scratch, ec);  // only when empty: another run may be using it
        return stop("cannot put the new answer in place: " + placed.error().text);
    }
    // fs::remove does not delete a folder that has entries, so a scratch folder that also holds
    // signed steps stays.
    fs::remove(scratch, ec);
    out << "re-signed " << shown << " with the \"" << options.name << "\" key " << key->fingerprint << ": " << change
        << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
