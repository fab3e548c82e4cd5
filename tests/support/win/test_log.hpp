#pragma once
// A launcher log of a test's own.

#include <filesystem>

namespace kestrove::test {

// While this lives, this process's launcher log is root\data\logs\launcher.log (its
// folder made), whatever log the process opened before; then that log is back. The
// log is one per process, so without this every test of a test program would write
// into the log of the first one that opened it.
class TestLog {
public:
    explicit TestLog(const std::filesystem::path& root);
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;
    ~TestLog();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path before_;
};

}  // namespace kestrove::test
