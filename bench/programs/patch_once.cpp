// Makes or applies one binary patch as a whole process and reports on its standard
// output how it went, with the process's peak memory:
//   patch_once make BASE TARGET PATCH    "made {bytes} bytes seconds {s} peak_memory {bytes}"
//   patch_once apply BASE PATCH TARGET   "applied {bytes} bytes seconds {s} peak_memory {bytes}"
// and exit code 0, or "failed: {message}" and 1; 2 for an unreadable command line. make
// holds both files whole (make_patch); apply holds only the patch and streams the base
// into the target (apply_patch_to_file). The seconds are those of the make or the apply
// alone; the peak memory is the whole process's (resident set / working set).
// scripts/bench-patches measures the apply to a 1 GiB file with it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "patch/apply_patch.hpp"
#include "patch_maker/base_suffixes.hpp"
#include "patch_maker/make_patch.hpp"
#include "system/os.hpp"

#include "peak_memory.hpp"
#include "program_entry.hpp"

namespace kestrove {
namespace {

// The largest file either command reads whole: a patch base, or a patch or target of
// about that size.
constexpr std::size_t LARGEST_READ = std::size_t{LARGEST_PATCH_BASE} + 1;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int report(const char* what, std::uint64_t bytes, double seconds) {
    std::printf("%s %llu bytes seconds %.3f peak_memory %llu\n", what, static_cast<unsigned long long>(bytes),
                seconds, static_cast<unsigned long long>(peak_memory_bytes()));
    return 0;
}

int fail(const std::string& message) {
    std::printf("failed: %s\n", message.c_str());
    return 1;
}

int make(const std::string& base_path, const std::string& target_path, const std::string& patch_path) {
    auto base = read_whole_file(path_from_utf8(base_path), LARGEST_READ);
    if (!base) return fail(base_path + ": " + base.error().text);
    auto target = read_whole_file(path_from_utf8(target_path), LARGEST_READ);
    if (!target) return fail(target_path + ": " + target.error().text);
    const auto start = std::chrono::steady_clock::now();
    auto patch = make_patch(*base, *target);
    const double seconds = seconds_since(start);
    if (!patch) return fail(patch.error());
    if (auto written = write_file_flushed(path_from_utf8(patch_path), *patch); !written) {
        return fail(patch_path + ": " + written.error().text);
    }
    return report("made", patch->size(), seconds);
}

int apply(const std::string& base_path, const std::string& patch_path, const std::string& target_path) {
    auto patch = read_whole_file(path_from_utf8(patch_path), LARGEST_READ);
    if (!patch) return fail(patch_path + ": " + patch.error().text);
    const auto start = std::chrono::steady_clock::now();
    auto applied = apply_patch_to_file(path_from_utf8(base_path), *patch, path_from_utf8(target_path));
    const double seconds = seconds_since(start);
    if (!applied) return fail(applied.error().text);
    auto header = decode_patch_header(*patch, patch->size());
    return report("applied", header ? header->target_size : 0, seconds);
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
    if (args.size() == 4 && args[0] == "make") return make(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "apply") return apply(args[1], args[2], args[3]);
    std::fprintf(stderr, "usage: patch_once make BASE TARGET PATCH | patch_once apply BASE PATCH TARGET\n");
    return 2;
}

}  // namespace kestrove
