#pragma once
// The release channels an install may follow, and which one it asks the server for.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "store/state.hpp"

namespace kestrove {

// Every channel, in the order their waiting updates are installed.
inline constexpr std::array<std::string_view, 2> CHANNELS = {"stable", "beta"};
// The channel of an install that names none.
inline constexpr std::string_view DEFAULT_CHANNEL = "stable";

// True when name is one of CHANNELS, exactly (letter case included).
bool is_channel(std::string_view name);

// The channel to ask the server for: the one asked for (the --channel option, the app's
// question), else the state's, else DEFAULT_CHANNEL.
std::string request_channel(const std::optional<std::string>& asked, const State& state);

}  // namespace kestrove
