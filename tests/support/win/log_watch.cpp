/*
 * Remembers the log's size as a byte offset, then reads the whole log again and keeps what
 * follows. start has to come first, since it opens the log and sets that offset.
 */
#include "log_watch.hpp"

#include <system_error>

#include "common/log.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

void LogWatch::start(const std::filesystem::path& root) {
    open_log(root);
    std::filesystem::create_directories(log_path().parent_path());
    std::error_code ignored;
    start_ = std::filesystem::exists(log_path()) ? std::filesystem::file_size(log_path(), ignored) : 0;
}

std::vector<std::string> LogWatch::lines() const {
    std::vector<std::string> found;
    const std::string text = read_text(log_path()).substr(start_);
    std::size_t begin = 0;
    // A last line still without its newline is left out until a later call.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = text.substr(begin, end - begin);
        found.push_back(line.substr(line.find("] ") + 2));
    }
    return found;
}

}  // namespace kestrove::test
