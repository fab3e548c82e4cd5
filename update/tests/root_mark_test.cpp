// A folder counts as an install root only by what Kestrove wrote into it: the mark, or a
// release state that really parses and records something.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "store/layout.hpp"
#include "store/root_mark.hpp"
#include "store/state.hpp"
#include "system/os.hpp"
#include "made_links.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempRoot;
using test::write_text;

// The exact bytes of a mark, its line end included; the tests compare whole files with it.
const std::string MARK(ROOT_MARK_TEXT);

TEST(RootMark, OnlyWhatKestroveWritesMakesAFolderAnInstallRoot) {
    using Files = std::vector<std::pair<const char*, std::string>>;  // name under the root, content
    // mark and state are the expected answers of two separate checks, and the folder is a root
    // when either holds. A damaged state beside a good mark is therefore still a root.
    struct Case {
        const char* what;
        Files files;
        bool mark;
        bool state;
    };
    // A state counts when it parses and at least one field records something, so "{}" and unknown
    // fields alone do not. When current.json is damaged or absent, current.json.good is read in
    // its place. The row above 1 MiB is well-formed JSON, padded with 1048576 spaces to 1048596
    // bytes, so its size is the only ground for refusing it.
    const Case cases[] = {
        {"a downloads folder holding the setup file and the user's folders",
         {{"Kestrove.exe", "MZ setup"}, {"app-1.4.0/kestrove.exe", "MZ"}, {"data/settings.json", "{}"},
          {"packages/notes.txt", "mine"}},
         false, false},
        {"the mark", {{"kestrove-root.json", MARK}}, true, false},
        {"the mark with a line end of Windows", {{"kestrove-root.json", MARK.substr(0, MARK.size() - 1) + "\r\n"}},
         false, false},
        {"the mark with something after it", {{"kestrove-root.json", MARK + " "}}, false, false},
        {"the mark's name, another text", {{"kestrove-root.json", "{\"product\": \"other\"}\n"}}, false, false},
        {"the mark's name, empty", {{"kestrove-root.json", ""}}, false, false},
        {"a state naming its current release", {{"current.json", R"({"current": "1.4.0"})"}}, false, true},
        {"a state as the launcher writes it", {{"current.json", state_to_text(State{.channel = "beta"})}}, false,
         true},
        {"a state naming only a previous release", {{"current.json", R"({"previous": "1.3.0"})"}}, false, true},
        {"a state listing a bad release", {{"current.json", R"({"bad": ["1.5.0"]})"}}, false, true},
        {"a state holding a channel's sequence", {{"current.json", R"({"sequence": {"stable": 4}})"}}, false, true},
        {"an empty record", {{"current.json", "{}"}}, false, false},
        {"another program's JSON", {{"current.json", R"({"name": "player", "volume": 7})"}}, false, false},
        {"a current that is no version", {{"current.json", R"({"current": "latest", "good": ["x"]})"}}, false,
         false},
        {"a field given twice", {{"current.json", R"({"current": "1.4.0", "current": "1.5.0"})"}}, false, false},
        {"a damaged state", {{"current.json", R"({"current": "1.4.0")"}}, false, false},
        {"a damaged state and its whole copy",
         {{"current.json", "{\"cur"}, {"current.json.good", R"({"current": "1.4.0"})"}},
         false, true},
        {"only the copy", {{"current.json.good", R"({"current": "1.4.0"})"}}, false, true},
        {"a state above 1 MiB", {{"current.json", R"({"current": "1.4.0")" + std::string(1024 * 1024, ' ') + "}"}},
         false, false},
        {"a damaged state with the mark", {{"current.json", "{\"cur"}, {"kestrove-root.json", MARK}}, true, false},
    };
    for (const Case& c : cases) {
        TempRoot root("recognise");
        // Each case gets a fresh root, so no file of an earlier row can answer for a later one.
        for (const auto& [name, content] : c.files) write_text(root / name, content);
        EXPECT_EQ(has_root_mark(root.path()), c.mark) << c.what;
        EXPECT_EQ(holds_kestrove_state(root.path()), c.state) << c.what;
        EXPECT_EQ(is_kestrove_root(root.path()), c.mark || c.state) << c.what;
    }
    TempRoot parent("recognise");
    // A path that does not exist gives a plain false, as do folders that carry the names of the
    // mark and the state.
    EXPECT_FALSE(is_kestrove_root(parent / "missing"));
    fs::create_directories(parent / "folders" / "kestrove-root.json");
    fs::create_directories(parent / "folders" / "current.json");
    EXPECT_FALSE(is_kestrove_root(parent / "folders")) << "folders under the names";
}

// Writing can be repeated: a right mark stays right, and a wrong text under the name is replaced.
// A folder under the name is neither replaced nor emptied, and the write reports failure.
TEST(RootMark, WritingMarksTheFolderAndPutsRightAWrongMark) {
    TempRoot root("mark");
    ASSERT_FALSE(has_root_mark(root.path()));
    ASSERT_TRUE(write_root_mark(root.path()).ok());
    EXPECT_EQ(read_text(root / "kestrove-root.json"), MARK);
    EXPECT_TRUE(is_kestrove_root(root.path()));
    EXPECT_TRUE(write_root_mark(root.path()).ok()) << "a second time";

    write_text(root / "kestrove-root.json", "damaged");
    // Confirms that the damaged text is refused; otherwise the write that follows would prove
    // nothing about repair.
    ASSERT_FALSE(has_root_mark(root.path()));
    ASSERT_TRUE(write_root_mark(root.path()).ok());
    EXPECT_EQ(read_text(root / "kestrove-root.json"), MARK);

    TempRoot taken("mark-taken");
    // The inner folder makes the one under the mark's name non-empty, so the check after the
    // failed write shows that its contents survived too.
    fs::create_directories(taken / "kestrove-root.json" / "sub");
    EXPECT_FALSE(write_root_mark(taken.path()).ok()) << "a folder under the mark's name";
    EXPECT_TRUE(fs::is_directory(taken / "kestrove-root.json" / "sub"));
    EXPECT_FALSE(write_root_mark(taken / "missing").ok()) << "no folder to write into";
}

// A link is never Kestrove's: the launcher writes no link, and the mark is never
// written through one onto the file it points at.
TEST(RootMark, LinksUnderTheNamesCountForNothing) {
    // The link targets hold a valid mark and a valid state, so if the links were followed, the
    // root would be recognised. The third file holds neither, so a write through its link would
    // change it visibly.
    TempRoot elsewhere("elsewhere");
    write_text(elsewhere / "mark", MARK);
    write_text(elsewhere / "state", R"({"current": "1.4.0"})");
    write_text(elsewhere / "other", "someone's file");
    TempRoot root("linked");
    if (!test::make_file_link(elsewhere / "mark", root / "kestrove-root.json") ||
        !test::make_file_link(elsewhere / "state", root / "current.json") ||
        !test::make_file_link(elsewhere / "state", root / "current.json.good")) {
        GTEST_SKIP() << test::NO_LINK;
    }
    // Reading through the link does give the right text. The refusal that follows can then come
    // only from the entry being a link, not from a broken target.
    ASSERT_EQ(read_text(root / "kestrove-root.json"), MARK) << "the link leads to a mark";
    EXPECT_FALSE(is_kestrove_root(root.path()));

    TempRoot other("linked-other");
    // An assertion rather than a skip, since three links were already made above and this system
    // is known to allow them.
    ASSERT_TRUE(test::make_file_link(elsewhere / "other", other / "kestrove-root.json"));
    const auto written = write_root_mark(other.path());
    ASSERT_FALSE(written.ok());
    // The error must name the link's own path, not the file it leads to. The target is then read
    // again to show that nothing was written before the refusal.
    EXPECT_EQ(written.error(), path_to_utf8(other / "kestrove-root.json") + " is a link");
    EXPECT_EQ(read_text(elsewhere / "other"), "someone's file");
}

}  // namespace
}  // namespace kestrove
