#pragma once
// Where the applier reads a patch's bytes from: bytes in memory or an open file, read
// by offset (each of the patch's three streams is read from its own place).

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "system/os.hpp"

namespace kestrove {

class PatchSource {
public:
    virtual ~PatchSource() = default;
    // The patch's size in bytes.
    virtual std::uint64_t size() const = 0;
    // Fills out with the bytes at offset (offset + out.size() is at most size()). Fails
    // with the system's text, or "the patch file ended before its size" when the file
    // turned shorter.
    [[nodiscard]] virtual Result<void, std::string> read(std::uint64_t offset, std::span<char> out) = 0;
};

// A patch held in memory; the bytes are the caller's and must outlive this object.
class PatchBytes final : public PatchSource {
public:
    explicit PatchBytes(std::span<const char> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Result<void, std::string> read(std::uint64_t offset, std::span<char> out) override;

private:
    std::span<const char> bytes_;
};

// A patch in an open file, read with positioned reads through that one handle, which
// stays the caller's and must outlive this object.
class PatchFile final : public PatchSource {
public:
    // Takes the file's size now; fails with the system's text.
    static Result<PatchFile, std::string> open(const NativeFile& file);
    std::uint64_t size() const override { return size_; }
    Result<void, std::string> read(std::uint64_t offset, std::span<char> out) override;

private:
    PatchFile(const NativeFile& file, std::uint64_t size) : file_(&file), size_(size) {}
    const NativeFile* file_;
    std::uint64_t size_;
};

}  // namespace kestrove
