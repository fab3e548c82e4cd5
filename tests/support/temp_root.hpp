#pragma once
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

}  // namespace kestrove::test
