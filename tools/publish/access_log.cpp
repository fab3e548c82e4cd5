/*
 * Streams a log file to a callback one line at a time. Each block read goes straight to
 * LineSplitter, or first through GzipReader when the file's opening bytes mark it as gzip. Both
 * keep their state between blocks, so a line or a gzip member may span several of them. The
 * splitter's finish comes last, once the input is known to be whole.
 */
#include "access_log.hpp"

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

// Size of both the read buffer and the inflate output buffer.
constexpr std::size_t CHUNK = 64 * 1024;

// Cuts the bytes it is given into lines, holding at most MAX_LOG_LINE bytes of one.
class LineSplitter {
public:
    // The callback is held by reference and must outlive the splitter.
    explicit LineSplitter(const std::function<void(const LogLine&)>& each_line) : each_line_(each_line) {}

    void add(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (!too_long_) {
                // The carriage return may yet turn out to be part of the line's end, so one byte
                // over the limit is held until give decides: 16385 bytes ending in a carriage
                // return become a line of 16384, while 16385 without one are too long. Once
                // too_long_ is set, the rest of the line is skipped unstored.
                if (line_.size() + piece.size() > MAX_LOG_LINE + 1) {  // + 1: a carriage return
                    too_long_ = true;
                    line_.clear();
                } else {
                    line_.append(piece);
                }
            }
            // Without a line feed the piece stays in line_, and the next call carries on from it.
            if (end == std::string_view::npos) return;
            give();
            bytes.remove_prefix(end + 1);
        }
    }

    // The last line, when the file does not end with a line feed.
    void finish() {
        // After "a\nb" this gives b; after "a\n" nothing is left, so no extra empty line appears.
        if (!line_.empty() || too_long_) give();
    }

private:
    void give() {
        if (!too_long_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
        if (!too_long_ && line_.size() > MAX_LOG_LINE) too_long_ = true;
        // The text points into line_, which is cleared next, so the callback must copy whatever it
        // wants to keep.
        each_line_(too_long_ ? LogLine{{}, true} : LogLine{line_, false});
        line_.clear();
        too_long_ = false;
    }

    const std::function<void(const LogLine&)>& each_line_;
    std::string line_;
    bool too_long_ = false;
};

// Inflates gzip members one after another into the splitter.
class GzipReader {
public:
    GzipReader() {
        // 16 + 15: a gzip header and trailer around Deflate data, the largest window.
        ready_ = inflateInit2(&stream_, 16 + 15) == Z_OK;
    }
    // zlib's inner state points back to stream_, so the object must stay where it was made.
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
    ~GzipReader() {
        if (ready_) inflateEnd(&stream_);
    }

    // Inflates the input bytes; fails with the reason when the data is damaged.
    Result<void, std::string> add(std::string_view input, LineSplitter& lines) {
        if (!ready_) return fail(std::string("zlib could not be started"));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        while (stream_.avail_in > 0) {
            // The reset waits until more input is there, so that member_ended_ stays true when the
            // file ends exactly at a member's end.
            if (member_ended_) {
                // Another member follows the one that ended.
                if (inflateReset(&stream_) != Z_OK) return fail(std::string("zlib could not be reset"));
                member_ended_ = false;
            }
            // One block of input can inflate to many times its size, so the output buffer is
            // emptied into the splitter and reused on each pass.
            stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
            stream_.avail_out = static_cast<uInt>(out_.size());
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t made = out_.size() - stream_.avail_out;
            if (made > 0) lines.add(std::string_view(out_.data(), made));
            if (status == Z_STREAM_END) {
                member_ended_ = true;
                continue;
            }
            if (status == Z_BUF_ERROR && made == 0) break;  // needs more input
            if (status != Z_OK) {
                return fail(std::string("damaged gzip data (") + (stream_.msg ? stream_.msg : "zlib error") + ")");
            }
        }
        return {};
    }

    // Whether the data ended where a member ends.
    bool complete() const { return member_ended_; }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool member_ended_ = false;
    std::array<char, CHUNK> out_{};
};

}  // namespace

Result<void, std::string> read_log_lines(const std::filesystem::path& file,
                                         const std::function<void(const LogLine&)>& each_line) {
    const std::string who = path_to_utf8(file) + ": ";
    auto opened = open_file_for_reading(file);
    if (!opened) {
        return fail(who + (opened.error().not_found ? "no such file" : "cannot be read: " + opened.error().text));
    }
    LineSplitter lines(each_line);
    std::vector<char> buffer(CHUNK);
    std::optional<GzipReader> gzip;
    // Only the first block is checked for the gzip bytes; later blocks follow the choice made
    // then.
    bool first = true;
    while (true) {
        const auto got = read_file(*opened, std::span<char>(buffer.data(), buffer.size()));
        if (!got) return fail(who + "cannot be read: " + got.error().text);
        if (*got == 0) break;
        const std::string_view bytes(buffer.data(), *got);
        if (first) {
            first = false;
            if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
                static_cast<unsigned char>(bytes[1]) == 0x8b) {
                gzip.emplace();
            }
        }
        if (!gzip) {
            lines.add(bytes);
            continue;
        }
        if (auto inflated = gzip->add(bytes, lines); !inflated) return fail(who + inflated.error());
    }
    // Checked before finish, so that a line cut off by the early end is not given as if it were
    // whole.
    if (gzip && !gzip->complete()) return fail(who + "the gzip data ends early (a file cut short?)");
    lines.finish();
    return {};
}

}  // namespace kestrove::publish
