// One whole update of an install root from an update server, timed: the release of
// the envelope file fetched and installed either as its full package (download and
// install_release) or by difference (fetch_by_difference and install_unpacked_release,
// falling back to the full package as the launcher does).
//   difference_bench full|difference SERVER ROOT ENVELOPE
// Prints "seconds S mode M" where M is what happened: "full" or "difference".
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "flows/differential_fetch.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"
#include "net/release_query.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/verify.hpp"
#include "system/os.hpp"

using namespace kestrove;

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: difference_bench full|difference SERVER ROOT ENVELOPE\n");
        return 2;
    }
    const std::string mode = from_wide(argv[1]);
    const std::string server = from_wide(argv[2]);
    const std::filesystem::path root = argv[3];
    auto text = read_whole_file(argv[4], MAX_ENVELOPE_SIZE);
    if (!text) return 1;
    auto release = parse_release(*text);
    if (!release) return 1;
    auto manifest = verify_release(*release, trusted_keys(), "stable");
    if (!manifest) {
        std::fprintf(stderr, "%s\n", manifest.error().message().c_str());
        return 1;
    }
    const PackageFile package = *full_package(*manifest);

    const auto start = std::chrono::steady_clock::now();
    Result<HttpClient, NetError> client = make_http_client();
    if (!client) return 1;
    ProgressState progress;
    std::string happened = "full";
    Result<InstalledRelease, UpdateError> installed = fail(UpdateError::try_later("not installed"));
    if (mode == "difference") {
        const DifferenceOutcome outcome =
            fetch_by_difference(*client, server, "stable", *manifest, root, product_timing(), progress);
        if (outcome.kind == DifferenceOutcome::Kind::Unpacked) {
            happened = "difference";
            installed = install_unpacked_release(root, *release, trusted_keys(), "stable", std::nullopt);
        }
    }
    if (happened == "full") {
        auto path = download_package(*client, package_url(server, "stable", manifest->version, package.name),
                                     packages_dir(root), package, product_timing(), progress);
        if (!path) {
            std::fprintf(stderr, "%s\n", path.error().message().c_str());
            return 1;
        }
        installed = install_release(root, *release, *path, trusted_keys(), "stable", std::nullopt);
        remove_tree_best_effort(*path);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().message().c_str());
        return 1;
    }
    std::printf("seconds %.3f mode %s\n", seconds, happened.c_str());
    return 0;
}
