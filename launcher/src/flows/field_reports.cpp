/*
 * Sends one small report about a release without making the caller wait for the network. Policy,
 * install id and address are settled on the calling thread, where each failure ends the send
 * early; only the request runs on a detached thread. That thread and the returned handle meet in
 * one shared block, a flag guarded by a mutex and a condition variable, which lives until the last
 * of them lets go.
 */
#include "flows/field_reports.hpp"

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.hpp"
#include "flows/update_ring.hpp"
#include "store/report_id.hpp"
#include "store/rollout.hpp"
#include "win/registry.hpp"

namespace kestrove {

struct ReportInFlight::Shared {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
};

bool ReportInFlight::finished_within(std::chrono::milliseconds wait) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // The flag is tested before any waiting, so a thread that finished earlier gives true at once,
    // even with a wait of zero, and a spurious wake-up does not count as the end.
    return shared_->finished_changed.wait_for(lock, wait, [&] { return shared_->finished; });
}

namespace {

std::string failure_line(FieldEvent event, const Version& version, std::string_view why) {
    return std::string(report_event_name(event)) + " report of " + version.to_string() + " not sent: " + std::string(why);
}

}  // namespace

ReportsPolicy read_reports_policy() {
    ReportsPolicy policy;
    look_in_policies(REPORTS_VALUE, [&](HKEY key, const std::string& where) {
        const auto value = read_dword_value(key, REPORTS_VALUE);
        if (value) {
            policy.on = *value != 0;
            return true;
        }
        // A missing value is the ordinary case and leaves no note.
        if (value.error().kind != RegistryError::Kind::Missing) {
            policy.notes.push_back("policy " + where + " ignored: it is not a REG_DWORD");
        }
        return false;
    });
    return policy;
}

std::optional<ReportInFlight> send_field_report(const std::filesystem::path& root, const FieldReport& report,
                                                std::chrono::milliseconds limit) {
    const ReportsPolicy policy = read_reports_policy();
    for (const std::string& note : policy.notes) log_line(note);
    if (!policy.on) return std::nullopt;
    auto id = read_or_make_install_id(root);
    if (!id) {
        log_line(failure_line(report.event, report.version, id.error()));
        return std::nullopt;
    }
    if (id->replaced) log_line("a new install id replaced the one in data\\install-id (" + *id->replaced + ")");
    std::optional<std::string> url =
        report_url(report.server, report.channel, report.version, report.event, report_id(id->id, report.version));
    if (!url) {
        log_line(failure_line(report.event, report.version, "its channel or version cannot stand in a request path"));
        return std::nullopt;
    }

    // The thread owns its copies and shares only this state: a launcher that ends while
    // the request is under way ends the thread with the process and nothing waits for it.
    auto shared = std::make_shared<ReportInFlight::Shared>();
    try {
        // Everything is captured by value because report is the caller's reference and may be gone
        // before the request ends.
        std::thread([shared, url = std::move(*url), event = report.event, version = report.version, limit] {
            const Result<unsigned, NetError> sent = send_report(url, limit);
            if (!sent) {
                log_line(failure_line(event, version, sent.error().message()));
            } else if (*sent < 200 || *sent > 299) {
                // Any status outside 200 to 299 lands here: 204 stays silent, 404 is logged.
                log_line(failure_line(event, version, "the server answered HTTP " + std::to_string(*sent)));
            }
            // Comes after any log line, so whoever sees the flag set can already find the line in
            // the log.
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->finished = true;
            shared->finished_changed.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        // std::thread throws when the system cannot start one; caught here, that costs the report
        // and not the caller.
        log_line(failure_line(report.event, report.version, std::string("no thread for it: ") + e.what()));
        return std::nullopt;
    }
    return ReportInFlight(std::move(shared));
}

}  // namespace kestrove
