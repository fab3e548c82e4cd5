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
        // Not done this time, for a reason of the machine rather than of the release (a
        // file or folder in use, a read, write, move or flush that failed, the state not
        // written); carries the complete message. What was being installed may be tried
        // again later.
        TryLater,
    };

    Kind kind = Kind::TryLater;
    std::string text;               // the key name, the detail, or TryLater's message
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
    static UpdateError try_later(std::string message);
};

}  // namespace kestrove
