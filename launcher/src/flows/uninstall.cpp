#include "flows/uninstall.hpp"

#include <windows.h>

#include <optional>
#include <system_error>
#include <string>

#include "base/text.hpp"
#include "common/log.hpp"
#include "common/message_box.hpp"
#include "flows/cleanup_command.hpp"
#include "flows/install_root.hpp"
#include "flows/removal_record.hpp"
#include "flows/unregistration.hpp"
#include "store/layout.hpp"
#include "store/root_mark.hpp"
#include "system/os.hpp"
#include "win/credentials.hpp"
#include "win/processes.hpp"
#include "win/shell_folders.hpp"

namespace kestrove {
namespace {

constexpr const wchar_t* QUESTION_TITLE = L"Remove Kestrove";
constexpr const wchar_t* QUESTION_TEXT =
    L"Kestrove will be removed from this PC.\n\nKeep this PC's settings (sound devices, window places, look) for a "
    L"later install?\n\nYes keeps them, No removes everything.";

// Yes keeps the settings, No removes everything; none for Cancel or a closed box.
std::optional<bool> ask_keep_settings() {
    switch (::MessageBoxW(nullptr, QUESTION_TEXT, QUESTION_TITLE, MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES:
            return true;
        case IDNO:
            return false;
        default:
            return std::nullopt;
    }
}

void delete_shortcut(const std::optional<std::filesystem::path>& file) {
    if (file) ::DeleteFileW(file->c_str());
}

// When the paths cannot be given to the command shell: what this process can do
// itself is done, and what stays is logged.
void finish_without_shell(const std::filesystem::path& root, bool remove_root, const std::string& reason) {
    if (is_installed_launcher(root)) {
        log_line("the launcher file stays: " + reason);
    } else if (remove_root) {
        // Empty by now unless something in it was in use; only an empty folder goes.
        ::RemoveDirectoryW(root.c_str());
    }
    std::error_code ec;
    if (remove_root && std::filesystem::exists(root, ec)) log_line("the install folder stays: " + reason);
}

// A root whose files stay: only what names it is unregistered, and the stored sign-in,
// which carries no root, goes only with a Kestrove install. Nothing runs afterwards.
int leave_root(const std::filesystem::path& root, const Options& options, const std::string& refusal) {
    const std::string root_text = path_to_utf8(root);
    log_line("the files under " + root_text + " are left as they are: it " + refusal);
    unregister_root_from_windows(root);
    if (is_kestrove_root(root)) {
        remove_stored_credentials();
        log_line("only the registrations that name " + root_text + " are removed, and the stored sign-in");
    } else {
        log_line("only the registrations that name " + root_text + " are removed; the stored sign-in is kept");
    }
    if (!options.quiet) {
        show_message("Kestrove", root_text + " " + refusal + ": no files were removed.", MessageIcon::Information);
    }
    return 0;
}

}  // namespace

int run_uninstall(const std::filesystem::path& root, const Options& options) {
    bool keep_settings = false;
    if (!options.quiet) {
        const std::optional<bool> answer = ask_keep_settings();
        if (!answer) return 0;
        keep_settings = *answer;
    }
    log_line(std::string("uninstall (keep settings: ") + (keep_settings ? "true" : "false") + ")");
    // The user removed Kestrove: the machine's deployment does not set it up again at the
    // next sign-in. The record is not one of the registrations, which go below.
    if (is_kestrove_root(root)) {
        if (auto recorded = record_removed_by_user(); !recorded) {
            log_line("the user's removal not recorded: " + recorded.error());
        }
    }

    // Only a recognised install is emptied, and only its programs are ended.
    if (const std::optional<std::string> refusal = install_root_refusal(root)) {
        return leave_root(root, options, *refusal);
    }

    end_app_processes(root);
    unregister_from_windows();
    remove_stored_credentials();
    delete_shortcut(start_menu_shortcut_path());
    delete_shortcut(desktop_shortcut_path());
    if (keep_settings) {
        // The kept settings are found again by a later setup of this folder (an install
        // from before the mark has none yet).
        if (auto marked = write_root_mark(root); !marked) {
            log_line("the install root's mark not written: " + marked.error());
        }
    }
    clear_root(root, keep_settings);

    if (!options.quiet) show_message("Kestrove", "Kestrove was removed from this PC.", MessageIcon::Information);

    // cmd.exe's del and rmdir /s follow a link (under Wine a link to a folder is never
    // removed, and rmdir /s empties what it points at): with a link left in the root
    // the shell deletes no folder, and a launcher that is a link is not given to it.
    if (is_link_entry(launcher_path(root))) {
        log_line("the launcher is a link that could not be removed: no clean-up runs after this process");
        return 0;
    }
    const bool link_left = holds_a_link(root);
    if (link_left && !keep_settings) log_line("the install folder stays: a link in it could not be removed");
    const bool remove_root = !keep_settings && !link_left;
    if (auto command = cleanup_command(root, remove_root)) {
        (void)start_cleanup(*command);
    } else {
        finish_without_shell(root, remove_root, command.error());
    }
    return 0;
}

}  // namespace kestrove
