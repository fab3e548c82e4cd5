#pragma once
// The release state: current.json under the install root.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "formats/manifest.hpp"

namespace kestrove {

struct State {
    std::optional<std::string> current;
    std::optional<std::string> previous;
    std::vector<std::string> good;
    std::vector<std::string> bad;
    std::map<std::string, std::uint64_t> sequence;  // ordered by the bytes of the channel name
    std::optional<std::string> channel;

    friend bool operator==(const State&, const State&) = default;
};

// Where read_state found the record.
enum class StateSource {
    File,       // current.json (or there is none yet: no install has written one)
    Copy,       // current.json could not be read or was damaged: its last good copy
    Nothing,    // neither could be read: the empty record
};

struct StateRead {
    State state;
    StateSource source = StateSource::File;
};
// The most either file of the state may hold: a record of years of releases is a few
// KB. A larger file (a huge or sparse one) is damaged and never read further.
inline constexpr std::size_t MAX_STATE_SIZE = std::size_t{1} << 20;

// Reads root\current.json. Never fails: other read errors than a missing file or a
// file above MAX_STATE_SIZE are retried (5 reads, 100 ms apart). When current.json is missing, damaged or cannot
// be read, its last good copy (current.json.good) is read instead, so that the record
// of good and bad releases and the channels' sequences is not lost; only when neither
// can be read is the record empty. With no install yet (neither file exists) the
// record is empty and the source File.
StateRead read_state_from(const std::filesystem::path& root);
// read_state_from's record.
State read_state(const std::filesystem::path& root);
// Writes current.json.new (flushed), then moves it over current.json; then writes
// the last good copy the same way (current.json.good.new, moved over
// current.json.good). On failure current.json is unchanged and the system's error
// text is returned; a failure of the copy alone is not one (the next write tries it
// again).
Result<void, std::string> write_state(const std::filesystem::path& root, const State& state);

// How long change_state waits for another process's change of the same root.
inline constexpr std::chrono::milliseconds STATE_LOCK_WAIT{30000};

// What change_state did.
struct StateChange {
    State state;                      // the record as changed, written or not
    std::optional<std::string> error; // why it was not written; none when it was (or needed no write)
};

// Changes the state in one step that no other process of the root interleaves with:
// takes the root's lock, reads the record afresh (as read_state does), lets change
// edit it and writes it (as write_state does) unless change returns false. With a
// base, change edits that record instead of the file's (a run that carries on from
// memory after a failed write). The lock is held only for this one change, so the
// state is never written from a copy read earlier. On failure (the lock or the write)
// current.json is unchanged and error says why.
StateChange change_state(const std::filesystem::path& root, const std::function<bool(State&)>& change,
                         const std::optional<State>& base = std::nullopt);

// The strict parse: unknown fields ignored, absent fields at their defaults; none for
// a damaged text (a field given twice, a wrong type, a negative, fractional or too
// large sequence number, anything but white space after the object).
std::optional<State> parse_state(std::string_view json);
// The fixed text of current.json: two-space indent, fields in their fixed order,
// sequence entries in byte order of the channel, no line break at the end.
std::string state_to_text(const State& state);

// The parsed current or previous version; none when absent or unparseable.
std::optional<Version> current_version(const State& state);
std::optional<Version> previous_version(const State& state);
// True when an entry of good (bad) parses to a version equal to the given one.
bool is_good(const State& state, const Version& version);
bool is_bad(const State& state, const Version& version);
// Removes the version from bad and appends its canonical text to good unless listed.
void mark_good(State& state, const Version& version);
// Marks a version bad (falling back to previous when it was current); gives the new current.
std::optional<Version> mark_bad(State& state, const Version& version);
// Records a just-installed release as current (the old current becomes previous when good).
void set_current(State& state, const Version& version, const Manifest& manifest);
// The highest sequence accepted for the channel; 0 when there is none.
std::uint64_t accepted_sequence(const State& state, std::string_view channel);

}  // namespace kestrove
