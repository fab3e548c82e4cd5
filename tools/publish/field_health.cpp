/*
 * Turns access log lines into health figures for each channel and version. read_logs passes the
 * lines of each file to add_line, which counts the line and files the report's id in the tally of
 * its channel and version. versions then takes the sorted id lists from the tallies, merges them
 * into installs and judged, and has wilson_rate work out the bad rate. Duplicates are removed
 * late, when a list has grown enough or is asked for.
 */
#include "field_health.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/version.hpp"

namespace kestrove::publish {

void DistinctIds::add(std::uint64_t id) {
    ids_.push_back(id);
    // After a compaction to 3000 ids the next comes at 6000, so the cost of sorting stays spread
    // over many adds; below 1024 ids it is not worth doing.
    if (ids_.size() >= std::max<std::size_t>(1024, 2 * compacted_)) compact();
}

const std::vector<std::uint64_t>& DistinctIds::ids() {
    // add only appends, so an unchanged size means the list is still sorted and unique. The
    // reference returned holds until the next add.
    if (ids_.size() != compacted_) compact();
    return ids_;
}

void DistinctIds::compact() {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    compacted_ = ids_.size();
}

Rate wilson_rate(std::uint64_t hits, std::uint64_t trials) {
    if (trials == 0) return Rate{0, 0, 1};
    constexpr double z = 1.959963984540054;  // the normal distribution's 97.5% quantile
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(hits) / n;
    const double z2 = z * z;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    // With 0 hits in 10 trials, centre and half are both about 0.139, which gives 0 to 0.278,
    // where a plain normal interval would shrink to nothing.
    const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    // The bounds are exactly 0 with no hits and 1 with nothing else, whatever the rounding.
    return Rate{p, hits == 0 ? 0.0 : std::max(0.0, centre - half), hits == trials ? 1.0 : std::min(1.0, centre + half)};
}

void FieldHealth::add_line(const LogLine& line) {
    ++counts_.lines;
    if (line.too_long) {
        ++counts_.unreadable;
        return;
    }
    const ReadLine read = read_report_line(line.text);
    if (read.kind == LineKind::Unreadable) {
        ++counts_.unreadable;
        return;
    }
    if (read.kind == LineKind::Other) {
        ++counts_.other;
        return;
    }
    // Counted before the filter, so lines stays the sum of reports, other and unreadable.
    ++counts_.reports;
    const Report& report = read.report;
    if ((filter_.channel && report.channel != *filter_.channel) ||
        (filter_.version && report.version != *filter_.version)) {
        return;
    }
    Tally& tally = tallies_[{report.channel, report.version}];
    switch (report.event) {
        case ReportEvent::Good:
            tally.good.add(report.id);
            if (filter_.good_since && report.time >= *filter_.good_since) tally.good_since.add(report.id);
            break;
        case ReportEvent::Bad: tally.bad.add(report.id); break;
        case ReportEvent::Refused: tally.refused.add(report.id); break;
    }
}

std::vector<VersionHealth> FieldHealth::versions() {
    std::vector<VersionHealth> all;
    for (auto& [key, tally] : tallies_) {
        VersionHealth health;
        health.channel = key.first;
        health.version = key.second;
        const auto& good = tally.good.ids();
        const auto& bad = tally.bad.ids();
        const auto& refused = tally.refused.ids();
        std::vector<std::uint64_t> judged;
        // An id in both lists counts once: good {1, 2} and bad {2, 3} give 3 judged, not 4.
        // set_union needs the sorted input that ids() returns.
        std::set_union(good.begin(), good.end(), bad.begin(), bad.end(), std::back_inserter(judged));
        std::vector<std::uint64_t> reporting;
        std::set_union(judged.begin(), judged.end(), refused.begin(), refused.end(), std::back_inserter(reporting));
        health.installs = reporting.size();
        health.good = good.size();
        health.bad = bad.size();
        health.refused = refused.size();
        health.judged = judged.size();
        health.bad_rate = wilson_rate(health.bad, health.judged);
        health.good_since = tally.good_since.count();
        all.push_back(std::move(health));
    }
    // The map orders versions as text, with 1.10.0 before 1.9.0, so they are sorted again by
    // precedence. Each tallied version must parse, since the result is dereferenced.
    std::stable_sort(all.begin(), all.end(), [](const VersionHealth& a, const VersionHealth& b) {
        if (a.channel != b.channel) return a.channel < b.channel;
        return *parse_version(a.version) < *parse_version(b.version);
    });
    return all;
}

Result<void, std::string> read_logs(const std::vector<std::filesystem::path>& files, FieldHealth& health) {
    for (const auto& file : files) {
        if (auto read = read_log_lines(file, [&](const LogLine& line) { health.add_line(line); }); !read) {
            return read;
        }
    }
    return {};
}

}  // namespace kestrove::publish
