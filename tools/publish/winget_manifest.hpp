#pragma once
// kestrove-publish winget: the three files of a winget multi-file manifest for a
// Kestrove setup file, so that winget can install it and then recognise the install.
//
//   {id}.yaml                the version manifest
//   {id}.installer.yaml      the installer manifest: the setup's URL and SHA-256, a
//                            per-user exe whose quiet mode is --quiet, and the
//                            installed-apps entry that setup writes (store/installed_app.hpp);
//                            with an MSI also the machine-wide deployment MSI, its
//                            SHA-256, its ProductCode and its own installed-apps entry
//   {id}.locale.en-US.yaml   the default locale manifest: publisher, name, licence,
//                            description, home page, release notes
//
// The files follow the rules of the manifest schemas of WINGET_MANIFEST_VERSION: every
// value is checked against them (required, lengths, patterns) before anything is
// written. Every value given on the command line is written as a YAML double-quoted
// scalar, so no value can add a key or end the file.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrove::publish {

// The ManifestVersion written in each file.
inline constexpr std::string_view WINGET_MANIFEST_VERSION = "1.6.0";
// The locale of the default locale manifest.
inline constexpr std::string_view WINGET_DEFAULT_LOCALE = "en-US";
// The package's name in every locale, and the last part of the default identifier.
inline constexpr std::string_view WINGET_PACKAGE_NAME = "Kestrove";

struct WingetOptions {
    std::string version;                       // a release version; written in its canonical form
    std::string setup_url;                     // https only
    std::filesystem::path setup_file;          // the setup program that setup_url serves
    std::string publisher;
    std::optional<std::string> id;             // none: the publisher's ASCII letters and digits, then ".Kestrove"
    std::string license = "Proprietary";
    std::string description = "Voice, video and chat with friends.";
    std::optional<std::string> homepage;       // PublisherUrl and PackageUrl
    std::optional<std::string> release_notes_url;
    std::filesystem::path out;                 // the folder of the three files (made when missing)
    // The machine-wide deployment MSI (kestrove-publish msi) as a second installer, for
    // the machine; both or neither.
    std::optional<std::string> msi_url;        // https only
    std::optional<std::filesystem::path> msi_file;
};

// Checks every value against the schemas' rules and ours (a version that parses, an
// https setup URL, no control characters, the lengths, the identifier's pattern), then
// that the setup file is a 64-bit Windows program (and, with an MSI, that it is a
// deployment MSI, read_deployment_msi); computes its SHA-256 and writes the
// three files into the output folder, each through a temporary name beside it, all
// three before any is moved into place; prints the three paths and the SHA-256. The
// same values give the same bytes. Refuses, writing nothing (not even the folder), with
// one line on err saying which value and why. Exit 0 written, 1 refused or failed.
int run_winget(const WingetOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
