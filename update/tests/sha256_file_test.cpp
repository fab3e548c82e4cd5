/*
 * Checks that sha256_file gives a file's size and its digest in lower-case hex, and that a missing
 * file gives an error with the system's error number.
 */
#include <gtest/gtest.h>

#include "crypto/sha256_file.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

TEST(Sha256File, GivesSizeAndLowerCaseDigest) {
    struct Case {
        std::string content;
        const char* digest;
    };
    // The million bytes make 15 full reads of 65 536 and a last one of 16 960, so a digest that
    // drops or repeats a partial read fails.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Many reads of 65 536 bytes and a partial one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    test::TempRoot root("sha");
    for (const Case& c : cases) {
        test::write_text(root / "file", c.content);
        auto digest = sha256_file(root / "file");
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(digest->size, c.content.size());
        EXPECT_EQ(digest->sha256, c.digest);
    }
}

TEST(Sha256File, MissingFileGivesTheSystemText) {
    test::TempRoot root("sha");
    auto digest = sha256_file(root / "missing.zip");
    ASSERT_FALSE(digest);
    EXPECT_NE(digest.error().find("(os error "), std::string::npos) << digest.error();
}

}  // namespace
}  // namespace kestrove
