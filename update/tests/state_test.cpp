/*
 * Checks how the record of one root is turned into text, read back, stored beside a last good copy
 * and changed under a lock. The text cases call state_to_text and parse_state directly, while the
 * file cases work in a TempRoot and compare the record and, where the file and its copy compete,
 * the StateSource. Cases about the copy call write_state first, since it lays down both
 * current.json and current.json.good, and only then damage, remove or hold one of them. The cases
 * on marks and on the current version change a State in memory and touch no file. full_state() is
 * the shared reference record, so a change to it must be carried into the literal text that the
 * StateText cases expect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "store/layout.hpp"
#include "store/state.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/text.hpp"
#include "system/win_handles.hpp"
#endif

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using test::read_text;
using test::TempRoot;
using test::write_text;

// Parses a version that a test relies on. A text that does not parse fails the test but does not
// stop it: Version{} is returned, so a later comparison may fail as well, and the streamed text
// shows which literal was wrong.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Version{});
}

// Fills each field, so that a field lost in writing or reading shows up as an unequal record.
State full_state() {
    State state;
    state.current = "1.4.0";
    state.previous = "1.3.2";
    state.good = {"1.3.2", "1.4.0"};
    state.bad = {"1.3.5-rc.1"};
    // 18446744073709551615 is 2^64 - 1, the largest std::uint64_t; a reader that went through
    // double or a signed type would change it. "Z-upper" sorts before "beta" by byte value (0x5A
    // before 0x62), though an order that ignores case would put it last.
    state.sequence = {{"stable", 12}, {"beta", 18446744073709551615u}, {"Z-upper", 0}};
    state.channel = "stable";
    return state;
}

// Sets only the channel and the sequence and leaves the rest of the manifest at its defaults.
Manifest manifest_for(std::string_view channel, std::uint64_t sequence) {
    Manifest manifest;
    manifest.channel = std::string(channel);
    manifest.sequence = sequence;
    return manifest;
}

// Empty fields are still written: null for an optional without a value, and brackets closed on the
// same line for lists and the map. No newline follows the last brace.
TEST(StateText, EmptyRecordIsEightFixedLines) {
    EXPECT_EQ(state_to_text(State{}),
              "{\n"
              "  \"current\": null,\n"
              "  \"previous\": null,\n"
              "  \"good\": [],\n"
              "  \"bad\": [],\n"
              "  \"sequence\": {},\n"
              "  \"channel\": null\n"
              "}");
}

// Lists and the map that hold something open onto one entry a line, with no comma after the last.
// The sequence entries come out as Z-upper, beta, stable, although full_state() names them in
// another order.
TEST(StateText, FullRecordListsAndSortsByBytes) {
    EXPECT_EQ(state_to_text(full_state()),
              "{\n"
              "  \"current\": \"1.4.0\",\n"
              "  \"previous\": \"1.3.2\",\n"
              "  \"good\": [\n"
              "    \"1.3.2\",\n"
              "    \"1.4.0\"\n"
              "  ],\n"
              "  \"bad\": [\n"
              "    \"1.3.5-rc.1\"\n"
              "  ],\n"
              "  \"sequence\": {\n"
              "    \"Z-upper\": 0,\n"
              "    \"beta\": 18446744073709551615,\n"
              "    \"stable\": 12\n"
              "  },\n"
              "  \"channel\": \"stable\"\n"
              "}");
}

TEST(StateText, EscapesAndReadsBack) {
    State state;
    // A hex escape in C++ runs on as long as hex digits follow, so the blank after \x07 is needed
    // to end it.
    state.current = "quote\" back\\ tab\t nl\n bell\x07 é";
    state.good = {"\x1f"};
    state.sequence = {{"a\"b", 1}};
    const std::string text = state_to_text(state);
    // The raw string holds the backslashes just as they stand in the written text.
    EXPECT_NE(text.find(R"("quote\" back\\ tab\t nl\n bell\u0007 é")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("\u001f")"), std::string::npos) << text;
    EXPECT_EQ(parse_state(text), state);
    EXPECT_EQ(parse_state(state_to_text(full_state())), full_state());
}

TEST(StateText, BrokenUtf8IsWrittenAsReplacementAndStillReads) {
    State state;
    // The byte 0xFF occurs in no valid UTF-8. It is written as U+FFFD, whose bytes are EF BF BD,
    // so the record read back differs from the one written in this one character. The parser
    // refuses broken UTF-8, so without the replacement the writer would make a file that cannot be
    // read again.
    state.channel = "be\xFFta";
    const auto back = parse_state(state_to_text(state));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->channel, "be\xEF\xBF\xBDta");
}

// A text is either read or refused as a whole; a refused one gives no partly filled record.
TEST(StateParse, AcceptsAndRefuses) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // Forty nested lists in an unknown field are still read, a hundred thousand are refused. A
    // parser that called itself once for each level without a limit could use up the stack on the
    // second text.
    const std::string deep_unknown = "{\"x\":" + std::string(40, '[') + std::string(40, ']') + "}";
    const std::string too_deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The zero-byte cases give std::string a length, because the constructor without one stops at
    // the first zero byte and would make both the same as "{}". 18446744073709551616 is 2^64, one
    // more than fits, and has to be refused rather than wrap round to 0. Minus zero is read while
    // -1 is not. In the last case 0xC3 opens a two-byte character, but 0x28 cannot continue it.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"white space around", " \t\r\n{}\n\r\t ", true},
        {"unknown fields of any kind", R"({"extra": {"a": [1, 2, {"b": null}]}, "more": true})", true},
        {"nulls where allowed", R"({"current": null, "previous": null, "channel": null})", true},
        {"largest sequence", R"({"sequence": {"stable": 18446744073709551615}})", true},
        {"moderately nested unknown field", deep_unknown, true},
        {"current twice", R"({"current": "1.4.0", "current": "1.4.0"})", false},
        {"unknown field twice", R"({"x": 1, "x": 1})", false},
        {"channel twice in sequence", R"({"sequence": {"stable": 1, "stable": 2}})", false},
        {"trailing text", "{} x", false},
        {"second object", "{}{}", false},
        {"trailing zero byte", std::string("{}\0", 3), false},
        {"zero byte then text", std::string("{}\0{}", 5), false},
        {"negative sequence", R"({"sequence": {"stable": -1}})", false},
        {"minus zero sequence", R"({"sequence": {"stable": -0}})", true},
        {"fractional sequence", R"({"sequence": {"stable": 1.5}})", false},
        {"exponent sequence", R"({"sequence": {"stable": 1e3}})", false},
        {"sequence above 64 bits", R"({"sequence": {"stable": 18446744073709551616}})", false},
        {"sequence with thousands of digits", "{\"sequence\": {\"stable\": " + std::string(5000, '9') + "}}", false},
        {"sequence as a list", R"({"sequence": [1]})", false},
        {"sequence as a string", R"({"sequence": {"stable": "1"}})", false},
        {"current as a number", R"({"current": 140})", false},
        {"good as a string", R"({"good": "1.4.0"})", false},
        {"good holding a number", R"({"good": [1]})", false},
        {"good as null", R"({"good": null})", false},
        {"channel as a boolean", R"({"channel": true})", false},
        {"an array", "[]", false},
        {"null", "null", false},
        {"nothing", "", false},
        {"white space only", "  \n", false},
        {"cut short", R"({"current": "1.4)", false},
        {"comment", "{} // note", false},
        {"absurdly deep unknown field", too_deep, false},
        {"broken UTF-8 in a string", "{\"current\": \"\xC3\x28\"}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_state(c.text).has_value(), c.reads) << c.name;
    }
}

// List entries are kept as text and not checked to be versions, so "garbage" survives parsing; the
// version helpers deal with it later. Fields that are absent keep the defaults of State.
TEST(StateParse, ReadsEveryFieldAndDefaultsTheRest) {
    const auto state = parse_state(R"({"good": ["1.3.0", "garbage"], "sequence": {"beta": 4}, "unknown": 1})");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->current, std::nullopt);
    EXPECT_EQ(state->good, (std::vector<std::string>{"1.3.0", "garbage"}));
    EXPECT_TRUE(state->bad.empty());
    EXPECT_EQ(state->sequence, (std::map<std::string, std::uint64_t>{{"beta", 4}}));
    EXPECT_EQ(state->channel, std::nullopt);
}

// How long each of these takes (at once; after the retries) is shown by
// scripts/bench-release-store (read_state_missing, _damaged, _unreadable).
TEST(StateFile, MissingDamagedOrUnreadableFileIsEmpty) {
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    struct Case {
        const char* what;
        void (*lay_out)(const TempRoot&);
        StateSource source;
    };
    // No copy is laid out here, so nothing can stand in. A missing file still counts as
    // StateSource::File with an empty record, while one that is there but yields no record gives
    // Nothing.
    const Case cases[] = {
        {"missing", [](const TempRoot&) {}, StateSource::File},
        {"damaged", [](const TempRoot& root) {
             // Refused for the repeated key, so neither 1.4.0 nor 1.5.0 may come through.
             write_text(root / "current.json", R"({"current": "1.4.0", "current": "1.5.0"})");
         }, StateSource::Nothing},
        {"unreadable", [](const TempRoot& root) {
             std::filesystem::create_directories(root / "current.json");  // there, but not a file
         }, StateSource::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        c.lay_out(root);
        const StateRead read = read_state_from(root.path());
        EXPECT_EQ(read.state, State{});
        EXPECT_EQ(read.source, c.source);
    }
}

// current.json missing, damaged or unreadable: its last good copy stands in; with
// neither the record is empty, and the source says which.
TEST(StateFile, TheLastGoodCopyStandsInForTheFile) {
    struct Case {
        const char* what;
        void (*lay_out)(const TempRoot&);
        // True when full_state() is expected back, false for an empty State.
        bool full;
        StateSource source;
    };
    // The text ends after the colon, before any value, so it does not parse.
    const auto damage = [](const TempRoot& root) { write_text(root / "current.json", "{\"current\": "); };
    // Two damaged files and two absent ones both give an empty record. Only the source tells them
    // apart: Nothing for the damaged pair, File for a root without either file.
    const Case cases[] = {
        {"both whole", [](const TempRoot&) {}, true, StateSource::File},
        {"the file damaged", damage, true, StateSource::Copy},
        {"the file missing", [](const TempRoot& root) { std::filesystem::remove(root / "current.json"); }, true,
         StateSource::Copy},
        {"both damaged",
         [](const TempRoot& root) {
             write_text(root / "current.json", "[");
             write_text(root / "current.json.good", "");
         },
         false, StateSource::Nothing},
        {"the copy damaged, the file whole", [](const TempRoot& root) { write_text(root / "current.json.good", "x"); },
         true, StateSource::File},
        {"neither there (no install yet)",
         [](const TempRoot& root) {
             std::filesystem::remove(root / "current.json");
             std::filesystem::remove(root / "current.json.good");
         },
         false, StateSource::File},
    };
    for (const Case& c : cases) {
        TempRoot root;
        ASSERT_TRUE(write_state(root.path(), full_state()).ok());
        // Compared before lay_out touches anything: the copy must hold the same text as
        // current.json from the very first write, or it could not stand in for it.
        EXPECT_EQ(read_text(root / "current.json.good"), state_to_text(full_state())) << c.what;
        c.lay_out(root);
        const StateRead read = read_state_from(root.path());
        EXPECT_EQ(read.state, c.full ? full_state() : State{}) << c.what;
        EXPECT_EQ(read.source, c.source) << c.what;
    }
}

// A state file above MAX_STATE_SIZE is damaged, whatever it holds: a huge or sparse
// one is never read into memory (and never read again and again), and the last good
// copy stands in for it.
TEST(StateFile, AFileAboveItsLimitIsDamagedAndNotRead) {
    const std::string whole = state_to_text(full_state());
    // White space after the object is allowed, so blanks raise the size without changing the
    // record. A file of exactly MAX_STATE_SIZE bytes therefore still reads, and the one with a
    // single blank more is refused for its size alone.
    const std::string at_limit = whole + std::string(MAX_STATE_SIZE - whole.size(), ' ');
    struct Case {
        const char* what;
        std::uint64_t file_size;  // of current.json; 0: the record alone
        std::uint64_t copy_size;  // of current.json.good; 0: the record alone
        bool full;
        StateSource source;
    };
    const Case cases[] = {
        {"the file sparse", test::HUGE_FILE_SIZE, 0, true, StateSource::Copy},
        {"both sparse", test::HUGE_FILE_SIZE, test::HUGE_FILE_SIZE, false, StateSource::Nothing},
        {"the copy sparse, the file whole", 0, test::HUGE_FILE_SIZE, true, StateSource::File},
        {"the file filled up to the limit", MAX_STATE_SIZE, 0, true, StateSource::File},
        {"the file one byte over it", MAX_STATE_SIZE + 1, 0, true, StateSource::Copy},
    };
    // Size 0 leaves the file as write_state made it. Any other size must be HUGE_FILE_SIZE or at
    // least MAX_STATE_SIZE, because size - MAX_STATE_SIZE is unsigned and would wrap round to a
    // huge count below that.
    const auto lay_out = [&](const std::filesystem::path& path, std::uint64_t size) {
        if (size == test::HUGE_FILE_SIZE) {
            test::write_sparse_file(path, size);
        } else if (size != 0) {
            write_text(path, at_limit + std::string(size - MAX_STATE_SIZE, ' '));
        }
        // A failing ASSERT returns from this lambda only, not from the test, so the loop would go
        // on with the case.
        if (size != 0) ASSERT_EQ(std::filesystem::file_size(path), size);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        ASSERT_TRUE(write_state(root.path(), full_state()).ok());
        lay_out(root / "current.json", c.file_size);
        lay_out(root / "current.json.good", c.copy_size);
        // Looks at the reader beneath as well: its error gives the full size of the file on disk,
        // which can be far more than the limit that was passed in.
        if (c.file_size > MAX_STATE_SIZE) {
            const auto read = read_whole_file(root / "current.json", MAX_STATE_SIZE);
            ASSERT_FALSE(read.ok());
            EXPECT_TRUE(read.error().too_large);
            EXPECT_EQ(read.error().size, c.file_size);
            // 1048576 is the limit passed in, 1024 * 1024, so a new MAX_STATE_SIZE needs a new
            // text here.
            EXPECT_EQ(read.error().text, "the file holds more than 1048576 bytes");
        }
        const StateRead read = read_state_from(root.path());
        EXPECT_EQ(read.state, c.full ? full_state() : State{});
        EXPECT_EQ(read.source, c.source);
    }
}

TEST(StateFile, WriteThenReadGivesTheSameRecord) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    EXPECT_EQ(read_text(root / "current.json"), state_to_text(full_state()));
    // This is the name that FailedWriteLeavesTheOldFile blocks to make a write fail; after a write
    // that succeeds nothing may be left under it.
    EXPECT_FALSE(std::filesystem::exists(root / "current.json.new"));
    EXPECT_EQ(read_state(root.path()), full_state());
}

// State has no place for fields it does not know. The parser passes over "legacy", and the next
// write builds the text from State alone, so the field is lost and not carried along.
TEST(StateFile, UnknownFieldIsGoneAfterTheNextWrite) {
    TempRoot root;
    write_text(root / "current.json", R"({"current": "1.4.0", "legacy": [1, 2]})");
    State state = read_state(root.path());
    EXPECT_EQ(state.current, "1.4.0");
    ASSERT_TRUE(write_state(root.path(), state).ok());
    EXPECT_EQ(read_text(root / "current.json").find("legacy"), std::string::npos);
}

// The folder at current.json.new holds "blocker", so it is not empty and a plain remove cannot
// clear it out of the way. The write must fail with the old bytes of current.json in place, even
// though the new record is a valid one.
TEST(StateFile, FailedWriteLeavesTheOldFile) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    const std::string before = read_text(root / "current.json");
    std::filesystem::create_directories(root / "current.json.new" / "blocker");  // cannot be created as a file
    const auto written = write_state(root.path(), State{});
    ASSERT_FALSE(written.ok());
    // Only the opening of the system's code is compared, as the number and the words before it
    // depend on the platform.
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
    EXPECT_EQ(read_text(root / "current.json"), before);
}

// write_state does not make the root folder itself; a root that is not there comes back as an
// error.
TEST(StateFile, WriteIntoMissingRootFails) {
    TempRoot root;
    const auto written = write_state(root / "missing", State{});
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

#ifdef _WIN32
// Holds current.json open with no sharing until release_after (never when zero).
class ExclusiveHolder {
public:
    ExclusiveHolder(const std::filesystem::path& path, std::chrono::milliseconds release_after) {
        // Share mode 0 makes other attempts to open the file for reading or writing fail for as
        // long as this handle is open.
        file_ = FileHandle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (release_after.count() > 0) {
            // The thread uses this object through its captured pointer, so the object has to
            // outlive it; the destructor sees to that by joining.
            releaser_ = std::thread([this, release_after] {
                std::this_thread::sleep_for(release_after);
                file_.reset();
            });
        }
    }
    // Joins before the members go: the thread still resets file_, and destroying a std::thread
    // that is joinable ends the program through std::terminate.
    ~ExclusiveHolder() {
        if (releaser_.joinable()) releaser_.join();
    }
    // To be asked right after construction, before the release falls due, since the other thread
    // resets file_ without a lock.
    bool holding() const { return file_.valid(); }

private:
    FileHandle file_;
    std::thread releaser_;
};

TEST(StateFile, FileHeldExclusivelyIsReadOnceReleased) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    // The 250 ms must stay shorter than the time read_state_from keeps trying. With a longer hold
    // the read would end with the copy, and the source would be Copy instead of File.
    ExclusiveHolder holder(root / "current.json", 250ms);
    ASSERT_TRUE(holder.holding());
    // Read from current.json itself once released, not from its copy.
    const StateRead read = read_state_from(root.path());
    EXPECT_EQ(read.state, full_state());
    EXPECT_EQ(read.source, StateSource::File);
}

TEST(StateFile, FileNeverReleasedIsReadFromItsCopyAfterFiveTries) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    // Zero starts no thread, so the file stays held through both reads below.
    ExclusiveHolder holder(root / "current.json", 0ms);
    ASSERT_TRUE(holder.holding());
    const StateRead read = read_state_from(root.path());
    EXPECT_EQ(read.state, full_state());
    EXPECT_EQ(read.source, StateSource::Copy);
    // With the copy gone and current.json still held, there is nothing left to read, and the
    // record comes back empty.
    std::filesystem::remove(root / "current.json.good");
    EXPECT_EQ(read_state(root.path()), State{});
}

// A state lock whose name another kind of object holds (an event, as any program of
// the session could make one) is never taken as held: the change is not written.
TEST(StateChange, ALockThatCannotBeMadeWritesNothing) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    const std::wstring name = root_lock_name(root.path());
    // Named events and mutexes share one namespace in Windows, so while this event lives a mutex
    // of the same name cannot be created or opened.
    KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ASSERT_TRUE(event.valid());
    // Proves the set-up before the code under test runs: if the mutex could be made here, the
    // refusals below would mean nothing.
    ASSERT_FALSE(KernelHandle(::CreateMutexW(nullptr, FALSE, name.c_str())).valid());

    const auto lock = lock_root(root.path(), 0ms);
    ASSERT_FALSE(lock.ok());
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(lock.error().rfind("the state's lock cannot be made: ", 0), 0u) << lock.error();
    // Wipes the whole record and asks for it to be written, so a change made in spite of the
    // missing lock would show at once in the next read.
    const auto set_empty = [](State& state) {
        state = State{};
        return true;
    };
    const StateChange refused = change_state(root.path(), set_empty);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(*refused.error, lock.error());
    EXPECT_EQ(read_state(root.path()), full_state());

    // Closing the last handle frees the name. The same change then goes through, which shows that
    // the event alone had stopped it.
    event.reset();
    EXPECT_FALSE(change_state(root.path(), set_empty).error.has_value());
    EXPECT_EQ(read_state(root.path()), State{});
}
#endif

// Launchers of two profiles change one root's state at once: every change is made to
// the record as it is at that moment, so none undoes another.
TEST(StateChange, ChangesFromManyThreadsAreNeverLost) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    // Four threads with 20 changes each must bring "shared" to 80 and each thread's own channel to
    // 20. If two threads read the same record before either wrote, one increment would be lost and
    // a count would fall short.
    constexpr int THREADS = 4;
    constexpr int CHANGES = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const std::string channel = "channel-" + std::to_string(t);
            for (int i = 0; i < CHANGES; ++i) {
                const StateChange changed = change_state(root.path(), [&](State& state) {
                    // The first access creates the entry with 0, so a thread's first change gives
                    // 1. Both counters move within one change and are written together.
                    ++state.sequence[channel];
                    ++state.sequence["shared"];
                    return true;
                });
                // The error is dereferenced only when the check fails, that is, when there is one:
                // gtest does not evaluate the streamed part otherwise.
                EXPECT_FALSE(changed.error) << *changed.error;
            }
        });
    }
    // The threads use root by reference, and the final counts hold only once the last change is
    // written, so all are joined before the read.
    for (auto& thread : threads) thread.join();
    const State state = read_state(root.path());
    EXPECT_EQ(accepted_sequence(state, "shared"), std::uint64_t{THREADS * CHANGES});
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(accepted_sequence(state, "channel-" + std::to_string(t)), std::uint64_t{CHANGES});
    EXPECT_EQ(state.current, "1.4.0") << "what no change touched stays";
}

TEST(StateChange, ReadsTheFileOrTheGivenBaseAndWritesOnlyWhenAsked) {
    TempRoot root;
    ASSERT_TRUE(write_state(root.path(), full_state()).ok());
    // The callback's result decides about writing. With false the caller still gets the changed
    // record in the result, but the file keeps the old one.
    const StateChange unchanged = change_state(root.path(), [](State& state) {
        state.current = "9.9.9";
        return false;
    });
    EXPECT_FALSE(unchanged.error);
    EXPECT_EQ(unchanged.state.current, "9.9.9");
    EXPECT_EQ(read_state(root.path()), full_state()) << "not written";

    State base;
    base.current = "2.0.0";
    // With a base given, the change starts from it and not from the file. The good list then holds
    // just 2.0.0, and the two versions of full_state() are gone.
    const StateChange from_base = change_state(root.path(), [](State& state) {
        state.good.push_back("2.0.0");
        return true;
    }, base);
    EXPECT_FALSE(from_base.error);
    EXPECT_EQ(read_state(root.path()).current, "2.0.0");
    EXPECT_EQ(read_state(root.path()).good, std::vector<std::string>{"2.0.0"});

    const StateChange missing = change_state(root / "missing", [](State&) { return true; });
    EXPECT_TRUE(missing.error);
}

// Versions are compared once parsed, not as text. "1.4" has no third number and yields no version,
// while "01.3.0" is read as 1.3.0, so "01.4.0" in the good list makes 1.4.0 good. A pre-release
// such as 1.4.0-rc.1 is a version of its own.
TEST(StateVersions, UnparseableEntriesNeverMatch) {
    State state;
    state.current = "1.4";
    state.previous = "01.3.0";
    state.good = {"garbage", "01.4.0"};
    EXPECT_EQ(current_version(state), std::nullopt);
    EXPECT_EQ(previous_version(state), v("1.3.0"));
    EXPECT_TRUE(is_good(state, v("1.4.0")));
    EXPECT_FALSE(is_bad(state, v("1.4.0")));
    EXPECT_FALSE(is_good(state, v("1.4.0-rc.1")));
}

// The previous version moves up to current and its own place is emptied, so a second fallback has
// nowhere to go. The good entry "01.4.0" is removed as the same version as 1.4.0, "garbage" stays
// since it matches none, and the result is the version now current.
TEST(StateMarks, MarkBadCurrentFallsBackToPrevious) {
    State state;
    state.current = "1.4.0";
    state.previous = "1.3.0";
    state.good = {"1.3.0", "01.4.0", "garbage"};
    EXPECT_EQ(mark_bad(state, v("1.4.0")), v("1.3.0"));
    EXPECT_EQ(state.current, "1.3.0");
    EXPECT_EQ(state.previous, std::nullopt);
    EXPECT_EQ(state.good, (std::vector<std::string>{"1.3.0", "garbage"}));
    EXPECT_EQ(state.bad, (std::vector<std::string>{"1.4.0"}));
}

// With nothing to fall back to, the result is empty and the record names no current version.
TEST(StateMarks, MarkBadCurrentWithoutPreviousLeavesNoCurrent) {
    State state;
    state.current = "1.4.0";
    EXPECT_EQ(mark_bad(state, v("1.4.0")), std::nullopt);
    EXPECT_EQ(state.current, std::nullopt);
    EXPECT_EQ(state.bad, (std::vector<std::string>{"1.4.0"}));
}

// Marking a version other than the current one returns the current one unchanged. "01.5.0" already
// stands for 1.5.0, so nothing is added and its spelling is kept; 1.6.0 is marked twice but listed
// once.
TEST(StateMarks, MarkBadOtherVersionKeepsCurrentAndNeverListsTwice) {
    State state;
    state.current = "1.4.0";
    state.previous = "1.3.0";
    state.bad = {"01.5.0"};
    EXPECT_EQ(mark_bad(state, v("1.5.0")), v("1.4.0"));
    EXPECT_EQ(mark_bad(state, v("1.6.0")), v("1.4.0"));
    EXPECT_EQ(mark_bad(state, v("1.6.0")), v("1.4.0"));
    EXPECT_EQ(state.previous, "1.3.0");
    EXPECT_EQ(state.bad, (std::vector<std::string>{"01.5.0", "1.6.0"}));
}

// Both spellings of 1.4.0 leave the bad list, not just the first match. The second call changes
// nothing, so marking again does no harm.
TEST(StateMarks, MarkGoodMovesFromBadToGood) {
    State state;
    state.bad = {"1.4.0", "garbage", "01.4.0"};
    mark_good(state, v("1.4.0"));
    mark_good(state, v("1.4.0"));
    EXPECT_EQ(state.bad, (std::vector<std::string>{"garbage"}));
    EXPECT_EQ(state.good, (std::vector<std::string>{"1.4.0"}));
    EXPECT_TRUE(is_good(state, v("1.4.0")));
    EXPECT_FALSE(is_bad(state, v("1.4.0")));
}

TEST(StateCurrent, PreviousBecomesTheOldCurrentOnlyWhenGoodAndDifferent) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::vector<std::string> good;
        const char* installed;
        std::optional<std::string> previous_after;
    };
    // In the first case the current "01.3.0" matches the good entry "1.3.0" and is stored as
    // previous in the plain spelling. Installing "01.4.0" over "1.4.0" is no change of version:
    // were it to become previous, a later mark_bad would fall back to the very version it had
    // marked.
    const Case cases[] = {
        {"old current good", "01.3.0", {"1.3.0"}, "1.4.0", "1.3.0"},
        {"old current never came up", "1.3.0", {}, "1.4.0", "0.9.0"},
        {"same version again", "1.4.0", {"1.4.0"}, "01.4.0", "0.9.0"},
        {"no current", std::nullopt, {"1.3.0"}, "1.4.0", "0.9.0"},
        {"unparseable current", "garbage", {"garbage"}, "1.4.0", "0.9.0"},
    };
    for (const Case& c : cases) {
        State state;
        state.current = c.current;
        // A version that appears nowhere else, so its survival shows that previous was left alone.
        state.previous = "0.9.0";
        state.good = c.good;
        set_current(state, v(c.installed), manifest_for("stable", 1));
        EXPECT_EQ(state.previous, c.previous_after) << c.name;
        EXPECT_EQ(state.current, v(c.installed).to_string()) << c.name;
    }
}

TEST(StateCurrent, SequenceKeepsTheHighestAndChannelFollowsTheManifest) {
    State state;
    state.channel = "stable";
    state.sequence = {{"beta", 9}, {"stable", 7}};
    // The manifest's 5 is lower than the recorded 9, so 9 stays, yet the channel still moves to
    // beta. Below, 8 is higher than the 7 recorded for stable and replaces it.
    set_current(state, v("1.4.0"), manifest_for("beta", 5));
    EXPECT_EQ(accepted_sequence(state, "beta"), 9u);
    EXPECT_EQ(state.channel, "beta");
    set_current(state, v("1.5.0"), manifest_for("stable", 8));
    EXPECT_EQ(accepted_sequence(state, "stable"), 8u);
    set_current(state, v("1.6.0"), manifest_for("canary", 0));
    EXPECT_EQ(accepted_sequence(state, "canary"), 0u);
    // accepted_sequence gives 0 both for a channel recorded with 0 and for one never seen, such as
    // nightly; only the entry in the map shows that canary was recorded.
    EXPECT_EQ(state.sequence.count("canary"), 1u);
    EXPECT_EQ(accepted_sequence(state, "nightly"), 0u);
    EXPECT_EQ(state.channel, "canary");
}

}  // namespace
}  // namespace kestrove
