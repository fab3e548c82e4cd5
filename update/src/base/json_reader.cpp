#include "base/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <set>

#include "base/text.hpp"

namespace kestrove::json::detail {
namespace {

// The longest piece of the JSON reader's own message that is passed on; its
// "last read" part can otherwise echo a whole damaged document.
constexpr std::size_t MAX_READER_MESSAGE = 160;

// A pointer into the text that also records how far the reader has read, so that
// every event can be placed in the text.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        *furthest_ = at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    const char** furthest_;
};

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// "line L column C" of the byte offset: the line and the 1-based column of the last
// byte read.
std::string position_text(std::string_view text, std::size_t offset) {
    const std::size_t end = offset < text.size() ? offset : text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Valid UTF-8 with at most `limit` bytes (cut at a character boundary, "..." added).
std::string tidy_message(std::string_view message, std::size_t limit) {
    std::string text = utf16_to_utf8(utf8_to_utf16(message));
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

// The JSON reader's own description of a fault, without its "[json.exception...]"
// tag and its own position (ours is appended instead).
std::string reader_message(const std::string& what) {
    std::string_view text = what;
    if (const auto tag = text.find("] "); text.starts_with("[json.exception.") && tag != std::string_view::npos) {
        text.remove_prefix(tag + 2);
    }
    if (text.starts_with("parse error")) {
        if (const auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    }
    return tidy_message(text, MAX_READER_MESSAGE);
}

const char* expected_text(Target::Kind kind) {
    switch (kind) {
        case Target::Kind::Skip: return "any value";
        case Target::Kind::String: return "a string";
        case Target::Kind::OptionalString: return "a string or null";
        case Target::Kind::U32:
        case Target::Kind::OptionalU32: return "an unsigned 32-bit integer";
        case Target::Kind::U64: return "an unsigned 64-bit integer";
        case Target::Kind::I64: return "a signed 64-bit integer";
        case Target::Kind::StringList: return "an array of strings";
        case Target::Kind::U64Map: return "an object of unsigned 64-bit integers";
        case Target::Kind::RecordList: return "an array of objects";
        case Target::Kind::Record: return "an object";
    }
    return "another value";
}

bool is_integer_kind(Target::Kind kind) {
    return kind == Target::Kind::U32 || kind == Target::Kind::OptionalU32 || kind == Target::Kind::U64 || kind == Target::Kind::I64;
}

// One open object or array, innermost last.
struct Frame {
    enum class Kind : std::uint8_t { Record, U64Map, StringList, RecordList, Skip };
    Kind kind = Kind::Skip;
    void* where = nullptr;                 // the record, map or list being filled
    const RecordSchema* schema = nullptr;  // Record: its schema; RecordList: the element's
    std::string_view name;                 // the field this value belongs to, for messages
    std::uint32_t seen = 0;                // Record: the known fields met so far
    std::set<std::string, std::less<>> other_keys;  // Record: unknown fields met so far
    Target pending;                        // Record: the target of the coming value
    std::string_view pending_name;         // Record: the coming value's field name
    std::string pending_key;               // U64Map: the coming entry's key
};

// Where the value that begins now goes.
struct Slot {
    enum class Role : std::uint8_t {
        Root,       // the document: the record's object
        Field,      // a known field of a record: target says what it takes
        ListEntry,  // an element of the open StringList or RecordList frame
        MapEntry,   // a value of the open U64Map frame
        Ignored,    // an unknown field or anything inside one
    };
    Role role = Role::Ignored;
    Target target;
    std::string_view name;  // the field, for messages
    Frame* frame = nullptr; // ListEntry, MapEntry: the open list or map
};

// Turns the reader's events into record fields. Every handler returns false to stop
// the reading at the first fault, which is kept in error().
class RecordReader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    RecordReader(std::string_view text, const RecordSchema& schema, void* record, const char* const* furthest)
        : text_(text), schema_(schema), record_(record), furthest_(furthest) {}

    bool null() {
        const Slot slot = next_slot();
        if (slot.role == Slot::Role::Ignored) return true;
        if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::OptionalString) {
            static_cast<std::optional<std::string>*>(slot.target.where)->reset();
            return true;
        }
        return wrong_type(slot, "null", read_offset());
    }

    bool boolean(bool) {
        const Slot slot = next_slot();
        if (slot.role == Slot::Role::Ignored) return true;
        return wrong_type(slot, "a boolean", read_offset());
    }

    bool number_integer(number_integer_t value) {
        // Only numbers written with a minus sign arrive here ("-0" among them).
        if (value >= 0) return number_unsigned(static_cast<number_unsigned_t>(value));
        const Slot slot = next_slot();
        if (slot.role == Slot::Role::Ignored) return true;
        if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::I64) {
            *static_cast<std::int64_t*>(slot.target.where) = value;
            return true;
        }
        if (takes_integer(slot)) return out_of_range(slot, number_offset());
        return wrong_type(slot, "an integer", number_offset());
    }

    bool number_unsigned(number_unsigned_t value) {
        const Slot slot = next_slot();
        if (slot.role == Slot::Role::Ignored) return true;
        if (slot.role == Slot::Role::MapEntry) {
            auto* map = static_cast<std::map<std::string, std::uint64_t>*>(slot.frame->where);
            map->emplace(std::move(slot.frame->pending_key), value);
            return true;
        }
        if (slot.role == Slot::Role::Field) {
            switch (slot.target.kind) {
                case Target::Kind::U32:
                    if (value > std::numeric_limits<std::uint32_t>::max()) return out_of_range(slot, number_offset());
                    *static_cast<std::uint32_t*>(slot.target.where) = static_cast<std::uint32_t>(value);
                    return true;
                case Target::Kind::OptionalU32:
                    if (value > std::numeric_limits<std::uint32_t>::max()) return out_of_range(slot, number_offset());
                    *static_cast<std::optional<std::uint32_t>*>(slot.target.where) = static_cast<std::uint32_t>(value);
                    return true;
                case Target::Kind::U64: *static_cast<std::uint64_t*>(slot.target.where) = value; return true;
                case Target::Kind::I64:
                    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        return out_of_range(slot, number_offset());
                    }
                    *static_cast<std::int64_t*>(slot.target.where) = static_cast<std::int64_t>(value);
                    return true;
                default: break;
            }
        }
        return wrong_type(slot, "an integer", number_offset());
    }

    bool number_float(number_float_t, const string_t& written) {
        const Slot slot = next_slot();
        if (slot.role == Slot::Role::Ignored) return true;
        // Digits only: an integer too large for 64 bits.
        if (takes_integer(slot) && written.find_first_of(".eE") == string_t::npos) {
            return out_of_range(slot, number_offset());
        }
        return wrong_type(slot, "a number with a fraction or exponent", number_offset());
    }

    bool string(string_t& value) {
        const Slot slot = next_slot();
        switch (slot.role) {
            case Slot::Role::Ignored: return true;
            case Slot::Role::Field:
                if (slot.target.kind == Target::Kind::String) {
                    *static_cast<std::string*>(slot.target.where) = std::move(value);
                    return true;
                }
                if (slot.target.kind == Target::Kind::OptionalString) {
                    *static_cast<std::optional<std::string>*>(slot.target.where) = std::move(value);
                    return true;
                }
                break;
            case Slot::Role::ListEntry:
                if (slot.frame->kind == Frame::Kind::StringList) {
                    static_cast<std::vector<std::string>*>(slot.frame->where)->push_back(std::move(value));
                    return true;
                }
                break;
            default: break;
        }
        return wrong_type(slot, "a string", read_offset());
    }

    bool binary(binary_t&) { return fault("binary data is not JSON", read_offset()); }

    bool start_object(std::size_t) {
        const Slot slot = next_slot();
        if (!room_for_one_more()) return false;
        Frame frame;
        frame.name = slot.name;
        if (slot.role == Slot::Role::Ignored) {
            frame.kind = Frame::Kind::Skip;
        } else if (slot.role == Slot::Role::Root) {
            frame.kind = Frame::Kind::Record;
            frame.schema = &schema_;
            frame.where = record_;
        } else if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::U64Map) {
            frame.kind = Frame::Kind::U64Map;
            frame.where = slot.target.where;
        } else if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::Record) {
            frame.kind = Frame::Kind::Record;
            frame.schema = slot.target.schema;
            frame.where = slot.target.where;
        } else if (slot.role == Slot::Role::ListEntry && slot.frame->kind == Frame::Kind::RecordList) {
            frame.kind = Frame::Kind::Record;
            frame.schema = slot.frame->schema;
            frame.where = slot.frame->schema->append(slot.frame->where);
        } else {
            return wrong_type(slot, "an object", read_offset());
        }
        stack_.push_back(std::move(frame));
        return true;
    }

    bool start_array(std::size_t) {
        const Slot slot = next_slot();
        if (!room_for_one_more()) return false;
        Frame frame;
        frame.name = slot.name;
        if (slot.role == Slot::Role::Ignored) {
            frame.kind = Frame::Kind::Skip;
        } else if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::StringList) {
            frame.kind = Frame::Kind::StringList;
            frame.where = slot.target.where;
        } else if (slot.role == Slot::Role::Field && slot.target.kind == Target::Kind::RecordList) {
            frame.kind = Frame::Kind::RecordList;
            frame.where = slot.target.where;
            frame.schema = slot.target.schema;
        } else {
            return wrong_type(slot, "an array", read_offset());
        }
        stack_.push_back(std::move(frame));
        return true;
    }

    bool key(string_t& name) {
        Frame& frame = stack_.back();
        if (frame.kind == Frame::Kind::Record) {
            const auto fields = frame.schema->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != name) continue;
                const std::uint32_t bit = std::uint32_t{1} << i;
                if ((frame.seen & bit) != 0) return duplicate(name);
                frame.seen |= bit;
                frame.pending = fields[i].bind(frame.where);
                frame.pending_name = fields[i].name;
                return true;
            }
            if (!frame.other_keys.insert(name).second) return duplicate(name);
            frame.pending = Target{};
            frame.pending_name = {};
            return true;
        }
        if (frame.kind == Frame::Kind::U64Map) {
            if (static_cast<std::map<std::string, std::uint64_t>*>(frame.where)->contains(name)) return duplicate(name);
            frame.pending_key = std::move(name);
        }
        return true;  // inside an ignored value
    }

    bool end_object() {
        const Frame& frame = stack_.back();
        if (frame.kind == Frame::Kind::Record) {
            const auto fields = frame.schema->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].required && (frame.seen & (std::uint32_t{1} << i)) == 0) {
                    return fault("missing field `" + std::string(fields[i].name) + "`", read_offset());
                }
            }
        }
        stack_.pop_back();
        return true;
    }

    bool end_array() {
        stack_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        return fault(reader_message(error.what()), position);
    }

    // The first fault met, with its position; none when the reading went through.
    const std::optional<std::string>& error() const { return error_; }

    // Records a fault at a byte offset (kept only when it is the first).
    bool fault(const std::string& message, std::size_t offset) {
        if (!error_) error_ = message + position_text(text_, offset);
        return false;
    }

private:
    Slot next_slot() {
        if (stack_.empty()) return Slot{Slot::Role::Root, Target{}, schema_.what, nullptr};
        Frame& frame = stack_.back();
        switch (frame.kind) {
            case Frame::Kind::Record:
                if (frame.pending.kind == Target::Kind::Skip) return Slot{};
                return Slot{Slot::Role::Field, frame.pending, frame.pending_name, nullptr};
            case Frame::Kind::U64Map: return Slot{Slot::Role::MapEntry, Target{}, frame.name, &frame};
            case Frame::Kind::StringList:
            case Frame::Kind::RecordList: return Slot{Slot::Role::ListEntry, Target{}, frame.name, &frame};
            case Frame::Kind::Skip: break;
        }
        return Slot{};
    }

    static bool takes_integer(const Slot& slot) {
        return slot.role == Slot::Role::MapEntry || (slot.role == Slot::Role::Field && is_integer_kind(slot.target.kind));
    }

    bool room_for_one_more() {
        if (stack_.size() < MAX_JSON_DEPTH) return true;
        return fault("nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep", read_offset());
    }

    static std::string expected_of(const Slot& slot) {
        switch (slot.role) {
            case Slot::Role::Root: return std::string(slot.name);
            case Slot::Role::Field: return expected_text(slot.target.kind);
            case Slot::Role::ListEntry: return slot.frame->kind == Frame::Kind::StringList ? "a string" : "an object";
            case Slot::Role::MapEntry: return expected_text(Target::Kind::U64);
            case Slot::Role::Ignored: break;
        }
        return "any value";
    }

    static std::string place_of(const Slot& slot) {
        if (slot.role == Slot::Role::ListEntry || slot.role == Slot::Role::MapEntry) {
            return " for an entry of `" + std::string(slot.name) + "`";
        }
        if (slot.role == Slot::Role::Field) return " for `" + std::string(slot.name) + "`";
        return "";
    }

    bool wrong_type(const Slot& slot, const char* found, std::size_t offset) {
        return fault("invalid type" + place_of(slot) + ": expected " + expected_of(slot) + ", found " + found, offset);
    }

    bool out_of_range(const Slot& slot, std::size_t offset) {
        return fault("number out of range" + place_of(slot) + ": expected " + expected_of(slot), offset);
    }

    bool duplicate(const std::string& name) { return fault("duplicate field `" + shown_text(name) + "`", read_offset()); }

    // How far the reader has read: the end of the token just read.
    std::size_t read_offset() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }
    // A number is known to have ended only when the reader has seen the byte after
    // it; that byte does not belong to the number.
    std::size_t number_offset() const {
        const std::size_t end = read_offset();
        return end > 0 && !is_number_char(text_[end - 1]) ? end - 1 : end;
    }

    std::string_view text_;
    const RecordSchema& schema_;
    void* record_;
    const char* const* furthest_;
    std::vector<Frame> stack_;
    std::optional<std::string> error_;
};

}  // namespace

Result<void, std::string> read_record(std::string_view text, const RecordSchema& schema, void* record) {
    const char* furthest = text.data();
    RecordReader reader(text, schema, record, &furthest);
    try {
        const bool read = nlohmann::json::sax_parse(TrackingIterator(text.data(), &furthest),
                                                    TrackingIterator(text.data() + text.size(), &furthest), &reader);
        if (!read) {
            if (reader.error()) return fail(*reader.error());
            return fail(std::string("the document cannot be read") + position_text(text, text.size()));
        }
    } catch (const std::bad_alloc&) {
        return fail(std::string("the document is too large to read"));
    } catch (const std::exception& e) {
        return fail(reader_message(e.what()));
    }
    // The reader takes a zero byte for the end of the text; anything after it is not
    // white space.
    if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) {
        reader.fault("trailing characters after the document", zero + 1);
        return fail(*reader.error());
    }
    return {};
}

}  // namespace kestrove::json::detail
