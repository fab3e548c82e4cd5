/*
 * Keeps an install root's release record as JSON in a main file and a copy, and edits it under the
 * root's lock. Reading tries the main file and then the copy, and write_state replaces them in
 * that same order. change_state joins the two around a caller's edit. The functions from
 * current_version down work on a State in memory only, so what they change lasts once write_state
 * has stored it. Versions are held as text and parsed for each comparison, so an entry that does
 * not parse is carried along without ever matching.
 */
#include "store/state.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "store/layout.hpp"
#include "system/os.hpp"

namespace kestrove {

namespace json {

// Lists and channels one entry a line.
template <>
inline constexpr auto description<State> = describe("a state object",
    field("current", &State::current).optional(),
    field("previous", &State::previous).optional(),
    field("good", &State::good).optional().one_per_line(),
    field("bad", &State::bad).optional().one_per_line(),
    field("sequence", &State::sequence).optional().one_per_line(),
    field("channel", &State::channel).optional());

}  // namespace json

namespace {

// Reads of current.json in all, and the pause after each failed one.
constexpr int STATE_READ_TRIES = 5;
constexpr auto STATE_READ_PAUSE = std::chrono::milliseconds(100);

// True when an entry of the list parses to the version.
bool lists(const std::vector<std::string>& entries, const Version& version) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        // Parsed versions are compared, not their text, so an entry matches however it was
        // spelled.
        const auto parsed = parse_version(entry);
        return parsed && *parsed == version;
    });
}

// Removes every entry that parses to the version; entries that do not parse stay.
void remove_version(std::vector<std::string>& entries, const Version& version) {
    std::erase_if(entries, [&](const std::string& entry) {
        const auto parsed = parse_version(entry);
        return parsed && *parsed == version;
    });
}

}  // namespace

std::optional<State> parse_state(std::string_view text) {
    auto state = json::read_json<State>(text);
    if (!state) return std::nullopt;
    return std::move(state).value();
}

std::string state_to_text(const State& state) { return json::write_json(state); }

namespace {

// One file's record, with STATE_READ_TRIES reads for a file that is there but cannot
// be read. None when it is missing, cannot be read, holds more than MAX_STATE_SIZE or
// does not parse; missing tells which.
std::optional<State> read_state_file(const std::filesystem::path& path, bool& missing) {
    missing = false;
    for (int attempt = 0; attempt < STATE_READ_TRIES; ++attempt) {
        auto content = read_whole_file(path, MAX_STATE_SIZE);
        if (content) {
            auto parsed = parse_state(*content);
            // Text that was read but does not parse is not tried again; the caller goes straight
            // on to the copy.
            if (!parsed) return std::nullopt;
            return std::move(parsed).value();
        }
        if (content.error().not_found) {
            missing = true;
            return std::nullopt;
        }
        if (content.error().too_large) return std::nullopt;  // damaged: no later read is shorter
        // The pause follows the last failed read too, so an unreadable file costs about 5 x 100
        // ms, and two of them about a second.
        std::this_thread::sleep_for(STATE_READ_PAUSE);
    }
    return std::nullopt;
}

}  // namespace

StateRead read_state_from(const std::filesystem::path& root) {
    bool file_missing = false;
    if (auto state = read_state_file(root / path_from_utf8(STATE_FILE_NAME), file_missing)) {
        return {std::move(*state), StateSource::File};
    }
    bool copy_missing = false;
    if (auto copy = read_state_file(root / path_from_utf8(STATE_COPY_NAME), copy_missing)) {
        return {std::move(*copy), StateSource::Copy};
    }
    // Both files must be missing for this to count as a fresh root. If one is missing and the
    // other damaged, the source is Nothing, which tells the caller that a record was lost.
    return {State{}, file_missing && copy_missing ? StateSource::File : StateSource::Nothing};
}

State read_state(const std::filesystem::path& root) { return read_state_from(root).state; }

Result<void, std::string> write_state(const std::filesystem::path& root, const State& state) {
    const std::string text = state_to_text(state);
    const auto temporary = root / path_from_utf8(STATE_TEMP_NAME);
    if (auto written = write_file_flushed(temporary, text); !written) return fail(written.error().text);
    // The text is complete and flushed under the temporary name before it takes the real one, so a
    // failed write leaves the earlier record in place.
    if (auto moved = replace_file(temporary, root / path_from_utf8(STATE_FILE_NAME)); !moved) {
        return fail(moved.error().text);
    }
    const auto copy_temporary = root / path_from_utf8(STATE_COPY_TEMP_NAME);
    // The copy is touched only after current.json has been replaced, so a failure before that
    // leaves the older copy to fall back on.
    if (write_file_flushed(copy_temporary, text)) {
        (void)replace_file(copy_temporary, root / path_from_utf8(STATE_COPY_NAME));
    }
    return {};
}

StateChange change_state(const std::filesystem::path& root, const std::function<bool(State&)>& change,
                         const std::optional<State>& base) {
    // Taken before the read and held until the function returns; reading first would let another
    // process's change slip in between and be overwritten.
    auto lock = lock_root(root, STATE_LOCK_WAIT);
    StateChange result{base ? *base : read_state(root), std::nullopt};
    // Runs even when the lock was not obtained, so the caller still gets the edited record along
    // with the error and can pass it back as base later.
    const bool wanted = change(result.state);
    if (!lock) {
        result.error = lock.error();
    } else if (wanted) {
        if (auto written = write_state(root, result.state); !written) result.error = written.error();
    }
    return result;
}

std::optional<Version> current_version(const State& state) {
    return state.current ? parse_version(*state.current) : std::nullopt;
}

std::optional<Version> previous_version(const State& state) {
    return state.previous ? parse_version(*state.previous) : std::nullopt;
}

bool is_good(const State& state, const Version& version) { return lists(state.good, version); }

bool is_bad(const State& state, const Version& version) { return lists(state.bad, version); }

void mark_good(State& state, const Version& version) {
    remove_version(state.bad, version);
    if (!is_good(state, version)) state.good.push_back(version.to_string());
}

std::optional<Version> mark_bad(State& state, const Version& version) {
    if (!is_bad(state, version)) state.bad.push_back(version.to_string());
    remove_version(state.good, version);
    // With current 2.0.0 and previous 1.9.0, marking 2.0.0 bad makes 1.9.0 current and leaves
    // previous empty. With no previous, current becomes empty as well and the result is none.
    if (const auto current = current_version(state); current && *current == version) {
        state.current = state.previous;
        state.previous.reset();
    }
    return current_version(state);
}

void set_current(State& state, const Version& version, const Manifest& manifest) {
    // Must come before current is overwritten. An old current that is not good leaves previous
    // alone: with previous 1.1.0 and an unproven current 1.2.0, installing 1.3.0 keeps 1.1.0 as
    // the release to fall back to.
    if (const auto old = current_version(state); old && *old != version && is_good(state, *old)) {
        state.previous = old->to_string();
    }
    state.current = version.to_string();
    // A channel seen for the first time starts at 0 here. The maximum keeps the number from going
    // down: with 12 accepted, a manifest of sequence 9 leaves 12.
    std::uint64_t& accepted = state.sequence[manifest.channel];
    accepted = std::max(accepted, manifest.sequence);
    state.channel = manifest.channel;
}

std::uint64_t accepted_sequence(const State& state, std::string_view channel) {
    const auto found = state.sequence.find(std::string(channel));
    return found == state.sequence.end() ? 0 : found->second;
}

}  // namespace kestrove
