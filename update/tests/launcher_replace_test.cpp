/*
 * Tests how a packaged launcher takes the place of the installed one. The new launcher is run and
 * asked for its generation, its answer is compared with the expected number, and only then is the
 * installed file set aside as Kestrove.exe.old and the new one copied in. Each test builds its own
 * temporary install root and fills it with fake launchers that answer as told. A successful
 * replacement also sets state that outlives the root, so such a test has to end by putting the old
 * launcher back.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "store/launcher_replace.hpp"
#include "store/layout.hpp"
#include "temp_root.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#else
#include <sys/stat.h>
#endif

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempRoot;
using test::write_text;

// The text is the output with white space trimmed at both ends, Unicode white space included. The
// generation is there only if that text is exactly the name in lower case, one space, an optional
// plus sign and ASCII digits that fit 32 bits: 4294967295 is taken, 4294967296 is not. A refused
// answer still keeps its text, which the error messages quote.
TEST(GenerationAnswer, FollowsTheAnswerRule) {
    struct Case {
        std::string output;
        std::string text;
        std::optional<std::uint32_t> generation;
    };
    const Case cases[] = {
        {"kestrove-launcher 5\r\n", "kestrove-launcher 5", 5},
        {"kestrove-launcher 4\n", "kestrove-launcher 4", 4},
        {"  \t kestrove-launcher 7 \n\n", "kestrove-launcher 7", 7},
        {"kestrove-launcher +5", "kestrove-launcher +5", 5},
        {"kestrove-launcher 0005", "kestrove-launcher 0005", 5},
        {"kestrove-launcher 4294967295", "kestrove-launcher 4294967295", 4294967295u},
        // Unicode white space: no-break space, ideographic space, line separator.
        {"\xC2\xA0kestrove-launcher 5\xE3\x80\x80\xE2\x80\xA8", "kestrove-launcher 5", 5},
        {"", "", std::nullopt},
        {" \r\n", "", std::nullopt},
        {"kestrove-launcher", "kestrove-launcher", std::nullopt},
        {"kestrove-launcher ", "kestrove-launcher", std::nullopt},
        {"kestrove-launcher x", "kestrove-launcher x", std::nullopt},
        {"kestrove-launcher +", "kestrove-launcher +", std::nullopt},
        {"kestrove-launcher -5", "kestrove-launcher -5", std::nullopt},
        {"kestrove-launcher  5", "kestrove-launcher  5", std::nullopt},
        {"kestrove-launcher 5 6", "kestrove-launcher 5 6", std::nullopt},
        {"kestrove-launcher 4294967296", "kestrove-launcher 4294967296", std::nullopt},
        {"kestrove-launcher \xEF\xBC\x95", "kestrove-launcher \xEF\xBC\x95", std::nullopt},  // a fullwidth 5
        {"Kestrove-launcher 5", "Kestrove-launcher 5", std::nullopt},
        {"kestrove-launcher\t5", "kestrove-launcher\t5", std::nullopt},
        {"kestrove-launcher 5\xFF", "", std::nullopt},  // not UTF-8: counts as empty
    };
    for (const Case& c : cases) {
        const GenerationAnswer answer = read_generation_answer(c.output);
        EXPECT_EQ(answer.text, c.text) << c.output;
        EXPECT_EQ(answer.generation, c.generation) << c.output;
    }
}

// What a test launcher does when asked --generation.
struct FakeAnswer {
    std::string print;      // written to standard output
    int exit_code = 0;
    std::size_t junk = 0;   // bytes of white space written first
    bool hang = false;      // then it does not end by itself
};

// Makes a launcher at path that answers as told: a shell script here, the
// fake_launcher test program with its answer file on Windows.
void make_fake_launcher(const fs::path& path, const FakeAnswer& answer) {
    fs::create_directories(path.parent_path());
#ifdef _WIN32
    fs::copy_file(test::programs_dir() / "fake_launcher.exe", path, fs::copy_options::overwrite_existing);
    std::string print;
    // Each byte is written as an escape, so line ends and bytes above 127 survive the answer file:
    // a carriage return becomes \x0d. The loop variable is unsigned because a negative char would
    // print as eight hex digits and no longer fit the buffer.
    for (unsigned char c : answer.print) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        print += hex;
    }
    // The answer lies beside the program under its full name plus ".answer". The path is copied
    // first because += changes its left side.
    write_text(fs::path(path) += ".answer",
               "junk=" + std::to_string(answer.junk) + "\nprint=" + print + "\nexit=" +
                   std::to_string(answer.exit_code) + "\nsleep_ms=" + (answer.hang ? "60000" : "0") + "\n");
#else
    std::string print;
    // The same escaping in octal for the shell's printf: a line feed becomes \012, and a single
    // quote becomes \047 and so cannot end the quoted string in the script.
    for (unsigned char c : answer.print) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        print += octal;
    }
    std::string script = "#!/bin/sh\n";
    // The zero bytes are turned into spaces, which the reader of the answer trims away.
    if (answer.junk > 0) script += "head -c " + std::to_string(answer.junk) + " /dev/zero | tr '\\000' ' '\n";
    script += "printf '" + print + "'\n";
    // With exec the sleep takes over the shell's own process, so ending that process ends the
    // sleep too and leaves no child holding standard output.
    script += answer.hang ? "exec sleep 60\n" : "exit " + std::to_string(answer.exit_code) + "\n";
    write_text(path, script);
    ::chmod(path.c_str(), 0755);
#endif
}

// An install root with an installed launcher and a release carrying a new one.
struct Install {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    TempRoot root{"replace"};
    fs::path installed = launcher_path(root.path());
    fs::path old = root / "Kestrove.exe.old";
    // Only a path at first. A test that wants a packaged launcher has to create it, and the folder
    // above it too.
    fs::path packaged = root / "app-2.0.0" / "launcher.exe";
};

// Puts the old launcher back so that the process-wide flag is clear for the next test.
void undo_replacement(const Install& install) {
    // put_old_launcher_back fails when no old launcher is kept, so a placeholder stands in for one
    // after a replacement that had nothing to set aside.
    if (!fs::exists(install.old)) write_text(install.old, "placeholder");
    ASSERT_TRUE(put_old_launcher_back(install.root.path()));
}

TEST(PutLauncherInPlace, TakesALauncherThatAnswersTheExpectedGeneration) {
    struct Case {
        const char* what;
        FakeAnswer answer;
    };
    // The exit code does not count, only the answer does. The 1 << 20 = 1048576 spaces come before
    // the answer, so a reader that kept only the first part of the output would miss it.
    const Case cases[] = {
        {"CR LF after the answer, exit code 1", {.print = "kestrove-launcher 5\r\n", .exit_code = 1}},
        {"a plus sign", {.print = "kestrove-launcher +5"}},
        {"a megabyte of white space first", {.print = "kestrove-launcher 5\n", .junk = 1 << 20}},
    };
    for (const Case& c : cases) {
        Install install;
        write_text(install.installed, "old launcher");
        make_fake_launcher(install.packaged, c.answer);
        // Read before the call, so the comparison below would also notice if the packaged file
        // itself were changed.
        const std::string packaged_bytes = read_text(install.packaged);

        auto put = put_launcher_in_place(install.root.path(), install.packaged, 5);
        ASSERT_TRUE(put) << c.what << ": " << put.error();
        EXPECT_EQ(read_text(install.installed), packaged_bytes) << c.what;
        EXPECT_EQ(read_text(install.old), "old launcher") << c.what;
        // The launcher is copied, not moved: the release folder keeps its own.
        EXPECT_TRUE(fs::exists(install.packaged)) << c.what;

        // Also clears the process-wide flag, so this test needs no undo_replacement.
        auto back = put_old_launcher_back(install.root.path());
        ASSERT_TRUE(back) << c.what << ": " << back.error();
        EXPECT_EQ(read_text(install.installed), "old launcher") << c.what;
        // Putting back uses up the kept launcher; a second call would find none.
        EXPECT_FALSE(fs::exists(install.old)) << c.what;
    }
}

// The answer is judged before any file is touched, so after each refusal the installed launcher is
// unchanged and none has been set aside. The parentheses in the messages hold the trimmed answer,
// which is why printing nothing gives "()".
TEST(PutLauncherInPlace, RefusesWrongAnswersLeavingTheInstalledLauncher) {
    struct Case {
        const char* what;
        FakeAnswer answer;
        std::string error;
    };
    const Case cases[] = {
        {"nothing printed", {.print = ""}, "the new launcher gave no generation ()"},
        {"no number", {.print = "kestrove-launcher\n"}, "the new launcher gave no generation (kestrove-launcher)"},
        {"a letter", {.print = "kestrove-launcher x\r\n"}, "the new launcher gave no generation (kestrove-launcher x)"},
        {"another generation", {.print = "kestrove-launcher 6\n"},
         "the packaged launcher says generation 6, the manifest 5"},
        {"answers but does not end", {.print = "kestrove-launcher 5\n", .hang = true}, "the new launcher did not answer"},
    };
    for (const Case& c : cases) {
        Install install;
        write_text(install.installed, "old launcher");
        make_fake_launcher(install.packaged, c.answer);
        // The hanging launcher sleeps for 60 seconds, far beyond the 1500 ms given here. It has
        // printed the right answer by then and is refused all the same: an answer counts only once
        // the program has ended.
        auto put = put_launcher_in_place(install.root.path(), install.packaged, 5, 1500ms, 50ms);
        ASSERT_FALSE(put) << c.what;
        EXPECT_EQ(put.error(), c.error) << c.what;
        EXPECT_EQ(read_text(install.installed), "old launcher") << c.what;
        EXPECT_FALSE(fs::exists(install.old)) << c.what;
    }
}

TEST(PutLauncherInPlace, NeedsARunnableLauncherFile) {
    Install install;
    write_text(install.installed, "old launcher");
    auto missing = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the package has no launcher");

    // A folder now stands at the launcher's path, so finding that something exists there is not
    // enough; it has to be a file.
    fs::create_directories(install.packaged);
    auto folder = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "the package has no launcher");

    // Works because the folder is empty, and frees the path for a file that exists but cannot be
    // run.
    fs::remove(install.packaged);
    write_text(install.packaged, "not a program");
    auto broken = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_FALSE(broken);
    // rfind with position 0 tests for a prefix. The rest of the message is the system's own text
    // and code, which differ between platforms, so only its "(os error " part is looked for.
    EXPECT_EQ(broken.error().rfind("the new launcher does not start: ", 0), 0u) << broken.error();
    EXPECT_NE(broken.error().find("(os error "), std::string::npos) << broken.error();
    EXPECT_EQ(read_text(install.installed), "old launcher");
}

TEST(PutLauncherInPlace, WithoutAnInstalledLauncherKeepsNoOldOne) {
    Install install;
    make_fake_launcher(install.packaged, {.print = "kestrove-launcher 5\n"});
    auto put = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_TRUE(put) << put.error();
    EXPECT_TRUE(fs::exists(install.installed));
    EXPECT_FALSE(fs::exists(install.old));

    // The replacement succeeded but set nothing aside, so there is nothing to go back to and the
    // call must say so. undo_replacement then supplies the placeholder.
    auto back = put_old_launcher_back(install.root.path());
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), "no old launcher kept");
    undo_replacement(install);
}

TEST(PutLauncherInPlace, ASecondReplacementDropsTheEarlierOldLauncher) {
    Install install;
    write_text(install.installed, "current launcher");
    // Only one old launcher is kept. This one must give way to the launcher being replaced now, so
    // that putting back returns to the latest one and not to an older one.
    write_text(install.old, "launcher from an earlier replacement");
    make_fake_launcher(install.packaged, {.print = "kestrove-launcher 5\n"});
    auto put = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_TRUE(put) << put.error();
    EXPECT_EQ(read_text(install.old), "current launcher");
    undo_replacement(install);
    EXPECT_EQ(read_text(install.installed), "current launcher");
}

TEST(PutLauncherInPlace, ReportsAnOldLauncherThatCannotBeSetAside) {
    Install install;
    write_text(install.installed, "current launcher");
    // A folder that is not empty cannot be replaced by renaming a file onto it, so setting the
    // installed launcher aside fails on every platform.
    write_text(install.old / "something", "a folder where the old launcher goes");
    make_fake_launcher(install.packaged, {.print = "kestrove-launcher 5\n"});
    auto put = put_launcher_in_place(install.root.path(), install.packaged, 5);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().rfind("moving the old launcher aside: ", 0), 0u) << put.error();
    EXPECT_EQ(read_text(install.installed), "current launcher");
}

// Both launchers are copied a piece at a time, never held whole: every byte arrives
// whatever the size, across the pieces' edges too.
TEST(WriteLauncherFile, CopiesBothLaunchersWholeWhateverTheirSize) {
    // A pattern that shows lost, repeated or swapped pieces. i * 7 alone would give equal bytes
    // 65536 apart; i / 251 grows by 261 or 262 over that distance, which leaves a difference of 5
    // or 6 in a byte.
    const auto bytes = [](std::size_t size, char seed) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 251);
        return text;
    };
    // Empty, one byte, and one below, at and above 65536, then three such pieces and 17 bytes
    // more.
    const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17};
    for (const std::size_t size : sizes) {
        Install install;
        const fs::path fresh = install.root / "fresh.exe";
        // The old launcher's size runs against the new one's: 196625 bytes against 0 at first, 0
        // against 196625 at the end. Both copies thus meet small and large files, and a short
        // launcher also replaces a long one.
        const std::string old_bytes = bytes(sizes[5] - size, 'o');
        const std::string new_bytes = bytes(size, 'n');
        write_text(install.installed, old_bytes);
        write_text(fresh, new_bytes);
        ASSERT_EQ(fs::file_size(fresh), size);
        auto written = write_launcher_file(install.root.path(), fresh);
        ASSERT_TRUE(written) << size << ": " << written.error().text;
        // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 196625 bytes
        // of content.
        EXPECT_TRUE(read_text(install.installed) == new_bytes) << size;
        EXPECT_TRUE(read_text(install.old) == old_bytes) << size;
        EXPECT_FALSE(fs::exists(install.root / "Kestrove.exe.new")) << size;
    }
    // A launcher that is not there: nothing is set aside, nothing left behind.
    Install install;
    write_text(install.installed, "current launcher");
    auto missing = write_launcher_file(install.root.path(), install.root / "none.exe");
    ASSERT_FALSE(missing);
    // The missing source ends the call before the installed launcher is moved, so the error must
    // not be reported as one of setting it aside.
    EXPECT_FALSE(missing.error().setting_aside);
    EXPECT_EQ(read_text(install.installed), "current launcher");
    EXPECT_FALSE(fs::exists(install.old));
    EXPECT_FALSE(fs::exists(install.root / "Kestrove.exe.new"));
}

#ifdef _WIN32
// The real launcher answers the question the way its successor will be asked it.
TEST(PutLauncherInPlace, TakesThisLauncherAsGeneration4) {
    Install install;
    fs::create_directories(install.packaged.parent_path());
    fs::copy_file(test::programs_dir() / "Kestrove.exe", install.packaged);
    // The 4 has to match what the built launcher prints for itself, so a launcher of a new
    // generation needs this number changed too. No answer file lies beside it: the reply is its
    // own.
    auto put = put_launcher_in_place(install.root.path(), install.packaged, 4);
    ASSERT_TRUE(put) << put.error();
    EXPECT_TRUE(fs::exists(install.installed));
    undo_replacement(install);
}
#endif

}  // namespace
}  // namespace kestrove
