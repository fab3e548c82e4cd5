#include "setup/setup_flow.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"
#include "choices/choices_page.hpp"
#include "common/log.hpp"
#include "common/message_box.hpp"
#include "flows/install_root.hpp"
#include "flows/instance.hpp"
#include "flows/registration.hpp"
#include "flows/removal_record.hpp"
#include "flows/repair.hpp"
#include "flows/root_folder.hpp"
#include "setup/setup_phase.hpp"
#include "setup/progress_window.hpp"
#include "store/generation.hpp"
#include "store/launcher_replace.hpp"
#include "store/layout.hpp"
#include "store/root_mark.hpp"
#include "store/state.hpp"
#include "system/os.hpp"
#include "system/win_process.hpp"
#include "win/file_identity.hpp"
#include "win/arguments_launch.hpp"

namespace kestrove {
namespace {

constexpr std::string_view CAPTION = "Kestrove setup";

// The setup's box; the deployment's setup, which runs at sign-in with nobody asking for
// it, shows none and only logs the line the box would have logged.
void tell(const Options& options, std::string_view text, MessageIcon icon) {
    if (options.deployment) {
        log_line("message: " + std::string(text));
    } else {
        show_message(CAPTION, text, icon);
    }
}

// Copies the running program to root\Kestrove.exe, keeping the previous launcher as
// Kestrove.exe.old; at every moment Kestrove.exe is the previous launcher or the copy
// (write_launcher_file).
Result<void, std::string> copy_self_into(const std::filesystem::path& root) {
    const std::filesystem::path own = running_program_path().value_or(std::filesystem::path());
    if (auto written = write_launcher_file(root, own); !written) return fail(written.error().text);
    return {};
}

// An older setup file run again (the usual one kept from an invite) must not take a
// newer installed launcher back, and with it the trusted keys. The installed launcher
// is asked its generation; when it is higher than this program's, it runs the whole
// setup itself with the same arguments, and its exit code is the result. None when the
// setup goes on here: no launcher installed, this is it, or it did not answer (then
// this setup repairs it).
std::optional<int> hand_setup_to_newer_launcher(const std::filesystem::path& root, const Options& options) {
    const std::filesystem::path installed = launcher_path(root);
    if (!entry_exists(installed) || is_installed_launcher(root)) return std::nullopt;
    const auto generation = ask_generation(installed);
    if (!generation || *generation <= LAUNCHER_GENERATION) return std::nullopt;

    open_log(root);
    log_line("a newer launcher is installed (generation " + std::to_string(*generation) + "): handing the setup over");
    std::vector<std::string> args{"--setup"};
    for (const std::string& a : options.arguments) {
        if (a != "--setup") args.push_back(a);
    }
    const auto started = launch_with_arguments(ArgumentsLaunch{.program = installed, .args = args});
    if (!started) {
        tell(options, "Kestrove could not be set up: the installed launcher did not start: " + started.error().text,
             MessageIcon::Error);
        return 1;
    }
    ::WaitForSingleObject(started->get(), INFINITE);
    return static_cast<int>(process_exit_code(started->get()).value_or(1));
}

}  // namespace

Choices parse_choose(std::string_view text) {
    Choices c;
    c.start_menu = text.find('s') != std::string_view::npos;
    c.desktop = text.find('d') != std::string_view::npos;
    c.start_with_windows = text.find('w') != std::string_view::npos;
    c.open_when_done = text.find('o') != std::string_view::npos;
    return c;
}

int run_setup(const std::filesystem::path& root, const Options& options) {
    // A folder given with --root that already holds something else is not taken: its
    // uninstall would empty it. Nothing is written into it, not even the log.
    if (options.root && holds_other_files(root)) {
        if (!options.quiet) {
            tell(options, other_files_text(root), MessageIcon::Error);
        }
        return 1;
    }
    if (const auto handed = hand_setup_to_newer_launcher(root, options)) return *handed;
    const bool repair = entry_exists(launcher_path(root));
    Choices choices;
    if (options.quiet) {
        choices = options.choose ? parse_choose(*options.choose) : USUAL_CHOICES;
    } else {
        const auto chosen = show_choices_page(repair);
        if (!chosen) return 0;  // cancelled: nothing has been written anywhere
        choices = *chosen;
    }

    const std::string root_text = path_to_utf8(root);
    // Made before the log, which lives inside it: outside the profile with its own access list.
    if (const auto made = make_install_root(root); !made) {
        tell(options, "Could not make the folder " + root_text + ": " + made.error(), MessageIcon::Error);
        return 1;
    }
    // The mark comes first, so that the uninstall knows the folder for Kestrove's
    // whatever the setup gets to write after it.
    const auto marked = write_root_mark(root);
    if (!marked && !is_kestrove_root(root)) {
        tell(options, "Could not write into " + root_text + ": " + marked.error(), MessageIcon::Error);
        return 1;
    }
    open_log(root);
    if (options.deployment) log_line("deployment: setting up for this user");
    log_line("setup choices: " + choices_text(choices));
    if (!marked) log_line("the install root's mark not written: " + marked.error());
    const auto claim = claim_instance(root, "Setup", "all");
    if (!claim) {
        tell(options, "Kestrove could not be installed: " + claim.error() + ".", MessageIcon::Error);
        return 1;
    }
    if (!claim->claimed) {
        tell(options, "Kestrove is already being installed. On a slow line this takes a few minutes.",
                     MessageIcon::Information);
        return 0;
    }
    // The user's own setup undoes the user's record of removing Kestrove: the
    // deployment's setup leaves it to the user.
    if (!options.deployment) {
        if (const auto cleared = clear_removed_by_user(); !cleared) {
            log_line("the record of the user's removal not cleared: " + cleared.error());
        }
    }
    if (!is_installed_launcher(root)) {
        if (const auto copied = copy_self_into(root); !copied) {
            tell(options, "Could not copy Kestrove into " + root_text + ": " + copied.error(),
                         MessageIcon::Error);
            return 1;
        }
    }

    State state = read_state(root);
    if (options.channel) {
        // Not written (disk full, say): the install below names the channel again.
        state = change_state(root, [&](State& s) {
                    s.channel = *options.channel;
                    return true;
                }).state;
    }
    const auto current = current_version(state);
    std::error_code ec;
    const bool had_release = current && std::filesystem::is_regular_file(program_path(root, *current), ec);

    // This run's download progress and the user's cancel: the window shows and sets them.
    ProgressState progress;
    Result<InstalledRelease, RepairError> installed = fail(RepairError{});
    {
        ProgressWindow window = options.deployment ? ProgressWindow() : open_progress_window(progress);
        installed = repair_install(root, options, product_timing(), progress);
        if (installed) write_phase(progress, SetupPhase::Starting);
        close_progress_window(std::move(window));
    }
    if (!installed) {
        if (progress.cancel_requested.load()) return 0;
        if (!had_release) {
            tell(options,
                 "Kestrove could not be installed: " + installed.error().message() +
                     ".\n\nCheck the internet connection and try again.",
                 MessageIcon::Error);
            return 1;
        }
        log_line("setup: the current release was not installed (" + installed.error().message() +
                 "); keeping the installed version");
    }

    if (options.register_with_windows) {
        // The registration's registry failures are not reported: the setup has done its
        // work, the shortcuts log their own, and the next setup or repair writes it all
        // again.
        (void)register_with_windows(root, options.root.has_value(), choices);
    }
    if (!choices.open_when_done) return 0;

    const auto started = launch_with_arguments(
        ArgumentsLaunch{.program = launcher_path(root), .args = launcher_args(options, ChannelArgument::Leave)});
    if (!started) {
        tell(options, "Kestrove was installed but did not start: " + started.error().text, MessageIcon::Error);
        return 1;
    }
    return 0;
}

}  // namespace kestrove
