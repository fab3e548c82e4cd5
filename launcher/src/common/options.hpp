#pragma once
// The parsed command line.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kestrove {

// The default update server; a build setting (KESTROVE_DEFAULT_SERVER).
std::string default_server_url();

struct Options {
    std::vector<std::string> arguments;     // the command line as given, without the program name
    std::string server = default_server_url();
    std::vector<std::string> pass_through;  // launcher options meant for the app, and unknown arguments
    std::vector<std::string> app_args;      // the arguments given to the app (built at entry)
    std::optional<std::filesystem::path> root;
    std::optional<std::string> channel;     // only "stable" or "beta"
    std::optional<std::string> choose;
    std::optional<std::string> profile;
    bool register_with_windows = true;                  // false after --no-register
    bool setup = false;
    bool uninstall = false;
    bool quiet = false;
    bool deployment = false;  // --deployment: the machine's deployment at this user's sign-in
    bool data_dir_given = false;
};

// Reads the arguments (without the program name). Fails with "{option} needs a
// value" when an option that takes a value is the last argument.
Result<Options, std::string> parse_options(const std::vector<std::string>& args);

// Whether launcher_args names the channel.
enum class ChannelArgument { Leave, Give };

// The arguments that start the installed launcher for the same install: "--root" and
// the root when --root was given, "--channel" and the channel when asked and given,
// then pass_through.
std::vector<std::string> launcher_args(const Options& options, ChannelArgument channel);

// app_args: pass_through, plus "--data-dir" and root\data-{profile} (or root\data)
// when --root was given without --data-dir.
std::vector<std::string> build_app_args(const Options& options);

}  // namespace kestrove
