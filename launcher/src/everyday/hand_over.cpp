/*
 * Starts the launcher now in place with this run's options and does not wait for it. If that
 * fails, the everyday start runs again in this process, whether or not the old launcher could be
 * put back.
 */
#include "everyday/hand_over.hpp"

#include "base/text.hpp"
#include "common/log.hpp"
#include "everyday/everyday_start.hpp"
#include "store/launcher_replace.hpp"
#include "store/layout.hpp"
#include "win/arguments_launch.hpp"

namespace kestrove {

int hand_over(const std::filesystem::path& root, const Options& options) {
    log_line("a newer launcher is in place: handing over");
    const auto started = launch_with_arguments(
        ArgumentsLaunch{.program = launcher_path(root), .args = launcher_args(options, ChannelArgument::Give)});
    if (started) return 0;  // the handle is released without waiting

    log_line("the new launcher did not start (" + started.error().text + "); putting the old one back");
    if (const auto back = put_old_launcher_back(root); !back) {
        log_line("the old launcher could not be put back: " + back.error());
    }
    // A second HandOver is not followed, so handing over cannot go on in circles.
    return run_everyday_start(root, options) == EverydayEnd::Done ? 0 : 1;
}

}  // namespace kestrove
