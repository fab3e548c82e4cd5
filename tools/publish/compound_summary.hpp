#pragma once
// The summary information of a Windows Installer package (an OLE compound file): its
// revision number (the package code) and its times, fixed after the package is built so
// that the same inputs give the same bytes.

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace kestrove::publish {

// What the summary information is given in place of what the building tool put there.
struct FixedSummary {
    std::string revision;    // the package code, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters)
    std::uint64_t filetime;  // the creation, last-saved and last-printed times (those present), a FILETIME
};

// A FILETIME (100-nanosecond steps since 1601-01-01 UTC) from seconds since 1970-01-01 UTC.
constexpr std::uint64_t filetime_from_unix(std::uint64_t seconds) { return (seconds + 11644473600ULL) * 10000000ULL; }

// The compound file's bytes with the "\005SummaryInformation" stream of its root storage
// rewritten in place: the revision number (property 9, a 38-character string, replaced
// by one of the same length) and the times (properties 11, 12 and 13, each a FILETIME,
// where present). Nothing else changes, so the file keeps its size and layout. The
// stream is found through the file's own allocation tables (sectors of 512 or 4096
// bytes, the stream in the mini stream or in sectors of its own). Fails with one line
// saying what is wrong: not a compound file, a damaged table or chain, no summary
// stream, a property set that cannot be read, a revision number that is missing or not
// 38 characters, a time that is not a FILETIME, a revision text of another length.
Result<std::string, std::string> with_fixed_summary(std::string bytes, const FixedSummary& fixed);

}  // namespace kestrove::publish
