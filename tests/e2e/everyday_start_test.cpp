// The installed launcher's everyday start, run as root\Kestrove.exe with stand-in releases.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <future>
#include <thread>

#include "base/text.hpp"
#include "box_answer.hpp"
#include "folder_tree.hpp"
#include "flows/instance.hpp"
#include "launcher_root.hpp"
#include "session_lock.hpp"
#include "signing.hpp"
#include "stand_in.hpp"
#include "store/root_mark.hpp"
#include "store/state.hpp"
#include "wait_until.hpp"

namespace kestrove {
namespace {

using test::contains_in_order;
using Lines = std::vector<std::string>;

// A loopback port that refuses connections: nothing listens on port 1.
constexpr const char* NO_SERVER = "http://127.0.0.1:1";

class EverydayStart : public ::testing::Test {
protected:
    test::LauncherRoot root{"everyday"};

    // Goes back to the root on every call, so call it after the run; where several checks must
    // concern the same state, keep the result in a local.
    State state() const { return read_state(root.path()); }
    // The value the launcher is expected to add after --data-dir, in UTF-8 like the arguments the
    // app records.
    std::string data_dir_arg() const { return path_to_utf8(root.path() / "data"); }
};

TEST_F(EverydayStart, FirstGoodStartIsRecordedAndEndsWithTheApp) {
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    test::install_stand_in(root.path(), "0.9.0");
    test::install_stand_in(root.path(), "0.8.0");
    // 1.0.0 is left out of "good", so the is_good check below can only pass through what this run
    // records.
    root.write_state_text(R"({"current": "1.0.0", "previous": "0.9.0", "good": ["0.9.0"]})");
    test::RunOptions o;
    // Inherited values never reach the app unless the launcher sets them.
    o.env["KS_ROLLED_BACK"] = "9.9.9";
    // A launcher that simply handed on its own environment would show this text to the app; the
    // check below expects <unset>.
    o.env["KS_UPDATE_FAILED"] = "inherited";
    const auto r = root.run({"--server", NO_SERVER, "--foo"}, o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"starting 1.0.0", "1.0.0 is up: good", "1.0.0 ended with code 0", "end (0)"}));
    EXPECT_TRUE(is_good(state(), *parse_version("1.0.0")));
    // Old releases beyond current and previous are swept.
    EXPECT_FALSE(std::filesystem::exists(root / "app-0.8.0"));
    // The previous release has to survive the sweep, or a later rollback would have nothing to go
    // back to.
    EXPECT_TRUE(std::filesystem::exists(root / "app-0.9.0"));

    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 1u);
    const auto& s = starts[0];
    // The launcher passes on its own arguments in their order, even one like --foo, and puts
    // --data-dir with its value last.
    EXPECT_EQ(s.args, (Lines{"--server", NO_SERVER, "--foo", "--data-dir", data_dir_arg()}));
    EXPECT_EQ(s.cwd, path_to_utf8(root / "app-1.0.0"));
    EXPECT_EQ(s.vars.at("KS_INSTALL_ROOT"), path_to_utf8(root.path()));
    EXPECT_EQ(s.vars.at("KS_LAUNCHER_EXE"), path_to_utf8(root / "Kestrove.exe"));
    // The rest of the name after "up-" is not fixed, so only the beginning is compared: rfind from
    // position 0 can match nowhere but at the start.
    EXPECT_EQ(s.vars.at("KS_UP_FILE").rfind(path_to_utf8(root / "packages" / "up-"), 0), 0u);
    EXPECT_EQ(s.vars.at("KS_ROLLED_BACK"), "<unset>");
    EXPECT_EQ(s.vars.at("KS_UPDATE_FAILED"), "<unset>");
    // The up file is gone after the watch.
    EXPECT_FALSE(std::filesystem::exists(s.vars.at("KS_UP_FILE")));
}

// An app that still holds its up file open when the launcher sees it: the launcher
// cannot remove it then, and removes it once the app has ended.
TEST_F(EverydayStart, AnUpFileHeldOpenByTheAppGoesWhenTheAppEnds) {
    test::install_stand_in(root.path(), "1.0.0", {"up-hold 3000 0"});
    root.write_state_text(R"({"current": "1.0.0"})");
    KernelHandle launcher = root.start({"--server", NO_SERVER});
    ASSERT_TRUE(test::wait_until([&] { return contains_in_order(root.log_messages(), {"1.0.0 is up: good"}); }));
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 1u);
    const std::filesystem::path up = path_from_utf8(starts[0].vars.at("KS_UP_FILE"));
    // The set-up: the launcher has seen the file and tried to remove it, and it is still
    // there while the app holds it.
    ASSERT_TRUE(std::filesystem::exists(up));
    EXPECT_EQ(test::wait_for_exit(launcher, std::chrono::seconds(30)), 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"1.0.0 is up: good", "1.0.0 ended with code 0", "end (0)"}));
    EXPECT_FALSE(std::filesystem::exists(up));
}

// A current release that has never been good gets two attempts. After the second failure it is
// marked bad and the previous release takes its place within the same run, so the user still gets
// an app.
TEST_F(EverydayStart, TwoFailedStartsMarkBadAndRollBack) {
    test::install_stand_in(root.path(), "1.1.0", {"exit 1"});
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    // Leaving 1.1.0 out of "good" is what leads to the rollback; a good release that fails twice
    // is repaired from the server instead, as GoodReleaseFailingTwiceIsRepairedOnce shows.
    root.write_state_text(R"({"current": "1.1.0", "previous": "1.0.0", "good": ["1.0.0"]})");
    const auto r = root.run({"--server", NO_SERVER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"starting 1.1.0", "1.1.0 did not start (ended with code 1), attempt 1",
                                   "starting 1.1.0", "1.1.0 did not start (ended with code 1), attempt 2",
                                   "1.1.0 is bad; going back to 1.0.0", "starting 1.0.0", "1.0.0 ended with code 0"}));
    const State s = state();
    EXPECT_EQ(s.current, "1.0.0");
    // 1.0.0 has moved from previous to current, and no older release takes the empty place.
    EXPECT_FALSE(s.previous);
    EXPECT_TRUE(is_bad(s, *parse_version("1.1.0")));
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 3u);
    // Starts are in time order: 0 and 1 are the two attempts of 1.1.0, 2 is 1.0.0. Only the start
    // after the rollback may hear of it.
    EXPECT_EQ(starts[2].vars.at("KS_ROLLED_BACK"), "1.1.0");
    EXPECT_EQ(starts[1].vars.at("KS_ROLLED_BACK"), "<unset>");
    // The bad release's folder is gone once its program has ended.
    EXPECT_FALSE(std::filesystem::exists(root / "app-1.1.0"));
    // Checked too, so that a folder merely renamed does not pass for a deleted one.
    EXPECT_FALSE(std::filesystem::exists(root / "app-1.1.0.removing"));
}

// With no program file there is nothing to attempt, so the rollback comes at once instead of after
// two failures. The release is still marked bad, because it was never good.
TEST_F(EverydayStart, MissingProgramOfAReleaseNotYetGoodRollsBack) {
    std::filesystem::create_directories(root / "app-1.1.0");  // its program was deleted
    test::install_stand_in(root.path(), "1.0.0");
    root.write_state_text(R"({"current": "1.1.0", "previous": "1.0.0", "good": ["1.0.0"]})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"1.1.0 has no program file: bad; going back to 1.0.0", "starting 1.0.0"}));
    EXPECT_TRUE(is_bad(state(), *parse_version("1.1.0")));
    const auto starts = test::read_app_starts(root.path());
    // One start in all: the missing program did not use up an attempt that the app would have
    // recorded.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].vars.at("KS_ROLLED_BACK"), "1.1.0");
}

// Here 1.1.0 has no folder at all but is listed as good. It once worked, so its missing files say
// nothing against the release: the launcher moves to 1.0.0 and leaves 1.1.0 unmarked, free to be
// installed again.
TEST_F(EverydayStart, MissingProgramOfAGoodReleaseStartsThePreviousWithoutMarking) {
    test::install_stand_in(root.path(), "1.0.0");
    root.write_state_text(R"({"current": "1.1.0", "previous": "1.0.0", "good": ["1.0.0", "1.1.0"]})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"1.1.0 cannot be started; starting the installed 1.0.0", "starting 1.0.0"}));
    const State s = state();
    EXPECT_EQ(s.current, "1.0.0");
    EXPECT_FALSE(is_bad(s, *parse_version("1.1.0")));
}

TEST_F(EverydayStart, ReleaseSetAsideByACutOffReinstallIsPutBackAndStarted) {
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    test::install_stand_in(root.path(), "0.9.0");
    // Leaves the disk as a reinstall would if it stopped after moving the old folder away and
    // before the new one was in place. 0.9.0 is installed and good, so the start of 1.0.0 shows
    // that the folder is put back before any fallback is considered.
    std::filesystem::rename(root / "app-1.0.0", root / "app-1.0.0.replaced");
    root.write_state_text(R"({"current": "1.0.0", "previous": "0.9.0", "good": ["0.9.0", "1.0.0"]})");
    const auto r = root.run({"--server", NO_SERVER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"starting 1.0.0", "1.0.0 ended with code 0", "end (0)"}));
    EXPECT_TRUE(std::filesystem::exists(root / "app-1.0.0" / "kestrove.exe"));
    EXPECT_FALSE(std::filesystem::exists(root / "app-1.0.0.replaced"));
    EXPECT_EQ(state().current, "1.0.0");
}

TEST_F(EverydayStart, WithoutStateTheNewestInstalledReleaseStarts) {
    test::install_stand_in(root.path(), "1.2.0");
    test::install_stand_in(root.path(), "1.1.0");
    std::filesystem::create_directories(root / "app-2.0.0");  // no program file
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"nothing cannot be started; starting the installed 1.2.0", "starting 1.2.0",
                                   "1.2.0 is up: good"}));
    EXPECT_EQ(state().current, "1.2.0");
    EXPECT_FALSE(std::filesystem::exists(root / "kestrove-root.json")) << "no state showed the folder for Kestrove's";
}

// An install from before the root's mark gets it on its first start, as its release
// state shows the folder for Kestrove's; later starts find it there.
TEST_F(EverydayStart, AnInstallFromBeforeTheMarkIsMarked) {
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    ASSERT_FALSE(std::filesystem::exists(root / "kestrove-root.json"));

    for (int start = 0; start < 2; ++start) EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0) << start;

    EXPECT_TRUE(has_root_mark(root.path()));
    const Lines messages = root.log_messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "the install root's mark written"), 1)
        << testing::PrintToString(messages);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "1.0.0 ended with code 0"), 2) << "both starts ran the app";
}

// The current release has lost its program, and unfinished side folders of it hold
// one each: named app-2.0.0-beta.1.unpacking and so on, they read as pre-releases newer
// than 2.0.0-beta.1. The start falls back on the newest release, never on one of them.
TEST_F(EverydayStart, ASideFolderIsNeverStartedAsARelease) {
    test::install_stand_in(root.path(), "1.9.0");
    const std::vector<std::string> side_folders = {"2.0.0-beta.1.unpacking", "2.0.0-beta.1.removing",
                                                   "2.0.0-beta.1.unpacking.removing"};
    for (const std::string& side : side_folders) {
        ASSERT_TRUE(std::filesystem::exists(test::install_stand_in(root.path(), side) / "kestrove.exe")) << side;
    }
    std::filesystem::create_directories(root / "app-2.0.0-beta.1");  // no program file
    root.write_state_text(R"({"current": "2.0.0-beta.1"})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"2.0.0-beta.1 cannot be started; starting the installed 1.9.0", "starting 1.9.0",
                                   "1.9.0 is up: good"}));
    EXPECT_EQ(state().current, "1.9.0");
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].folder, path_to_utf8(root / "app-1.9.0"));
}

TEST_F(EverydayStart, NothingInstalledAndNoServerTellsTheUser) {
    const test::SessionLock lock;
    // The box has to be answered from another thread that is started first: run() waits for the
    // launcher, and the launcher waits for its box to be closed.
    auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
    const auto r = root.run({"--server", NO_SERVER});
    const auto answered = box.get();
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_TRUE(answered);
    // The reason inside the parentheses can vary, so the text is checked by its beginning here and
    // by its ending below.
    EXPECT_EQ(answered->text.rfind("Kestrove could not be repaired: the server could not be reached (", 0), 0u)
        << answered->text;
    EXPECT_NE(answered->text.find(").\n\nCheck the internet connection and try again."), std::string::npos)
        << answered->text;
    EXPECT_EQ(answered->text.find("127.0.0.1"), std::string::npos) << "the URL never reaches the message";
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"no installed version: repairing", "end (1)"}));
}

// The launcher copied into a folder of the user's own and started as its installed
// launcher (the setup file run with --root . in a downloads folder) would repair an
// install into the folder, which an uninstall would then empty. A folder that holds only
// what the install layout names (the root above, with no state yet) is repaired.
TEST_F(EverydayStart, AFolderOfTheUsersOwnIsNotRepairedInto) {
    const test::SessionLock lock;
    struct Case {
        const char* what;
        const char* name;  // a file the user keeps in the folder
    };
    for (const Case c : {Case{"a file of the user's", "report.pdf"}, Case{"an upper-case name", "Notes.TXT"},
                         Case{"a state-like name", "current.json.bak"}}) {
        SCOPED_TRACE(c.what);
        test::write_text(root / c.name, "the user's own");
        test::write_text(root / "data" / "survey.csv", "1,2,3");
        const auto before = test::folder_contents(root.path());
        ASSERT_EQ(before.count(c.name), 1u);

        auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
        const auto r = root.run({"--server", NO_SERVER});
        const auto answered = box.get();

        EXPECT_EQ(r.exit_code, 1);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->text, path_to_utf8(root.path()) +
                                      " already holds other files and is not a Kestrove install: choose an empty "
                                      "folder or a new one.");
        EXPECT_EQ(test::folder_contents(root.path()), before) << "nothing written, not even a log";
        std::filesystem::remove(root / c.name);
        std::filesystem::remove_all(root / "data");
    }
    // The same folder without the user's file is the launcher's own: it goes on to repair.
    auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 1);
    ASSERT_TRUE(box.get());
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"no installed version: repairing", "end (1)"}));
}

// The launcher's lock cannot be made (an event holds its name): the start cannot tell
// whether another launcher of the root is at work, so it starts nothing and says why.
TEST_F(EverydayStart, ALockThatCannotBeMadeStartsNothingAndSaysWhy) {
    const test::SessionLock lock;
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    const std::string name = instance_name(root.path(), "Launcher", "main");
    KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, to_wide(name).c_str()));
    ASSERT_TRUE(event.valid());
    ASSERT_FALSE(KernelHandle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str())).valid());

    auto box = std::async(std::launch::async, [] { return test::answer_box("Kestrove", IDOK); });
    const auto r = root.run({"--server", NO_SERVER});
    const auto answered = box.get();
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->text.rfind("Kestrove could not be started: the lock " + name + " cannot be made: ", 0), 0u)
        << answered->text;
    EXPECT_NE(answered->text.find("(another kind of object has that name)."), std::string::npos) << answered->text;
    EXPECT_TRUE(test::read_app_starts(root.path()).empty());
    EXPECT_TRUE(contains_in_order(root.log_messages(), {"message: " + answered->text, "end (1)"}));

    // With the name free again the same start runs the app.
    event.reset();
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u);
}

// A damaged current.json: the last good copy says which release is current, the log
// says so, and that release starts.
TEST_F(EverydayStart, ADamagedStateFileIsReadFromItsLastGoodCopy) {
    // Both releases are installed, so the result tells the two roads apart: a launcher that
    // ignored the copy and took the newest would start 1.1.0, while the copy leads to 1.0.0.
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    test::install_stand_in(root.path(), "1.1.0", {"up-exit 0"});
    test::write_text(root / "current.json.good", R"({"current": "1.0.0", "good": ["1.0.0"], "bad": ["1.1.0"]})");
    // The text stops inside a string, as a write that was cut off would leave it, so it cannot be
    // parsed as JSON.
    test::write_text(root / "current.json", "{\"current\": \"1.");
    const auto r = root.run({"--server", NO_SERVER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"current.json cannot be read: using its last good copy", "starting 1.0.0"}));
}

// Waiting envelopes far larger than any real one (a signed one of 2 MB, an unsigned
// manifest of 70,000 bytes) are refused with the reason in the log, and the app starts.
TEST_F(EverydayStart, OversizedWaitingEnvelopesAreRefusedAndTheAppStarts) {
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    std::string manifest = R"({"format": 1, "product": "kestrove-client", "platform": "windows-x64",
  "channel": "stable", "sequence": 9, "version": "9.0.0",
  "files": [{"kind": "full", "name": "kestrove-9.0.0-full.zip", "size": 1, "sha256": "00"}]})";
    // Pads the manifest with spaces to 2000000 - 200 = 1,999,800 bytes. Spaces after a JSON value
    // are allowed and the signature is made over the padded text, so size is what sets this
    // envelope apart.
    const Release large = test::sign_release(manifest + std::string(2000000 - manifest.size() - 200, ' '),
                                             test::dev_seed("main"));
    Release unsigned_beta = test::sign_release(manifest, test::dev_seed("main"));
    // Added after signing, so the signature no longer matches the manifest. The refusal must come
    // with the same reason as for the signed one.
    unsigned_beta.manifest += std::string(70000, '\n');
    std::filesystem::create_directories(root / "packages");
    test::write_text(root / "packages" / "stable.json", release_to_json(large));
    test::write_text(root / "packages" / "beta.json", release_to_json(unsigned_beta));
    // Guards the test itself: if the envelope were written without its padding, the refusal below
    // would no longer be about size.
    ASSERT_GT(std::filesystem::file_size(root / "packages" / "stable.json"), 1900000u);

    const auto r = root.run({"--server", NO_SERVER});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    const std::string refused = "waiting update refused: the manifest cannot be read: unreadable waiting update";
    const Lines log = root.log_messages();
    std::string shown;
    // Cut to 200 characters a line, so that a failure does not print megabytes if a manifest ever
    // ends up in the log.
    for (const std::string& line : log) shown += line.substr(0, 200) + "\n";
    // One refusal for each envelope. The two lines are equal, so the order in which the files are
    // read does not matter.
    EXPECT_TRUE(contains_in_order(log, {refused, refused, "starting 1.0.0",
                                        "1.0.0 ended with code 0", "end (0)"}))
        << shown;
    // Refused envelopes are deleted, otherwise each later start would read and refuse them again.
    EXPECT_FALSE(std::filesystem::exists(root / "packages" / "stable.json"));
    EXPECT_FALSE(std::filesystem::exists(root / "packages" / "beta.json"));
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u);
}

// Exit code 75 is the app's request to be restarted for its update. With nothing waiting, the
// launcher starts the same release again and passes the reason along, so the app can tell that the
// restart changed nothing.
TEST_F(EverydayStart, RestartWithoutAWaitingUpdateTellsTheApp) {
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 75", "up-exit 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_TRUE(contains_in_order(root.log_messages(),
                                  {"starting 1.0.0", "1.0.0 asked to restart for its update",
                                   "still on 1.0.0: no update was waiting", "starting 1.0.0",
                                   "1.0.0 ended with code 0"}));
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 2u);
    // The first start comes before the request, so it has no failure to hear of.
    EXPECT_EQ(starts[0].vars.at("KS_UPDATE_FAILED"), "<unset>");
    EXPECT_EQ(starts[1].vars.at("KS_UPDATE_FAILED"), "no update was waiting");
}

// Two ends before coming up would normally mark a release bad, and 1.0.0 is not yet good, so
// nothing else protects it. Code 75 is a request and not a failure: both are passed over and the
// third start makes the release good.
TEST_F(EverydayStart, RestartCodeBeforeComingUpCountsNoAttempt) {
    test::install_stand_in(root.path(), "1.0.0", {"exit 75", "exit 75", "up-exit 0"});
    root.write_state_text(R"({"current": "1.0.0"})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 3u);
    EXPECT_TRUE(is_good(state(), *parse_version("1.0.0")));
    EXPECT_FALSE(is_bad(state(), *parse_version("1.0.0")));
}

// An app that ends with 0 before it is up has neither proved itself nor failed. The release stays
// out of both lists, and the next start judges it afresh.
TEST_F(EverydayStart, EndBeforeComingUpWithCodeZeroMarksNothing) {
    test::install_stand_in(root.path(), "1.0.0", {"exit 0"});
    root.write_state_text(R"({"current": "1.0.0"})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    const State s = state();
    EXPECT_TRUE(s.good.empty());
    EXPECT_TRUE(s.bad.empty());
}

// Once the app has come up, a crash is no failed start: there is no second attempt and no bad
// mark. The launcher looks for a newer release instead, and still ends with 0 when the server
// cannot be reached.
TEST_F(EverydayStart, CrashAfterComingUpLooksForANewerRelease) {
    test::install_stand_in(root.path(), "1.0.0", {"up-crash"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    const auto lines = root.log_messages();
    EXPECT_TRUE(contains_in_order(lines, {"1.0.0 ended with code -1073741819 (crash note)"}));
    bool looked = false;
    // The parenthesised reason varies, so the line is matched by its beginning; |= keeps the
    // result true once one line has matched.
    for (const auto& l : lines) looked |= l.rfind("could not look for a newer release: the server could not be reached (", 0) == 0;
    EXPECT_TRUE(looked);
    EXPECT_EQ(test::read_app_starts(root.path()).size(), 1u) << "the app is not started again";
}

TEST_F(EverydayStart, SecondLauncherOnlyStartsTheAppWithItsArguments) {
    test::install_stand_in(root.path(), "1.0.0", {"up-hang", "exit 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    // start() returns while the launcher is still running. run() would wait for its end, which
    // does not come while the app hangs.
    KernelHandle first = root.start({"--server", NO_SERVER});
    // The first app has started (its launcher holds the root's claim from before that)
    // and has taken its behaviour line, so the second start takes the next one.
    ASSERT_TRUE(test::wait_until([&] {
        return test::read_app_starts(root.path()).size() == 1 &&
               test::read_text(root / "app-1.0.0" / "stand-in.count") == "1";
    }));
    const auto second = root.run({"--server", NO_SERVER, "--second"});
    EXPECT_EQ(second.exit_code, 0);
    // The second launcher ends without waiting for its app, so the app's record may appear only
    // after run() has returned.
    EXPECT_TRUE(test::wait_until([&] { return test::read_app_starts(root.path()).size() >= 2; }));
    const auto starts = test::read_app_starts(root.path());
    ASSERT_EQ(starts.size(), 2u);
    // The second start has the app's arguments and nothing else: no KS_ environment.
    EXPECT_EQ(starts[1].args, (Lines{"--server", NO_SERVER, "--second", "--data-dir", data_dir_arg()}));
    EXPECT_EQ(starts[1].vars.at("KS_UP_FILE"), "<unset>");
    const Lines lines = root.log_messages();
    // Whole lines are counted. A second launcher writing to the same log would bring this to 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "starting 1.0.0"), 1) << "the second launcher logs nothing";
    // End the first launcher; its app hangs until the test's clean-up ends it.
    ::TerminateProcess(first.get(), 0);
    // The launcher has to be gone before its app is ended; otherwise it could still see that end
    // and act on it.
    test::wait_for_exit(first, std::chrono::seconds(10));
    test::end_processes_under(root.path());
}

// The rollback and the good mark both change the state, and neither can be saved. The run must
// still go by the changed state, or it would return to 1.1.0 after each failed write.
TEST_F(EverydayStart, ReadOnlyStateFileCarriesOnFromMemory) {
    test::install_stand_in(root.path(), "1.1.0", {"exit 1"});
    test::install_stand_in(root.path(), "1.0.0", {"up-exit 0"});
    const std::string text = R"({"current": "1.1.0", "previous": "1.0.0"})";
    root.write_state_text(text);
    // Read-only, and held open without delete sharing: Windows refuses to replace a
    // read-only file, Wine only one that is open like this.
    ::SetFileAttributesW((root / "current.json").c_str(), FILE_ATTRIBUTE_READONLY);
    // Read and write sharing still lets the launcher open and read the state while this handle is
    // held.
    FileHandle held(::CreateFileW((root / "current.json").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Without the open handle the file could be replaced under Wine, and the checks below would
    // fail for the wrong reason.
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    // Released before the attribute is cleared, because an open handle or a read-only file would
    // get in the way of deleting the root afterwards.
    held.reset();
    ::SetFileAttributesW((root / "current.json").c_str(), FILE_ATTRIBUTE_NORMAL);
    const auto lines = root.log_messages();
    int carried = 0;
    for (const auto& l : lines) {
        if (l.rfind("current.json not written (", 0) == 0 && l.ends_with("); carrying on from memory")) ++carried;
    }
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // At least two, as any further attempt to save in the same run fails in the same way and adds
    // its own line.
    EXPECT_GE(carried, 2) << "after the rollback and after the good start:\n" << all;
    EXPECT_TRUE(contains_in_order(lines, {"1.1.0 is bad; going back to 1.0.0", "starting 1.0.0", "1.0.0 is up: good"}));
    EXPECT_EQ(test::read_text(root / "current.json"), text) << "the file is untouched";
}

// The everyday start of a launcher that gives up waiting for the up file after 2 seconds
// instead of the product's minute (tests/fixtures/short_watch_launcher.cpp): everything
// else is Kestrove.exe's own.
class EverydayStartShortWatch : public ::testing::Test {
protected:
    static constexpr std::chrono::seconds UP_TIMEOUT{2};  // short_watch_launcher's limit
    test::LauncherRoot root{"everyday-short", "short_watch_launcher.exe"};
};

TEST_F(EverydayStartShortWatch, SilentGoodReleaseCountsAsUpAfterTheUpTimeout) {
    // Silent for three times the limit, then an end with 0.
    constexpr std::chrono::milliseconds APP_RUNS{3 * UP_TIMEOUT};
    test::install_stand_in(root.path(), "1.0.0", {"wait-exit " + std::to_string(APP_RUNS.count()) + " 0"});
    root.write_state_text(R"({"current": "1.0.0", "good": ["1.0.0"]})");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(root.run({"--server", NO_SERVER}).exit_code, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, APP_RUNS) << "the launcher waited for the app's end";
    // The end is logged only for an app that came up: this one, silent, only by the
    // limit (one that ends before the limit ends the run without the line).
    const auto lines = root.log_messages();
    EXPECT_TRUE(contains_in_order(lines, {"starting 1.0.0", "1.0.0 ended with code 0", "end (0)"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "starting 1.0.0"), 1);
    const State s = read_state(root.path());
    EXPECT_TRUE(is_good(s, *parse_version("1.0.0")));
    EXPECT_TRUE(s.bad.empty());
}

}  // namespace
}  // namespace kestrove
