/*
 * Gives tests scratch folders that clean up after themselves, and helpers that write, read and
 * size files. A TempRoot composes a name, clears whatever stands there and creates the folder; its
 * destructor makes the entries writable before it removes the tree.
 */
#include "temp_root.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/text.hpp"
#include "system/os.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrove::test {
namespace {

unsigned long process_id() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

TempRoot::TempRoot(std::string_view label) : TempRoot(label, std::filesystem::temp_directory_path()) {}

TempRoot::TempRoot(std::string_view label, const std::filesystem::path& under) {
    // Shared by the whole process, so two roots made within one clock tick still differ. Label
    // "root", process 4120, count 0 and stamp 987654321 give kestrove-test-root-4120-0-654321.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = under /
            path_from_utf8("kestrove-test-" + std::string(label) + "-" + std::to_string(process_id()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(stamp % 1000000));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempRoot::~TempRoot() {
    // Takes the errors of the walk, since a destructor must not throw. A failed step turns the
    // iterator into the end one, which stops the loop.
    std::error_code ignored;
    // Read-only files (from tests of write failures) must not block the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    // Links that tests leave inside are removed, never followed.
    remove_tree_best_effort(path_);
}

std::filesystem::path TempRoot::operator/(std::string_view name) const { return path_ / path_from_utf8(name); }

void write_text(const std::filesystem::path& path, std::string_view text) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Inserting an empty or unopened file only sets the fail bit of s, so the result is then an
    // empty string.
    s << in.rdbuf();
    return s.str();
}

void write_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    // resize_file needs an existing file, and emptying it first leaves no old bytes in front of
    // the zeros.
    write_text(path, "");
    std::error_code ignored;
    std::filesystem::resize_file(path, size, ignored);
}

}  // namespace kestrove::test
