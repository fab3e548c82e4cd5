// The uninstall of the real Kestrove.exe, answered as a user would answer it. These
// tests change the Wine prefix's current user (registry, shortcuts, credentials), so
// each holds the session lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>

#include "base/text.hpp"
#include "box_answer.hpp"
#include "folder_tree.hpp"
#include "process_runner.hpp"
#include "session_lock.hpp"
#include "store/root_mark.hpp"
#include "temp_root.hpp"
#include "release_maker.hpp"
#include "store/state.hpp"
#include "test_credentials.hpp"
#include "test_http_server.hpp"
#include "uninstall_run.hpp"
#include "wait_until.hpp"
#include "win/registry.hpp"
#include "win/shell_folders.hpp"
#include "win/shortcuts.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::all_ended;
using test::in_group;
using test::uninstall;
using test::Uninstalled;
using test::wait_until;

const char* const QUESTION =
    "Kestrove will be removed from this PC.\n\nKeep this PC's settings (sound devices, window places, look) for a "
    "later install?\n\nYes keeps them, No removes everything.";
const std::string UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";
const std::string RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string IDS_KEY = "Software\\Classes\\AppUserModelId";
const std::string USER_KEY = "Software\\Kestrove";

// The user's record of removing Kestrove (RemovedByUser), as the registry holds it.
std::optional<std::uint32_t> removal_record() {
    const auto key = open_key(HKEY_CURRENT_USER, USER_KEY, KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    const auto value = read_dword_value(key->get(), "RemovedByUser");
    return value ? std::optional<std::uint32_t>(*value) : std::nullopt;
}

// No record of an earlier test's uninstall: the test sees its own.
void clear_removal_record() {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, to_wide(USER_KEY).c_str(), L"RemovedByUser");
    ASSERT_EQ(removal_record(), std::nullopt);
}

fs::path built(const char* name) { return test::programs_dir() / name; }

// An install under parent\Kestrove: the launcher (a copy of the real one), the state,
// a release whose program is the idle stand-in app, packages and a data folder.
fs::path make_install(const fs::path& parent, const std::string& name = "Kestrove") {
    const fs::path root = parent / path_from_utf8(name);
    fs::create_directories(root / "app-1.4.0");
    fs::copy_file(built("Kestrove.exe"), root / "Kestrove.exe");
    fs::copy_file(built("idle_app.exe"), root / "app-1.4.0" / "kestrove.exe");
    test::write_text(root / "current.json", "{\n  \"current\": \"1.4.0\"\n}\n");
    test::write_text(root / "Kestrove.ico", "icon");
    test::write_text(root / "packages" / "app-1.4.0.zip", "zip");
    test::write_text(root / "data" / "Settings.JSON", "a");
    test::write_text(root / "data" / "settings.json.bak", "b");
    test::write_text(root / "data" / "cache" / "blob", "c");
    test::write_text(root / "data-work" / "settings.json", "d");
    return root;
}

bool running(const KernelHandle& process) { return !test::wait_for_exit(process, 0ms).has_value(); }

TEST(Uninstall, NoEndsTheAppRemovesEverythingAndTheRootGoes) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-no");
    const fs::path root = make_install(parent.path());
    fs::create_directories(parent / "Kestrove2");
    fs::copy_file(built("idle_app.exe"), parent / "Kestrove2" / "app.exe");
    const KernelHandle app = test::start_program(root / "app-1.4.0" / "kestrove.exe", {});
    const KernelHandle sibling = test::start_program(parent / "Kestrove2" / "app.exe", {});
    if (!app || !sibling) {
        // What did start would outlive the test, and hold the output CTest reads.
        if (app) ::TerminateProcess(app.get(), 0);
        if (sibling) ::TerminateProcess(sibling.get(), 0);
        FAIL() << "the app or its sibling did not start";
    }
    ASSERT_TRUE(running(app));

    const Uninstalled done = uninstall(root / "Kestrove.exe", root, IDNO);

    EXPECT_EQ(done.question, QUESTION);
    EXPECT_EQ(done.final_text, "Kestrove was removed from this PC.");
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(test::wait_for_exit(app, 5s), 1);
    EXPECT_TRUE(running(sibling));
    ::TerminateProcess(sibling.get(), 0);
    // The clean-up shell deletes the launcher and the root once the uninstall has ended.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(root); })) << testing::PrintToString(test::folder_tree(root));
    EXPECT_TRUE(fs::exists(parent / "Kestrove2" / "app.exe"));
}

TEST(Uninstall, YesKeepsOnlyTheSettingsInTheDataFolder) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-yes");
    const fs::path root = make_install(parent.path());
    test::write_text(root / "data" / "SETTINGS.JSON.d" / "windows.json", "e");
    const test::ProcessGroup group;

    const Uninstalled done = uninstall(root / "Kestrove.exe", root, IDYES, in_group(group));

    EXPECT_EQ(done.question, QUESTION);
    EXPECT_EQ(done.exit_code, 0);
    // The shell has deleted the launcher, and done anything it should not, by its end.
    EXPECT_TRUE(all_ended(group, true));
    EXPECT_EQ(test::folder_tree(root),
              (std::vector<std::string>{"data", "data\\SETTINGS.JSON.d", "data\\SETTINGS.JSON.d\\windows.json",
                                        "data\\Settings.JSON", "data\\settings.json.bak", "kestrove-root.json"}));
    // The install from before the mark has it now: a later setup takes the folder again.
    EXPECT_EQ(test::read_text(root / "kestrove-root.json"), ROOT_MARK_TEXT);
}

TEST(Uninstall, CancelTouchesNothing) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-cancel");
    const fs::path root = make_install(parent.path());
    const std::vector<std::string> before = test::folder_tree(root);
    {
        const auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(set_string_value(entry->get(), "DisplayName", "Kestrove"));
    }
    const KernelHandle app = test::start_program(root / "app-1.4.0" / "kestrove.exe", {});
    if (!app) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(UNINSTALL_KEY).c_str());
        FAIL() << "the app did not start";
    }
    const test::ProcessGroup group;

    const Uninstalled done = uninstall(root / "Kestrove.exe", root, IDCANCEL, in_group(group));

    EXPECT_EQ(done.question, QUESTION);
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(all_ended(group, false));
    EXPECT_TRUE(running(app));
    ::TerminateProcess(app.get(), 0);
    std::vector<std::string> after = test::folder_tree(root);
    std::erase_if(after, [](const std::string& n) { return n.starts_with("data\\logs"); });
    EXPECT_EQ(after, before);
    const std::string log = test::read_text(root / "data" / "logs" / "launcher.log");
    EXPECT_EQ(log.find("uninstall ("), std::string::npos) << log;
    EXPECT_NE(log.find("] end (0)\n"), std::string::npos) << log;
    const auto entry = open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_READ);
    EXPECT_TRUE(entry);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(UNINSTALL_KEY).c_str());
}

// --quiet, from a copy outside the root (as a deployment tool or a downloaded copy
// runs it): no boxes, nothing kept; the running copy stays, the installed one goes.
TEST(Uninstall, QuietFromOutsideTheRootRemovesEverything) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-quiet");
    const fs::path root = make_install(parent.path());
    fs::create_directories(parent / "download");
    fs::copy_file(built("Kestrove.exe"), parent / "download" / "Kestrove.exe");

    const Uninstalled done = uninstall(parent / "download" / "Kestrove.exe", root, 0);

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return !fs::exists(root); })) << testing::PrintToString(test::folder_tree(root));
    EXPECT_TRUE(fs::exists(parent / "download" / "Kestrove.exe"));
}

TEST(Uninstall, RemovesTheRegistrationsTheSignInAndTheShortcuts) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-reg");
    const fs::path root = make_install(parent.path());
    {
        const auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY + "\\Deeper");
        ASSERT_TRUE(entry);
        const auto run = create_key(HKEY_CURRENT_USER, RUN_KEY);
        ASSERT_TRUE(run);
        ASSERT_TRUE(set_string_value(run->get(), "Kestrove-beta", "\"C:\\x\\Kestrove.exe\" --minimised"));
        ASSERT_TRUE(set_string_value(run->get(), "kestrove", "kept: lower case"));
        for (const char* id : {"Kestrove.App", "Kestrove.App.Beta\\Deeper", "Other.App"}) {
            ASSERT_TRUE(create_key(HKEY_CURRENT_USER, IDS_KEY + "\\" + id));
        }
    }
    ASSERT_TRUE(test::write_generic_credential(L"Kestrove/x"));
    ASSERT_TRUE(test::write_generic_credential(L"Other/x"));
    const auto start_menu = start_menu_shortcut_path();
    const auto desktop = desktop_shortcut_path();
    ASSERT_TRUE(start_menu && desktop);
    test::write_text(*start_menu, "link");
    test::write_text(*desktop, "link");
    clear_removal_record();

    const Uninstalled done = uninstall(root / "Kestrove.exe", root, 0);

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_FALSE(open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_READ));
    const auto run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE);
    ASSERT_TRUE(run);
    const std::vector<std::string> values = value_names(run->get());
    EXPECT_EQ(std::count(values.begin(), values.end(), "Kestrove-beta"), 0);
    EXPECT_EQ(std::count(values.begin(), values.end(), "kestrove"), 1);
    ::RegDeleteValueW(run->get(), L"kestrove");
    EXPECT_FALSE(open_key(HKEY_CURRENT_USER, IDS_KEY + "\\Kestrove.App", KEY_READ));
    EXPECT_FALSE(open_key(HKEY_CURRENT_USER, IDS_KEY + "\\Kestrove.App.Beta", KEY_READ));
    EXPECT_TRUE(open_key(HKEY_CURRENT_USER, IDS_KEY + "\\Other.App", KEY_READ));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(IDS_KEY + "\\Other.App").c_str());
    EXPECT_FALSE(test::generic_credential_exists(L"Kestrove/x"));
    EXPECT_TRUE(test::generic_credential_exists(L"Other/x"));
    test::delete_generic_credential(L"Other/x");
    EXPECT_FALSE(fs::exists(*start_menu));
    EXPECT_FALSE(fs::exists(*desktop));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(root); }));
    // The user removed it: the record stays, beside no registration of Kestrove's.
    EXPECT_EQ(removal_record(), std::optional<std::uint32_t>(1));
    clear_removal_record();
}

TEST(Uninstall, AFolderThatIsNoInstallIsLeftAlone) {
    test::SessionLock lock;
    test::TempRoot folder("not-an-install");
    test::write_text(folder / "notes.txt", "mine");
    test::write_text(folder / "app-notes" / "todo.txt", "mine too");
    fs::copy_file(built("idle_app.exe"), folder / "tool.exe");
    clear_removal_record();
    const KernelHandle tool = test::start_program(folder / "tool.exe", {});
    ASSERT_TRUE(tool);
    const test::ProcessGroup group;

    const Uninstalled done = uninstall(built("Kestrove.exe"), folder.path(), 0, in_group(group));

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(all_ended(group, false));
    EXPECT_TRUE(running(tool));
    ::TerminateProcess(tool.get(), 0);
    EXPECT_EQ(test::read_text(folder / "notes.txt"), "mine");
    EXPECT_EQ(test::read_text(folder / "app-notes" / "todo.txt"), "mine too");
    const std::string log = test::read_text(folder / "data" / "logs" / "launcher.log");
    EXPECT_NE(log.find("] uninstall (keep settings: false)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] the files under " + path_to_utf8(folder.path()) +
                       " are left as they are: it holds no Kestrove install\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(removal_record(), std::nullopt) << "no Kestrove install was removed";
}

// Folders that setup is pointed at, or that an uninstall is run over: a downloads
// folder holding the setup file and the user's own files (with folders named like an
// install's), a folder of other programs, a normal install from before the root's
// mark, and a marked install whose state file is damaged. Setup takes only the last
// two; the uninstall empties only them. For the others it removes nothing but the
// registrations that name that very folder, and keeps the stored sign-in.
TEST(UninstallRoots, OnlyKestrovesFoldersAreTakenBySetupOrEmptiedByTheUninstall) {
    test::SessionLock lock;
    struct Case {
        const char* what;
        fs::path (*lay_out)(const fs::path& parent);  // the folder, laid out under parent
        bool kestrove;          // setup takes it, and the uninstall empties it
        bool registered_here;   // the registrations name this folder (else another root)
    };
    const Case cases[] = {
        {"downloads",
         [](const fs::path& parent) {
             const fs::path root = parent / "Downloads";
             fs::create_directories(root);
             fs::copy_file(built("Kestrove.exe"), root / "Kestrove.exe");
             test::write_text(root / "report.pdf", "the user's report");
             test::write_text(root / "data" / "survey.csv", "1,2,3");
             test::write_text(root / "packages" / "tool.zip", "a tool");
             return root;
         },
         false, false},
        {"other programs",
         [](const fs::path& parent) {
             const fs::path root = parent / "Apps";
             test::write_text(root / "Editor" / "editor.exe", "MZ editor");
             test::write_text(root / "Player" / "current.json", R"({"track": 3})");
             test::write_text(root / "readme.txt", "my programs");
             return root;
         },
         false, true},
        {"a normal install", [](const fs::path& parent) { return make_install(parent); }, true, false},
        {"a marked install whose state is damaged",
         [](const fs::path& parent) {
             const fs::path root = make_install(parent);
             test::write_text(root / "current.json", "{\"current\": \"1.4");
             test::write_text(root / "kestrove-root.json", ROOT_MARK_TEXT);
             return root;
         },
         true, true},
    };
    test::TestHttpServer server;
    test::serve_release(server, test::make_release({"2.0.0", "stable", 1, {"up-exit 0"}}), "stable");
    const std::wstring credential = L"Kestrove/roots-" + std::to_wstring(::GetCurrentProcessId());
    const auto start_menu = start_menu_shortcut_path();
    ASSERT_TRUE(start_menu);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempRoot parent("roots");
        fs::copy_file(built("Kestrove.exe"), parent / "Kestrove.exe");
        const std::vector<std::string> setup_args{"--server", server.url(), "--no-register", "--choose", ""};

        // Setup, quiet and with its box, from a downloaded copy.
        {
            const fs::path root = c.lay_out(parent / "setup");
            const auto before = test::folder_contents(root);
            std::vector<std::string> args{"--root", path_to_utf8(root), "--quiet"};
            args.insert(args.end(), setup_args.begin(), setup_args.end());
            test::RunOptions options;
            options.timeout = 60s;
            const test::RunResult quiet = test::run_program(parent / "Kestrove.exe", args, options);
            ASSERT_TRUE(quiet.exited) << "a quiet setup waits for nothing";
            if (c.kestrove) {
                EXPECT_EQ(quiet.exit_code, 0);
                EXPECT_TRUE(has_root_mark(root));
                EXPECT_EQ(read_state(root).current, "2.0.0");
            } else {
                EXPECT_EQ(quiet.exit_code, 1);
                EXPECT_EQ(test::folder_contents(root), before) << "nothing written, not even a log";
                args.erase(args.begin() + 2);  // --quiet
                const KernelHandle shown = test::start_program(parent / "Kestrove.exe", args);
                ASSERT_TRUE(shown);
                const auto box = test::answer_box("Kestrove setup", IDOK);
                EXPECT_EQ(test::wait_for_exit(shown, 30s), 1);
                ASSERT_TRUE(box);
                EXPECT_EQ(box->text, path_to_utf8(root) +
                                         " already holds other files and is not a Kestrove install: choose an "
                                         "empty folder or a new one.");
                EXPECT_EQ(test::folder_contents(root), before);
            }
            test::end_processes_under(parent.path());
        }

        // The uninstall, run as "Kestrove.exe --uninstall --root ." in the folder (with
        // the folder's own Kestrove.exe where it has one), after registrations naming
        // this folder or another root's install.
        const fs::path root = c.lay_out(parent / "uninstall");
        const fs::path registered = c.registered_here ? root : parent / "Elsewhere" / "Kestrove";
        const std::string launcher = "\"" + path_to_utf8(registered / "Kestrove.exe") + "\"";
        {
            const auto entry = create_key(HKEY_CURRENT_USER, UNINSTALL_KEY);
            ASSERT_TRUE(entry);
            ASSERT_TRUE(set_string_value(entry->get(), "InstallLocation", path_to_utf8(registered)));
            const auto run = create_key(HKEY_CURRENT_USER, RUN_KEY);
            ASSERT_TRUE(run);
            ASSERT_TRUE(set_string_value(run->get(), "Kestrove", launcher + " --minimised"));
        }
        ASSERT_TRUE(make_shortcut(*start_menu, {registered / "Kestrove.exe", registered, "", {}, ""}));
        ASSERT_TRUE(test::write_generic_credential(credential));
        const auto before = test::folder_contents(root);
        const fs::path exe = fs::exists(root / "Kestrove.exe") ? root / "Kestrove.exe" : built("Kestrove.exe");
        const test::ProcessGroup group;
        test::RunOptions options = in_group(group);
        options.working_dir = root;

        const Uninstalled done = uninstall(exe, ".", IDNO, options);

        EXPECT_EQ(done.exit_code, 0);
        EXPECT_TRUE(all_ended(group, c.kestrove)) << "the clean-up shell runs for an install only";
        const bool registrations_go = c.kestrove || c.registered_here;
        EXPECT_EQ(open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_READ).ok(), !registrations_go);
        {
            const auto run = open_key(HKEY_CURRENT_USER, RUN_KEY, KEY_READ | KEY_SET_VALUE);
            ASSERT_TRUE(run);
            EXPECT_EQ(read_string_value(run->get(), "Kestrove").has_value(), !registrations_go);
            (void)delete_value(run->get(), "Kestrove");
        }
        EXPECT_EQ(fs::exists(*start_menu), !registrations_go);
        EXPECT_EQ(test::generic_credential_exists(credential), !c.kestrove);
        if (c.kestrove) {
            EXPECT_EQ(done.final_text, "Kestrove was removed from this PC.");
            EXPECT_FALSE(fs::exists(root)) << testing::PrintToString(test::folder_tree(root));
        } else {
            EXPECT_EQ(done.final_text, path_to_utf8(root) + " holds no Kestrove install: no files were removed.");
            // All that was there, as it was; the uninstall's log beside it.
            auto after = test::folder_contents(root);
            EXPECT_NE(after["data\\logs\\launcher.log"].find("] uninstall (keep settings: false)\n"),
                      std::string::npos);
            std::erase_if(after, [&](const auto& entry) {
                return entry.first.starts_with("data\\logs") || (entry.first == "data" && !before.contains("data"));
            });
            EXPECT_EQ(after, before);
        }
        ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(UNINSTALL_KEY).c_str());
        ::DeleteFileW(start_menu->c_str());
        test::delete_generic_credential(credential);
        test::end_processes_under(parent.path());
    }
}

// The current user's profile folder (FOLDERID_Profile) named as another folder, for
// every program of the Wine prefix, while this lives. Wine looks for that folder first
// in the user's User Shell Folders key, under the known folder's id, and copies what
// it finds to Shell Folders; both values are put back as they were.
class ProfileFolderMoved {
public:
    explicit ProfileFolderMoved(const fs::path& folder) {
        for (const char* key : {USER_SHELL_FOLDERS, SHELL_FOLDERS}) kept_.push_back({key, read(key)});
        if (const auto key = create_key(HKEY_CURRENT_USER, USER_SHELL_FOLDERS)) {
            (void)set_string_value(key->get(), PROFILE_ID, path_to_utf8(folder));
        }
    }
    ProfileFolderMoved(const ProfileFolderMoved&) = delete;
    ProfileFolderMoved& operator=(const ProfileFolderMoved&) = delete;
    ~ProfileFolderMoved() {
        for (const Kept& kept : kept_) {
            const auto key = create_key(HKEY_CURRENT_USER, kept.key, KEY_SET_VALUE);
            if (!key) continue;
            if (kept.value) {
                ::RegSetValueExW(key->get(), to_wide(PROFILE_ID).c_str(), 0, kept.value->first,
                                 kept.value->second.data(), static_cast<DWORD>(kept.value->second.size()));
            } else {
                (void)delete_value(key->get(), PROFILE_ID);
            }
        }
    }

private:
    static constexpr const char* USER_SHELL_FOLDERS =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const char* SHELL_FOLDERS = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    static constexpr const char* PROFILE_ID = "{5E6C858F-0E22-4760-9AFE-EA3317B67173}";  // FOLDERID_Profile

    using Value = std::pair<DWORD, std::vector<BYTE>>;  // type and bytes
    struct Kept {
        const char* key;
        std::optional<Value> value;  // none: there was none
    };

    static std::optional<Value> read(const char* path) {
        const auto key = open_key(HKEY_CURRENT_USER, path, KEY_QUERY_VALUE);
        if (!key) return std::nullopt;
        const std::wstring name = to_wide(PROFILE_ID);
        Value value;
        DWORD size = 0;
        if (::RegQueryValueExW(key->get(), name.c_str(), nullptr, &value.first, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        value.second.resize(size);
        if (::RegQueryValueExW(key->get(), name.c_str(), nullptr, &value.first, value.second.data(), &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        value.second.resize(size);
        return value;
    }

    std::vector<Kept> kept_;
};

// The user's profile folder is never cleared, even holding a Kestrove.exe: nothing runs
// after the uninstall that could delete it. The profile folder is a temporary one here.
TEST(Uninstall, TheProfileFolderKeepsItsKestroveExe) {
    test::SessionLock lock;
    test::TempRoot profile("profile");
    const ProfileFolderMoved moved(profile.path());
    ASSERT_EQ(profile_folder().value_or(fs::path()), profile.path()) << "the profile folder could not be named elsewhere";
    const fs::path planted = profile / "Kestrove.exe";
    test::write_text(planted, "a program of the user's own");
    const test::ProcessGroup group;

    const Uninstalled done = uninstall(built("Kestrove.exe"), profile.path(), 0, in_group(group));

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(all_ended(group, false));
    EXPECT_EQ(test::read_text(planted), "a program of the user's own");
    const std::string log = test::read_text(profile / "data" / "logs" / "launcher.log");
    EXPECT_NE(log.find(" are left as they are: it is the user's profile folder\n"), std::string::npos) << log;
}

// A root whose name holds %V%: had it reached the command shell, V would have turned
// the folder to delete into its sibling.
TEST(Uninstall, ARootTheShellWouldExpandNeverReachesIt) {
    test::SessionLock lock;
    test::TempRoot parent("uninstall-percent");
    test::write_text(parent / "victim" / "precious.txt", "keep me");
    test::write_text(parent / "victim" / "Kestrove.exe", "not ours");
    const fs::path root = make_install(parent.path(), "x%V%");
    const test::ProcessGroup group;
    test::RunOptions options = in_group(group);
    options.env["V"] = "\\..\\victim";

    const Uninstalled done = uninstall(root / "Kestrove.exe", root, 0, options);

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_TRUE(all_ended(group, false));
    EXPECT_EQ(test::read_text(parent / "victim" / "precious.txt"), "keep me");
    EXPECT_EQ(test::read_text(parent / "victim" / "Kestrove.exe"), "not ours");
    // Everything of the install went but the running launcher, which no shell may delete.
    EXPECT_EQ(test::folder_tree(root), (std::vector<std::string>{"Kestrove.exe"}));
}

}  // namespace
}  // namespace kestrove
