#pragma once
// The package commands of kestrove-publish: unpacking a package and checking it
// against its envelope, both exactly as the launcher does.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace kestrove::publish {

// Unpacks the package into the folder (made when missing) as an install does and
// says so; a refused package prints the launcher's message on err and gives exit
// code 1, as does a package without the app's program file at its top.
int run_unpack(const std::filesystem::path& package, const std::filesystem::path& folder, std::ostream& out,
               std::ostream& err);

// Unpacks the package into the folder (which must not exist) as a launcher holding
// base (an installed release folder) would by difference, guided by the package's
// file index: the files that base holds with the index's size and SHA-256 are copied
// from it, the others taken from the package's records, with the same checks. When
// the release's patch index and patches file (kestrove-{version}-patches.json and
// .bin) are beside the package, a file with a usable patch smaller than its record is
// made from it, as a launcher would; a patch index that cannot be used is said on err
// ("patches of {version} not used ({reason}); building from records"), as is each patch
// not used ("patch of {name} not used ({why}); fetching its record"). Prints each file
// that a launcher would fetch ("fetch {name}", or "patch {name}" for one made by a
// patch), each range request it would make ("request bytes {first}-{last} ({n}
// files)", or "... of kestrove-{version}-patches.bin ({n} patches)"), and the
// launcher's figures; a refusal prints why on err (exit 1) and leaves no folder.
int run_unpack_by_difference(const std::filesystem::path& package, const std::filesystem::path& folder,
                             const std::filesystem::path& index, const std::filesystem::path& base,
                             std::ostream& out, std::ostream& err);

struct CheckPackageOptions {
    std::optional<std::string> main_key;   // Base64; none: the build's "main" key
    std::optional<std::string> spare_key;  // Base64; none: the build's "spare" key
    std::string channel;
    std::filesystem::path envelope;
    std::filesystem::path package;
};

// Verifies the envelope for the channel with the build's trusted keys (or the ones
// given) and checks the package's size and SHA-256 against its manifest. Prints
// "{package name} matches {version}" (exit 0), or the launcher's message on err (exit 1).
int run_check_package(const CheckPackageOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrove::publish
