#pragma once
// The peak memory of this process so far, for the whole-process programs that report it.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace kestrove {

// The peak working set (Windows) or the largest resident set (elsewhere) in bytes; 0
// when the system cannot say.
inline std::uint64_t peak_memory_bytes() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS memory{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory)) return 0;
    return memory.PeakWorkingSetSize;
#else
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
#endif
}

}  // namespace kestrove
