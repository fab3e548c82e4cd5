/*
 * Decides whether the file names of a release can be installed on Windows under a given version,
 * before anything is packed under them. Each name passes through three tests in turn: its shape,
 * the length of its installed path and of each folder above it, and a clash in letter case with
 * the names before it. The first name to fail ends the check with a message. Lengths are counted
 * in UTF-16 units, as Windows counts them, not in UTF-8 bytes.
 */
#include "release_names.hpp"

#include <map>

#include "base/text.hpp"
#include "formats/zip_name.hpp"
#include "store/layout.hpp"

namespace kestrove::publish {
namespace {

// The sample user name is 20 characters long, which makes this prefix 53 characters; a longer
// profile path would leave less room than the check assumes.
constexpr std::string_view INSTALL_ROOT = "C:\\Users\\12345678901234567890\\AppData\\Local\\Kestrove\\";

// Maps a small letter to its capital, one UTF-16 unit at a time. Letters outside the ranges below
// come back unchanged.
char16_t fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // 0xF7 is the division sign and 0x3C2 the final sigma; neither has a capital 0x20 below it.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0xFF) return 0x178;
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    // Latin Extended-A pairs its capitals and small letters side by side.
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // The excluded code points have no partner beside them, so stepping down by one would merge
    // unrelated letters. In the even pairs 0x101 becomes 0x100; in the odd ones 0x13A becomes
    // 0x139.
    const bool even_pairs = c >= 0x100 && c <= 0x17F && !odd_pairs && c != 0x130 && c != 0x131 && c != 0x138 &&
                            c != 0x149 && c != 0x17F;
    if (odd_pairs && c % 2 == 0) return static_cast<char16_t>(c - 1);
    if (even_pairs && c % 2 == 1) return static_cast<char16_t>(c - 1);
    return c;
}

// True when every part between "/" is a name of its own (not empty, "." or ".."), so
// that the launcher unpacks the entry exactly where its name says.
bool is_plain_path(std::string_view name) {
    // A leading, trailing or doubled slash yields an empty part, so "a//b" and "a/" are refused,
    // as is an empty name.
    for (std::size_t begin = 0;;) {
        const std::size_t end = name.find('/', begin);
        const std::string_view part = name.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) return false;
        if (end == std::string_view::npos) return true;
        begin = end + 1;
    }
}

}  // namespace

std::size_t install_folder_length(std::string_view version) {
    return utf8_to_utf16(INSTALL_ROOT).size() + utf8_to_utf16(std::string(RELEASE_FOLDER_PREFIX) + std::string(version) + "\\").size();
}

std::u16string fold_name_case(std::string_view name) {
    std::u16string folded = utf8_to_utf16(name);
    for (char16_t& c : folded) c = fold(c);
    return folded;
}

Result<void, std::string> check_release_names(const std::vector<std::string>& names, std::string_view version) {
    const std::size_t folder_length = install_folder_length(version);
    // Every file and folder path of the release, folded, with the first spelling seen.
    std::map<std::u16string, std::string> spellings;
    for (const std::string& name : names) {
        if (!enclosed_zip_name(name) || !is_plain_path(name)) {
            return fail("launchers refuse the name " + name + " (unsafe path: a reserved device name, a \":\", one of "
                        "< > \" | ? *, a part ending in \".\" or \" \", or a control character)");
        }
        const std::size_t length = folder_length + utf8_to_utf16(name).size();
        if (length > MAX_WINDOWS_PATH) {
            return fail("the name " + name + " would make an installed path of " + std::to_string(length) +
                        " characters, more than the " + std::to_string(MAX_WINDOWS_PATH) +
                        " that Windows programs open without the long-path prefix");
        }
        // Folders are measured separately because Windows allows a folder a shorter path than a
        // file, so a name can pass the test above and still fail here.
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string folder = name.substr(0, slash);
            const std::size_t folder_path = folder_length + utf8_to_utf16(folder).size();
            if (folder_path > MAX_WINDOWS_FOLDER) {
                return fail("the folder " + folder + " would make an installed path of " +
                            std::to_string(folder_path) + " characters, more than the " +
                            std::to_string(MAX_WINDOWS_FOLDER) + " that Windows creates without the long-path prefix");
            }
        }
        // For "data/a.txt" this records "data", then the whole name. The break must come before
        // the step, since end + 1 would wrap to 0 at npos and start over.
        for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
            const std::string path = name.substr(0, end);
            const auto [at, added] = spellings.emplace(fold_name_case(path), path);
            // Files sharing a folder meet its entry again with the same spelling, which is fine.
            // "Data/a" followed by "data/b" fails, as both folders fold to "DATA".
            if (!added && at->second != path) {
                return fail("the names " + at->second + " and " + path +
                            " differ only in case: on Windows they are one file or folder");
            }
            if (end == std::string::npos) break;
        }
    }
    return {};
}

}  // namespace kestrove::publish
