// A waiting envelope read back: verified, or told apart as absent or damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing.hpp"
#include "store/layout.hpp"
#include "store/waiting_release.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

// Returns the envelope text of the typical manifest with its channel replaced. The channel is set
// before signing, so the signature covers it: the "beta" envelope is validly signed with the
// expected key and differs from the good one in its channel alone.
std::string signed_for(std::string_view channel, const Ed25519Seed& seed) {
    Manifest manifest = test::typical_manifest();
    manifest.channel = std::string(channel);
    return release_to_json(test::sign_release(test::manifest_text(manifest), seed));
}

TEST(WaitingRelease, VerifiedOrAbsentOrDamaged) {
    const std::vector<TrustedKey> keys = test::keys_for(test::dev_seed("main"));
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> leave;  // what is left at the envelope's path
        std::optional<WaitingFault> fault;
    };
    const Case cases[] = {
        {"nothing", [](const std::filesystem::path&) {}, WaitingFault::Absent},
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
         WaitingFault::Absent},
        {"the channel's release",
         [](const std::filesystem::path& p) { test::write_text(p, signed_for("stable", test::dev_seed("main"))); },
         std::nullopt},
        {"another channel's release",
         [](const std::filesystem::path& p) { test::write_text(p, signed_for("beta", test::dev_seed("main"))); },
         WaitingFault::Damaged},
        {"a release of an untrusted key",
         [](const std::filesystem::path& p) { test::write_text(p, signed_for("stable", test::new_seed())); },
         WaitingFault::Damaged},
        {"no envelope", [](const std::filesystem::path& p) { test::write_text(p, "{\"manifest\": 1}"); },
         WaitingFault::Damaged},
        {"a file above the largest envelope",
         [](const std::filesystem::path& p) {
             // One byte past the limit is the smallest size that has to be refused. The size is
             // checked afterwards because the case proves nothing if the file came out shorter.
             test::write_sparse_file(p, MAX_ENVELOPE_SIZE + 1);
             ASSERT_EQ(std::filesystem::file_size(p), MAX_ENVELOPE_SIZE + 1);
         },
         WaitingFault::Damaged},
    };
    for (const Case& c : cases) {
        const test::TempRoot root("waiting");
        const std::filesystem::path envelope = waiting_release_path(root.path(), "stable");
        // The parent folders are made for every case, so "nothing" tests a missing envelope and
        // not a missing folder.
        std::filesystem::create_directories(envelope.parent_path());
        c.leave(envelope);
        // Shows that the case's setup took effect. Wrapping the name in a string_view compares
        // characters, not pointers. A folder does exist at the path, yet still has to count as
        // absent.
        ASSERT_EQ(std::filesystem::exists(envelope), std::string_view(c.what) != "nothing") << c.what;
        const auto waiting = read_waiting_release(root.path(), "stable", keys);
        if (c.fault) {
            ASSERT_FALSE(waiting) << c.what;
            EXPECT_EQ(waiting.error(), *c.fault) << c.what;
        } else {
            ASSERT_TRUE(waiting) << c.what;
            // The parsed release, written out again, has to equal the file's text exactly, so
            // nothing may be lost or reordered on the way.
            EXPECT_EQ(release_to_json(waiting->release), test::read_text(envelope));
            EXPECT_EQ(waiting->manifest.version, test::typical_manifest().version);
        }
    }
}

}  // namespace
}  // namespace kestrove
