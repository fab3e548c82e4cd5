#include "system/os.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

namespace kestrove {

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    return read_whole_file(path, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path, std::size_t limit) {
    auto file = open_file_for_reading(path);
    if (!file) return fail(std::move(file).error());
    std::string content;
    if (auto size = file_size(*file); size && *size > 0) {
        content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, limit + 1)));
    }
    char buffer[65536];
    for (;;) {
        const std::size_t room = limit + 1 - content.size();
        auto n = read_file(*file, std::span<char>(buffer, std::min(sizeof buffer, room)));
        if (!n) return fail(ReadFailure{false, n.error().text});
        if (*n == 0) return content;
        content.append(buffer, *n);
        if (content.size() > limit) {
            return fail(ReadFailure{false, "the file holds more than " + std::to_string(limit) + " bytes", true});
        }
    }
}

std::ostream& operator<<(std::ostream& out, const OsError& error) { return out << error.text; }

Result<void, OsError> write_file_flushed(const fs::path& path, std::string_view bytes) {
    auto file = create_file_for_writing(path);
    if (!file) return fail(file.error());
    if (auto written = write_all(*file, bytes); !written) return written;
    if (auto flushed = flush_file(*file); !flushed) return flushed;
    return close_file(*file);
}

}  // namespace kestrove
