// Written files handed over to be flushed: all on the disk and closed when finish()
// returns, and a failure reported.
#include <gtest/gtest.h>

#include <string>

#include "store/files_flushed.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

TEST(FilesFlushed, FlushesAndClosesEveryFileHandedOver) {
    test::TempRoot root("flushed");
    constexpr int FILES = 3 * static_cast<int>(FilesFlushed::MAX_WAITING);
    {
        FilesFlushed flushed;
        for (int i = 0; i < FILES; ++i) {
            auto file = create_file_for_writing(root / ("file" + std::to_string(i)));
            ASSERT_TRUE(file) << file.error();
            ASSERT_TRUE(write_all(*file, "content " + std::to_string(i)));
            flushed.add(std::move(*file));
        }
        ASSERT_TRUE(flushed.finish());
        // Closed: each can be removed (Windows refuses while a handle without delete
        // sharing is open) after its content is checked.
        for (int i = 0; i < FILES; ++i) {
            const fs::path path = root / ("file" + std::to_string(i));
            EXPECT_EQ(test::read_text(path), "content " + std::to_string(i));
            EXPECT_TRUE(fs::remove(path)) << i;
        }
    }
}

TEST(FilesFlushed, AFailedFlushIsReported) {
    FilesFlushed flushed;
    flushed.add(NativeFile());  // no file: flushing it fails
    const auto done = flushed.finish();
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
}

}  // namespace
}  // namespace kestrove
