/*
 * Rebuilds a target from a base and a patch by running instructions of three numbers each: add
 * (base bytes plus difference bytes), insert (bytes of the extra stream) and seek (a move in the
 * base). The header is checked first, then the streams are opened one after another, the
 * instructions run until the target size is reached, and last each stream must turn out to be used
 * up. Pieces reach the sink before those last checks, so the output counts only once the whole
 * call succeeds. The file variant runs the same loop and deletes its target on failure.
 */
#include "patch/apply_patch.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "patch/difference_groups.hpp"
#include "patch/patch_stream.hpp"

namespace kestrove {

namespace {

PatchError outside_base() { return PatchError{PatchFailure::OutsideBase, "the patch reads outside its base"}; }
PatchError past_target() { return PatchError{PatchFailure::PastTarget, "the patch writes past its target's size"}; }
PatchError base_unreadable(const std::string& why) {
    return PatchError{PatchFailure::BaseRead, "the base could not be read: " + why};
}

// The instructions' varints, read from their stream through a small buffer.
class InstructionReader {
public:
    // Keeps only a pointer: the stream must outlive the reader.
    explicit InstructionReader(PatchStream& stream) : stream_(&stream) {}

    // The next number; none when the stream ends before its first byte. Fails as
    // damaged when the stream ends within the number or the number exceeds 64 bits.
    Result<std::optional<std::uint64_t>, PatchError> next() {
        std::uint64_t value = 0;
        // index counts the bytes of this number, not of the buffer, so a number may straddle a
        // refill.
        for (int index = 0;; ++index) {
            if (at_ == length_) {
                auto got = stream_->read(buffer_);
                if (!got) return fail(got.error());
                at_ = 0;
                length_ = *got;
                if (length_ == 0) {
                    // An end between two numbers is not an error here; the caller decides whether
                    // one was still due.
                    if (index == 0) return std::optional<std::uint64_t>();
                    return fail(patch_damaged("the instruction stream ends within an instruction"));
                }
            }
            const auto byte = static_cast<unsigned char>(buffer_[at_++]);
            // Nine bytes carry 63 bits, so the tenth may add only one: 0 or 1. This also refuses a
            // tenth byte with its high bit set, so the loop ends here at the latest and the shift
            // never exceeds 63.
            if (index == 9 && byte > 1) return fail(patch_damaged("an instruction holds a number above 64 bits"));
            // For example 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
            if ((byte & 0x80) == 0) return std::optional<std::uint64_t>(value);
        }
    }

    // True when bytes were read from the stream but not used.
    bool holds_more() const { return at_ != length_; }

private:
    PatchStream* stream_;
    std::array<char, 4096> buffer_{};
    std::size_t at_ = 0;
    std::size_t length_ = 0;
};

// Fills out with the base's bytes at offset.
Result<void, PatchError> read_base(const NativeFile& base, std::uint64_t offset, std::span<char> out) {
    // One read may give fewer bytes than asked, so it goes on with the rest.
    while (!out.empty()) {
        auto got = read_file_at(base, offset, out);
        if (!got) return fail(base_unreadable(got.error().text));
        // The file became shorter after its size was taken; without this check the loop would
        // never end.
        if (*got == 0) return fail(base_unreadable("it ended before its size"));
        offset += *got;
        out = out.subspan(*got);
    }
    return {};
}

}  // namespace

Result<PatchHeader, PatchError> read_patch_header(PatchSource& patch) {
    std::array<char, PATCH_GROUPS_HEADER_SIZE> head{};
    // A patch shorter than the larger header is read only as far as it goes, since a source must
    // not be asked for bytes past its end. For format 1, whose header is 52 bytes, up to 8 bytes
    // of the first stream come along and are not decoded.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), patch.size()));
    if (auto got = patch.read(0, std::span<char>(head.data(), count)); !got) {
        return fail(PatchError{PatchFailure::PatchRead, got.error()});
    }
    return decode_patch_header(std::span<const char>(head.data(), count), patch.size());
}

Result<void, PatchError> apply_patch(const NativeFile& base, PatchSource& patch, const PatchSink& sink) {
    auto header = read_patch_header(patch);
    if (!header) return fail(header.error());
    auto base_size = file_size(base);
    if (!base_size) return fail(base_unreadable(base_size.error().text));
    // The bounds checks below use the header's base size; this equality makes them hold for the
    // open file too.
    if (*base_size != header->base_size) {
        return fail(PatchError{PatchFailure::WrongBase, "the base has " + std::to_string(*base_size) +
                                                            " bytes, the patch is for one of " +
                                                            std::to_string(header->base_size)});
    }
    const bool grouped = header->format == PATCH_FORMAT_GROUPS;
    // Walks through the patch in the order the streams are stored. In format 1 with a control
    // length of 100 and a diff length of 40, control begins at 52, diff at 152 and extra at 192.
    std::uint64_t at = patch_header_size(header->format);
    auto control = PatchStream::open(patch, at, header->control_length, "instruction");
    if (!control) return fail(control.error());
    at += header->control_length;
    // Format 2's difference bytes come from two streams of smaller windows.
    std::optional<PatchStream> positions;
    if (grouped) {
        auto opened = PatchStream::open(patch, at, header->positions_length, "difference positions",
                                        PATCH_GROUPS_WINDOW_LOG_MAX);
        if (!opened) return fail(opened.error());
        positions.emplace(std::move(*opened));
        at += header->positions_length;
    }
    auto diff = PatchStream::open(patch, at, header->diff_length, grouped ? "difference bytes" : "difference",
                                  grouped ? PATCH_GROUPS_WINDOW_LOG_MAX : PATCH_WINDOW_LOG_MAX);
    if (!diff) return fail(diff.error());
    at += header->diff_length;
    auto extra = PatchStream::open(patch, at, header->extra_length, "extra");
    if (!extra) return fail(extra.error());
    // Declared after positions and diff, which it reads from, so that it is destroyed before them.
    std::optional<DifferenceGroups> groups;
    if (grouped) groups.emplace(*positions, *diff);
    // Hides the format from the loop: either way the next out.size() difference bytes come out,
    // zeros included.
    const auto read_differences = [&](std::span<char> out) -> Result<void, PatchError> {
        return groups ? groups->read(out) : diff->read_exactly(out);
    };

    InstructionReader instructions(*control);
    // Both buffers are allocated once and reused; piece serves the add part and then the insert
    // part of each instruction.
    std::vector<char> piece(PATCH_PIECE_SIZE);
    std::vector<char> base_piece(PATCH_PIECE_SIZE);
    const std::uint64_t target_size = header->target_size;
    std::uint64_t written = 0;
    std::uint64_t position = 0;  // in the base
    bool first = true;
    // An empty target runs no instruction at all, but the end checks after the loop still apply.
    while (written < target_size) {
        std::uint64_t numbers[3] = {};
        for (int i = 0; i < 3; ++i) {
            auto number = instructions.next();
            if (!number) return fail(number.error());
            if (!*number) {
                return fail(patch_damaged(i == 0 ? "its instructions end before its target's size"
                                                 : "the instruction stream ends within an instruction"));
            }
            numbers[i] = **number;
        }
        const std::uint64_t add = numbers[0];
        const std::uint64_t insert = numbers[1];
        const std::int64_t seek = zigzag_decode(numbers[2]);
        // Every later instruction must bring written forward, which bounds the loop by the target
        // size. The first may only seek, so that a target can begin with bytes from the middle of
        // the base.
        if (add == 0 && insert == 0 && !first) return fail(patch_damaged("an instruction writes nothing"));
        first = false;
        const std::uint64_t left = target_size - written;
        // Compared by subtraction because add + insert could overflow. With left 100, add 60 and
        // insert 50, the second test finds 50 > 40 and fails.
        if (add > left || insert > left - add) return fail(past_target());
        // position never exceeds the base size, so this cannot wrap; the checks on seek below keep
        // it so.
        if (add > header->base_size - position) return fail(outside_base());

        for (std::uint64_t done = 0; done < add;) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(PATCH_PIECE_SIZE, add - done));
            const std::span<char> out(piece.data(), count);
            if (auto got = read_differences(out); !got) return fail(got.error());
            if (auto got = read_base(base, position + done, std::span<char>(base_piece.data(), count)); !got) {
                return fail(got.error());
            }
            // Adds modulo 256: a difference of 0x02 on a base byte of 0xFF gives 0x01. The sum
            // replaces the difference in piece, which out still views, so the sink gets target
            // bytes.
            for (std::size_t i = 0; i < count; ++i) {
                piece[i] = static_cast<char>(static_cast<unsigned char>(piece[i]) +
                                             static_cast<unsigned char>(base_piece[i]));
            }
            if (auto given = sink(out); !given) return fail(PatchError{PatchFailure::Output, given.error()});
            done += count;
        }
        // Only the add part moves through the base; inserted bytes leave position as it is.
        position += add;
        for (std::uint64_t done = 0; done < insert;) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(PATCH_PIECE_SIZE, insert - done));
            const std::span<char> out(piece.data(), count);
            if (auto got = extra->read_exactly(out); !got) return fail(got.error());
            if (auto given = sink(out); !given) return fail(PatchError{PatchFailure::Output, given.error()});
            done += count;
        }
        written += add + insert;
        if (seek < 0) {
            // Negates without overflow even for the smallest 64-bit value: -5 becomes -(-4) + 1 =
            // 5, and INT64_MIN becomes 2^63.
            const std::uint64_t back = static_cast<std::uint64_t>(-(seek + 1)) + 1;
            if (back > position) return fail(outside_base());
            position -= back;
        } else {
            // Landing exactly on the base's end is allowed; an add from there fails unless a seek
            // back comes first.
            if (static_cast<std::uint64_t>(seek) > header->base_size - position) return fail(outside_base());
            position += static_cast<std::uint64_t>(seek);
        }
    }
    // The loop stops on the target's size, not on the stream's end, so instructions left in the
    // buffer show up only here.
    if (instructions.holds_more()) return fail(patch_damaged("the instruction stream goes on after the target's end"));
    // Must come before the streams are finished: the last group's closing zero and the end of the
    // positions may still have to be read from them.
    if (groups) {
        if (auto ended = groups->finish(); !ended) return fail(ended.error());
    }
    // Format 1 has no positions stream, hence the null entry.
    for (PatchStream* stream : {&*control, positions ? &*positions : nullptr, &*diff, &*extra}) {
        if (stream == nullptr) continue;
        if (auto ended = stream->finish(); !ended) return fail(ended.error());
    }
    return {};
}

Result<void, PatchError> apply_patch_to_file(const std::filesystem::path& base_path, std::span<const char> patch,
                                             const std::filesystem::path& target_path) {
    // The base is opened before the target is created, so a base that cannot be opened leaves an
    // existing target file untouched.
    auto base = open_file_for_reading(base_path);
    if (!base) return fail(base_unreadable(base.error().text));
    auto target = create_file_for_writing(target_path);
    if (!target) return fail(PatchError{PatchFailure::Output, target.error().text});
    // Gathers every failure after the target's creation into one result, so that the removal below
    // covers them all.
    const auto written = [&]() -> Result<void, PatchError> {
        PatchBytes source(patch);
        const PatchSink sink = [&](std::span<const char> bytes) -> Result<void, std::string> {
            if (auto put = write_all(*target, std::string_view(bytes.data(), bytes.size())); !put) {
                return fail(put.error().text);
            }
            return {};
        };
        if (auto applied = apply_patch(*base, source, sink); !applied) return fail(applied.error());
        if (auto flushed = flush_file(*target); !flushed) return fail(PatchError{PatchFailure::Output, flushed.error().text});
        // Closed explicitly, as an error that shows only at the close must still fail the apply.
        if (auto closed = close_file(*target); !closed) return fail(PatchError{PatchFailure::Output, closed.error().text});
        return {};
    }();
    if (!written) {
        // The handle is given up first, because Windows may refuse to delete a file that is open.
        // An error of the removal is dropped so that the caller gets the original failure.
        target->reset();
        std::error_code ignored;
        std::filesystem::remove(target_path, ignored);
    }
    return written;
}

}  // namespace kestrove
