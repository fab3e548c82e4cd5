#include "patch_maker/make_patch.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "patch/patch_format.hpp"
#include "patch_maker/base_suffixes.hpp"
#include "patch_maker/zstd_frame_writer.hpp"

namespace kestrove {

namespace {

// Inside a match longer than this, the match one byte on is taken to be the same
// match one byte shorter instead of being looked for again: long runs (zeros, repeated
// blocks) would otherwise cost a search of their whole length at every byte.
constexpr std::int64_t LONG_MATCH = 256;
// A match replaces the current alignment when it matches this many more bytes.
constexpr std::int64_t BETTER_BY = 8;

struct Instruction {
    std::uint64_t add = 0;    // bytes copied from the base, differences added
    std::uint64_t extra = 0;  // new bytes inserted
    std::int64_t seek = 0;    // then the move of the base position
};

// The instruction stream. An instruction that writes nothing only moves the base
// position: it is folded into the one before, so only the first instruction can be
// one (a target that begins with bytes from later in its base).
class Instructions {
public:
    void add(const Instruction& next) {
        if (next.add == 0 && next.extra == 0 && pending_) {
            pending_->seek += next.seek;
            return;
        }
        if (pending_) emit(*pending_);
        pending_ = next;
    }
    // The stream's bytes; the last instruction's move is dropped (nothing follows it).
    // added() and inserted() count every instruction once this is called.
    std::string finish() {
        if (pending_) {
            pending_->seek = 0;
            emit(*pending_);
            pending_.reset();
        }
        return std::move(bytes_);
    }
    std::uint64_t added() const { return added_; }
    std::uint64_t inserted() const { return inserted_; }

private:
    void emit(const Instruction& instruction) {
        append_varint(bytes_, instruction.add);
        append_varint(bytes_, instruction.extra);
        append_signed_varint(bytes_, instruction.seek);
        added_ += instruction.add;
        inserted_ += instruction.extra;
    }
    std::optional<Instruction> pending_;
    std::string bytes_;
    std::uint64_t added_ = 0;
    std::uint64_t inserted_ = 0;
};

// The classic scan of the suffix-sorting diff: walk the target looking for a match in
// the base that is clearly better than continuing the current alignment; when one is
// found, the stretch since the last match is split into the current alignment's
// extension forward (approximate: kept while more than half its bytes agree), the new
// match's extension backward, and new bytes between them.
Instructions find_instructions(const BaseSuffixes& suffixes, std::span<const unsigned char> base,
                               std::span<const unsigned char> target) {
    const unsigned char* old = base.data();
    const unsigned char* now = target.data();
    const auto old_size = static_cast<std::int64_t>(base.size());
    const auto new_size = static_cast<std::int64_t>(target.size());
    const auto agrees = [&](std::int64_t target_at, std::int64_t base_at) {
        return base_at >= 0 && base_at < old_size && old[base_at] == now[target_at];
    };

    Instructions instructions;
    std::int64_t scan = 0, length = 0, position = 0;
    std::int64_t last_scan = 0, last_position = 0, last_offset = 0;
    std::int64_t searched_at = -2, searched_position = 0, searched_length = 0;
    while (scan < new_size) {
        std::int64_t old_score = 0;
        std::int64_t scored = scan += length;
        for (; scan < new_size; ++scan) {
            if (searched_at == scan - 1 && searched_length > LONG_MATCH) {
                position = searched_position + 1;
                length = searched_length - 1;
            } else {
                const BaseMatch match = suffixes.longest_match(target.subspan(static_cast<std::size_t>(scan)));
                position = static_cast<std::int64_t>(match.position);
                length = static_cast<std::int64_t>(match.length);
            }
            searched_at = scan;
            searched_position = position;
            searched_length = length;
            for (; scored < scan + length; ++scored) {
                if (agrees(scored, scored + last_offset)) ++old_score;
            }
            if ((length == old_score && length != 0) || length > old_score + BETTER_BY) break;
            if (agrees(scan, scan + last_offset)) --old_score;
        }
        if (length == old_score && scan != new_size) continue;

        // Forward from the last match, as long as the agreement pays.
        std::int64_t forward = 0;
        {
            std::int64_t same = 0, best = 0;
            for (std::int64_t i = 0; last_scan + i < scan && last_position + i < old_size;) {
                if (old[last_position + i] == now[last_scan + i]) ++same;
                ++i;
                if (same * 2 - i > best * 2 - forward) {
                    best = same;
                    forward = i;
                }
            }
        }
        // Backward from the new match.
        std::int64_t backward = 0;
        if (scan < new_size) {
            std::int64_t same = 0, best = 0;
            for (std::int64_t i = 1; scan >= last_scan + i && position >= i; ++i) {
                if (old[position - i] == now[scan - i]) ++same;
                if (same * 2 - i > best * 2 - backward) {
                    best = same;
                    backward = i;
                }
            }
        }
        // Where the two overlap, split at the point that keeps the most agreement.
        if (last_scan + forward > scan - backward) {
            const std::int64_t overlap = (last_scan + forward) - (scan - backward);
            std::int64_t same = 0, best = 0, split = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                if (now[last_scan + forward - overlap + i] == old[last_position + forward - overlap + i]) ++same;
                if (now[scan - backward + i] == old[position - backward + i]) --same;
                if (same > best) {
                    best = same;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        instructions.add(Instruction{static_cast<std::uint64_t>(forward),
                                     static_cast<std::uint64_t>((scan - backward) - (last_scan + forward)),
                                     (position - backward) - (last_position + forward)});
        last_scan = scan - backward;
        last_position = position - backward;
        last_offset = position - scan;
    }
    return instructions;
}

// Reads back a varint that this file wrote.
std::uint64_t next_varint(const std::string& bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// The difference and new-byte streams of the instructions, compressed.
struct DataFrames {
    std::string diff;
    std::string extra;
};
Result<DataFrames, std::string> compress_data(const std::string& control, std::uint64_t added,
                                              std::uint64_t inserted, std::span<const unsigned char> base,
                                              std::span<const char> target) {
    auto diff = ZstdFrameWriter::start(added);
    if (!diff) return fail(diff.error());
    auto extra = ZstdFrameWriter::start(inserted);
    if (!extra) return fail(extra.error());
    constexpr std::size_t PIECE = 64 * 1024;
    std::vector<char> piece(PIECE);
    std::uint64_t base_at = 0, target_at = 0;
    for (std::size_t at = 0; at < control.size();) {
        const std::uint64_t add = next_varint(control, at);
        const std::uint64_t insert = next_varint(control, at);
        const std::int64_t seek = zigzag_decode(next_varint(control, at));
        for (std::uint64_t done = 0; done < add;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, add - done));
            for (std::size_t i = 0; i < count; ++i) {
                piece[i] = static_cast<char>(static_cast<unsigned char>(target[target_at + done + i]) -
                                             base[base_at + done + i]);
            }
            if (auto put = diff->write(std::span<const char>(piece.data(), count)); !put) return fail(put.error());
            done += count;
        }
        base_at += add;
        target_at += add;
        if (auto put = extra->write(target.subspan(target_at, insert)); !put) return fail(put.error());
        target_at += insert;
        base_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(base_at) + seek);
    }
    auto diff_frame = diff->finish();
    if (!diff_frame) return fail(diff_frame.error());
    auto extra_frame = extra->finish();
    if (!extra_frame) return fail(extra_frame.error());
    return DataFrames{std::move(*diff_frame), std::move(*extra_frame)};
}

}  // namespace

Result<std::string, std::string> make_patch(std::span<const char> base_bytes, std::span<const char> target) {
    const std::span<const unsigned char> base(reinterpret_cast<const unsigned char*>(base_bytes.data()),
                                              base_bytes.size());
    const std::span<const unsigned char> wanted(reinterpret_cast<const unsigned char*>(target.data()), target.size());
    auto suffixes = BaseSuffixes::sort(base);
    if (!suffixes) return fail(suffixes.error());
    Instructions instructions = find_instructions(*suffixes, base, wanted);
    const std::string control = instructions.finish();
    const std::uint64_t added = instructions.added();
    const std::uint64_t inserted = instructions.inserted();

    auto control_frame = ZstdFrameWriter::start(control.size());
    if (!control_frame) return fail(control_frame.error());
    if (auto put = control_frame->write(control); !put) return fail(put.error());
    auto control_bytes = control_frame->finish();
    if (!control_bytes) return fail(control_bytes.error());
    auto data = compress_data(control, added, inserted, base, target);
    if (!data) return fail(data.error());

    PatchHeader header;
    header.base_size = base.size();
    header.target_size = target.size();
    header.control_length = control_bytes->size();
    header.diff_length = data->diff.size();
    header.extra_length = data->extra.size();
    std::string patch = encode_patch_header(header);
    patch += *control_bytes;
    patch += data->diff;
    patch += data->extra;
    return patch;
}

}  // namespace kestrove
