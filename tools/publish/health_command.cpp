// kestrove-publish health: what the launchers' reports in access logs say of each release.
#include <cstdio>

#include "base/json_writer.hpp"
#include "base/version.hpp"
#include "field_health.hpp"
#include "health_commands.hpp"
#include "health_text.hpp"
#include "publish.hpp"

namespace kestrove::publish {
namespace {

// Six decimals keep four of the percent: 14 of 804 gives 0.017413.
std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Writes the object by hand, one version to a line. Channel and version go through append_string
// because they are text; the other values are numbers and need no quoting.
std::string to_json(std::vector<VersionHealth>& versions, const LineCounts& counts) {
    std::string text = "{\"versions\": [";
    bool first = true;
    for (const VersionHealth& v : versions) {
        // The comma goes before every object but the first, so none trails the last one.
        text += first ? "\n  {" : ",\n  {";
        first = false;
        text += "\"channel\": ";
        json::append_string(text, v.channel);
        text += ", \"version\": ";
        json::append_string(text, v.version);
        text += ", \"installs\": " + std::to_string(v.installs) + ", \"good\": " + std::to_string(v.good) +
                ", \"bad\": " + std::to_string(v.bad) + ", \"refused\": " + std::to_string(v.refused);
        // Without trials the rate would read as a real 0, so null marks it as unknown.
        if (v.judged == 0) {
            text += ", \"bad_rate\": null, \"bad_rate_low\": null, \"bad_rate_high\": null}";
        } else {
            text += ", \"bad_rate\": " + json_number(v.bad_rate.value) +
                    ", \"bad_rate_low\": " + json_number(v.bad_rate.low) +
                    ", \"bad_rate_high\": " + json_number(v.bad_rate.high) + "}";
        }
    }
    // An empty list closes on the same line, as [].
    text += versions.empty() ? "]" : "\n]";
    text += ", \"lines\": " + std::to_string(counts.lines) + ", \"reports\": " + std::to_string(counts.reports) +
            ", \"skipped\": {\"not_reports\": " + std::to_string(counts.other) +
            ", \"unreadable\": " + std::to_string(counts.unreadable) + "}}\n";
    return text;
}

}  // namespace

// All logs are read before anything goes to out, so a damaged second log leaves no half report
// behind.
int run_health(const HealthOptions& options, std::ostream& out, std::ostream& err) {
    HealthFilter filter{options.channel, std::nullopt, std::nullopt};
    if (options.version) {
        const auto version = parse_version(*options.version);
        if (!version) {
            err << "kestrove-publish: --version " << *options.version << " is not a version\n";
            return EXIT_USAGE;
        }
        // The filter compares versions as text, so the one given is first brought to its canonical
        // form.
        filter.version = version->to_string();
    }
    FieldHealth health(filter);
    if (auto read = read_logs(options.logs, health); !read) {
        err << "kestrove-publish: " << read.error() << "\n";
        return EXIT_FAILED;
    }
    auto versions = health.versions();
    if (options.json) {
        out << to_json(versions, health.counts());
        return EXIT_OK;
    }
    // The line counts still follow, which shows whether the logs were empty or held other
    // requests. The JSON form shows this as an empty versions list instead.
    if (versions.empty()) out << "no reports" << (options.channel || options.version ? " of what was asked" : "") << "\n";
    for (const VersionHealth& v : versions) out << health_line(v) << "\n";
    out << lines_read(health.counts()) << "\n";
    return EXIT_OK;
}

}  // namespace kestrove::publish
