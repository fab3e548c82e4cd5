/*
 * Checks the text of a single log line, then the log as a whole: what happens to lines written
 * before it is opened, when a file is rotated, which file receives the lines and whether
 * concurrent writers keep them intact. The log path is shared by the whole process and stays with
 * the first root opened, so the steps of the second test build on each other and their order
 * matters.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "common/log.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

TEST(LogLine, Format) {
    struct Case {
        std::int64_t seconds;
        const char* head;
    };
    // The head is whole days since 1970, then the time of day: 1765530303 is 20434 * 86400 +
    // 32703, and 32703 seconds are 09:05:03. Times before 1970 read as zero.
    const Case cases[] = {
        {0, "0 00:00:00Z"},
        {-1, "0 00:00:00Z"},
        {-86400 * 400, "0 00:00:00Z"},
        {86400 + 5, "1 00:00:05Z"},
        {1765530303, "20434 09:05:03Z"},  // 2025-12-12 09:05:03 UTC
        {86399, "0 23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_log_line(c.seconds, 4242, "starting 1.4.0"),
                  std::string(c.head) + " launcher[4242] starting 1.4.0\n");
    }
    EXPECT_EQ(format_log_line(0, 1, "a\nb"), "0 00:00:00Z launcher[1] a\nb\n");
}

std::string tail_message(const std::string& line) { return line.substr(line.find("] ") + 2); }

// The log path is set once per process, so one test walks through the life of the log.
TEST(Log, DroppedBeforeOpenThenAppendedRotatedAndKept) {
    test::TempRoot first("log1");
    test::TempRoot second("log2");
    const auto logs = first.path() / "data" / "logs";
    const auto logs2 = second.path() / "data" / "logs";

    log_line("before open");
    EXPECT_TRUE(log_path().empty());

    // A log of exactly the threshold is kept; one byte more is rotated, replacing an old one.
    test::write_text(logs / "launcher.log", std::string(LOG_ROTATE_ABOVE, 'x'));
    test::write_text(logs2 / "launcher.log", std::string(LOG_ROTATE_ABOVE + 1, 'y'));
    test::write_text(logs2 / "launcher.old.log", "old");

    open_log(first.path());
    EXPECT_EQ(log_path(), logs / "launcher.log");
    // The unchanged size also shows that the line logged before opening was not held back and
    // written now.
    EXPECT_EQ(std::filesystem::file_size(logs / "launcher.log"), LOG_ROTATE_ABOVE);
    EXPECT_FALSE(std::filesystem::exists(logs / "launcher.old.log"));

    // A second open_log rotates its own root but lines keep going to the first log.
    open_log(second.path());
    EXPECT_EQ(log_path(), logs / "launcher.log");
    EXPECT_FALSE(std::filesystem::exists(logs2 / "launcher.log"));
    EXPECT_EQ(std::filesystem::file_size(logs2 / "launcher.old.log"), LOG_ROTATE_ABOVE + 1);

    // Drops the filler, which has no newline and would otherwise become the start of the first
    // line read below.
    std::filesystem::resize_file(logs / "launcher.log", 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i) log_line("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    const std::string text = test::read_text(logs / "launcher.log");
    EXPECT_EQ(text.find("before open"), std::string::npos);
    std::size_t lines = 0;
    // Counts only lines that end in a newline; 4 threads with 50 lines each must give 200.
    for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
        const std::string line = text.substr(at, next - at);
        EXPECT_NE(line.find(" launcher[" + std::to_string(::GetCurrentProcessId()) + "] thread "), std::string::npos)
            << line;
        EXPECT_EQ(tail_message(line).rfind("thread ", 0), 0u) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 200u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace kestrove
