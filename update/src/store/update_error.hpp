#pragma once
// The error of the release store, with its fixed messages.

#include <cstdint>
#include <string>

namespace kestrove {

struct UpdateError {
    enum class Kind {
        UntrustedKey,        // carries the envelope's key name
        BadSignature,
        UnreadableManifest,  // carries a detail text
        WrongTarget,
        OlderSequence,       // carries the manifest's sequence and the accepted one
        NotNewer,
        NeedsLauncher,       // carries the manifest's min_launcher
        PackageMismatch,     // carries a detail text
        ProgramMissing,
        Other,               // carries the complete message
    };

    Kind kind = Kind::Other;
    std::string text;               // the key name, the detail, or Other's message
    std::uint64_t sequence = 0;     // OlderSequence
    std::uint64_t accepted = 0;     // OlderSequence
    std::uint32_t min_launcher = 0; // NeedsLauncher

    // The user-facing message of the error.
    std::string message() const;

    static UpdateError untrusted_key(std::string key);
    static UpdateError bad_signature();
    static UpdateError unreadable_manifest(std::string detail);
    static UpdateError wrong_target();
    static UpdateError older_sequence(std::uint64_t sequence, std::uint64_t accepted);
    static UpdateError not_newer();
    static UpdateError needs_launcher(std::uint32_t min_launcher);
    static UpdateError package_mismatch(std::string detail);
    static UpdateError program_missing();
    static UpdateError other(std::string message);
};

}  // namespace kestrove
