// Written files handed over to be flushed: all on the disk and closed when finish()
// returns, and a failure reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/flush_queue.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;

// Fewer files than wake a thread (finish() must), a full queue that stops the writer,
// and a second round after a finish().
TEST(FlushQueue, FlushesAndClosesEveryFileHandedOver) {
    const std::vector<std::vector<int>> rounds = {
        {1},
        {static_cast<int>(FlushQueue::WAKE_AT) - 1, 1},
        {3 * static_cast<int>(FlushQueue::MAX_WAITING), static_cast<int>(FlushQueue::WAKE_AT) + 1},
    };
    for (const std::vector<int>& counts : rounds) {
        test::TempRoot root("flushed");
        FlushQueue flushed;
        int written = 0;
        for (const int count : counts) {
            for (int i = 0; i < count; ++i, ++written) {
                auto file = create_file_for_writing(root / ("file" + std::to_string(written)));
                ASSERT_TRUE(file) << file.error();
                ASSERT_TRUE(write_all(*file, "content " + std::to_string(written)));
                flushed.add(std::move(*file));
            }
            ASSERT_TRUE(flushed.finish());
            // Closed: each can be removed (Windows refuses while a handle without delete
            // sharing is open) after its content is checked.
            for (int i = written - count; i < written; ++i) {
                const fs::path path = root / ("file" + std::to_string(i));
                EXPECT_EQ(test::read_text(path), "content " + std::to_string(i));
                EXPECT_TRUE(fs::remove(path)) << i << " of " << count;
            }
        }
    }
}

TEST(FlushQueue, AFailedFlushIsReported) {
    FlushQueue flushed;
    flushed.add(NativeFile());  // no file: flushing it fails
    const auto done = flushed.finish();
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
}

}  // namespace
}  // namespace kestrove
