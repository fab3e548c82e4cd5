#pragma once
// kestrove-publish winget: the three files of a winget multi-file manifest for a
// Kestrove setup file, so that winget can install it and then recognise the install.
//
//   {id}.yaml                the version manifest
//   {id}.installer.yaml      the installer manifest: the setup's URL and SHA-256, a
//                            per-user exe whose quiet mode is --quiet, and the
//                            installed-apps entry that setup writes (store/installed_app.hpp)
//   {id}.locale.en-US.yaml   the default locale manifest: publisher, name, licence,
//                            description, home page, release notes
//
// The files follow the rules of the manifest schemas of WINGET_MANIFEST_VERSION: every
// value is checked against them (required, lengths, patterns) before anything is
// written. Every value given on the command line is written as a YAML double-quoted
// scalar, so no value can add a key or end the file.

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.hpp"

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
    std::optional<std::string> id;             // none: {publisher's ASCII letters and digits}.Kestrove
    std::string license = "Proprietary";
    std::string description = "Voice, video and chat with friends.";
    std::optional<std::string> homepage;       // PublisherUrl and PackageUrl
    std::optional<std::string> release_notes_url;
    std::filesystem::path out;                 // the folder of the three files (made when missing)
};

// One file of the manifest: its name in the output folder and its whole text.
struct WingetFile {
    std::string name;
    std::string text;
};

struct WingetManifest {
    std::string id;                   // the package identifier
    std::array<WingetFile, 3> files;  // version, installer, default locale
};

// The package identifier made from a publisher's name: its ASCII letters and digits
// followed by ".Kestrove" ("Acme Games, Inc." gives "AcmeGamesInc.Kestrove").
std::string default_winget_id(std::string_view publisher);

// Checks every value of the options but the setup file against the schemas' rules and
// ours (a version that parses, an https setup URL, no control characters, the lengths,
// the identifier's pattern) and makes the three files' texts, with installer_sha256 (64
// hexadecimal digits) as the setup's SHA-256. Fails with one line saying which value
// and why. The same values give the same bytes.
Result<WingetManifest, std::string> winget_manifest(const WingetOptions& options, std::string_view installer_sha256);

// Checks the values (winget_manifest), then that the setup file is a 64-bit Windows
// program, computes its SHA-256 and writes the three files into the output folder,
// each through a temporary name beside it; prints the three paths and the SHA-256.
// Refuses, writing nothing (not even the folder), with one line on err. Exit 0
// written, 1 refused or failed.
int run_winget(const WingetOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
