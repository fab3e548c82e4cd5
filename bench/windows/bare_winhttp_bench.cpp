// The yardstick for download_bench: the plainest WinHTTP download there is, one
// synchronous request read with 65,536-byte WinHttpReadData calls into a file.
//   bare_winhttp_bench URL FILE
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <vector>

// Splits the URL into host, port and path, opens a session, a connection and a request in turn,
// then copies the response body to the file until a read yields nothing. The clock starts before
// the URL is parsed and stops once the file and the three WinHTTP handles are closed, so set-up
// and teardown count towards the seconds. The exit code is 2 for a wrong argument count, 1 for a
// failed step and 0 after the result is printed.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_winhttp_bench URL FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into argv[1] instead of
    // copying. Those parts are not null-terminated, hence the strings built below from pointer and
    // length.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return 1;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);

    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    // A null session or connection makes the calls after it fail too, so testing the request
    // covers all three.
    if (request == nullptr || !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
        std::fprintf(stderr, "request failed (%lu)\n", GetLastError());
        return 1;
    }
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> buffer(65536);
    unsigned long long total = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            std::fprintf(stderr, "read failed (%lu)\n", GetLastError());
            return 1;
        }
        // A successful read of zero bytes marks the end of the body.
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) return 1;
        total += got;
    }
    CloseHandle(file);
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    std::printf("seconds %.3f bytes %llu peak_working_set %llu\n", seconds, total,
                static_cast<unsigned long long>(memory.PeakWorkingSetSize));
    return 0;
}
