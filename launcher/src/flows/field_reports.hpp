#pragma once
// Field reports (net/field_report.hpp) as the launcher sends them: each on a thread of
// its own, once, never waited for, unless an administrator turned them off with the
// policy value Reports (REG_DWORD 0) under Software\Policies\Kestrove of
// HKEY_LOCAL_MACHINE, else of HKEY_CURRENT_USER.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "net/field_report.hpp"

namespace kestrove {

inline constexpr const char* REPORTS_VALUE = "Reports";

// Whether the policy lets reports go (on when no hive sets it), and lines for the log:
// each value that was ignored because it is not a REG_DWORD. The first hive whose
// value is a REG_DWORD decides: 0 is off, any other number on.
struct ReportsPolicy {
    bool on = true;
    std::vector<std::string> notes;
};
ReportsPolicy read_reports_policy();

// One report: which release, on which channel, what happened, and where it goes.
struct FieldReport {
    std::string server;   // the update server's base URL
    std::string channel;  // the channel the release came from
    Version version;
    FieldEvent event = FieldEvent::Good;
};

// A report's thread, for tests: the product lets it go. Dropping it neither waits for
// nor stops the thread, which owns everything it uses.
class ReportInFlight {
public:
    struct Shared;
    explicit ReportInFlight(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // True when the thread has finished (its one log line, if any, written) within wait.
    bool finished_within(std::chrono::milliseconds wait) const;

private:
    std::shared_ptr<Shared> shared_;
};

// Sends the report unless the policy turns reports off: reads (or makes, as the staged
// rollout does) the root's install id on the calling thread, then sends the request on
// a thread of its own within limit, one attempt, and lets it go. A failure is logged
// in one line ("{event} report of {version} not sent: {why}"), the thread's own when
// the request failed; nothing is kept or tried again. None when nothing was sent on
// its way (reports off, a channel or version that cannot stand in the path, no
// install id, no thread).
std::optional<ReportInFlight> send_field_report(const std::filesystem::path& root, const FieldReport& report,
                                                std::chrono::milliseconds limit);

}  // namespace kestrove
