// Downloads one file with the launcher's own download code (watchdog, worker thread,
// partial file, final rename) and prints the time taken and the peak memory.
//   download_bench URL FOLDER SIZE
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "net/download.hpp"
#include "net/http_client.hpp"

using namespace kestrove;

// Times making the HTTP client and one download_package call into the folder, then prints the
// seconds, the size of the file on disk and the peak working set. Errors go to standard error with
// exit code 1, a wrong argument count gives 2.
int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_bench URL FOLDER SIZE\n");
        return 2;
    }
    const std::string url = from_wide(argv[1]);
    const std::filesystem::path folder = argv[2];
    // The size is read as decimal digits; text that starts with no number gives 0.
    const PackageFile entry{"full", "bench.bin", std::wcstoull(argv[3], nullptr, 10), ""};
    // Both names are cleared before the clock starts, so results of an earlier run cannot affect
    // this one. Removing a file that does not exist is no error here.
    std::filesystem::remove(folder / "bench.bin");
    std::filesystem::remove(folder / "bench.bin.part");

    const auto start = std::chrono::steady_clock::now();
    Result<HttpClient, NetError> client = make_http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().message().c_str());
        return 1;
    }
    ProgressState progress;
    Result<std::filesystem::path, NetError> done =
        download_package(*client, url, folder, entry, product_timing(), progress);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().message().c_str());
        return 1;
    }
    // The peak covers the process's whole life, not just the timed span.
    PROCESS_MEMORY_COUNTERS memory{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);
    std::printf("seconds %.3f bytes %llu peak_working_set %llu\n", seconds,
                static_cast<unsigned long long>(std::filesystem::file_size(*done)),
                static_cast<unsigned long long>(memory.PeakWorkingSetSize));
    return 0;
}
