/*
 * Checks how an install gets its id, how that id and a version become a bucket from 0 to 99, and
 * how the bucket decides whether a release is offered. The id lives in a file under the data
 * folder; read_or_make_install_id reads it back or makes a new one. rollout_bucket and report_id
 * both start from the same hash of id and version, so their tables agree: the four bytes noted
 * beside a bucket open the matching report. offered_in_rollout takes the bucket as a callable and
 * calls it only when percent, request and ring leave the question open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random_hex.hpp"
#include "store/layout.hpp"
#include "store/report_id.hpp"
#include "store/rollout.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

using test::read_text;
using test::TempRoot;
using test::write_text;

// Worked out apart from this code: the first four bytes of SHA-256("{id}:{version}"),
// big-endian, modulo 100.
TEST(RolloutBucket, FixedIdsAndVersions) {
    struct Case {
        const char* id;
        const char* version;
        std::uint32_t bucket;
    };
    // The first row traced: 0x4b041e99 is 1258561177, and modulo 100 that leaves 77. The bytes
    // must be read as unsigned: eea5d13f is 4003844415 and gives 15, while a signed 32-bit reading
    // would be negative.
    const Case cases[] = {
        {"00000000000000000000000000000000", "1.0.0", 77u},         // 4b041e99
        {"00000000000000000000000000000000", "1.0.1", 92u},         // 7861eefc
        {"00000000000000000000000000000000", "2.0.0-beta.3", 66u},  // 3dfa6202
        {"ffffffffffffffffffffffffffffffff", "1.0.0", 86u},         // 1b818d0e
        {"ffffffffffffffffffffffffffffffff", "1.0.1", 3u},          // 31003853
        {"ffffffffffffffffffffffffffffffff", "2.0.0-beta.3", 56u},  // 1c196980
        {"0123456789abcdef0123456789abcdef", "1.0.0", 2u},          // 494b0022
        {"0123456789abcdef0123456789abcdef", "1.0.1", 77u},         // 5ebce3c1
        {"0123456789abcdef0123456789abcdef", "2.0.0-beta.3", 96u},  // 70e213cc
        {"9f86d081884c7d659a2feaa0c55ad015", "1.0.0", 15u},         // eea5d13f
        {"9f86d081884c7d659a2feaa0c55ad015", "1.0.1", 45u},         // 46269125
        {"9f86d081884c7d659a2feaa0c55ad015", "2.0.0-beta.3", 89u},  // f34fee1d
    };
    for (const Case& c : cases) {
        const auto version = parse_version(c.version);
        ASSERT_TRUE(version.has_value()) << c.version;
        EXPECT_EQ(rollout_bucket(c.id, *version), c.bucket) << c.id << ":" << c.version;
    }
}

// Worked out apart from this code (sha256sum): the first 16 digits of
// SHA-256("{id}:{version}"), the version in its canonical text.
TEST(ReportId, FixedIdsAndVersions) {
    struct Case {
        const char* id;
        const char* version;
        const char* report;
    };
    // "1.0.1" and "01.0.01" share a report because the text is parsed first and the hash sees only
    // the canonical form. Hashing the text as given would split one release into two reports.
    const Case cases[] = {
        {"00000000000000000000000000000000", "1.0.0", "4b041e992c29a183"},
        {"00000000000000000000000000000000", "1.0.1", "7861eefc3b4bc353"},
        {"00000000000000000000000000000000", "01.0.01", "7861eefc3b4bc353"},
        {"9f86d081884c7d659a2feaa0c55ad015", "2.0.0-beta.3", "f34fee1d88423b08"},
        {"0123456789abcdef0123456789abcdef", "1.0.0", "494b0022f79c26ad"},
    };
    for (const Case& c : cases) {
        const auto version = parse_version(c.version);
        ASSERT_TRUE(version.has_value()) << c.version;
        EXPECT_EQ(report_id(c.id, *version), c.report) << c.id << ":" << c.version;
    }
}

// Over many installs, the share offered a release is the percent.
TEST(RolloutBucket, ShareOfRandomInstallsIsThePercent) {
    constexpr int INSTALLS = 10000;
    std::vector<std::string> ids;
    for (int i = 0; i < INSTALLS; ++i) {
        auto id = random_hex(16);
        ASSERT_TRUE(id.ok()) << id.error();
        ASSERT_TRUE(is_install_id(*id)) << *id;
        ids.push_back(std::move(*id));
    }
    // The set drops repeats, so equal sizes mean that no id came up twice. The limit below counts
    // on independent installs.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    const Version version{3, 2, 1, {}};
    for (const std::uint32_t percent : {1u, 5u, 10u, 50u}) {
        int offered = 0;
        for (const std::string& id : ids) {
            // With no request and the Normal ring, the bucket alone decides at these percents. The
            // bool adds 0 or 1 to the count.
            offered += offered_in_rollout(percent, false, UpdateRing::Normal, [&] { return rollout_bucket(id, version); });
        }
        const double share = 100.0 * offered / INSTALLS;
        // Five standard deviations of the share among INSTALLS independent installs (0.5
        // points at 1%, 2.5 at 50%): a sound bucket misses by more about once in two
        // million runs.
        const double p = percent / 100.0;
        // p is a fraction while share and limit are in percent points, hence the factor 100. At
        // 10% the deviation is sqrt(0.1 * 0.9 / 10000) = 0.003, so the limit is 1.5 points: 850 to
        // 1150 installs of 10000 pass.
        const double limit = 5 * 100.0 * std::sqrt(p * (1 - p) / INSTALLS);
        EXPECT_NEAR(share, percent, limit) << percent << "%: " << offered << " of " << INSTALLS;
    }
}

TEST(RolloutBucket, WhoIsOffered) {
    struct Case {
        std::uint32_t percent;
        bool now;
        UpdateRing ring;
        std::uint32_t bucket;
        bool offered;
    };
    // The rows fix the order of the rules: 0 percent stops even a user who asks, a request then
    // beats the ring, and the ring beats the bucket. Buckets 49 and 50 at 50 percent show that the
    // bucket must be below the percent, not equal to it. Where a request or a ring decides, the
    // bucket is one that would give the opposite answer, so a wrong order shows.
    const Case cases[] = {
        {100, false, UpdateRing::Late, 99, true},
        {50, false, UpdateRing::Normal, 49, true},
        {50, false, UpdateRing::Normal, 50, false},
        {1, false, UpdateRing::Normal, 0, true},
        {1, true, UpdateRing::Normal, 99, true},     // the user asked
        {1, true, UpdateRing::Late, 99, true},
        {0, true, UpdateRing::Early, 0, false},      // halted: nobody
        {5, false, UpdateRing::Early, 99, true},
        {99, false, UpdateRing::Late, 0, false},     // late: only at 100
    };
    for (const Case& c : cases) {
        bool asked = false;
        const bool offered = offered_in_rollout(c.percent, c.now, c.ring, [&] {
            asked = true;
            return c.bucket;
        });
        EXPECT_EQ(offered, c.offered) << c.percent << "% now=" << c.now << " ring=" << static_cast<int>(c.ring)
                                      << " bucket=" << c.bucket;
        // The bucket (and so the install id) is needed only when neither rule decides.
        EXPECT_EQ(asked, c.percent > 0 && c.percent < 100 && !c.now && c.ring == UpdateRing::Normal);
    }
}

TEST(InstallId, MadeOnceAndKept) {
    TempRoot root;
    // The data folder must be absent here, so that the call has to create it as well as the id.
    ASSERT_FALSE(std::filesystem::exists(data_dir(root.path())));
    const auto made = read_or_make_install_id(root.path());
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(is_install_id(made->id)) << made->id;
    EXPECT_FALSE(made->replaced.has_value());
    // The file holds the bare id: a line end is accepted on reading but not written.
    EXPECT_EQ(read_text(install_id_path(root.path())), made->id);

    const auto again = read_or_make_install_id(root.path());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->id, made->id);
    EXPECT_FALSE(again->replaced.has_value());
    // Nothing but the id is left in the data folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir(root.path()))) {
        names.push_back(entry.path().filename().string());
    }
    // A temporary file left behind by the writing would show up here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"install-id"});
}

TEST(InstallId, ReadsOrReplacesWhatTheFileHolds) {
    struct Case {
        std::string text;
        bool kept;
    };
    // An id is exactly 32 lower-case hex digits, with a line end allowed after it. The near misses
    // differ in one way each: letter case, 31 or 33 digits, or a "g". The last row has the right
    // length, 16 digits, a NUL and 15 more, so only its content can rule it out; the explicit 32
    // keeps the string from ending at the NUL, and the split literal keeps "\0" from taking in the
    // next digit.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789abcdef0123456789abcdef\r\n", true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"", false},
        {std::string(1000, '0'), false},
        {std::string("0123456789abcdef\0" "123456789abcdef", 32), false},
    };
    for (const Case& c : cases) {
        TempRoot root;
        write_text(install_id_path(root.path()), c.text);
        const auto id = read_or_make_install_id(root.path());
        ASSERT_TRUE(id.ok()) << id.error();
        EXPECT_TRUE(is_install_id(id->id));
        EXPECT_EQ(id->id == "0123456789abcdef0123456789abcdef", c.kept) << c.text.substr(0, 40);
        EXPECT_EQ(id->replaced.has_value(), !c.kept) << c.text.substr(0, 40);
        // A kept file stays byte for byte as it was, its "\r\n" included, though the id returned
        // has no line end. A refused one is overwritten with the new id.
        EXPECT_EQ(read_text(install_id_path(root.path())), c.kept ? c.text : id->id);
    }
}

// Two profiles of one root asking at once end with one id between them.
TEST(InstallId, MadeAtOnceGivesOneId) {
    for (int round = 0; round < 20; ++round) {
        TempRoot root;
        std::string first, second;
        // A failure is stored as text instead of an id. Should both threads fail alike, the two
        // strings would match, but the comparison with the file below would still catch it.
        const auto ask = [&](std::string& id) {
            const auto made = read_or_make_install_id(root.path());
            id = made ? made->id : "failed: " + made.error();
        };
        std::thread a(ask, std::ref(first));
        std::thread b(ask, std::ref(second));
        // Both threads must be done before the strings are read, as each thread writes its own
        // without a lock.
        a.join();
        b.join();
        EXPECT_EQ(first, second);
        EXPECT_EQ(read_text(install_id_path(root.path())), first);
    }
}

TEST(InstallId, AnUnwritableDataFolderFailsClearly) {
    TempRoot root;
    // A plain file in the folder's place blocks the write whatever rights the test runs with,
    // which a permission bit would not do for an administrator.
    write_text(data_dir(root.path()), "a file where the data folder belongs");
    const auto id = read_or_make_install_id(root.path());
    ASSERT_FALSE(id.ok());
    EXPECT_NE(id.error().find("install-id"), std::string::npos) << id.error();
}

}  // namespace
}  // namespace kestrove
