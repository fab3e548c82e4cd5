#pragma once
// The machine-wide deployment package's WiX source: what the MSI holds (the setup file
// in Program Files, a value under HKLM's Run key that runs it at every user's sign-in)
// and the checks of the values written into it.
//
// The package installs for the machine, 64-bit: the setup file as
// "{ProgramFiles64Folder}\Kestrove Deployment\Kestrove.exe", and the Run value
// "Kestrove Deployment" that runs it with --deployment and, for each of the properties
// SERVER, CHANNEL and CHOICES that is set, --server, --channel or --choose with the
// property's value in quotes. A newer package replaces an older one (a major upgrade by
// DEPLOYMENT_UPGRADE_CODE); an older one does not install over a newer one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove::publish {

// The upgrade code of every deployment package, for ever: packages that share it
// replace each other, so it never changes.
inline constexpr std::string_view DEPLOYMENT_UPGRADE_CODE = "{4BA1B3CD-7244-46B6-81A9-44B06B9C3C29}";
// The installed-apps entry of the package (its ProductName).
inline constexpr std::string_view DEPLOYMENT_PRODUCT_NAME = "Kestrove (machine-wide deployment)";
// The folder under Program Files, the setup file's name in it, and the Run value's name.
inline constexpr std::string_view DEPLOYMENT_FOLDER = "Kestrove Deployment";
inline constexpr std::string_view DEPLOYMENT_SETUP_NAME = "Kestrove.exe";
inline constexpr std::string_view DEPLOYMENT_RUN_VALUE = "Kestrove Deployment";
// The key of the Run value, under HKLM (the 64-bit view).
inline constexpr std::string_view DEPLOYMENT_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A Windows Installer product version: major.minor.build, the only parts that tell
// versions apart for an upgrade.
struct MsiVersion {
    std::uint32_t major = 0;  // 0 to 255
    std::uint32_t minor = 0;  // 0 to 255
    std::uint32_t build = 0;  // 0 to 65535
    std::string text() const;
};

// Reads "major.minor.build", each part decimal digits without a leading zero (but "0"
// itself), within the limits above. Fails with one line saying why: another number of
// parts (a fourth part, which Windows Installer ignores when it compares versions, and
// a pre-release suffix are refused so that two packages never differ only there), a part
// that is no number, one above its limit.
Result<MsiVersion, std::string> parse_msi_version(std::string_view text);

// The values written into the package as the properties' defaults; none: the property
// is not set unless the administrator sets it.
struct DeploymentValues {
    MsiVersion version;
    std::optional<std::string> server;   // an http or https URL
    std::optional<std::string> channel;  // a channel's name
    std::optional<std::string> choices;  // the letters of --choose, or "-" for none
};

// Why a value cannot go into the package (none when it can): it must stay one word of
// the Run command in its quotes and one attribute of the WiX source, whatever tool reads
// it. --server: 1 to 2048 characters, http:// or https:// and a host, only ASCII letters,
// digits and - . _ ~ : / ? # @ & = + , ; % (no quote, backslash, space, brackets, braces,
// $ or control character). --channel: 1 to 64 ASCII letters, digits, - _ and ., not
// starting with a "." --choose: the letters s, d, w and o, each at most once, or "-"
// alone for none.
std::optional<std::string> deployment_value_problem(const DeploymentValues& values);

// A GUID made from the SHA-256 of the text (its first 16 bytes, marked as a GUID of
// version 8, RFC 9562's own-rule version), "{XXXXXXXX-...}" in upper case: the same text
// gives the same GUID on every machine.
std::string guid_from_text(std::string_view text);

// The ProductCode of the package of a version: guid_from_text of the version's text
// under a fixed prefix, so every build of a version has the same one.
std::string deployment_product_code(const MsiVersion& version);

// The Run value's command as Windows Installer formats it: the installed setup file's
// path in quotes, --deployment, then the options of the properties that are set.
std::string deployment_run_command_format();

// The WiX source of the package for wixl, its setup file named DEPLOYMENT_SETUP_NAME
// beside the source. Values must have passed deployment_value_problem; every value is
// written as an XML attribute with & < > " ' escaped.
std::string deployment_wix_source(const DeploymentValues& values);

}  // namespace kestrove::publish
