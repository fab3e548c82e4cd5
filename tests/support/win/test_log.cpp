/*
 * Points this process's launcher log at a file under root and restores the previous path on
 * destruction.
 */
#include "test_log.hpp"

#include "common/log.hpp"

namespace kestrove::test {

TestLog::TestLog(const std::filesystem::path& root) : path_(root / "data" / "logs" / "launcher.log") {
    std::filesystem::create_directories(path_.parent_path());
    before_ = set_log_file_for_test(path_);
}

TestLog::~TestLog() { (void)set_log_file_for_test(before_); }

}  // namespace kestrove::test
