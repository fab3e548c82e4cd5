#pragma once
// kestrove-publish msi: the machine-wide deployment package (deployment_source.hpp says
// what it holds), built with wixl and finished with msibuild (Debian's wixl and msitools),
// for administrators who deploy apps as per-machine MSI packages.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "program_signer.hpp"

namespace kestrove::publish {

// The time written into the package wherever a build time would go (the setup file's
// date in the cabinet, the summary information's times): 2000-01-01 00:00:00 UTC, in
// seconds since 1970. A date after 1980 in every time zone, as the cabinet's dates must be.
inline constexpr std::uint64_t DEPLOYMENT_PACKAGE_TIME = 946684800;

struct MsiOptions {
    std::filesystem::path setup_file;      // the setup program (a 64-bit Windows program)
    std::string version;                   // major.minor.build (parse_msi_version)
    std::filesystem::path out;             // the package to write, in a folder that exists
    std::optional<std::string> server;     // the properties' defaults
    std::optional<std::string> channel;
    std::optional<std::string> choose;
    std::optional<SignerTemplate> signer;  // signs the package (Authenticode) before it is put in place
    bool dry_run = false;                  // every check, nothing written
};

// Checks everything first: the version, the values (deployment_value_problem), the setup
// file (a 64-bit Windows program), the out path (its folder exists, it is not a folder)
// and that wixl and msibuild are on PATH (and the signer's program, when signing). Then,
// in a scratch folder beside out: the setup file copied and dated DEPLOYMENT_PACKAGE_TIME,
// the WiX source, the package built by wixl (x64), SERVER, CHANNEL and CHOICES added to
// the properties that an install by an administrator passes on (SecureCustomProperties,
// by msibuild), the summary information's package code (from the source and the setup
// file's SHA-256) and times fixed, so the same inputs give the same bytes; then the
// signing, when asked; then the package is moved over out in one step. Prints the path,
// the ProductCode, the version, the Run command and the package's SHA-256. Refuses
// with one line on err, leaving nothing behind (the scratch folder is removed, out is
// untouched): a missing or unfit input, a tool that fails (quoting what it printed), an
// interruption (Ctrl+C). Dry run: prints what would be written. Exit 0 written (or
// checked), 1 refused or failed.
int run_msi(const MsiOptions& options, std::ostream& out, std::ostream& err);

// What a deployment MSI says of itself in its Property table.
struct DeploymentMsiFacts {
    std::string product_code;  // "{...}"
    std::string version;       // ProductVersion
};

// Reads the Property table of an MSI written by run_msi (with msitools' msiinfo). Fails
// with one line: msiinfo is not on PATH or cannot read the file, or the file is not a
// deployment MSI (its ProductName is not DEPLOYMENT_PRODUCT_NAME or its UpgradeCode not
// DEPLOYMENT_UPGRADE_CODE, or it has no ProductCode).
Result<DeploymentMsiFacts, std::string> read_deployment_msi(const std::filesystem::path& msi);

}  // namespace kestrove::publish
