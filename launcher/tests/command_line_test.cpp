/*
 * Builds a command line from a program path and arguments and lets Windows' own CommandLineToArgvW
 * split it again, so the quoting is judged by the parser and not by an expected string.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include "base/text.hpp"
#include "system/command_line.hpp"
#include "system/win_handles.hpp"

namespace kestrove {
namespace {

TEST(CommandLine, RoundTripsThroughTheSystemParser) {
    // Each is awkward in its own way: an empty argument vanishes unless quoted, and a backslash
    // before a closing quote would escape it.
    const std::vector<std::string> args = {
        "plain", "", "with space", "quote\"inside", "trailing\\", "C:\\Program Files\\x\\", "a\\\\\"b", "\t", "--root",
        "D:\\K", "\xC3\xA9t\xC3\xA9"};
    const std::wstring line = build_command_line(L"C:\\Program Files\\Kestrove\\Kestrove.exe", args);
    int argc = 0;
    const LocalMemory owned(::CommandLineToArgvW(line.c_str(), &argc));
    ASSERT_TRUE(owned);
    // Points into the block that owned holds, so owned has to outlive the loop below.
    wchar_t** argv = static_cast<wchar_t**>(owned.get());
    ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
    EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\Kestrove\\Kestrove.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(from_wide(argv[i + 1]), args[i]) << i;
}

}  // namespace
}  // namespace kestrove
