#pragma once
// How health and advance say what the reports show.

#include <cstdint>
#include <string>

#include "field_health.hpp"

namespace kestrove::publish {

// A share as a percent with two decimals: "1.74%".
std::string percent_text(double share);

// "stable 1.5.0: 812 installs reporting, 790 good, 14 bad, bad rate 1.74% (95%: 1.04%
// to 2.91%), 8 refused"; without good or bad reports, "bad rate unknown (no good or bad
// reports)".
std::string health_line(const VersionHealth& health);

// "read 1000 lines: 812 reports, skipped 188 (180 not report requests, 8 that do not parse)".
std::string lines_read(const LineCounts& counts);

}  // namespace kestrove::publish

namespace kestrove::publish {

// Seconds since 1970 as "2027-01-04 10:00:00 UTC".
std::string utc_text(std::int64_t seconds);

}  // namespace kestrove::publish
