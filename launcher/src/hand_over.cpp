#include "launcher_replace.hpp"
#include "layout.hpp"
#include "log.hpp"
#include "modes.hpp"
#include "process_start.hpp"
#include "text.hpp"

namespace kestrove {

int hand_over(const std::filesystem::path& root, const Options& options) {
    log_line("a newer launcher is in place: handing over");
    std::vector<std::string> args;
    if (options.root) {
        args.push_back("--root");
        args.push_back(path_to_utf8(*options.root));
    }
    if (options.channel) {
        args.push_back("--channel");
        args.push_back(*options.channel);
    }
    args.insert(args.end(), options.pass_through.begin(), options.pass_through.end());

    const auto started = start_process(ProcessStart{launcher_path(root), args, std::nullopt, std::nullopt});
    if (started) return 0;  // the handle is released without waiting

    log_line("the new launcher did not start (" + started.error() + "); putting the old one back");
    if (const auto back = put_old_launcher_back(root); !back) {
        log_line("the old launcher could not be put back: " + back.error());
    }
    const int result = run_everyday_start(root, options);
    return result == HAND_OVER ? 1 : result;
}

}  // namespace kestrove
