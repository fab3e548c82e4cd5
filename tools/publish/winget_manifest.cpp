#include "winget_manifest.hpp"

#include <array>
#include <system_error>

#include "base/ascii_case.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "channel_answer.hpp"
#include "crypto/sha256_file.hpp"
#include "deployment_msi.hpp"
#include "deployment_source.hpp"
#include "publish.hpp"
#include "store/installed_app.hpp"
#include "system/os.hpp"
#include "windows_program.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

// The schemas' limits, in characters.
constexpr std::size_t URL_LIMIT = 2048;
constexpr std::size_t VERSION_LIMIT = 128;
constexpr std::size_t ID_LIMIT = 128;
constexpr std::size_t ID_PART_LIMIT = 32;
constexpr std::size_t ID_PARTS_MIN = 2;
constexpr std::size_t ID_PARTS_MAX = 8;

// The characters that no part of a package identifier may hold, besides spaces and
// control characters.
constexpr std::string_view ID_FORBIDDEN = "\\/:*?\"<>|";

// The quiet mode of setup: the usual choices, no choices page, the progress window
// still shown (so winget's silent and silent-with-progress installs are the same).
constexpr std::string_view QUIET_SWITCH = "--quiet";

// Well-formed UTF-8 text as its characters (code points).
std::u32string characters(std::string_view text) {
    std::u32string decoded;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x3F >> (length - 1)));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        decoded.push_back(c);
        i += length;
    }
    return decoded;
}

// C0 and C1 control characters, DEL, and the line and paragraph separators: none of
// them belongs in a one-line manifest value.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Why a value from the command line cannot be written (none when it can): it must be
// UTF-8, hold no control character, and have from min to max characters.
std::optional<std::string> text_problem(std::string_view what, std::string_view value, std::size_t min,
                                        std::size_t max) {
    if (!is_valid_utf8(value)) return std::string(what) + " is not UTF-8 text";
    const std::u32string chars = characters(value);
    for (char32_t c : chars) {
        if (is_control(c)) {
            return std::string(what) + " holds a control character (a line break, a tab, ...): " +
                   shown_text(value) + "; a manifest value is one line of text";
        }
    }
    if (chars.size() < min || chars.size() > max) {
        return std::string(what) + " is " + std::to_string(chars.size()) + " characters long; the manifest takes " +
               std::to_string(min) + " to " + std::to_string(max);
    }
    return std::nullopt;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// Why a URL cannot be written: a text problem, a scheme other than https (or, unless
// https_only, http), nothing after the scheme, or a space.
std::optional<std::string> url_problem(std::string_view what, std::string_view url, bool https_only) {
    if (auto problem = text_problem(what, url, 1, URL_LIMIT)) return problem;
    const bool https = starts_with_ignoring_case(url, "https://") && url.size() > 8;
    const bool http = starts_with_ignoring_case(url, "http://") && url.size() > 7;
    if (https_only && !https) {
        return std::string(what) + " " + shown_text(url) +
               " is not an https URL (winget's community repository takes setup files over https only)";
    }
    if (!https && !http) return std::string(what) + " " + shown_text(url) + " is not an http or https URL";
    if (url.find(' ') != std::string_view::npos) {
        return std::string(what) + " " + shown_text(url) + " holds a space (write it as %20)";
    }
    return std::nullopt;
}

// The identifier's rule: 2 to 8 parts joined by ".", each 1 to 32 characters without
// spaces, control characters or \ / : * ? " < > |, at most 128 in all. Only ASCII
// is taken, so that characters and bytes are one.
bool is_package_identifier(std::string_view id) {
    if (id.empty() || id.size() > ID_LIMIT) return false;
    std::size_t parts = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = id.find('.', start);
        const std::string_view part = id.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty() || part.size() > ID_PART_LIMIT) return false;
        for (char c : part) {
            if (c <= 0x20 || c >= 0x7F || ID_FORBIDDEN.find(c) != std::string_view::npos) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= ID_PARTS_MIN && parts <= ID_PARTS_MAX;
}

constexpr std::string_view ID_RULE =
    "2 to 8 parts joined by \".\", each 1 to 32 ASCII characters without spaces or \\ / : * ? \" < > |";

// A YAML double-quoted scalar holding exactly the text: the quotation mark and the
// backslash escaped, and every ASCII control character as an escape, so that the value
// stays one scalar on one line whatever it holds. (Values are checked first, so the
// control escapes are a second line of defence.)
std::string yaml_quoted(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\x";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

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
std::string default_id(std::string_view publisher) {
    std::string id;
    for (char c : publisher) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
    }
    return id + "." + std::string(WINGET_PACKAGE_NAME);
}

// The checked values, as the files write them.
struct Values {
    std::string id;
    std::string version;  // canonical
};

// Every value but the setup file checked; fails with one line saying which and why.
Result<Values, std::string> check_values(const WingetOptions& o) {
    const auto version = parse_version(o.version);
    if (!version) {
        return fail("the version " + shown_text(o.version) +
                    " does not parse (three numbers such as 1.4.0, optionally followed by -beta.1)");
    }
    Values values{"", version->to_string()};
    if (values.version.size() > VERSION_LIMIT) {
        return fail("the version is " + std::to_string(values.version.size()) +
                    " characters long; the manifest takes at most " + std::to_string(VERSION_LIMIT));
    }
    if (auto problem = url_problem("--setup-url", o.setup_url, true)) return fail(std::move(*problem));
    if (auto problem = text_problem("--publisher", o.publisher, 2, 256)) return fail(std::move(*problem));
    if (auto problem = text_problem("--license", o.license, 3, 512)) return fail(std::move(*problem));
    if (auto problem = text_problem("--description", o.description, 3, 256)) return fail(std::move(*problem));
    if (o.homepage) {
        if (auto problem = url_problem("--homepage", *o.homepage, false)) return fail(std::move(*problem));
    }
    if (o.release_notes_url) {
        if (auto problem = url_problem("--release-notes-url", *o.release_notes_url, false)) {
            return fail(std::move(*problem));
        }
    }
    if (o.msi_url.has_value() != o.msi_file.has_value()) {
        return fail(std::string("--msi-url and --msi-file go together (the deployment MSI and where it is published)"));
    }
    if (o.msi_url) {
        if (auto problem = url_problem("--msi-url", *o.msi_url, true)) return fail(std::move(*problem));
    }
    if (o.id) {
        if (!is_package_identifier(*o.id)) {
            return fail("--id " + shown_text(*o.id) + " is not a package identifier (" + std::string(ID_RULE) +
                        ", at most 128 in all)");
        }
        values.id = *o.id;
    } else {
        values.id = default_id(o.publisher);
        if (!is_package_identifier(values.id)) {
            return fail("the package identifier " + shown_text(values.id) + " made from --publisher " +
                        shown_text(o.publisher) + " is not one (" + std::string(ID_RULE) + "); give --id");
        }
    }
    return values;
}

// The deployment MSI as the manifest's second installer.
struct MsiInstaller {
    std::string url;
    std::string sha256;  // upper case, as the setup's
    std::string product_code;
};

// The three files' texts for checked values and the setup's SHA-256 (its hexadecimal
// digits in upper case, the usual form in a manifest), and the MSI's installer when there
// is one.
WingetManifest manifest_files(const WingetOptions& o, const Values& values, std::string_view sha,
                              const std::optional<MsiInstaller>& msi) {

    const std::string head = "PackageIdentifier: " + yaml_quoted(values.id) + "\n" +
                             "PackageVersion: " + yaml_quoted(values.version) + "\n";
    const std::string tail = "ManifestVersion: " + std::string(WINGET_MANIFEST_VERSION) + "\n";

    std::string version_text = "# The version manifest, written by kestrove-publish winget.\n" + head +
                               "DefaultLocale: " + std::string(WINGET_DEFAULT_LOCALE) + "\n" +
                               "ManifestType: version\n" + tail;

    // Per user, without elevation, quiet with --quiet. winget finds the install by the
    // installed-apps entry that setup writes; the app updates itself, so winget
    // upgrades it only when asked for it by name.
    std::string installer_text = "# The installer manifest, written by kestrove-publish winget.\n" + head +
                                 "InstallerType: exe\n"
                                 "Scope: user\n"
                                 "InstallModes:\n"
                                 "- interactive\n"
                                 "- silent\n"
                                 "- silentWithProgress\n"
                                 "InstallerSwitches:\n"
                                 "  Silent: " + yaml_quoted(QUIET_SWITCH) + "\n" +
                                 "  SilentWithProgress: " + yaml_quoted(QUIET_SWITCH) + "\n" +
                                 "UpgradeBehavior: install\n"
                                 "RequireExplicitUpgrade: true\n"
                                 "ProductCode: " + yaml_quoted(INSTALLED_APP_KEY_NAME) + "\n" +
                                 "AppsAndFeaturesEntries:\n"
                                 "- DisplayName: " + yaml_quoted(INSTALLED_APP_DISPLAY_NAME) + "\n" +
                                 "  Publisher: " + yaml_quoted(INSTALLED_APP_PUBLISHER) + "\n" +
                                 "  ProductCode: " + yaml_quoted(INSTALLED_APP_KEY_NAME) + "\n" +
                                 "MinimumOSVersion: 10.0.0.0\n"
                                 "Installers:\n"
                                 "- Architecture: x64\n"
                                 "  InstallerUrl: " + yaml_quoted(o.setup_url) + "\n" +
                                 "  InstallerSha256: " + yaml_quoted(sha) + "\n";
    // The MSI installs for the machine and keeps its own entry (its ProductCode); its
    // switches are msiexec's, in place of setup's.
    if (msi) {
        installer_text += "- Architecture: x64\n"
                          "  InstallerType: msi\n"
                          "  Scope: machine\n"
                          "  InstallerUrl: " + yaml_quoted(msi->url) + "\n" +
                          "  InstallerSha256: " + yaml_quoted(msi->sha256) + "\n" +
                          "  InstallerSwitches:\n"
                          "    Silent: " + yaml_quoted("/quiet") + "\n" +
                          "    SilentWithProgress: " + yaml_quoted("/passive") + "\n" +
                          "  ProductCode: " + yaml_quoted(msi->product_code) + "\n" +
                          "  AppsAndFeaturesEntries:\n"
                          "  - DisplayName: " + yaml_quoted(DEPLOYMENT_PRODUCT_NAME) + "\n" +
                          "    Publisher: " + yaml_quoted(INSTALLED_APP_PUBLISHER) + "\n" +
                          "    ProductCode: " + yaml_quoted(msi->product_code) + "\n" +
                          "    UpgradeCode: " + yaml_quoted(DEPLOYMENT_UPGRADE_CODE) + "\n";
    }
    installer_text += "ManifestType: installer\n" + tail;

    std::string locale_text = "# The default locale manifest, written by kestrove-publish winget.\n" + head +
                              "PackageLocale: " + std::string(WINGET_DEFAULT_LOCALE) + "\n" +
                              "Publisher: " + yaml_quoted(o.publisher) + "\n";
    if (o.homepage) locale_text += "PublisherUrl: " + yaml_quoted(*o.homepage) + "\n";
    locale_text += "PackageName: " + yaml_quoted(WINGET_PACKAGE_NAME) + "\n";
    if (o.homepage) locale_text += "PackageUrl: " + yaml_quoted(*o.homepage) + "\n";
    locale_text += "License: " + yaml_quoted(o.license) + "\n" +
                   "ShortDescription: " + yaml_quoted(o.description) + "\n";
    if (o.release_notes_url) locale_text += "ReleaseNotesUrl: " + yaml_quoted(*o.release_notes_url) + "\n";
    locale_text += "ManifestType: defaultLocale\n" + tail;

    return WingetManifest{values.id,
                          {WingetFile{values.id + ".yaml", std::move(version_text)},
                           WingetFile{values.id + ".installer.yaml", std::move(installer_text)},
                           WingetFile{values.id + ".locale." + std::string(WINGET_DEFAULT_LOCALE) + ".yaml",
                                      std::move(locale_text)}}};
}

}  // namespace

int run_winget(const WingetOptions& options, std::ostream& out, std::ostream& err) {
    const auto refuse = [&](const std::string& why) {
        err << "kestrove-publish: " << why << "; nothing written\n";
        return EXIT_FAILED;
    };
    const auto values = check_values(options);
    if (!values) return refuse(values.error());
    const std::string setup = path_to_utf8(options.setup_file);
    if (!is_file(options.setup_file)) return refuse("the setup file " + setup + " is not a file");
    if (auto program = check_windows_x64_program(options.setup_file); !program) {
        return refuse("the setup file " + setup + " is not a 64-bit Windows program: " + program.error());
    }
    const auto digest = sha256_file(options.setup_file);
    if (!digest) return refuse("cannot read the setup file " + setup + ": " + digest.error());
    const std::string sha = ascii_upper(digest->sha256);
    std::optional<MsiInstaller> msi;
    if (options.msi_file) {
        const std::string msi_name = path_to_utf8(*options.msi_file);
        if (!is_file(*options.msi_file)) return refuse("the MSI " + msi_name + " is not a file");
        const auto facts = read_deployment_msi(*options.msi_file);
        if (!facts) return refuse(facts.error());
        const auto msi_digest = sha256_file(*options.msi_file);
        if (!msi_digest) return refuse("cannot read the MSI " + msi_name + ": " + msi_digest.error());
        msi = MsiInstaller{*options.msi_url, ascii_upper(msi_digest->sha256), facts->product_code};
    }
    const WingetManifest manifest = manifest_files(options, *values, sha, msi);

    std::error_code ec;
    const bool folder_was_there = fs::exists(options.out, ec);
    fs::create_directories(options.out, ec);
    if (ec) return refuse("cannot make the folder " + path_to_utf8(options.out) + ": " + error_code_text(ec));
    // All three are written before any is moved into place, so that a failed write
    // leaves the folder as it was.
    std::vector<fs::path> staged;
    const auto remove_staged = [&] {
        for (const fs::path& file : staged) fs::remove(file, ec);
        if (!folder_was_there) fs::remove(options.out, ec);  // only when empty
    };
    for (const WingetFile& file : manifest.files) {
        staged.push_back(options.out / path_from_utf8("." + scratch_name(file.name) + ".part"));
        if (auto written = write_file_flushed(staged.back(), file.text); !written) {
            remove_staged();
            return refuse("cannot write " + path_to_utf8(staged.back()) + ": " + written.error().text);
        }
    }
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const fs::path target = options.out / path_from_utf8(manifest.files[i].name);
        if (auto moved = replace_file(staged[i], target); !moved) {
            remove_staged();
            err << "kestrove-publish: cannot put " << path_to_utf8(target) << " in place: " << moved.error().text
                << (i == 0 ? "; nothing written\n" : "; the files before it were replaced: run the command again\n");
            return EXIT_FAILED;
        }
    }
    for (const WingetFile& file : manifest.files) {
        out << "wrote " << path_to_utf8(options.out / path_from_utf8(file.name)) << "\n";
    }
    out << "InstallerSha256: " << sha << " (" << setup << ", " << digest->size << " bytes)\n";
    if (msi) {
        out << "InstallerSha256: " << msi->sha256 << " (" << path_to_utf8(*options.msi_file) << ", the MSI, ProductCode "
            << msi->product_code << ")\n";
    }
    return EXIT_OK;
}

}  // namespace kestrove::publish
