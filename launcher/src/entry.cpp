#include "entry.hpp"

#include <windows.h>

#include "base/text.hpp"
#include "common/log.hpp"
#include "common/message_box.hpp"
#include "common/options.hpp"
#include "everyday/everyday_start.hpp"
#include "flows/deployment.hpp"
#include "flows/removal_record.hpp"
#include "flows/install_root.hpp"
#include "flows/uninstall.hpp"
#include "everyday/hand_over.hpp"
#include "questions/app_answer.hpp"
#include "setup/setup_flow.hpp"
#include "store/generation.hpp"
#include "store/root_mark.hpp"
#include "system/win_environment.hpp"
#include "system/win_files.hpp"

namespace kestrove {
namespace {

// GetTempPath2W is looked up at run time, since a direct import would keep the program from
// loading where it does not exist. The older call steps in when it is absent or gives 0; if that
// fails too, the path is empty.
std::filesystem::path temp_folder() {
    using TempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    wchar_t buffer[MAX_PATH + 2] = {};
    DWORD n = 0;
    // GetTempPath2W exists from Windows 11 and recent Windows 10 updates only.
    if (auto* get2 = reinterpret_cast<TempPath2>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")))) {
        n = get2(MAX_PATH + 1, buffer);
    }
    if (n == 0) n = ::GetTempPathW(MAX_PATH + 1, buffer);
    return std::filesystem::path(std::wstring(buffer, n));
}

// The path made absolute against the working folder (GetFullPathNameW), so that a
// root typed as relative means the same folder to the app, the registrations and
// every later start; unchanged when the system cannot say.
std::filesystem::path full_path_name(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // Called with no buffer, the function gives the size with the terminating null; the second
    // call gives the length without it. For "C:\K" that is 5, then 4.
    const DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
    // A result as large as the buffer means the path grew between the calls, for instance because
    // the working folder changed. The path is then returned as it was given.
    if (got == 0 || got >= n) return path;
    full.resize(got);
    return std::filesystem::path(full);
}

// An install from before the root's mark gets it on its first everyday start, once its
// release state shows the folder for Kestrove's.
void mark_install_root(const std::filesystem::path& root) {
    if (has_root_mark(root) || !holds_kestrove_state(root)) return;
    if (auto marked = write_root_mark(root); marked) {
        log_line("the install root's mark written");
    } else {
        log_line("the install root's mark not written: " + marked.error());
    }
}

// --deployment, at this user's sign-in: a quiet setup into the default root when this
// user has no install there and has not removed Kestrove (or the policy says to set it
// up again); otherwise an end at once, with no window, no request and no lock, and at
// most one line in the log of a folder of Kestrove's. Other launcher options (--root,
// --setup, --uninstall) are not taken with it.
int start_deployment(Options options) {
    options.root.reset();
    options.setup = false;
    options.uninstall = false;
    options.quiet = true;
    const std::filesystem::path root = default_root();
    const RootFinding finding = find_root(root);
    const bool no_install = finding == RootFinding::Nothing || finding == RootFinding::NoInstall;
    const bool elsewhere = no_install && installed_elsewhere(root);
    const bool removed = removed_by_user();
    // The policy is read only when it decides.
    ReinstallPolicy policy;
    if (no_install && !elsewhere && removed) policy = read_reinstall_policy();
    const DeploymentDecision decision = decide_deployment(DeploymentFacts{
        .root = finding, .installed_elsewhere = elsewhere, .removed_by_user = removed, .reinstall_policy = policy.reinstall});
    if (decision != DeploymentDecision::SetUp) {
        if (const auto line = deployment_end_line(decision, finding)) {
            open_log(root);
            log_line(*line);
        }
        return 0;
    }
    options.app_args = build_app_args(options);
    const int code = run_setup(root, options);
    for (const std::string& note : policy.notes) log_line(note);
    log_line("end (" + std::to_string(code) + ")");
    return code;
}

}  // namespace

bool answer_generation(const std::vector<std::wstring>& args) {
    if (args.empty() || args[0] != L"--generation") return false;
    const std::string line = "kestrove-launcher " + std::to_string(LAUNCHER_GENERATION) + "\n";
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // GetStdHandle gives null when the process has no standard output and INVALID_HANDLE_VALUE
    // when it fails. The answer counts as given in both cases.
    if (out != nullptr && out != INVALID_HANDLE_VALUE) (void)write_all(out, line);  // nowhere to report a failure
    return true;
}

std::filesystem::path default_root() {
    const std::optional<std::wstring> local = environment_variable(L"LOCALAPPDATA");
    const std::filesystem::path base = local ? std::filesystem::path(*local) : temp_folder();
    return base / "Kestrove";
}

int run_entry(const std::vector<std::string>& args, const Timing& everyday_timing) {
    auto parsed = parse_options(args);
    if (!parsed) {
        show_message("Kestrove", parsed.error(), MessageIcon::Information);
        return 2;
    }
    Options options = std::move(parsed).value();
    options.arguments = args;
    if (options.deployment) return start_deployment(std::move(options));
    if (options.root) options.root = full_path_name(*options.root);
    const std::filesystem::path root = options.root ? *options.root : default_root();
    const bool installed = !options.setup && is_installed_launcher(root);
    // A copy started as the launcher of a folder of the user's own (the setup file run
    // with --root . in a downloads folder) would repair an install into it, and the folder
    // would then be emptied by an uninstall: it writes nothing there, not even the log.
    if (installed && !options.uninstall && holds_foreign_entries(root)) {
        show_message("Kestrove", other_files_text(root), MessageIcon::Error);
        return 1;
    }
    if (options.uninstall || installed) open_log(root);
    if (installed && !options.uninstall) mark_install_root(root);
    options.app_args = build_app_args(options);

    int code = 0;
    if (options.uninstall) {
        code = run_uninstall(root, options);
    } else if (installed) {
        switch (run_everyday_start(root, options, everyday_timing)) {
            case EverydayEnd::Done: code = 0; break;
            case EverydayEnd::GaveUp: code = 1; break;
            case EverydayEnd::HandOver: code = hand_over(root, options); break;
        }
    } else {
        code = run_setup(root, options);
    }
    log_line("end (" + std::to_string(code) + ")");
    return code;
}

int launcher_main(int argc, wchar_t** argv, const Timing& everyday_timing) {
    // Before anything can load a DLL: DLLs come from the system's folder only, never
    // from this program's own folder (a downloads folder where anyone may have dropped a
    // winhttp.dll) nor from the working folder. Only kernel32 and msvcrt, which Windows
    // always takes from its own folder, are loaded before this line; every other
    // library is delay-loaded.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::wstring> wide(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The generation question is answered before anything else happens.
    if (answer_generation(wide)) return 0;
    std::vector<std::string> args;
    args.reserve(wide.size());
    for (const std::wstring& a : wide) args.push_back(from_wide(a));
    // So is the app's question: no window, no lock, no app start.
    if (const auto answered = answer_app_question(args)) return *answered;
    return run_entry(args, everyday_timing);
}

}  // namespace kestrove
