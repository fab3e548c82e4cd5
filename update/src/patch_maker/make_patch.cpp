#include "patch_maker/make_patch.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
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

// A stretch of the target: `add` bytes copied from the base at `base_at` with their
// differences added, then `extra` new bytes.
struct Copy {
    std::uint64_t base_at = 0;
    std::uint64_t add = 0;
    std::uint64_t extra = 0;
};

// The instruction stream of copies one after another. A copy that writes nothing is
// left out, and the move of the base position to where the next copy reads is the
// previous instruction's seek (or a first instruction that only moves, for a target
// that begins with bytes from later in its base); the last instruction's seek is 0.
class Instructions {
public:
    void copy(const Copy& next) {
        if (next.add == 0 && next.extra == 0) return;
        const std::int64_t seek =
            next.add == 0 ? 0 : static_cast<std::int64_t>(next.base_at) - static_cast<std::int64_t>(position_);
        if (started_) {
            append_signed_varint(bytes_, seek);
        } else if (seek != 0) {
            append_varint(bytes_, 0);
            append_varint(bytes_, 0);
            append_signed_varint(bytes_, seek);
        }
        started_ = true;
        append_varint(bytes_, next.add);
        append_varint(bytes_, next.extra);
        if (next.add != 0) position_ = next.base_at + next.add;
        added_ += next.add;
        inserted_ += next.extra;
    }
    // The stream's bytes.
    std::string finish() {
        if (started_) append_signed_varint(bytes_, 0);
        started_ = false;
        return std::move(bytes_);
    }
    std::uint64_t added() const { return added_; }
    std::uint64_t inserted() const { return inserted_; }

private:
    bool started_ = false;
    std::uint64_t position_ = 0;
    std::string bytes_;
    std::uint64_t added_ = 0;
    std::uint64_t inserted_ = 0;
};

// The classic scan of the suffix-sorting diff, from the target's byte `begin` (with at
// first the base's bytes at the same offsets as the current alignment): walk the target
// looking for a match in the base that is clearly better than continuing the current
// alignment; when one is found, the stretch since the last match is split into the
// current alignment's extension forward (approximate: kept while more than half its
// bytes agree), the new match's extension backward, and new bytes between them. It
// stops at the first such split at or past `end` (or at the target's end), so that the
// last stretch is cut where a whole scan would cut it.
struct ScannedPiece {
    std::vector<Copy> copies;  // covering the target's bytes [begin, stop)
    std::uint64_t stop = 0;
};
ScannedPiece scan_piece(const BaseSuffixes& suffixes, std::span<const unsigned char> base,
                        std::span<const unsigned char> target, std::int64_t begin, std::int64_t end) {
    const unsigned char* old = base.data();
    const unsigned char* now = target.data();
    const auto old_size = static_cast<std::int64_t>(base.size());
    const auto new_size = static_cast<std::int64_t>(target.size());
    const auto agrees = [&](std::int64_t target_at, std::int64_t base_at) {
        return base_at >= 0 && base_at < old_size && old[base_at] == now[target_at];
    };

    ScannedPiece piece;
    std::vector<Copy>& copies = piece.copies;
    std::int64_t scan = begin, length = 0, position = 0;
    std::int64_t last_scan = begin, last_position = std::min(begin, old_size), last_offset = 0;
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
        copies.push_back(Copy{static_cast<std::uint64_t>(last_position), static_cast<std::uint64_t>(forward),
                              static_cast<std::uint64_t>((scan - backward) - (last_scan + forward))});
        last_scan = scan - backward;
        last_position = position - backward;
        last_offset = position - scan;
        if (last_scan >= end) break;
    }
    piece.stop = static_cast<std::uint64_t>(std::min(last_scan, new_size));
    return piece;
}

// Appends the copies' part that makes the target's bytes from `from` on, the copies
// beginning at the target's byte `at`.
void append_from(std::vector<Copy>& out, const std::vector<Copy>& copies, std::uint64_t at, std::uint64_t from) {
    for (const Copy& copy : copies) {
        const std::uint64_t end = at + copy.add + copy.extra;
        if (end > from) {
            Copy kept = copy;
            if (at < from) {
                const std::uint64_t cut = from - at;
                const std::uint64_t from_add = std::min(cut, kept.add);
                kept.base_at += from_add;
                kept.add -= from_add;
                kept.extra -= cut - from_add;
            }
            out.push_back(kept);
        }
        at = end;
    }
}

// Runs work(0) to work(count - 1) on up to `threads` threads, the caller's among them
// (fewer when no more can be started). Returns false when one of them ran out of memory.
template <typename Work>
bool run_on_threads(std::size_t count, unsigned threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto worker = [&] {
        try {
            for (std::size_t i; !failed.load() && (i = next++) < count;) work(i);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    std::vector<std::thread> running;
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            running.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& thread : running) thread.join();
    return !failed.load();
}

// Where a piece of the scan begins before its share of the target, so that its
// alignment is found by the time its share begins.
constexpr std::size_t SCAN_LEAD = 64 * 1024;

// The copies that make the target. The target is shared out in pieces of
// PATCH_SCAN_PIECE bytes scanned side by side, each from a little before its share to
// the first split past it; where two overlap, the earlier one's copies are kept up to
// its stop and the later one's after it. None when out of memory.
std::optional<std::vector<Copy>> find_copies(const BaseSuffixes& suffixes, std::span<const unsigned char> base,
                                             std::span<const unsigned char> target) {
    const std::size_t pieces = (target.size() + PATCH_SCAN_PIECE - 1) / PATCH_SCAN_PIECE;
    std::vector<ScannedPiece> found(pieces);
    std::vector<std::uint64_t> begins(pieces);
    const bool scanned = run_on_threads(pieces, std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
        const std::size_t share = i * PATCH_SCAN_PIECE;
        begins[i] = share > SCAN_LEAD ? share - SCAN_LEAD : 0;
        const auto end = static_cast<std::int64_t>(std::min<std::size_t>(target.size(), share + PATCH_SCAN_PIECE));
        found[i] = scan_piece(suffixes, base, target, static_cast<std::int64_t>(begins[i]), end);
    });
    if (!scanned) return std::nullopt;
    std::vector<Copy> copies;
    try {
        std::uint64_t covered = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            if (found[i].stop > covered) {
                append_from(copies, found[i].copies, begins[i], covered);
                covered = found[i].stop;
            }
            std::vector<Copy>().swap(found[i].copies);
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return copies;
}

// Gives the difference bytes of the copies (each target byte less its base byte) to
// give, in order, in pieces of at most 64 KiB.
template <typename Give>
Result<void, std::string> for_each_difference_piece(const std::vector<Copy>& copies,
                                                    std::span<const unsigned char> base, std::span<const char> target,
                                                    const Give& give) {
    constexpr std::size_t PIECE = 64 * 1024;
    std::vector<char> piece(PIECE);
    std::uint64_t target_at = 0;
    for (const Copy& copy : copies) {
        for (std::uint64_t done = 0; done < copy.add;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, copy.add - done));
            for (std::size_t i = 0; i < count; ++i) {
                piece[i] = static_cast<char>(static_cast<unsigned char>(target[target_at + done + i]) -
                                             base[copy.base_at + done + i]);
            }
            if (auto given = give(std::span<const char>(piece.data(), count)); !given) return fail(given.error());
            done += count;
        }
        target_at += copy.add + copy.extra;
    }
    return {};
}

// The difference stream of the copies as format 1 holds it, compressed.
Result<std::string, std::string> compress_differences(const std::vector<Copy>& copies, std::uint64_t added,
                                                      std::span<const unsigned char> base,
                                                      std::span<const char> target) {
    auto diff = ZstdFrameWriter::start(added);
    if (!diff) return fail(diff.error());
    auto written = for_each_difference_piece(copies, base, target,
                                             [&](std::span<const char> piece) { return diff->write(piece); });
    if (!written) return fail(written.error());
    return diff->finish();
}

// Splits difference bytes into format 2's two streams (patch/difference_groups.hpp):
// each run of non-zero bytes is a group, its position the distance from the group
// before's first byte, its bytes followed by a zero. Each stream's bytes go to its
// receiver in pieces.
class GroupSplitter {
public:
    using Receiver = std::function<Result<void, std::string>(std::span<const char>)>;
    GroupSplitter(Receiver positions, Receiver bytes) : positions_(std::move(positions)), bytes_(std::move(bytes)) {}

    // Takes the next difference bytes, handing on what is gathered past 64 KiB; fails
    // with a receiver's text.
    [[nodiscard]] Result<void, std::string> add(std::span<const char> piece) {
        for (const char byte : piece) {
            if (byte != 0) {
                if (!in_group_) {
                    append_varint(position_bytes_, at_ - group_start_);
                    group_start_ = at_;
                    in_group_ = true;
                }
                group_bytes_.push_back(byte);
            } else if (in_group_) {
                group_bytes_.push_back('\0');
                in_group_ = false;
            }
            ++at_;
        }
        return flush(64 * 1024);
    }
    // Ends the last group and hands on the rest; fails with a receiver's text.
    [[nodiscard]] Result<void, std::string> finish() {
        if (in_group_) group_bytes_.push_back('\0');
        in_group_ = false;
        return flush(0);
    }

private:
    // Hands on what is gathered once it is above at_least bytes.
    Result<void, std::string> flush(std::size_t at_least) {
        for (auto [gathered, receiver] : {std::pair{&position_bytes_, &positions_}, std::pair{&group_bytes_, &bytes_}}) {
            if (gathered->size() > at_least || (at_least == 0 && !gathered->empty())) {
                if (auto given = (*receiver)(*gathered); !given) return fail(given.error());
                gathered->clear();
            }
        }
        return {};
    }

    Receiver positions_;
    Receiver bytes_;
    std::string position_bytes_;
    std::string group_bytes_;
    std::uint64_t at_ = 0;
    std::uint64_t group_start_ = 0;
    bool in_group_ = false;
};

// Format 2's two difference streams, compressed: a pass that measures them, then one
// for each, so that one encoder at a time is in memory.
struct GroupedDifferences {
    std::string positions;
    std::string bytes;
};
Result<GroupedDifferences, std::string> compress_groups(const std::vector<Copy>& copies,
                                                        std::span<const unsigned char> base,
                                                        std::span<const char> target) {
    const auto split = [&](const GroupSplitter::Receiver& positions,
                           const GroupSplitter::Receiver& bytes) -> Result<void, std::string> {
        GroupSplitter splitter(positions, bytes);
        auto added = for_each_difference_piece(copies, base, target,
                                               [&](std::span<const char> piece) { return splitter.add(piece); });
        if (!added) return fail(added.error());
        return splitter.finish();
    };
    const GroupSplitter::Receiver ignore = [](std::span<const char>) -> Result<void, std::string> { return {}; };
    std::uint64_t sizes[2] = {};
    auto measured = split([&](std::span<const char> b) -> Result<void, std::string> { sizes[0] += b.size(); return {}; },
                          [&](std::span<const char> b) -> Result<void, std::string> { sizes[1] += b.size(); return {}; });
    if (!measured) return fail(measured.error());
    GroupedDifferences out;
    for (int stream = 0; stream < 2; ++stream) {
        auto frame = ZstdFrameWriter::start(sizes[stream], PATCH_GROUPS_WINDOW_LOG_MAX);
        if (!frame) return fail(frame.error());
        const GroupSplitter::Receiver write = [&](std::span<const char> b) { return frame->write(b); };
        auto written = stream == 0 ? split(write, ignore) : split(ignore, write);
        if (!written) return fail(written.error());
        auto finished = frame->finish();
        if (!finished) return fail(finished.error());
        (stream == 0 ? out.positions : out.bytes) = std::move(*finished);
    }
    return out;
}

// The extra stream of the copies (the target's new bytes), compressed.
Result<std::string, std::string> compress_extra(const std::vector<Copy>& copies, std::uint64_t inserted,
                                                std::span<const char> target) {
    auto extra = ZstdFrameWriter::start(inserted);
    if (!extra) return fail(extra.error());
    std::uint64_t target_at = 0;
    for (const Copy& copy : copies) {
        target_at += copy.add;
        if (auto put = extra->write(target.subspan(target_at, copy.extra)); !put) return fail(put.error());
        target_at += copy.extra;
    }
    return extra->finish();
}

Result<std::string, std::string> compress_bytes(const std::string& bytes) {
    auto frame = ZstdFrameWriter::start(bytes.size());
    if (!frame) return fail(frame.error());
    if (auto put = frame->write(bytes); !put) return fail(put.error());
    return frame->finish();
}

}  // namespace

Result<std::string, std::string> make_patch(std::span<const char> base_bytes, std::span<const char> target,
                                            PatchFormatChoice format) {
    const std::span<const unsigned char> base(reinterpret_cast<const unsigned char*>(base_bytes.data()),
                                              base_bytes.size());
    const std::span<const unsigned char> wanted(reinterpret_cast<const unsigned char*>(target.data()), target.size());
    auto suffixes = BaseSuffixes::sort(base);
    if (!suffixes) return fail(suffixes.error());
    std::optional<std::vector<Copy>> copies;
    {
        // The suffixes are let go before the encoders are made.
        const BaseSuffixes sorted = std::move(*suffixes);
        copies = find_copies(sorted, base, wanted);
    }
    if (!copies) return fail(std::string("out of memory for the patch's instructions"));
    Instructions instructions;
    for (const Copy& copy : *copies) instructions.copy(copy);
    const std::string control = instructions.finish();
    const std::uint64_t added = instructions.added();
    const std::uint64_t inserted = instructions.inserted();

    // The streams side by side (at most three encoders at once); the difference stream,
    // about the target's size, takes longest. The difference bytes are compressed the
    // ways the choice asks for, and the patch is of the format that comes out smaller.
    const bool plain = format != PatchFormatChoice::Groups;
    const bool grouped = format != PatchFormatChoice::Plain;
    std::optional<Result<std::string, std::string>> diff;
    std::optional<Result<GroupedDifferences, std::string>> groups;
    std::optional<Result<std::string, std::string>> extra;
    std::optional<Result<std::string, std::string>> control_bytes;
    const bool compressed = run_on_threads(4, 3, [&](std::size_t i) {
        if (i == 0 && plain) diff.emplace(compress_differences(*copies, added, base, target));
        if (i == 1 && grouped) groups.emplace(compress_groups(*copies, base, target));
        if (i == 2) extra.emplace(compress_extra(*copies, inserted, target));
        if (i == 3) control_bytes.emplace(compress_bytes(control));
    });
    if (!compressed) return fail(std::string("out of memory while compressing the patch"));
    for (const auto* stream : {&control_bytes, &diff, &extra}) {
        if (*stream && !**stream) return fail((*stream)->error());
    }
    if (groups && !*groups) return fail(groups->error());

    PatchHeader header;
    header.base_size = base.size();
    header.target_size = target.size();
    header.control_length = (*control_bytes)->size();
    header.extra_length = (*extra)->size();
    const bool use_groups =
        !plain || (grouped && PATCH_GROUPS_HEADER_SIZE + (*groups)->positions.size() + (*groups)->bytes.size() <
                                  PATCH_HEADER_SIZE + (*diff)->size());
    if (use_groups) {
        header.format = PATCH_FORMAT_GROUPS;
        header.positions_length = (*groups)->positions.size();
        header.diff_length = (*groups)->bytes.size();
    } else {
        header.diff_length = (*diff)->size();
    }
    std::string patch = encode_patch_header(header);
    patch += **control_bytes;
    if (header.format == PATCH_FORMAT_GROUPS) {
        patch += (*groups)->positions;
        patch += (*groups)->bytes;
    } else {
        patch += **diff;
    }
    patch += **extra;
    return patch;
}

}  // namespace kestrove
