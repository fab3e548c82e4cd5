// The setup run as a downloaded copy outside the install root: --quiet, against a
// loopback update server. --no-register keeps the prefix's registry and shortcuts
// out of it; tests that answer a box hold the session lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>

#include "access_list.hpp"
#include "base/text.hpp"
#include "box_answer.hpp"
#include "flows/instance.hpp"
#include "launcher_root.hpp"
#include "process_runner.hpp"
#include "release_maker.hpp"
#include "session_lock.hpp"
#include "stand_in.hpp"
#include "store/layout.hpp"
#include "store/package_install.hpp"
#include "store/root_mark.hpp"
#include "store/state.hpp"
#include "temp_root.hpp"
#include "test_http_server.hpp"
#include "wait_until.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::contains_in_order;
using Lines = std::vector<std::string>;

// Runs a copy of Kestrove.exe as a child process and checks what it leaves behind: exit code,
// files under the root, state, launcher log, server requests and app starts. A test first prepares
// the root or calls serve(), then launches the setup with run(), which waits for its end, or with
// start(), which lets the test answer a box meanwhile. Both pass the command line built by args()
// from the fixture's fields, so a field must be changed before the launch. The app is started by
// the installed launcher and may appear after the setup has ended, so its starts are polled for.
const std::string CAPTION = "Kestrove setup";

class SetupFlow : public ::testing::Test {
protected:
    // Stays the first member: root and setup_exe are initialised from it, and members are
    // initialised in the order of their declaration.
    test::TempRoot parent{"setup"};
    // Not created by the fixture. A test that needs an existing install fills it in itself before
    // the launch.
    fs::path root = parent / "Kestrove";
    fs::path setup_exe = parent / "download" / "Kestrove.exe";
    test::TestHttpServer server;
    // Read at each call of args(), so clearing it only affects launches made afterwards.
    bool no_register = true;

    SetupFlow() {
        // copy_file does not create missing folders, so the download folder has to exist before
        // the copy.
        fs::create_directories(setup_exe.parent_path());
        fs::copy_file(test::programs_dir() / "Kestrove.exe", setup_exe);
    }
    // The installed launcher and the app it started may still run.
    ~SetupFlow() override { test::end_processes_under(parent.path()); }

    // The order matters to callers: extra comes last, after the fixed arguments. With {"--foo"}
    // the result is --root, the root, --server, the url, --quiet, --no-register, --foo, and the
    // takeover test compares that exact sequence.
    std::vector<std::string> args(const std::vector<std::string>& extra) const {
        std::vector<std::string> all{"--root", path_to_utf8(root), "--server", server.url(), "--quiet"};
        if (no_register) all.push_back("--no-register");
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // A setup run in a group ends with everything it started: see nothing_else_ran.
    test::RunResult run(const std::vector<std::string>& extra = {}, const test::ProcessGroup* group = nullptr) const {
        test::RunOptions options;
        options.timeout = 30s;
        options.group = group;
        return test::run_program(setup_exe, args(extra), options);
    }
    // Returns while the setup still runs and sets no time limit, so the caller bounds the wait
    // itself with wait_for_exit.
    KernelHandle start(const std::vector<std::string>& extra = {}, const test::ProcessGroup* group = nullptr) const {
        test::RunOptions options;
        options.group = group;
        return test::start_program(setup_exe, args(extra), options);
    }
    // Once the setup has ended, waits until every process of its group has ended too
    // (a launcher it started would have started the app and ended by then) and says
    // whether the setup was the only one: it started nothing.
    static testing::AssertionResult nothing_else_ran(const test::ProcessGroup& group) {
        // The wait comes before the count: a process started late would be missed if the count
        // were read first.
        if (!group.wait_until_all_ended()) return testing::AssertionFailure() << "a process of the setup still runs";
        // Handled apart from the check below, whose message subtracts the setup itself from the
        // count and would make no sense for zero.
        if (group.processes() == 0) return testing::AssertionFailure() << "the setup was not in its group";
        // The count includes the setup and processes that have already ended. A count of 3 is
        // reported as 2 started processes.
        if (group.processes() != 1) {
            return testing::AssertionFailure() << "the setup started " << group.processes() - 1 << " process(es)";
        }
        return testing::AssertionSuccess();
    }
    Lines log_messages() const { return test::launcher_log_messages(root); }
    // Polls, because the setup's end does not mean that the app has recorded its start yet. Assert
    // this before using the first entry of read_app_starts, which is otherwise an index into a
    // list that may be empty.
    bool app_started() const {
        return test::wait_until([&] { return !test::read_app_starts(root).empty(); });
    }
    // The channel is used twice, in the release itself and for where the server offers it, so one
    // argument keeps the two in step. The script makes the app report that it is up and then end
    // with code 0.
    void serve(const std::string& version, const std::string& channel = "stable") {
        test::serve_release(server, test::make_release({version, channel, 1, {"up-exit 0"}}), channel);
    }
};

TEST_F(SetupFlow, QuietInstallsWithTheUsualChoicesAndStartsTheInstalledLauncher) {
    serve("1.0.0");

    // An argument meant for the app. The check on starts[0].args expects it to be passed on, while
    // --quiet and --no-register must not turn up there.
    const test::RunResult done = run({"--foo"});

    ASSERT_TRUE(done.exited);
    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(test::read_text(root / "Kestrove.exe"), test::read_text(setup_exe)) << "the launcher is a copy";
    EXPECT_TRUE(fs::is_regular_file(root / "app-1.0.0" / "kestrove.exe"));
    EXPECT_EQ(read_state(root).current, "1.0.0");
    ASSERT_TRUE(app_started()) << testing::PrintToString(log_messages());
    const auto starts = test::read_app_starts(root);
    EXPECT_EQ(starts[0].folder, path_to_utf8(root / "app-1.0.0"));
    // The app's --data-dir under the root shows that the started launcher was given --root first.
    EXPECT_EQ(starts[0].args,
              (Lines{"--server", server.url(), "--foo", "--data-dir", path_to_utf8(root / "data")}));
    EXPECT_TRUE(contains_in_order(
        log_messages(),
        {"setup choices: Choices { start_menu: true, desktop: true, start_with_windows: false, open_when_done: true }",
         "installed 1.0.0 from stable", "starting 1.0.0"}))
        << testing::PrintToString(log_messages());
}

TEST_F(SetupFlow, AnEmptyChoiceInstallsAndStartsNothing) {
    serve("1.0.0");
    const test::ProcessGroup group;

    const test::RunResult done = run({"--choose", ""}, &group);

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(read_state(root).current, "1.0.0");
    // All four choices are off here, where the run without --choose above logs three of them as
    // on.
    EXPECT_TRUE(contains_in_order(
        log_messages(),
        {"setup choices: Choices { start_menu: false, desktop: false, start_with_windows: false, "
         "open_when_done: false }"}));
    // Has to come before the two checks for absence: read earlier, they could pass merely because
    // an app had not started yet.
    EXPECT_TRUE(nothing_else_ran(group));
    EXPECT_TRUE(test::read_app_starts(root).empty());
    EXPECT_FALSE(contains_in_order(log_messages(), {"starting 1.0.0"}));
}

TEST_F(SetupFlow, ChannelIsStoredAndAskedFor) {
    // Offered on beta alone, so a setup that asked for stable would find no release.
    serve("2.0.0-beta.1", "beta");

    const test::RunResult done = run({"--channel", "beta", "--choose", ""});

    EXPECT_EQ(done.exit_code, 0);
    const State state = read_state(root);
    EXPECT_EQ(state.channel, "beta");
    EXPECT_EQ(state.current, "2.0.0-beta.1");
    // One request to beta and none to stable shows that the channel was used from the first
    // request, with no fallback.
    EXPECT_EQ(server.requests_for("/api/v1/updates/windows-x64/beta").size(), 1u);
    EXPECT_TRUE(server.requests_for("/api/v1/updates/windows-x64/stable").empty());
}

TEST_F(SetupFlow, AFirstInstallWhoseFetchFailsSaysSoAndKeepsTheLauncherAndTheLog) {
    test::SessionLock lock;  // nothing is served: every request gets 404
    const test::ProcessGroup group;
    // Uses start() because the setup cannot end until its box is answered. No --choose is given,
    // so opening when done is on, and the checks at the end show that a failed first install still
    // starts nothing.
    const KernelHandle process = start({}, &group);
    ASSERT_TRUE(process);

    const auto box = test::answer_box(CAPTION, IDOK);
    const auto code = test::wait_for_exit(process, 30s);

    // Checked after the wait, so that a missing box still leaves the setup its 30 s to end, and
    // before the box is dereferenced.
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text,
              "Kestrove could not be installed: the server has no release to install (HTTP 404).\n\n"
              "Check the internet connection and try again.");
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(fs::is_regular_file(root / "Kestrove.exe"));
    EXPECT_TRUE(contains_in_order(log_messages(), {"message: Kestrove could not be installed: the server has no "
                                                   "release to install (HTTP 404).",
                                                   "end (1)"}))
        << testing::PrintToString(log_messages());
    EXPECT_FALSE(read_state(root).current);
    EXPECT_TRUE(nothing_else_ran(group));
    EXPECT_TRUE(test::read_app_starts(root).empty());
}

TEST_F(SetupFlow, ARepairWhoseFetchFailsStartsTheInstalledVersion) {
    // Builds an install by hand: launcher, release folder and a state that names 1.0.0 as current
    // and good. With it in place, the same 404 that ends a first install with a box and code 1
    // becomes a log line and code 0.
    fs::create_directories(root);
    fs::copy_file(test::programs_dir() / "Kestrove.exe", root / "Kestrove.exe");
    test::install_stand_in(root, "1.0.0");
    test::write_text(root / "current.json", R"({"current": "1.0.0", "good": ["1.0.0"]})");

    // The o choice asks for opening when done; without it the installed version would not be
    // started.
    const test::RunResult done = run({"--choose", "o"});

    EXPECT_EQ(done.exit_code, 0);
    ASSERT_TRUE(app_started()) << testing::PrintToString(log_messages());
    EXPECT_EQ(test::read_app_starts(root)[0].folder, path_to_utf8(root / "app-1.0.0"));
    EXPECT_TRUE(contains_in_order(log_messages(),
                                  {"setup: the current release was not installed (the server has no release to "
                                   "install (HTTP 404)); keeping the installed version",
                                   "starting 1.0.0"}))
        << testing::PrintToString(log_messages());
}

// Both copies of the state lost (gone, or damaged): nothing records which sequences
// were accepted, so only the newest release folder keeps an older release out. The
// server's release is fetched and installed only when newer than that folder; else
// the folder is made current again, and nothing but the query is asked for.
TEST_F(SetupFlow, WithTheStateLostNoReleaseOlderThanTheNewestFolderIsInstalled) {
    struct Case {
        const char* state;  // "gone" or "damaged"
        std::string served;
        bool installed;     // else 3.0.0 is current again
    };
    const Case cases[] = {
        {"gone", "2.0.0", false}, {"damaged", "2.0.0", false}, {"gone", "3.0.0", false},
        {"damaged", "3.0.0", false}, {"gone", "3.1.0", true}, {"damaged", "3.1.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + ", serving " + c.served);
        fs::remove_all(root);
        fs::create_directories(root);
        test::install_stand_in(root, "3.0.0");
        test::install_stand_in(root, "1.0.0");
        test::write_text(root / "app-3.0.0" / "kept.txt", "the folder on disk");
        // The root's mark, as setup writes it first: the folder is Kestrove's without its state.
        test::write_text(root_mark_path(root), ROOT_MARK_TEXT);
        if (std::string(c.state) == "damaged") {
            test::write_text(root / "current.json", "{\"current\": \"3.");
            test::write_text(root / "current.json.good", "");
        }
        // The set-up: the state names no release, and 3.0.0 is the newest folder.
        ASSERT_EQ(read_state_from(root).state, State{});
        ASSERT_EQ(newest_installed_version(root, State{}), parse_version("3.0.0"));
        serve(c.served);
        const std::string package = "/api/v1/updates/windows-x64/stable/" + c.served + "/kestrove-" + c.served +
                                    "-full.zip";
        const std::size_t downloads_before = server.requests_for(package).size();
        const std::size_t queries_before = server.requests_for("/api/v1/updates/windows-x64/stable").size();

        const test::RunResult done = run({"--choose", ""});

        EXPECT_EQ(done.exit_code, 0);
        EXPECT_EQ(server.requests_for("/api/v1/updates/windows-x64/stable").size(), queries_before + 1);
        EXPECT_EQ(read_state(root).current, c.installed ? c.served : "3.0.0");
        if (c.installed) {
            EXPECT_TRUE(fs::exists(root / ("app-" + c.served) / "kestrove.exe"));
            EXPECT_TRUE(contains_in_order(log_messages(), {"installed " + c.served + " from stable"}))
                << testing::PrintToString(log_messages());
            continue;
        }
        EXPECT_FALSE(fs::exists(root / "app-2.0.0"));
        EXPECT_EQ(test::read_text(root / "app-3.0.0" / "kept.txt"), "the folder on disk") << "not reinstalled";
        EXPECT_FALSE(fs::exists(root / ("app-" + c.served + ".unpacking")));
        EXPECT_EQ(server.requests_for(package).size(), downloads_before) << "nothing is downloaded";
        EXPECT_TRUE(contains_in_order(log_messages(), {"the state names no release: 3.0.0, the newest release "
                                                       "folder, is current again (stable has nothing newer)"}))
            << testing::PrintToString(log_messages());
    }
}

TEST_F(SetupFlow, ASecondSetupOfTheSameRootStepsAside) {
    test::SessionLock lock;
    serve("1.0.0");
    const auto first = claim_instance(root, "Setup", "all");
    ASSERT_TRUE(first && first->claimed);
    const KernelHandle process = start();
    ASSERT_TRUE(process);

    const auto box = test::answer_box(CAPTION, IDOK);
    const auto code = test::wait_for_exit(process, 30s);

    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "Kestrove is already being installed. On a slow line this takes a few minutes.");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(root / "Kestrove.exe"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(contains_in_order(log_messages(), {"setup choices: Choices { start_menu: true, desktop: true, "
                                                   "start_with_windows: false, open_when_done: true }",
                                                   "message: " + box->text, "end (0)"}));
}

// The setup's lock cannot be made (an event holds its name): that is no other setup at
// work, and no reason to install unlocked either. The setup says why and does nothing.
TEST_F(SetupFlow, ALockThatCannotBeMadeIsAnErrorNotASecondSetup) {
    test::SessionLock lock;
    serve("1.0.0");
    fs::create_directories(root);
    const std::string name = instance_name(root, "Setup", "all");
    KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, to_wide(name).c_str()));
    ASSERT_TRUE(event.valid());
    ASSERT_FALSE(KernelHandle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str())).valid());
    const KernelHandle process = start();
    ASSERT_TRUE(process);

    const auto box = test::answer_box(CAPTION, IDOK);
    const auto code = test::wait_for_exit(process, 30s);

    ASSERT_TRUE(box);
    EXPECT_EQ(box->text.rfind("Kestrove could not be installed: the lock " + name + " cannot be made: ", 0), 0u)
        << box->text;
    EXPECT_NE(box->text.find("(another kind of object has that name)."), std::string::npos) << box->text;
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(fs::exists(root / "Kestrove.exe"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(contains_in_order(log_messages(), {"message: " + box->text, "end (1)"}));
}

// The registration carries the root given to the setup. Only start with Windows is
// chosen (no shortcut is made); the test removes what was registered.
TEST_F(SetupFlow, RegistersWithTheRootItWasGiven) {
    // Needed here for the current user's registry, not for a box.
    test::SessionLock lock;
    serve("1.0.0");
    // Must precede run(), which builds the arguments from it.
    no_register = false;
    const test::ProcessGroup group;

    const test::RunResult done = run({"--choose", "w"}, &group);

    EXPECT_EQ(done.exit_code, 0);
    const std::string uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";
    const std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Both registered commands begin with this and differ only in the final switch. The quotes
    // keep a path with spaces together as one argument.
    const std::string launcher = "\"" + path_to_utf8(root / "Kestrove.exe") + "\" --root \"" + path_to_utf8(root) + "\"";
    {
        // entry and run_entries live only in this block, so they are gone before the keys are
        // opened again and deleted below.
        const auto entry = open_key(HKEY_CURRENT_USER, uninstall_key, KEY_READ);
        ASSERT_TRUE(entry);
        EXPECT_EQ(read_string_value(entry->get(), "InstallLocation"), path_to_utf8(root));
        EXPECT_EQ(read_string_value(entry->get(), "UninstallString"), launcher + " --uninstall");
        EXPECT_EQ(read_string_value(entry->get(), "DisplayVersion"), "1.0.0");
        const auto run_entries = open_key(HKEY_CURRENT_USER, run_key, KEY_READ);
        ASSERT_TRUE(run_entries);
        EXPECT_EQ(read_string_value(run_entries->get(), "Kestrove"), launcher + " --minimised");
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(uninstall_key).c_str());
    // Opened anew because KEY_READ does not allow deleting a value. Only the one value goes, since
    // the Run key is shared with other programs.
    if (const auto run_entries = open_key(HKEY_CURRENT_USER, run_key, KEY_SET_VALUE)) {
        ::RegDeleteValueW(run_entries->get(), L"Kestrove");
    }
    EXPECT_TRUE(nothing_else_ran(group)) << "open when done was not chosen";
    EXPECT_TRUE(test::read_app_starts(root).empty()) << "open when done was not chosen";
}

// An older setup file run again leaves a launcher of a higher generation in place and
// hands it the whole setup with its arguments; its exit code is the setup's.
TEST_F(SetupFlow, ANewerInstalledLauncherTakesTheSetupOver) {
    fs::create_directories(root);
    fs::copy_file(test::programs_dir() / "fake_launcher.exe", root / "Kestrove.exe");
    test::write_text(root / "Kestrove.exe.answer", "print=kestrove-launcher 99\nrun_exit=7\n");
    test::write_text(root_mark_path(root), ROOT_MARK_TEXT);

    const test::RunResult done = run({"--foo"});

    EXPECT_EQ(done.exit_code, 7);
    EXPECT_EQ(test::read_text(root / "Kestrove.exe"), test::read_text(test::programs_dir() / "fake_launcher.exe"));
    std::vector<std::string> expected{"--setup"};
    for (const std::string& a : args({"--foo"})) expected.push_back(a);
    Lines ran;
    std::istringstream text(test::read_text(root / "Kestrove.exe.ran"));
    for (std::string line; std::getline(text, line);) ran.push_back(line.substr(0, line.find('\r')));
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(contains_in_order(log_messages(),
                                  {"a newer launcher is installed (generation 99): handing the setup over", "end (7)"}))
        << testing::PrintToString(log_messages());
    EXPECT_FALSE(fs::exists(root / "app-1.0.0"));
}

// A launcher of the same or a lower generation (or one that gives none) is repaired by
// the setup's own copy as usual.
TEST_F(SetupFlow, AnInstalledLauncherNoNewerIsReplaced) {
    serve("1.0.0");
    for (const std::string answer : {"print=kestrove-launcher 4\n", "print=kestrove-launcher 3\n", "print=hello\n"}) {
        fs::create_directories(root);
        fs::copy_file(test::programs_dir() / "fake_launcher.exe", root / "Kestrove.exe",
                      fs::copy_options::overwrite_existing);
        test::write_text(root / "Kestrove.exe.answer", answer);
        test::write_text(root_mark_path(root), ROOT_MARK_TEXT);

        const test::RunResult done = run({"--choose", ""});

        EXPECT_EQ(done.exit_code, 0) << answer;
        EXPECT_EQ(test::read_text(root / "Kestrove.exe"), test::read_text(setup_exe)) << answer;
        EXPECT_FALSE(fs::exists(root / "Kestrove.exe.ran")) << answer;
    }
}

// A root typed relative to another working folder means one absolute folder to the
// app (it comes up and is marked good), to the registrations and to later starts.
TEST_F(SetupFlow, ARelativeRootIsMadeAbsoluteEverywhere) {
    test::SessionLock lock;
    serve("1.0.0");
    test::RunOptions options;
    options.timeout = 30s;
    // From the download folder, ..\Kestrove leads to parent\Kestrove, which is the fixture's root,
    // so the checks can compare with absolute paths.
    options.working_dir = setup_exe.parent_path();

    // Bypasses run(), whose arguments would carry the absolute root and --no-register.
    const test::RunResult done = test::run_program(
        setup_exe, {"--root", "..\\Kestrove", "--server", server.url(), "--quiet", "--choose", "o"}, options);

    EXPECT_EQ(done.exit_code, 0);
    ASSERT_TRUE(app_started());
    const auto starts = test::read_app_starts(root);
    EXPECT_EQ(starts[0].vars.at("KS_INSTALL_ROOT"), path_to_utf8(root));
    EXPECT_EQ(starts[0].vars.at("KS_LAUNCHER_EXE"), path_to_utf8(root / "Kestrove.exe"));
    // Polled, because the state marks the version good only after the app has come up, which is
    // later than its recorded start.
    EXPECT_TRUE(test::wait_until([&] { return is_good(read_state(root), *parse_version("1.0.0")); }))
        << "the app's up file landed where the launcher looks";
    const std::string uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrove";
    {
        const auto entry = open_key(HKEY_CURRENT_USER, uninstall_key, KEY_READ);
        ASSERT_TRUE(entry);
        // The stored command must hold the absolute root: a relative one would mean a different
        // folder depending on where the uninstall is started from.
        EXPECT_EQ(read_string_value(entry->get(), "UninstallString"),
                  "\"" + path_to_utf8(root / "Kestrove.exe") + "\" --root \"" + path_to_utf8(root) + "\" --uninstall");
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, to_wide(uninstall_key).c_str());
}

// A root that cannot be made ends the setup before anything is written: the box says
// why, and the exit code is 1.
TEST_F(SetupFlow, ARootThatCannotBeMadeIsNamedInTheBox) {
    test::SessionLock lock;
    test::write_text(parent / "file", "x");
    root = parent / "file" / "Kestrove";
    const KernelHandle process = start({"--choose", ""});
    ASSERT_TRUE(process);

    const auto box = test::answer_box(CAPTION, IDOK);
    const auto code = test::wait_for_exit(process, 30s);

    ASSERT_TRUE(box);
    const std::string expected = "Could not make the folder " + path_to_utf8(root) + ": ";
    EXPECT_EQ(box->text.substr(0, expected.size()), expected) << box->text;
    EXPECT_NE(box->text.find("(os error "), std::string::npos) << box->text;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(test::read_text(parent / "file"), "x");
}

// A root on the drive outside the user's profile (C:\kestrove-test-... here) is made
// with an access list of its own, and what setup then installs inside takes it.
TEST_F(SetupFlow, ARootOutsideTheProfileGrantsOnlyTheUserSystemAndAdministrators) {
    const test::TempRoot drive_folder("setup", fs::path(L"C:\\"));
    root = drive_folder / "Apps" / "Kestrove";
    const fs::path plain = drive_folder / "plain";
    fs::create_directory(plain);
    ASSERT_FALSE(test::grants_only_user_system_administrators(plain)) << "a plain folder there would not show a change";
    serve("1.0.0");

    const test::RunResult done = run({"--choose", ""});

    EXPECT_EQ(done.exit_code, 0);
    EXPECT_EQ(read_state(root).current, "1.0.0");
    EXPECT_TRUE(test::grants_only_user_system_administrators(root));
    EXPECT_TRUE(test::grants_only_user_system_administrators(root.parent_path()));

    if (!test::keeps_access_lists(drive_folder.path())) {
        GTEST_SKIP() << test::ACCESS_LISTS_NOT_KEPT << "; what the installed files inherit is not checked";
    }
    const std::wstring user = test::user_sid_by_name();
    const unsigned inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    EXPECT_EQ(test::read_access_list(root), test::user_system_administrators(user, inherit, true));
    for (const fs::path& file : {root / "Kestrove.exe", root / "current.json", root / "app-1.0.0" / "kestrove.exe"}) {
        EXPECT_EQ(test::read_access_list(file), test::user_system_administrators(user, INHERITED_ACE, false)) << file;
    }
    EXPECT_EQ(test::read_access_list(root / "app-1.0.0"),
              test::user_system_administrators(user, inherit | INHERITED_ACE, false));
}

}  // namespace
}  // namespace kestrove
