/*
 * Replaces the package code and the times inside a compound file's bytes without moving anything
 * else. The file's tables are followed to the summary stream, which is described by one file
 * offset for each of its bytes. The bytes at those offsets are gathered into one string, patched
 * as a property set, and written back through the same offsets, so a stream scattered over many
 * sectors needs no special care. CompoundFile must be used in the order open, directory,
 * stream_bytes, since each step fills members that the next one reads.
 */
#include "compound_summary.hpp"

#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace kestrove::publish {
namespace {

// Holds no zero byte, so its length can be taken from the terminator; SUMMARY_FMTID does hold one
// and therefore states its length.
constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::size_t HEADER_SIZE = 512;
// These 4-byte entries start at 0x4C and fill the header to its end: 76 + 4 * 109 = 512.
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t NO_STREAM = 0xFFFFFFFF;
constexpr std::size_t DIRECTORY_ENTRY_SIZE = 128;
constexpr unsigned char TYPE_STREAM = 2;
constexpr unsigned char TYPE_ROOT = 5;
// The summary stream is a few hundred bytes; more is not a summary stream this reads.
constexpr std::uint64_t SUMMARY_LIMIT = 64 * 1024;

// The summary information's format identifier, F29F85E0-4FF9-1068-AB91-08002B27B3D9, as stored.
constexpr std::string_view SUMMARY_FMTID{"\xE0\x85\x9F\xF2\xF9\x4F\x68\x10\xAB\x91\x08\x00\x2B\x27\xB3\xD9", 16};
constexpr std::uint32_t PID_REVISION = 9;
constexpr std::uint32_t PID_LAST_PRINTED = 11;
constexpr std::uint32_t PID_CREATED = 12;
constexpr std::uint32_t PID_LAST_SAVED = 13;
constexpr std::uint16_t VT_LPSTR = 0x1E;
constexpr std::uint16_t VT_FILETIME = 0x40;
// Counts the characters alone; the length stored in the property also counts the terminating zero,
// which makes 39.
constexpr std::size_t REVISION_LENGTH = 38;

// Reads width bytes, at most 8, lowest first: FE FF gives 0xFFFE. The range is not checked, so
// callers must have shown that it lies inside bytes. The cast to unsigned char keeps a byte above
// 0x7F from being sign-extended over the higher bits.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The compound file's tables, read from its bytes.
class CompoundFile {
public:
    // Keeps a view and no copy, so the caller's bytes must outlive this object and must not be
    // resized.
    explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}

    // Reads the header and the allocation table; fails with what is wrong.
    Result<void, std::string> open() {
        // The size test also covers the fixed header reads below, which have no bounds checks of
        // their own.
        if (bytes_.size() < HEADER_SIZE || bytes_.substr(0, SIGNATURE.size()) != SIGNATURE) {
            return fail(std::string("not a compound file (no OLE header)"));
        }
        const auto shift = little(bytes_, 0x1E, 2);
        const auto mini_shift = little(bytes_, 0x20, 2);
        // Shifts of 9 and 12 give sectors of 512 and 4096 bytes, and the mini shift of 6 gives 64.
        if ((shift != 9 && shift != 12) || mini_shift != 6) return fail(std::string("an unknown sector size"));
        sector_size_ = std::size_t{1} << shift;
        mini_sector_size_ = std::size_t{1} << mini_shift;
        version_4_ = shift == 12;
        const auto fat_sectors = little(bytes_, 0x2C, 4);
        first_directory_ = static_cast<std::uint32_t>(little(bytes_, 0x30, 4));
        mini_cutoff_ = little(bytes_, 0x38, 4);
        first_mini_fat_ = static_cast<std::uint32_t>(little(bytes_, 0x3C, 4));
        std::uint32_t difat = static_cast<std::uint32_t>(little(bytes_, 0x44, 4));
        const auto difat_sectors = little(bytes_, 0x48, 4);
        // A file cannot have more table sectors than sectors, so a damaged count is refused before
        // it drives the loops below.
        if (fat_sectors > sector_count()) return fail(std::string("a damaged header (too many table sectors)"));

        std::vector<std::uint32_t> fat_list;
        for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES && fat_list.size() < fat_sectors; ++i) {
            fat_list.push_back(static_cast<std::uint32_t>(little(bytes_, 0x4C + 4 * i, 4)));
        }
        // The last 4 bytes of a list sector hold the number of the next one, which leaves 512 / 4
        // - 1 = 127 entries in a 512-byte sector.
        const std::size_t per_difat = sector_size_ / 4 - 1;
        for (std::uint64_t d = 0; d < difat_sectors && fat_list.size() < fat_sectors; ++d) {
            const auto at = sector_offset(difat);
            if (!at) return fail(std::string("a damaged table chain"));
            for (std::size_t i = 0; i < per_difat && fat_list.size() < fat_sectors; ++i) {
                fat_list.push_back(static_cast<std::uint32_t>(little(bytes_, *at + 4 * i, 4)));
            }
            difat = static_cast<std::uint32_t>(little(bytes_, *at + 4 * per_difat, 4));
        }
        if (fat_list.size() != fat_sectors) return fail(std::string("a damaged table chain"));
        // Entry n of the joined table names the sector that follows sector n, so the table sectors
        // must be appended in list order.
        for (const std::uint32_t sector : fat_list) {
            const auto at = sector_offset(sector);
            if (!at) return fail(std::string("a damaged table chain"));
            for (std::size_t i = 0; i < sector_size_ / 4; ++i) {
                fat_.push_back(static_cast<std::uint32_t>(little(bytes_, *at + 4 * i, 4)));
            }
        }
        return {};
    }

    // The file offsets of the first size bytes of the chain that starts at sector start,
    // in order; none when the chain is damaged or shorter.
    std::optional<std::vector<std::size_t>> chain_bytes(std::uint32_t start, std::uint64_t size) const {
        const auto sectors = chain(fat_, start, sector_count());
        // Refusing a short chain here also bounds the reserve below by what the file's sectors can
        // hold. A chain longer than size is accepted and its tail is left out.
        if (!sectors || sectors->size() * sector_size_ < size) return std::nullopt;
        std::vector<std::size_t> offsets;
        offsets.reserve(size);
        for (std::uint64_t i = 0; i < size; ++i) {
            // With 512-byte sectors and a chain of 3 then 7, byte 599 lies in the second sector at
            // 87, so its file offset is (7 + 1) * 512 + 87 = 4183.
            const auto at = sector_offset((*sectors)[i / sector_size_]);
            if (!at) return std::nullopt;
            offsets.push_back(*at + i % sector_size_);
        }
        return offsets;
    }

    // The file offsets of the bytes of a stream given by its directory entry.
    Result<std::vector<std::size_t>, std::string> stream_bytes(std::uint32_t start, std::uint64_t size) {
        if (size > SUMMARY_LIMIT) return fail(std::string("the summary stream is too large"));
        // The header's cutoff decides where a stream lives: with 4096, a stream of 4096 bytes has
        // sectors of its own and one of 4095 lies in the mini stream.
        if (size >= mini_cutoff_) {
            auto offsets = chain_bytes(start, size);
            if (!offsets) return fail(std::string("a damaged stream chain"));
            return std::move(*offsets);
        }
        // In the mini stream: the mini sectors' chain in the mini table, the mini stream
        // itself the root entry's chain.
        if (!mini_fat_) {
            // The mini table is itself a chain of ordinary sectors. It is read on first need and
            // kept for later calls.
            const auto table_sectors = chain(fat_, first_mini_fat_, sector_count());
            if (!table_sectors) return fail(std::string("a damaged mini table chain"));
            std::vector<std::uint32_t> table;
            for (const std::uint32_t sector : *table_sectors) {
                const auto at = sector_offset(sector);
                if (!at) return fail(std::string("a damaged mini table chain"));
                for (std::size_t i = 0; i < sector_size_ / 4; ++i) {
                    table.push_back(static_cast<std::uint32_t>(little(bytes_, *at + 4 * i, 4)));
                }
            }
            mini_fat_ = std::move(table);
        }
        // A chain without a loop cannot have more links than the table has entries, so the table's
        // size serves as the limit.
        const auto mini_sectors = chain(*mini_fat_, start, mini_fat_->size());
        if (!mini_sectors || mini_sectors->size() * mini_sector_size_ < size) {
            return fail(std::string("a damaged mini stream chain"));
        }
        std::vector<std::size_t> offsets;
        for (std::uint64_t i = 0; i < size; ++i) {
            // For a chain of mini sectors 5 then 9, byte 70 is at 9 * 64 + 6 = 582 in the mini
            // stream, and mini_stream_ turns that into a file offset.
            const std::uint64_t in_mini = std::uint64_t{(*mini_sectors)[i / mini_sector_size_]} * mini_sector_size_ +
                                          i % mini_sector_size_;
            // The mini table may name a sector past the size that the root entry gives, so the
            // position is checked before it is used as an index.
            if (in_mini >= mini_stream_.size()) return fail(std::string("a mini sector outside the mini stream"));
            offsets.push_back(mini_stream_[in_mini]);
        }
        return offsets;
    }

    // The directory entries' file offsets, in the order of their numbers.
    Result<std::vector<std::size_t>, std::string> directory() {
        const auto sectors = chain(fat_, first_directory_, sector_count());
        if (!sectors) return fail(std::string("a damaged directory chain"));
        std::vector<std::size_t> entries;
        for (const std::uint32_t sector : *sectors) {
            const auto at = sector_offset(sector);
            if (!at) return fail(std::string("a damaged directory chain"));
            // A 512-byte sector holds four entries and a 4096-byte one 32. Unused entries are kept
            // too, because links between entries go by position.
            for (std::size_t i = 0; i < sector_size_ / DIRECTORY_ENTRY_SIZE; ++i) {
                entries.push_back(*at + i * DIRECTORY_ENTRY_SIZE);
            }
        }
        // Entry 0 has to be the root, as both the mini stream and the search for the summary start
        // from it.
        if (entries.empty() || static_cast<unsigned char>(bytes_[entries[0] + 0x42]) != TYPE_ROOT) {
            return fail(std::string("no root storage"));
        }
        // The root entry's start and size describe the mini stream. It is loaded here, so
        // stream_bytes can find small streams only after this call. A root with size 0 and an
        // ended chain gives an empty list and no failure.
        auto mini = chain_bytes(start_of(entries[0]), size_of(entries[0]));
        if (!mini) return fail(std::string("a damaged mini stream"));
        mini_stream_ = std::move(*mini);
        return entries;
    }

    // Takes an entry's file offset, as directory returns it, and not the entry's number; size_of
    // does the same.
    std::uint32_t start_of(std::size_t entry) const { return static_cast<std::uint32_t>(little(bytes_, entry + 0x74, 4)); }
    // Version 3 files keep only the low 32 bits of a size (the rest may hold anything).
    std::uint64_t size_of(std::size_t entry) const { return little(bytes_, entry + 0x78, version_4_ ? 8 : 4); }

private:
    // Counts the header's room as a sector too, so it is an upper limit for chain lengths and not
    // the highest sector number.
    std::uint64_t sector_count() const { return bytes_.size() / sector_size_; }

    std::optional<std::size_t> sector_offset(std::uint32_t sector) const {
        // Sector 0 comes after the header's sector, hence the + 1: at 512 bytes it starts at 512,
        // at 4096 bytes at 4096. Widening to 64 bits first keeps the sum from wrapping.
        const std::uint64_t at = (std::uint64_t{sector} + 1) * sector_size_;
        // Numbers from 0xFFFFFFFA up are markers and not sectors. A sector cut off by the end of
        // the file is refused, so callers may read a whole sector from the offset.
        if (sector >= 0xFFFFFFFA || at + sector_size_ > bytes_.size()) return std::nullopt;
        return static_cast<std::size_t>(at);
    }

    // The sectors of a chain in table, at most limit of them (a longer one loops).
    static std::optional<std::vector<std::uint32_t>> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                           std::uint64_t limit) {
        std::vector<std::uint32_t> sectors;
        // A start that is already the end marker gives an empty chain, which counts as success.
        // Other markers fail the table-size test below.
        for (std::uint32_t at = start; at != END_OF_CHAIN;) {
            if (at >= table.size() || sectors.size() >= limit) return std::nullopt;
            sectors.push_back(at);
            at = table[at];
        }
        return sectors;
    }

    std::string_view bytes_;
    std::size_t sector_size_ = 512;
    std::size_t mini_sector_size_ = 64;
    bool version_4_ = false;
    std::uint32_t first_directory_ = 0;
    std::uint64_t mini_cutoff_ = 4096;
    std::uint32_t first_mini_fat_ = END_OF_CHAIN;
    std::vector<std::uint32_t> fat_;
    // None means not read yet, which differs from a table that was read and is empty.
    std::optional<std::vector<std::uint32_t>> mini_fat_;
    // Holds the file offset of each mini stream byte, not the bytes themselves, so that patched
    // bytes can be written back.
    std::vector<std::size_t> mini_stream_;
};

// The summary stream's name in a directory entry: "\005SummaryInformation" in UTF-16LE
// with its terminating zero.
bool is_summary_name(std::string_view bytes, std::size_t entry) {
    static constexpr std::string_view NAME = "\005SummaryInformation";
    // The length field counts bytes and includes the terminating zero: 19 characters give (19 + 1)
    // * 2 = 40. Testing it first keeps a longer name with the same beginning from matching.
    if (little(bytes, entry + 0x40, 2) != (NAME.size() + 1) * 2) return false;
    for (std::size_t i = 0; i < NAME.size(); ++i) {
        if (little(bytes, entry + 2 * i, 2) != static_cast<unsigned char>(NAME[i])) return false;
    }
    return true;
}

// The entry of the summary stream among the root storage's children (the root's tree
// of siblings, walked from its child); none when it is not there.
std::optional<std::size_t> find_summary(std::string_view bytes, const std::vector<std::size_t>& entries) {
    std::vector<std::uint32_t> pending{static_cast<std::uint32_t>(little(bytes, entries[0] + 0x4C, 4))};
    // Damaged links can form a circle; an entry already seen is skipped, so the walk ends.
    std::set<std::uint32_t> seen;
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == NO_STREAM || id >= entries.size() || !seen.insert(id).second) continue;
        const std::size_t entry = entries[id];
        // The type is tested along with the name, so a storage of that name is not taken for the
        // stream.
        if (static_cast<unsigned char>(bytes[entry + 0x42]) == TYPE_STREAM && is_summary_name(bytes, entry)) return entry;
        // Follows the left and right siblings but not an entry's own child link, so streams inside
        // nested storages are not considered. Visiting both sides means that the tree's sort order
        // does not matter.
        pending.push_back(static_cast<std::uint32_t>(little(bytes, entry + 0x44, 4)));
        pending.push_back(static_cast<std::uint32_t>(little(bytes, entry + 0x48, 4)));
    }
    return std::nullopt;
}

// The inverse of little: overwrites width bytes in place, lowest first. The caller makes sure that
// they lie inside the stream.
void put_little(std::string& stream, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) stream[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The summary stream's property set with the fixed values in it.
Result<void, std::string> fix_property_set(std::string& stream, const FixedSummary& fixed) {
    const auto unreadable = [] { return fail(std::string("the summary stream is not a property set")); };
    // The 48 bytes are a 28-byte header, the 16-byte format identifier of the first section and
    // its 4-byte offset. Further sections are allowed but not touched.
    if (stream.size() < 48 || little(stream, 0, 2) != 0xFFFE || little(stream, 24, 4) < 1 ||
        std::string_view(stream).substr(28, 16) != SUMMARY_FMTID) {
        return unreadable();
    }
    const std::uint64_t section = little(stream, 44, 4);
    if (section + 8 > stream.size()) return unreadable();
    const std::uint64_t section_size = little(stream, section, 4);
    const std::uint64_t count = little(stream, section + 4, 4);
    // The tests run in this order so that section_size - 8 cannot wrap below zero. Each property
    // takes an 8-byte pair after the 8-byte section head, so a section of 100 bytes has room for
    // at most 92 / 8 = 11.
    if (section_size < 8 || section_size > stream.size() - section || count > (section_size - 8) / 8) return unreadable();
    bool revision_fixed = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t pair = section + 8 + 8 * i;
        const auto id = little(stream, pair, 4);
        // Property offsets count from the start of the section, not of the stream. The sum is made
        // in 64 bits, so a huge stored offset fails the next test and does not wrap.
        const std::uint64_t value = section + little(stream, pair + 4, 4);
        if (value + 8 > section + section_size) return unreadable();
        const auto type = little(stream, value, 2);
        if (id == PID_REVISION) {
            const std::uint64_t length = little(stream, value + 4, 4);
            // The string's bytes begin 8 past the value, after its type and its length, and must
            // end within the section.
            if (type != VT_LPSTR || length != REVISION_LENGTH + 1 || value + 8 + length > section + section_size) {
                return fail(std::string("the revision number is not a package code of 38 characters"));
            }
            if (fixed.revision.size() != REVISION_LENGTH) {
                return fail(std::string("the new revision number is not 38 characters long"));
            }
            // Old and new text have the same length, so the terminating zero and the positions of
            // later properties stay where they are.
            stream.replace(value + 8, REVISION_LENGTH, fixed.revision);
            revision_fixed = true;
        } else if (id == PID_LAST_PRINTED || id == PID_CREATED || id == PID_LAST_SAVED) {
            // A time takes 12 bytes, 4 for the type and 8 for the FILETIME, while the earlier test
            // vouched for only 8.
            if (type != VT_FILETIME || value + 12 > section + section_size) {
                return fail("summary property " + std::to_string(id) + " is not a time");
            }
            put_little(stream, value + 4, fixed.filetime, 8);
        }
    }
    // The times may be absent, but without a revision number the package code would stay unset, so
    // that is a failure.
    if (!revision_fixed) return fail(std::string("the summary information has no revision number"));
    return {};
}

}  // namespace

// Works on its own copy of the bytes and writes to it only after the last check has passed, so a
// failure gives an error and no half-changed file.
Result<std::string, std::string> with_fixed_summary(std::string bytes, const FixedSummary& fixed) {
    CompoundFile file(bytes);
    if (auto opened = file.open(); !opened) return fail(std::move(opened.error()));
    auto entries = file.directory();
    if (!entries) return fail(std::move(entries.error()));
    const auto summary = find_summary(bytes, *entries);
    if (!summary) return fail(std::string("no summary information stream"));
    auto offsets = file.stream_bytes(file.start_of(*summary), file.size_of(*summary));
    if (!offsets) return fail(std::move(offsets.error()));
    std::string stream;
    stream.reserve(offsets->size());
    for (const std::size_t at : *offsets) stream += bytes[at];
    if (auto fixed_set = fix_property_set(stream, fixed); !fixed_set) return fail(std::move(fixed_set.error()));
    // fix_property_set keeps the stream's length, so index i still pairs a stream byte with the
    // offset it was read from.
    for (std::size_t i = 0; i < offsets->size(); ++i) bytes[(*offsets)[i]] = stream[i];
    return bytes;
}

}  // namespace kestrove::publish
