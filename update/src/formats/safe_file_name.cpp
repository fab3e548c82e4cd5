/*
 * Tests a name against a short list of permitted bytes, which leaves out separators, colons and
 * spaces, so an accepted name cannot hold a path.
 */
#include "formats/safe_file_name.hpp"

#include <algorithm>
#include <cstddef>

namespace kestrove {
namespace {

constexpr std::size_t MAX_FILE_NAME = 128;

bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_FILE_NAME) return false;
    // Dots pass the character test below, so "a..b" has to be refused here; "a.b" passes.
    if (name.find("..") != std::string_view::npos) return false;
    if (!is_ascii_alphanumeric(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace kestrove
