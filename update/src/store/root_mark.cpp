/*
 * Decides from file contents whether a folder is an install root, and writes the mark that settles
 * it. The mark is compared first; only when it does not match are the state file and then its copy
 * parsed, and the first one that qualifies ends the search. Links are refused before a file is
 * read, and a file that cannot be read counts as no evidence, not as an error.
 */
#include "store/root_mark.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "store/state.hpp"
#include "system/os.hpp"

namespace kestrove {
namespace {

// Room for a mark with a few bytes more than it should hold, so that those are seen.
constexpr std::size_t MARK_READ_LIMIT = 4096;

bool lists_a_version(const std::vector<std::string>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const std::string& entry) { return parse_version(entry).has_value(); });
}

// A sequence entry or a channel is enough without any version; a good or bad list counts only when
// at least one of its entries parses.
bool records_a_release(const State& state) {
    return current_version(state) || previous_version(state) || lists_a_version(state.good) ||
           lists_a_version(state.bad) || !state.sequence.empty() || state.channel.has_value();
}

bool is_state_file(const std::filesystem::path& file) {
    if (is_link_entry(file)) return false;
    const auto text = read_whole_file(file, MAX_STATE_SIZE);
    if (!text) return false;
    const std::optional<State> state = parse_state(*text);
    return state && records_a_release(*state);
}

}  // namespace

bool has_root_mark(const std::filesystem::path& root) {
    const std::filesystem::path mark = root_mark_path(root);
    if (is_link_entry(mark)) return false;
    const auto text = read_whole_file(mark, MARK_READ_LIMIT);
    return text && *text == ROOT_MARK_TEXT;
}

bool holds_kestrove_state(const std::filesystem::path& root) {
    return is_state_file(root / path_from_utf8(STATE_FILE_NAME)) ||
           is_state_file(root / path_from_utf8(STATE_COPY_NAME));
}

bool is_kestrove_root(const std::filesystem::path& root) { return has_root_mark(root) || holds_kestrove_state(root); }

Result<void, std::string> write_root_mark(const std::filesystem::path& root) {
    if (has_root_mark(root)) return {};
    const std::filesystem::path mark = root_mark_path(root);
    if (is_link_entry(mark)) return fail(path_to_utf8(mark) + " is a link");
    auto written = write_file_flushed(mark, ROOT_MARK_TEXT);
    // Another process may have written the same mark meanwhile, holding the file.
    if (has_root_mark(root)) return {};
    // Reached only when the mark does not read right: the write's own error is given first, and
    // the last line covers a write that reported success.
    if (!written) return fail(written.error().text);
    return fail(path_to_utf8(mark) + " does not read back as written");
}

}  // namespace kestrove
