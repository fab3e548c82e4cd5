#include "store/update_error.hpp"

namespace kestrove {

std::string UpdateError::message() const {
    switch (kind) {
        case Kind::UntrustedKey: return "signed with a key this app does not trust (" + text + ")";
        case Kind::BadSignature: return "the signature does not match";
        case Kind::UnreadableManifest: return "the manifest cannot be read: " + text;
        case Kind::WrongTarget: return "the manifest is for another product, platform or channel";
        case Kind::OlderSequence:
            return "an older release (sequence " + std::to_string(sequence) + ", already accepted " +
                   std::to_string(accepted) + ")";
        case Kind::NotNewer: return "not newer than the version in use, or marked bad on this PC";
        case Kind::NeedsLauncher: return "needs launcher " + std::to_string(min_launcher);
        case Kind::PackageMismatch: return "the package does not match the manifest: " + text;
        case Kind::ProgramMissing:
            return "the program file is missing after unpacking (an antivirus program may have removed it)";
        case Kind::TryLater: return text;
    }
    return text;
}

UpdateError UpdateError::untrusted_key(std::string key) { return {Kind::UntrustedKey, std::move(key)}; }
UpdateError UpdateError::bad_signature() { return {Kind::BadSignature, {}}; }
UpdateError UpdateError::unreadable_manifest(std::string detail) { return {Kind::UnreadableManifest, std::move(detail)}; }
UpdateError UpdateError::wrong_target() { return {Kind::WrongTarget, {}}; }
UpdateError UpdateError::older_sequence(std::uint64_t sequence, std::uint64_t accepted) {
    UpdateError e{Kind::OlderSequence, {}};
    e.sequence = sequence;
    e.accepted = accepted;
    return e;
}
UpdateError UpdateError::not_newer() { return {Kind::NotNewer, {}}; }
UpdateError UpdateError::needs_launcher(std::uint32_t min_launcher) {
    UpdateError e{Kind::NeedsLauncher, {}};
    e.min_launcher = min_launcher;
    return e;
}
UpdateError UpdateError::package_mismatch(std::string detail) { return {Kind::PackageMismatch, std::move(detail)}; }
UpdateError UpdateError::program_missing() { return {Kind::ProgramMissing, {}}; }
UpdateError UpdateError::try_later(std::string message) { return {Kind::TryLater, std::move(message)}; }

}  // namespace kestrove
