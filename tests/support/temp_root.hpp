#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kestrove::test {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempRoot {
public:
    explicit TempRoot(std::string_view label = "root");
    // The same, under another folder than the system's temporary one.
    TempRoot(std::string_view label, const std::filesystem::path& under);
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Writes text to a file, creating parent folders.
void write_text(const std::filesystem::path& path, std::string_view text);
// The whole file as text; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Makes path a file of size bytes without writing them (a sparse file where the file
// system has them, as Linux's do, under Wine too), creating parent folders. The caller
// checks the size it got.
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// The size of the sparse files that stand for a file far too large to read: 2 GiB.
inline constexpr std::uint64_t HUGE_FILE_SIZE = std::uint64_t{2} << 30;

}  // namespace kestrove::test
