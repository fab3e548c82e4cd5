/*
 * Turns running counts of files and bytes into one terminal line that is overwritten in place. An
 * update passes a time gate, has progress_line build the text and pads it over the previous one,
 * and finish blanks what is left. The start time, last write and last length are kept without a
 * lock, so calls must not overlap.
 */
#include "pack_progress.hpp"

#include <cstdio>

namespace kestrove::publish {
namespace {

constexpr std::chrono::milliseconds INTERVAL{200};
constexpr std::chrono::milliseconds FIRST_ESTIMATE{1000};

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

std::string progress_line(std::size_t files, std::size_t total_files, std::uint64_t bytes, std::uint64_t total_bytes,
                          std::chrono::milliseconds elapsed, std::string_view doing) {
    std::string line = std::string(doing) + ": " + std::to_string(files) + "/" + std::to_string(total_files) + " files, " +
                       megabytes(bytes) + "/" + megabytes(total_bytes) + " MB";
    // Zero bytes would divide by zero, and a count past the total would wrap the unsigned
    // subtraction.
    if (elapsed >= FIRST_ESTIMATE && bytes > 0 && bytes < total_bytes) {
        // With 1 MB of 4 MB done after 2000 ms, 2.0 * 3 / 1 gives "about 6 s left".
        const double left = static_cast<double>(elapsed.count()) / 1000.0 *
                            static_cast<double>(total_bytes - bytes) / static_cast<double>(bytes);
        line += ", about " + std::to_string(static_cast<long long>(left + 0.5)) + " s left";
    }
    return line;
}

PackProgress::PackProgress(std::ostream& err, bool shown, std::size_t total_files, std::uint64_t total_bytes,
                           std::string_view doing)
    : err_(err), shown_(shown), total_files_(total_files), total_bytes_(total_bytes), doing_(doing) {}

void PackProgress::update(std::size_t files, std::uint64_t bytes) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first line skips the interval, and so does one whose files reach the total, so the final
    // count is shown.
    if (written_ && now - last_ < INTERVAL && files < total_files_) return;
    last_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    // Back to the line's start, the line, and blanks over the rest of a longer earlier one.
    const std::string line = progress_line(files, total_files_, bytes, total_bytes_, elapsed, doing_);
    err_ << "\r" << line << std::string(line.size() < length_ ? length_ - line.size() : 0, ' ') << std::flush;
    // Counted without the blanks, which need no erasing later.
    length_ = line.size();
    written_ = true;
}

void PackProgress::finish() {
    if (written_) err_ << "\r" << std::string(length_, ' ') << "\r" << std::flush;
    written_ = false;
}

}  // namespace kestrove::publish
