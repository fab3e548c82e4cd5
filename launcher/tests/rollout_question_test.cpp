// The app's questions and a release's staged rollout: the install id's bucket, --now,
// a halt, a raise and the administrator's UpdateRing policy.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_update_fixture.hpp"
#include "session_lock.hpp"
#include "store/layout.hpp"
#include "store/rollout.hpp"
#include "flows/update_ring.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Buckets for 1.5.0 (worked out apart from this code): 46 and 54, on either side of 50.
constexpr const char* ID_IN_AT_50 = "9f86d081884c7d659a2feaa0c55ad015";
constexpr const char* ID_OUT_AT_50 = "11111111111111111111111111111111";

// Sets UpdateRing under the policy key of a hive for as long as it lives, and removes
// the key after; checks that the value reads back, so a test never judges without it.
class RingPolicyValue {
public:
    RingPolicyValue(HKEY hive, const std::string& value) : hive_(hive) {
        auto key = create_key(hive, UPDATE_POLICY_KEY, KEY_WRITE | KEY_READ);
        if (!key) {
            ADD_FAILURE() << "cannot make the policy key: " << key.error().text;
            return;
        }
        EXPECT_TRUE(set_string_value(key->get(), UPDATE_RING_VALUE, value).ok());
        EXPECT_EQ(read_string_value(key->get(), UPDATE_RING_VALUE), std::optional<std::string>(value));
    }
    ~RingPolicyValue() { (void)delete_tree(hive_, UPDATE_POLICY_KEY); }
    RingPolicyValue(const RingPolicyValue&) = delete;
    RingPolicyValue& operator=(const RingPolicyValue&) = delete;

private:
    HKEY hive_;
};

// The policy values are the Wine prefix's, shared with every test that runs at once:
// the tests that set them, or ask a question that reads them, hold the session's lock.
class RolloutQuestionTest : public test::AppUpdateFixture {
public:
    const test::SessionLock session;

    // The served 1.5.0 with the rollout (none: without the field), at the fixture's
    // sequence, and this install's id.
    void arrange(std::optional<std::uint32_t> rollout, const std::string& install_id) {
        reset();
        Manifest served = manifest;
        served.rollout = rollout;
        serve(served);
        test::write_text(install_id_path(root.path()), install_id);
    }

    std::string check_line(bool now = false) {
        AppQuestion question;
        question.now = now;
        return check(question).line();
    }
};

constexpr const char* AVAILABLE = R"({"result": "available", "version": "1.5.0")";
std::string held_back(std::uint32_t percent) {
    return R"({"result": "up-to-date", "current": "1.4.0", "channel": "stable", "held_back": )" +
           std::to_string(percent) + "}";
}

TEST_F(RolloutQuestionTest, TheBucketTheUserAndAHalt) {
    struct Case {
        std::optional<std::uint32_t> rollout;
        const char* id;
        bool now;
        std::string line;
    };
    const Case cases[] = {
        {50, ID_IN_AT_50, false, AVAILABLE},
        {50, ID_OUT_AT_50, false, held_back(50)},
        {47, ID_IN_AT_50, false, AVAILABLE},
        {46, ID_IN_AT_50, false, held_back(46)},
        {50, ID_OUT_AT_50, true, AVAILABLE},   // the user asked: any percent above 0
        {1, ID_OUT_AT_50, true, AVAILABLE},
        {0, ID_IN_AT_50, false, held_back(0)},  // halted, even for the user
        {0, ID_IN_AT_50, true, held_back(0)},
        {100, ID_OUT_AT_50, false, AVAILABLE},
        {std::nullopt, ID_OUT_AT_50, false, AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rollout.value_or(999)) + "% " + c.id + (c.now ? " now" : ""));
        arrange(c.rollout, c.id);
        const std::string line = check_line(c.now);
        EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
        EXPECT_EQ(test::read_text(install_id_path(root.path())), c.id);  // never changed
    }
}

TEST_F(RolloutQuestionTest, AHeldBackStageFetchesNothingAndARaiseLetsItIn) {
    arrange(50, ID_OUT_AT_50);
    const std::string held = stage().line();
    EXPECT_EQ(held, held_back(50));
    EXPECT_TRUE(server.requests_for(test::PACKAGE_PATH).empty());
    EXPECT_TRUE(server.requests_for(test::INDEX_PATH).empty());
    EXPECT_FALSE(fs::exists(waiting_release_path(root.path(), "stable")));

    // The publisher raises the same release, at the same sequence, to 60%.
    Manifest raised = manifest;
    raised.rollout = 60;
    serve(raised);
    const QuestionAnswer staged = stage();
    EXPECT_EQ(staged.end, QuestionEnd::Staged) << staged.line();
    EXPECT_TRUE(fs::exists(waiting_release_path(root.path(), "stable")));
}

TEST_F(RolloutQuestionTest, TheInstallIdIsMadeOnlyWhenTheBucketDecides) {
    for (const std::optional<std::uint32_t> rollout : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{100},
                                                       std::optional<std::uint32_t>{0}}) {
        arrange(rollout, "");
        fs::remove(install_id_path(root.path()));
        check_line();
        EXPECT_FALSE(fs::exists(install_id_path(root.path()))) << rollout.value_or(999);
    }
    // A damaged id is replaced by a new one, which is then kept.
    arrange(50, "not an id");
    const std::string first = check_line();
    const std::string id = test::read_text(install_id_path(root.path()));
    EXPECT_TRUE(is_install_id(id)) << id;
    const bool in = rollout_bucket(id, Version{1, 5, 0}) < 50;
    EXPECT_EQ(first.substr(0, in ? std::string(AVAILABLE).size() : held_back(50).size()), in ? AVAILABLE : held_back(50));
    check_line();
    EXPECT_EQ(test::read_text(install_id_path(root.path())), id);
}

TEST_F(RolloutQuestionTest, TheAdministratorsRing) {
    struct Case {
        std::string what;
        std::optional<std::string> machine, user;
        std::uint32_t rollout;
        const char* id;
        std::string line;
    };
    const Case cases[] = {
        {"early: in at once", std::nullopt, "early", 5, ID_OUT_AT_50, AVAILABLE},
        {"early, in any case", std::nullopt, "EARLY", 5, ID_OUT_AT_50, AVAILABLE},
        {"early does not undo a halt", std::nullopt, "early", 0, ID_IN_AT_50, held_back(0)},
        {"late: out below 100", std::nullopt, "late", 99, ID_IN_AT_50, held_back(99)},
        {"late: in at 100", std::nullopt, "late", 100, ID_OUT_AT_50, AVAILABLE},
        {"an unknown ring is ignored", std::nullopt, "first", 50, ID_IN_AT_50, AVAILABLE},
        {"an unknown ring is ignored (out)", std::nullopt, "first", 50, ID_OUT_AT_50, held_back(50)},
        {"the machine's wins", "late", "early", 50, ID_IN_AT_50, held_back(50)},
        {"the machine's alone", "early", std::nullopt, 5, ID_OUT_AT_50, AVAILABLE},
        {"an unknown machine value leaves the user's", "sometimes", "early", 5, ID_OUT_AT_50, AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RingPolicyValue> machine, user;
        if (c.machine) machine.emplace(HKEY_LOCAL_MACHINE, *c.machine);
        if (c.user) user.emplace(HKEY_CURRENT_USER, *c.user);
        arrange(c.rollout, c.id);
        const std::string line = check_line();
        EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
    }
    // Gone with the values: the bucket decides again.
    arrange(50, ID_OUT_AT_50);
    EXPECT_EQ(check_line(), held_back(50));
}

TEST(UpdateRingPolicy, SaysWhatItTookAndWhatItIgnored) {
    const test::SessionLock session;
    {
        RingPolicyValue user(HKEY_CURRENT_USER, "late");
        const RingPolicy policy = read_update_ring();
        EXPECT_EQ(policy.ring, UpdateRing::Late);
        EXPECT_EQ(policy.notes, (std::vector<std::string>{
                                    "update ring late (policy HKCU\\Software\\Policies\\Kestrove\\UpdateRing)"}));
    }
    {
        RingPolicyValue machine(HKEY_LOCAL_MACHINE, "soon");
        const RingPolicy policy = read_update_ring();
        EXPECT_EQ(policy.ring, UpdateRing::Normal);
        EXPECT_EQ(policy.notes, (std::vector<std::string>{"policy HKLM\\Software\\Policies\\Kestrove\\UpdateRing "
                                                          "ignored: \"soon\" is not early or late"}));
    }
    const RingPolicy none = read_update_ring();
    EXPECT_EQ(none.ring, UpdateRing::Normal);
    EXPECT_TRUE(none.notes.empty());
}

}  // namespace
}  // namespace kestrove
