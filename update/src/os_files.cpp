/*
 * Reads a whole file into memory and writes a whole one through to the disk, on top of portable
 * handle calls, passing on the first call that fails.
 */
#include "os.hpp"

namespace kestrove {

Result<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    auto file = open_file_for_reading(path);
    if (!file) return fail(std::move(file).error());
    std::string content;
    // The size only saves regrowing the string; the loop still reads to the end, so an unknown or
    // outdated size loses nothing.
    if (auto size = file_size(*file); size && *size > 0) content.reserve(static_cast<std::size_t>(*size));
    char buffer[65536];
    for (;;) {
        auto n = read_file(*file, buffer);
        if (!n) return fail(ReadFailure{false, n.error()});
        if (*n == 0) return content;
        content.append(buffer, *n);
    }
}

Result<void, std::string> write_file_flushed(const fs::path& path, std::string_view bytes) {
    auto file = create_file_for_writing(path);
    if (!file) return fail(file.error());
    if (auto written = write_all(*file, bytes); !written) return written;
    if (auto flushed = flush_file(*file); !flushed) return flushed;
    return close_file(*file);
}

}  // namespace kestrove
