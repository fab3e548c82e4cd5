// Puts a new launcher in place in an install root exactly as the launcher does, and
// reports how it went; the crash test kills it at random moments:
//   replace_launcher_once ROOT NEW_LAUNCHER put GENERATION   (as a waiting update does:
//                                                             ask it, then put it in place)
//   replace_launcher_once ROOT NEW_LAUNCHER copy             (as setup copies itself)
// "replaced" and exit code 0, or "failed: {message}" and 1; 2 for an unreadable command line.
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "store/launcher_replace.hpp"

#include "program_entry.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrove {

int run_program(const std::vector<std::string>& args) {
    const bool put = args.size() == 4 && args[2] == "put";
    if (!put && !(args.size() == 3 && args[2] == "copy")) {
        std::fprintf(stderr, "usage: replace_launcher_once ROOT NEW_LAUNCHER put GENERATION | copy\n");
        return 2;
    }
    const auto root = path_from_utf8(args[0]);
    const auto launcher = path_from_utf8(args[1]);
    std::string failure;
    if (put) {
        if (auto done = put_launcher_in_place(root, launcher, static_cast<std::uint32_t>(std::stoul(args[3]))); !done) {
            failure = done.error();
        }
    } else if (auto written = write_launcher_file(root, launcher); !written) {
        failure = written.error().text;
    }
    if (!failure.empty()) {
        std::printf("failed: %s\n", failure.c_str());
        return 1;
    }
    std::printf("replaced\n");
    return 0;
}

}  // namespace kestrove
