#include "common/channels.hpp"

#include <algorithm>

namespace kestrove {

bool is_channel(std::string_view name) { return std::find(CHANNELS.begin(), CHANNELS.end(), name) != CHANNELS.end(); }

std::string request_channel(const std::optional<std::string>& asked, const State& state) {
    if (asked) return *asked;
    if (state.channel) return *state.channel;
    return std::string(DEFAULT_CHANNEL);
}

}  // namespace kestrove
