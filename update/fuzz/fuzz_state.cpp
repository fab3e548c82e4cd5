// libFuzzer target: the state file reader, and the text written for what it reads.
#include <cstdlib>
#include <string_view>

#include "store/state.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto state = parse_state(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;

    // The written text reads back as the same record, and writing it again gives the
    // same text.
    const std::string text = state_to_text(*state);
    const auto again = parse_state(text);
    if (!again || *again != *state || state_to_text(*again) != text) std::abort();

    // The record's operations never fail on what was read.
    State changed = *state;
    if (const auto current = current_version(changed)) {
        mark_good(changed, *current);
        (void)mark_bad(changed, *current);
    }
    if (const auto previous = previous_version(changed)) (void)is_bad(changed, *previous);
    if (changed.channel) (void)accepted_sequence(changed, *changed.channel);
    return 0;
}
