#pragma once
// Applying a patch to a base held in memory, for the patch tests: the base is written to
// a file of a temporary folder (the applier reads a file), the target gathered from the
// sink, which also checks that it never receives more than the header's target size or
// a piece larger than PATCH_PIECE_SIZE.

#include <gtest/gtest.h>

#include <string>

#include "patch/apply_patch.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

struct Applied {
    Result<void, PatchError> result;
    std::string target;  // what the sink received, also on a failure
};

inline Applied apply_in_memory(const std::string& base, const std::string& patch) {
    TempRoot root("patch");
    write_text(root / "base", base);
    auto file = open_file_for_reading(root / "base");
    EXPECT_TRUE(file) << file.error().text;
    PatchBytes source(patch);
    auto header = read_patch_header(source);
    const std::uint64_t limit = header ? header->target_size : 0;
    Applied applied{Result<void, PatchError>(), {}};
    const PatchSink sink = [&](std::span<const char> piece) -> Result<void, std::string> {
        EXPECT_LE(piece.size(), PATCH_PIECE_SIZE);
        EXPECT_LE(applied.target.size() + piece.size(), limit) << "written past the target's size";
        applied.target.append(piece.data(), piece.size());
        return {};
    };
    applied.result = apply_patch(*file, source, sink);
    return applied;
}

}  // namespace kestrove::test
