#pragma once
// The progress line of a long pack on a terminal: files and MB done, and an estimate
// of the time left, rewritten in place a few times a second.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kestrove::publish {

// The line for files of total_files and bytes of total_bytes done after elapsed
// (the estimate from the bytes' rate, once there is one), without a line end, led by
// what is being done ("packing", "patching").
std::string progress_line(std::size_t files, std::size_t total_files, std::uint64_t bytes, std::uint64_t total_bytes,
                          std::chrono::milliseconds elapsed, std::string_view doing = "packing");

// Writes progress lines to a terminal's stream; when shown is false it writes nothing.
class PackProgress {
public:
    PackProgress(std::ostream& err, bool shown, std::size_t total_files, std::uint64_t total_bytes,
                 std::string_view doing = "packing");

    // Rewrites the line when enough time has passed since the last one.
    void update(std::size_t files, std::uint64_t bytes);
    // Clears the line, when one was written.
    void finish();

private:
    std::ostream& err_;
    bool shown_;
    bool written_ = false;
    std::size_t length_ = 0;  // of the line on the terminal
    std::size_t total_files_;
    std::uint64_t total_bytes_;
    std::string doing_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace kestrove::publish
