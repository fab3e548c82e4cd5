/*
 * Checks the two gates a release passes, its file names and the headers of its programs, by
 * running tables of input against the expected refusal. Name refusals are searched for a phrase,
 * while header refusals must match in full. The name table adds a single name to a fixed list, so
 * a clash between two new names needs a call of its own after the loop.
 */
#include <gtest/gtest.h>

#include "release_names.hpp"
#include "windows_program.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

TEST(ReleaseNames, RefusesWhatLaunchersRefuseOrWindowsMerges) {
    // Each name beside kestrove.exe, README.txt and data/a.txt.
    const std::string long_part(196 - 4, 'x');  // "app-1.4.0\" leaves 196 characters under the default root
    struct Case {
        std::string name;
        std::string expected;  // empty: accepted
    };
    // The last rows sit on the edges of the rules. 5 + 187 + 5 = 197 characters after the 63 of
    // the install folder make 260 and are refused; with ".txt" it is 196, so 259, and accepted.
    // connect.txt only begins like con, and com10 has two digits, so neither is a reserved device
    // name.
    const Case cases[] = {
        {"a:b.txt", "launchers refuse the name a:b.txt"},
        {"con.txt", "launchers refuse the name con.txt"},
        {"CON", "launchers refuse the name CON"},
        {"aux.json", "launchers refuse the name aux.json"},
        {"nul", "launchers refuse the name nul"},
        {"com1.dll", "launchers refuse the name com1.dll"},
        {"q?.txt", "launchers refuse the name q?.txt"},
        {"star*.txt", "launchers refuse the name star*.txt"},
        {"lt<gt>.txt", "launchers refuse the name lt<gt>.txt"},
        {"pipe|x", "launchers refuse the name pipe|x"},
        {"quote\".txt", "launchers refuse the name quote\".txt"},
        {"trailingdot.", "launchers refuse the name trailingdot."},
        {"trailingspace ", "launchers refuse the name trailingspace "},
        {"sub/prn.log", "launchers refuse the name sub/prn.log"},
        {"con .txt", "launchers refuse the name con .txt"},
        {"a/../b.txt", "launchers refuse the name a/../b.txt"},
        {"Readme.txt", "the names README.txt and Readme.txt differ only in case"},
        {"Data/b.txt", "the names data and Data differ only in case"},
        {"DATA", "the names data and DATA differ only in case"},
        {"\xC3\x9C" "ber.txt", ""},
        {"\xC3\xBC" "ber.txt", ""},  // alone it is fine; beside its capital, below
        {"data/" + long_part.substr(5) + "x.txt", "would make an installed path of 260 characters"},
        {"data/" + long_part.substr(5) + ".txt", ""},
        {"connect.txt", ""},
        {"com10.dll", ""},
    };
    for (const Case& c : cases) {
        const auto checked = check_release_names({"kestrove.exe", "README.txt", "data/a.txt", c.name}, "1.4.0");
        if (c.expected.empty()) {
            EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.error();
        } else {
            // ASSERT leaves the test here, since error() below has meaning only for a refused
            // list.
            ASSERT_FALSE(checked.ok()) << c.name;
            EXPECT_NE(checked.error().find(c.expected), std::string::npos) << checked.error();
        }
    }
    // The literals are split because \x takes every hex digit that follows, and would swallow the
    // b and e of ber. The pair shows that case is folded beyond ASCII.
    const auto umlauts = check_release_names({"\xC3\x9C" "ber.txt", "\xC3\xBC" "ber.txt"}, "1.4.0");
    ASSERT_FALSE(umlauts.ok());
    EXPECT_NE(umlauts.error().find("differ only in case"), std::string::npos);
    EXPECT_EQ(install_folder_length("1.4.0"), 259u - 196u);
}

TEST(WindowsProgram, TakesOnlyA64BitWindowsExecutable) {
    struct Case {
        std::string bytes;
        std::string expected;  // empty: accepted
    };
    // The MZ row has 102 bytes, enough for a DOS header, but its offset at 0x3C is 0 and leads
    // back to MZ instead of a PE signature. 0x2022 adds the DLL bit 0x2000 to the default 0x0022,
    // and 0x0020 lacks the executable bit 0x0002.
    const Case cases[] = {
        {test::windows_x64_program("body"), ""},
        {"", "empty (0 bytes)"},
        {"hello", "not a Windows program"},
        {"MZ" + std::string(100, '\0'), "not a Windows program (an MZ header without a PE header)"},
        {test::windows_x64_program("", 0x14C), "a 32-bit Windows program, not a 64-bit one"},
        {test::windows_x64_program("", 0xAA64), "a Windows program for ARM64, not for x64"},
        {test::windows_x64_program("", 0x8664, 0x2022), "a DLL, not a program"},
        {test::windows_x64_program("", 0x8664, 0x0020), "not marked executable"},
    };
    for (const Case& c : cases) {
        const auto checked = check_windows_x64_headers(c.bytes);
        if (c.expected.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            ASSERT_FALSE(checked.ok()) << c.expected;
            EXPECT_EQ(checked.error(), c.expected);
        }
    }
}

}  // namespace
}  // namespace kestrove::publish
