#pragma once
// The field health of releases: the launchers' reports read from access logs, counted
// once per install (distinct ids) for each channel, version and event, and the bad
// rate of a version with its 95% Wilson score interval.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "access_log.hpp"
#include "report_line.hpp"

namespace kestrove::publish {

// A set of 64-bit ids that holds each id once, in about 8 bytes an id: ids are
// appended and, whenever the list has doubled since, sorted and made unique, so that
// memory follows the distinct ids and not the lines read.
class DistinctIds {
public:
    void add(std::uint64_t id);
    // The ids, sorted, each once.
    const std::vector<std::uint64_t>& ids();
    std::size_t count() { return ids().size(); }
    // How many ids it holds now, duplicates not yet removed included: at most twice the
    // distinct ones, or 1024.
    std::size_t held() const { return ids_.size(); }

private:
    void compact();
    std::vector<std::uint64_t> ids_;
    std::size_t compacted_ = 0;  // the size after the last compaction
};

// A share with its 95% Wilson score interval, all three from 0 to 1.
struct Rate {
    double value = 0;
    double low = 0;
    double high = 1;
};

// The rate of `hits` among `trials` with its 95% Wilson score interval; with no
// trials, 0 within [0, 1] (nothing is known). The low bound is exactly 0 without hits,
// the high bound exactly 1 when every trial is a hit.
Rate wilson_rate(std::uint64_t hits, std::uint64_t trials);

// What the reports of one version of a channel say.
struct VersionHealth {
    std::string channel;
    std::string version;           // canonical
    std::uint64_t installs = 0;    // distinct ids that reported anything
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    std::uint64_t refused = 0;
    std::uint64_t judged = 0;      // distinct ids that reported good or bad: the bad rate's trials
    Rate bad_rate;                 // bad among judged
    std::uint64_t good_since = 0;  // distinct ids that reported good at or after the time asked, if any
};

// The lines read and skipped.
struct LineCounts {
    std::uint64_t lines = 0;
    std::uint64_t reports = 0;     // report requests kept (of every channel and version)
    std::uint64_t other = 0;       // lines of the format that are not report requests
    std::uint64_t unreadable = 0;  // lines of no format read (too long ones included)
};

// Which reports are counted.
struct HealthFilter {
    std::optional<std::string> channel;
    std::optional<std::string> version;      // canonical
    std::optional<std::int64_t> good_since;  // count good reports logged at or after this too (seconds since 1970)
};

// Counts reports, once per id for each channel, version and event.
class FieldHealth {
public:
    explicit FieldHealth(HealthFilter filter) : filter_(std::move(filter)) {}

    // Reads one log line.
    void add_line(const LogLine& line);
    // The versions with reports, by channel, then by version precedence.
    std::vector<VersionHealth> versions();
    const LineCounts& counts() const { return counts_; }

private:
    struct Tally {
        DistinctIds good, bad, refused, good_since;
    };
    HealthFilter filter_;
    std::map<std::pair<std::string, std::string>, Tally> tallies_;
    LineCounts counts_;
};

// Reads the log files in turn into the health. Fails with the first file's failure
// (read_log_lines).
Result<void, std::string> read_logs(const std::vector<std::filesystem::path>& files, FieldHealth& health);

}  // namespace kestrove::publish
