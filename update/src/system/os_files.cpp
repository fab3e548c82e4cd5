/*
 * Composes the platform's open, read, write, flush and close calls into whole-file reads, flushed
 * writes and flushed copies. Each step starts only after the one before it succeeded, and the
 * first failure is what the caller gets.
 */
#include "system/os.hpp"

#include <ostream>

namespace kestrove {

namespace fs = std::filesystem;

void remove_tree_best_effort(const fs::path& path) { (void)remove_tree(path); }

bool is_file(const fs::path& path) {
    std::error_code ignored;
    // The error_code overload does not throw: a path that is missing or cannot be examined reads
    // as false.
    return fs::is_regular_file(path, ignored);
}

Result<std::string, ReadFailure> read_whole_file(const fs::path& path, std::size_t limit) {
    const auto too_large = [&](std::uint64_t size) {
        return fail(ReadFailure{false, "the file holds more than " + std::to_string(limit) + " bytes", true, size});
    };
    auto file = open_file_for_reading(path);
    if (!file) return fail(std::move(file).error());
    std::string content;
    // The size only serves to refuse early and to reserve memory. If it is unknown or zero, the
    // loop below still enforces the limit.
    if (auto size = file_size(*file); size && *size > 0) {
        if (*size > limit) return too_large(*size);
        content.reserve(static_cast<std::size_t>(*size));
    }
    // A file that grows while it is read stops one byte past the limit.
    char buffer[65536];
    for (;;) {
        const std::size_t left = limit - content.size();
        // The extra byte tells a full file from one that is too long. With limit 10 and 10 bytes
        // held, room is 1: reading 0 bytes means the file fits, reading 1 makes 11 and fails.
        const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
        auto n = read_file(*file, std::span<char>(buffer, room));
        if (!n) return fail(ReadFailure{false, n.error().text});
        if (*n == 0) return content;
        content.append(buffer, *n);
        if (content.size() > limit) return too_large(content.size());
    }
}

std::ostream& operator<<(std::ostream& out, const OsError& error) { return out << error.text; }

Result<void, OsError> write_file_flushed(const fs::path& path, std::string_view bytes) {
    auto file = create_file_for_writing(path);
    if (!file) return fail(file.error());
    if (auto written = write_all(*file, bytes); !written) return written;
    if (auto flushed = flush_file(*file); !flushed) return flushed;
    // Closing can still report a failed write, so its result is returned too.
    return close_file(*file);
}

Result<void, std::string> copy_file_flushed(const fs::path& from, const fs::path& to) {
    auto source = open_file_for_reading(from);
    if (!source) return fail(std::move(source).error().text);
    auto copy = create_file_for_writing(to);
    if (!copy) return fail(std::move(copy).error().text);
    std::string buffer(65536, '\0');
    for (;;) {
        auto n = read_file(*source, buffer);
        if (!n) return fail(std::move(n).error().text);
        if (*n == 0) break;
        if (auto written = write_all(*copy, std::string_view(buffer.data(), *n)); !written) {
            return fail(written.error().text);
        }
    }
    if (auto flushed = flush_file(*copy); !flushed) return fail(flushed.error().text);
    if (auto closed = close_file(*copy); !closed) return fail(closed.error().text);
    return {};
}

}  // namespace kestrove
