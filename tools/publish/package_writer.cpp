#include "package_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using namespace zip;

constexpr std::size_t CHUNK = 65536;
// Every entry gets this same time and date, so the source files' timestamps do not change the
// package.
constexpr std::uint16_t DOS_TIME = 0;         // 00:00:00
constexpr std::uint16_t DOS_DATE = 0x0021;    // 1980-01-01
constexpr std::uint16_t VERSION_PLAIN = 20;   // Deflate
constexpr std::uint16_t VERSION_ZIP64 = 45;
// The headers store the name's length in 16 bits.
constexpr std::size_t MAX_NAME = 0xFFFF;
constexpr std::uint64_t AHEAD_LIMIT = 4 << 20;    // the largest file deflated into memory ahead
constexpr std::uint64_t AHEAD_BUDGET = 16 << 20;  // the most file bytes held ahead at a time

// The relative path's parts joined with "/", or why it cannot be an entry name.
Result<std::string, std::string> entry_name(const fs::path& relative) {
    std::string name;
    for (const fs::path& part : relative) {
        const std::string text = path_to_utf8(part);
        if (!is_valid_utf8(text)) return fail("a file name is not UTF-8: " + path_to_utf8(relative));
        for (const char c : text) {
            // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character
            // would be negative there and pass for control characters.
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return fail("a file name holds a backslash or a control character: " + path_to_utf8(relative));
            }
        }
        // The separator goes before each part but the first, so the parts "bin" and "app.dat" give
        // "bin/app.dat" on every platform.
        name += (name.empty() ? "" : "/") + text;
    }
    if (name.size() > MAX_NAME) return fail("a file name is too long for a package: " + name);
    return name;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The output file with its position, so that headers can be completed afterwards.
class Output {
public:
    explicit Output(NativeFile file) : file_(std::move(file)) {}

    std::uint64_t position() const { return position_; }

    Result<void, OsError> write(std::string_view bytes) {
        if (auto written = write_all(file_, bytes); !written) return written;
        position_ += bytes.size();
        return {};
    }

    // Writes bytes at an earlier offset and comes back to the end.
    Result<void, OsError> patch(std::uint64_t offset, std::string_view bytes) {
        if (auto moved = seek_file(file_, offset); !moved) return moved;
        if (auto written = write_all(file_, bytes); !written) return written;
        return seek_file(file_, position_);
    }

    Result<void, OsError> finish() {
        if (auto flushed = flush_file(file_); !flushed) return flushed;
        return close_file(file_);
    }

private:
    NativeFile file_;
    std::uint64_t position_ = 0;
};

// What the central directory needs to know of an entry's data. deflate_file fills in all but the
// offset, which the function that places the entry in the output sets.
struct Written {
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
};

struct Deflater {
    z_stream stream{};
    // Set only once deflateInit2 has succeeded, so that the destructor ends a stream that was
    // really started, on early returns too.
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

// Is writing to stop? (The caller's flag, or the writer's own when a thread failed.)
struct StopFlags {
    const std::atomic<bool>* caller = nullptr;
    const std::atomic<bool>* own = nullptr;
    bool raised() const {
        return (caller != nullptr && caller->load()) || (own != nullptr && own->load());
    }
};

// Deflates the file, handing the compressed bytes to put as they come and the count
// of file bytes read to read_bytes; gives its CRC, size and compressed size. The calls
// to zlib are the same wherever the bytes go, so the bytes are too.
template <class Put, class Read>
Result<Written, std::string> deflate_file(const PackageEntry& entry, const StopFlags& stop, Put&& put,
                                          Read&& read_bytes) {
    auto input = open_file_for_reading(entry.source);
    if (!input) return fail("cannot read " + entry.name + ": " + input.error().text);
    Deflater z;
    if (deflateInit2(&z.stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return fail(std::string("zlib could not start Deflate"));
    }
    z.ready = true;
    const auto in_buffer = std::make_unique<char[]>(CHUNK);
    const auto out_buffer = std::make_unique<char[]>(CHUNK);
    Written written;
    for (bool end = false; !end;) {
        if (stop.raised()) return fail(std::string("interrupted"));
        auto n = read_file(*input, std::span<char>(in_buffer.get(), CHUNK));
        if (!n) return fail("cannot read " + entry.name + ": " + n.error().text);
        end = *n == 0;
        written.size += *n;
        written.crc = static_cast<std::uint32_t>(
            crc32_z(written.crc, reinterpret_cast<const Bytef*>(in_buffer.get()), *n));
        z.stream.next_in = reinterpret_cast<Bytef*>(in_buffer.get());
        z.stream.avail_in = static_cast<uInt>(*n);
        int status = Z_OK;
        do {
            z.stream.next_out = reinterpret_cast<Bytef*>(out_buffer.get());
            z.stream.avail_out = static_cast<uInt>(CHUNK);
            status = deflate(&z.stream, end ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) return fail(std::string("zlib failed while packing ") + entry.name);
            const std::size_t produced = CHUNK - z.stream.avail_out;
            if (auto stored = put(std::string_view(out_buffer.get(), produced)); !stored) return fail(stored.error().text);
            written.compressed_size += produced;
        } while (z.stream.avail_out == 0 || (end && status != Z_STREAM_END));
        read_bytes(*n);
    }
    if (written.size != entry.size) return fail(entry.name + " changed while it was being packed");
    return written;
}

// Could the entry's data reach the ZIP64 limit? Deflate grows data by far less than
// a sixteenth in the worst case.
bool needs_wide_local(std::uint64_t size, std::uint64_t zip64_from) {
    // This is settled before the data is known, because a ZIP64 header is longer and cannot be
    // swapped in later. With a limit of 1000, size 900 gives 900 + 56 + 64 = 1020 and is wide,
    // while 880 gives 999 and is not. The first test also catches sizes so large that the sum
    // would wrap.
    return size >= zip64_from || size + size / 16 + 64 >= zip64_from;
}

// The local header of the entry with its CRC and sizes (zero while unknown).
std::string local_header(const PackageEntry& entry, bool wide, const Written& data) {
    // The length depends only on the name and on wide, never on the values in data, so a header
    // with zeros can be overwritten by the final one. For a five-letter name it is 30 + 5 bytes,
    // and 20 more when wide.
    std::string header;
    put32(header, LOCAL_SIGNATURE);
    put16(header, wide ? VERSION_ZIP64 : VERSION_PLAIN);
    put16(header, is_ascii(entry.name) ? 0 : FLAG_UTF8);
    put16(header, METHOD_DEFLATE);
    put16(header, DOS_TIME);
    put16(header, DOS_DATE);
    put32(header, data.crc);
    // MAX32 in a size field sends the reader to the ZIP64 extra field for the real value.
    put32(header, wide ? MAX32 : data.compressed_size);
    put32(header, wide ? MAX32 : data.size);
    put16(header, entry.name.size());
    // Two bytes of tag, two of length and two 8-byte sizes make 20; the length written inside the
    // field counts only the 16 bytes of sizes.
    put16(header, wide ? 20 : 0);
    header += entry.name;
    if (wide) {
        put16(header, ZIP64_EXTRA);
        put16(header, 16);
        put64(header, data.size);
        put64(header, data.compressed_size);
    }
    return header;
}

Result<void, std::string> check_fits(const PackageEntry& entry, bool wide, const Written& data,
                                     std::uint64_t zip64_from) {
    // A plain header has no room for ZIP64 sizes and its length is already fixed, so data that
    // reached the limit must fail.
    if (!wide && (data.compressed_size >= zip64_from || data.size >= zip64_from)) {
        return fail(entry.name + " grew while it was being packed");
    }
    return {};
}

// Deflates the entry straight into the output: a header, the data, then the header
// again with the CRC and sizes.
Result<Written, std::string> stream_entry(const PackageEntry& entry, Output& out, const WriteOptions& options,
                                          const StopFlags& stop, std::size_t files_done, std::uint64_t bytes_done) {
    const bool wide = needs_wide_local(entry.size, options.zip64_from);
    const std::uint64_t offset = out.position();
    if (auto put = out.write(local_header(entry, wide, Written{})); !put) return fail(put.error().text);
    std::uint64_t read = 0;
    auto data = deflate_file(
        entry, stop, [&](std::string_view bytes) { return out.write(bytes); },
        [&](std::size_t n) {
            read += n;
            if (options.progress) options.progress(files_done, bytes_done + read);
        });
    if (!data) return data;
    data->offset = offset;
    if (auto fits = check_fits(entry, wide, *data, options.zip64_from); !fits) return fail(fits.error());
    if (auto put = out.patch(offset, local_header(entry, wide, *data)); !put) return fail(put.error().text);
    return data;
}

// An entry deflated into memory ahead of the writing.
struct Deflated {
    Written written;
    std::string data;
};

Result<Deflated, std::string> deflate_to_memory(const PackageEntry& entry, const StopFlags& stop) {
    Deflated deflated;
    auto data = deflate_file(
        entry, stop,
        [&](std::string_view bytes) -> Result<void, OsError> {
            deflated.data.append(bytes);
            return {};
        },
        [](std::size_t) {});
    if (!data) return fail(data.error());
    deflated.written = *data;
    return deflated;
}

Result<Written, std::string> write_deflated(const PackageEntry& entry, Deflated& deflated, Output& out,
                                            const WriteOptions& options) {
    const bool wide = needs_wide_local(entry.size, options.zip64_from);
    Written data = deflated.written;
    data.offset = out.position();
    if (auto fits = check_fits(entry, wide, data, options.zip64_from); !fits) return fail(fits.error());
    if (auto put = out.write(local_header(entry, wide, data)); !put) return fail(put.error().text);
    if (auto put = out.write(deflated.data); !put) return fail(put.error().text);
    return data;
}

// The entries whose data a second thread deflates into memory, in order, ahead of
// the writing thread. The writing thread streams every entry that nobody has started
// when its turn comes (the large ones always).
class Ahead {
public:
    // The entries are held by reference and must outlive this object and the helper thread.
    Ahead(const std::vector<PackageEntry>& entries, StopFlags stop) : entries_(entries), stop_(stop) {}

    // The helper thread's work: entries small enough, while the memory allows.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The helper does not skip an entry that is too large; it waits until the writer
            // claims it. With files of 1, 10 and 1 MiB it deflates the first, waits at the second,
            // and takes the third while the writer streams the second. The end test must come
            // before fits, which indexes the entries.
            changed_.wait(lock, [&] { return quit_ || claim_ == entries_.size() || fits(claim_); });
            if (quit_ || claim_ == entries_.size()) return;
            const std::size_t index = claim_++;
            // The size is counted before the lock is released, and the slow deflating is then done
            // without the lock, so the writer can collect finished entries meanwhile.
            held_ += entries_[index].size;
            lock.unlock();
            auto deflated = deflate_to_memory(entries_[index], stop_);
            lock.lock();
            // A failure is stored like a result and comes out when the writer reaches that entry,
            // so errors appear in entry order.
            done_.emplace(index, std::move(deflated));
            changed_.notify_all();
        }
    }

    // For the writing thread: the entry at index deflated ahead, or none when it is the
    // writer's to stream (nobody has started it). Waits while the helper is on it.
    std::optional<Result<Deflated, std::string>> take(std::size_t index) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (auto found = done_.find(index); found != done_.end()) {
                auto result = std::move(found->second);
                done_.erase(found);
                // Handing the data over frees its share of the budget, and the notice wakes a
                // helper waiting for room.
                held_ -= entries_[index].size;
                changed_.notify_all();
                return result;
            }
            // Indexes must be asked for in ascending order without gaps. Then claim_ is never
            // below index, and equality means that nobody has started the entry; raising it keeps
            // the helper off.
            if (claim_ == index) {
                ++claim_;
                changed_.notify_all();
                return std::nullopt;
            }
            // The entry is claimed but not finished, so the helper has it and will store a result
            // and notify.
            changed_.wait(lock);
        }
    }

    void quit() {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }

private:
    // Call with mutex_ held. With 14 MiB held, a 3 MiB entry has to wait because 17 exceeds the
    // budget of 16.
    bool fits(std::size_t index) const {
        const std::uint64_t size = entries_[index].size;
        return size <= AHEAD_LIMIT && held_ + size <= AHEAD_BUDGET;
    }

    const std::vector<PackageEntry>& entries_;
    StopFlags stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t claim_ = 0;  // the first entry nobody has started
    std::uint64_t held_ = 0; // file bytes of the entries taken ahead and not yet written
    std::map<std::size_t, Result<Deflated, std::string>> done_;
    bool quit_ = false;
};

// Ends the helper thread, however the writing ends.
struct HelperStop {
    Ahead& ahead;
    std::atomic<bool>& own_stop;
    std::thread& thread;
    ~HelperStop() {
        // The flag makes a running deflate give up at its next chunk, and quit wakes a helper that
        // is waiting. Both must come before the join, which could otherwise wait for good.
        own_stop = true;
        ahead.quit();
        if (thread.joinable()) thread.join();
    }
};

std::string central_record(const PackageEntry& entry, const Written& w, std::uint64_t zip64_from) {
    // Sizes go into ZIP64 fields together, as in the local header.
    const bool wide_sizes =
        needs_wide_local(entry.size, zip64_from) || w.size >= zip64_from || w.compressed_size >= zip64_from;
    const bool wide_offset = w.offset >= zip64_from;
    std::string values;
    if (wide_sizes) {
        put64(values, w.size);
        put64(values, w.compressed_size);
    }
    // The extra field holds only values whose normal field is MAX32, in the fixed order size,
    // compressed size, offset. A small file far into the package therefore has just the offset
    // here.
    if (wide_offset) put64(values, w.offset);
    const bool wide = !values.empty();
    std::string record;
    put32(record, CENTRAL_SIGNATURE);
    put16(record, wide ? VERSION_ZIP64 : VERSION_PLAIN);  // made by: MS-DOS
    put16(record, wide ? VERSION_ZIP64 : VERSION_PLAIN);
    put16(record, is_ascii(entry.name) ? 0 : FLAG_UTF8);
    put16(record, METHOD_DEFLATE);
    put16(record, DOS_TIME);
    put16(record, DOS_DATE);
    put32(record, w.crc);
    put32(record, wide_sizes ? MAX32 : w.compressed_size);
    put32(record, wide_sizes ? MAX32 : w.size);
    put16(record, entry.name.size());
    // The 4 added bytes are the field's tag and length: both sizes and the offset give 24 + 4 =
    // 28, the offset alone 8 + 4 = 12.
    put16(record, values.empty() ? 0 : values.size() + 4);
    put16(record, 0);  // comment
    put16(record, 0);  // disk
    put16(record, 0);  // internal attributes
    put32(record, 0);  // external attributes
    put32(record, wide_offset ? MAX32 : w.offset);
    record += entry.name;
    if (!values.empty()) {
        put16(record, ZIP64_EXTRA);
        put16(record, values.size());
        record += values;
    }
    return record;
}

std::string end_records(std::uint64_t count, std::uint64_t directory_offset, std::uint64_t directory_size,
                        std::uint64_t zip64_from) {
    // A count of exactly MAX16 is wide too, because that value in the plain record is the mark for
    // ZIP64.
    const bool wide = count >= MAX16 || directory_offset >= zip64_from || directory_size >= zip64_from;
    std::string end;
    if (wide) {
        const std::uint64_t end64 = directory_offset + directory_size;
        put32(end, END64_SIGNATURE);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(end, 44);
        put16(end, VERSION_ZIP64);
        put16(end, VERSION_ZIP64);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, directory_size);
        put64(end, directory_offset);
        put32(end, LOCATOR_SIGNATURE);
        put32(end, 0);
        // The ZIP64 end record starts right after the directory, and the locator gives readers its
        // offset.
        put64(end, end64);
        put32(end, 1);
    }
    put32(end, END_SIGNATURE);
    put16(end, 0);
    put16(end, 0);
    // Once one value needs ZIP64, all of these fields carry the mark and the reader takes every
    // value from the wide record.
    put16(end, wide ? MAX16 : count);
    put16(end, wide ? MAX16 : count);
    put32(end, wide ? MAX32 : directory_size);
    put32(end, wide ? MAX32 : directory_offset);
    put16(end, 0);  // comment
    return end;
}

}  // namespace

Result<std::vector<PackageEntry>, std::string> list_release_files(const fs::path& folder) {
    std::vector<PackageEntry> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& item = *it;
        const fs::path relative = item.path().lexically_relative(folder);
        // is_link_entry, not directory_entry::is_symlink: this C++ library never reports
        // a link on Windows. The walk ends at the first link, so it never enters one.
        if (is_link_entry(item.path())) {
            return fail(path_to_utf8(relative) +
                        " is a link; links are not packed, since one can point out of the release folder (put the "
                        "file itself there)");
        }
        std::error_code status_error;
        const fs::file_status status = item.status(status_error);
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) return fail(path_to_utf8(relative) + " is not a file or a folder");
        auto name = entry_name(relative);
        if (!name) return fail(name.error());
        const std::uint64_t size = item.file_size(status_error);
        if (status_error) return fail("cannot read " + *name + ": " + error_code_text(status_error));
        entries.push_back({std::move(*name), item.path(), size});
    }
    if (ec) return fail("cannot list " + path_to_utf8(folder) + ": " + error_code_text(ec));
    std::sort(entries.begin(), entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    return entries;
}

Result<void, std::string> write_package(const std::vector<PackageEntry>& entries, const fs::path& out,
                                        const WriteOptions& options) {
    auto file = create_file_for_writing(out);
    if (!file) return fail(file.error().text);
    Output output(std::move(*file));
    std::atomic<bool> own_stop{false};
    const StopFlags stop{options.stop, &own_stop};
    Ahead ahead(entries, stop);
    std::thread helper;
    const HelperStop ends{ahead, own_stop, helper};
    if (options.threads > 1 && entries.size() > 1) {
        try {
            helper = std::thread([&ahead] { ahead.run(); });
        } catch (const std::system_error&) {
            // No second thread: the writing thread deflates everything itself.
        }
    }

    std::vector<Written> written;
    std::uint64_t bytes_done = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stop.raised()) return fail(std::string("interrupted"));
        auto deflated = helper.joinable() ? ahead.take(i) : std::nullopt;
        Result<Written, std::string> one =
            !deflated ? stream_entry(entries[i], output, options, stop, i, bytes_done)
            : !*deflated ? Result<Written, std::string>(fail(deflated->error()))
                         : write_deflated(entries[i], deflated->value(), output, options);
        if (!one) return fail(one.error());
        written.push_back(*one);
        bytes_done += one->size;
        if (options.progress) options.progress(i + 1, bytes_done);
    }
    const std::uint64_t directory_offset = output.position();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto put = output.write(central_record(entries[i], written[i], options.zip64_from)); !put) {
            return fail(put.error().text);
        }
    }
    const std::uint64_t directory_size = output.position() - directory_offset;
    if (auto put = output.write(end_records(entries.size(), directory_offset, directory_size, options.zip64_from));
        !put) {
        return fail(put.error().text);
    }
    if (auto finished = output.finish(); !finished) return fail(finished.error().text);
    return {};
}

}  // namespace kestrove::publish
