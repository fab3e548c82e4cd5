/*
 * Serves a patch's bytes by offset from memory or from an open file, filling the whole of out on
 * success.
 */
#include "patch/patch_source.hpp"

#include <cassert>
#include <cstring>

namespace kestrove {

Result<void, std::string> PatchBytes::read(std::uint64_t offset, std::span<char> out) {
    assert(offset <= bytes_.size() && out.size() <= bytes_.size() - offset);
    // memcpy must not be given null pointers even for zero bytes, and an empty span may hold one.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

Result<PatchFile, std::string> PatchFile::open(const NativeFile& file) {
    auto size = file_size(file);
    if (!size) return fail(size.error().text);
    return PatchFile(file, *size);
}

Result<void, std::string> PatchFile::read(std::uint64_t offset, std::span<char> out) {
    while (!out.empty()) {
        auto got = read_file_at(*file_, offset, out);
        if (!got) return fail(got.error().text);
        // Zero bytes mean the file's end; going on would loop forever.
        if (*got == 0) return fail(std::string("the patch file ended before its size"));
        offset += *got;
        out = out.subspan(*got);
    }
    return {};
}

}  // namespace kestrove
