#include "common/options.hpp"

#include "base/text.hpp"
#include "common/channels.hpp"
#include "store/layout.hpp"

// The build sets it, and sets it only here (launcher/CMakeLists.txt).
#ifndef KESTROVE_DEFAULT_SERVER
#error "KESTROVE_DEFAULT_SERVER is a build setting"
#endif

namespace kestrove {

std::string default_server_url() { return KESTROVE_DEFAULT_SERVER; }

Result<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takes_value = a == "--root" || a == "--channel" || a == "--choose" || a == "--server" ||
                                 a == "--profile" || a == "--data-dir";
        if (takes_value) {
            if (i + 1 >= args.size()) return fail(a + " needs a value");
            const std::string& value = args[++i];
            if (a == "--root") {
                o.root = path_from_utf8(value);
            } else if (a == "--channel") {
                if (is_channel(value)) o.channel = value;
                else o.channel.reset();
            } else if (a == "--choose") {
                o.choose = value;
            } else {
                if (a == "--server") o.server = value;
                if (a == "--profile") o.profile = value;
                if (a == "--data-dir") o.data_dir_given = true;
                o.pass_through.push_back(a);
                o.pass_through.push_back(value);
            }
        } else if (a == "--setup") {
            o.setup = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--uninstall") {
            o.uninstall = true;
        } else if (a == "--deployment") {
            o.deployment = true;
        } else if (a == "--no-register") {
            o.register_with_windows = false;
        } else {
            o.pass_through.push_back(a);
        }
    }
    return o;
}

// The one-time options --setup, --quiet, --uninstall, --no-register and --choose are left out.
// Server, profile and data folder travel inside pass_through, where the started launcher parses
// them again.
std::vector<std::string> launcher_args(const Options& options, ChannelArgument channel) {
    std::vector<std::string> args;
    if (options.root) {
        args.push_back("--root");
        args.push_back(path_to_utf8(*options.root));
    }
    if (channel == ChannelArgument::Give && options.channel) {
        args.push_back("--channel");
        args.push_back(*options.channel);
    }
    args.insert(args.end(), options.pass_through.begin(), options.pass_through.end());
    return args;
}

std::vector<std::string> build_app_args(const Options& options) {
    std::vector<std::string> args = options.pass_through;
    // A --data-dir from the user is already in pass_through; adding the derived one would give the
    // app two.
    if (options.root && !options.data_dir_given) {
        const std::string folder = data_folder_name(options.profile);
        args.push_back("--data-dir");
        args.push_back(path_to_utf8(*options.root / path_from_utf8(folder)));
    }
    return args;
}

}  // namespace kestrove
