// The exit code of a Windows process, read as the signed value its program gave.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

#include "system/win_process.hpp"

namespace kestrove {
namespace {

// cmd.exe of this system, started suspended so that it never runs: only the code it is
// ended with becomes its exit code.
KernelHandle suspended_program() {
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    ProcessLaunch launch;
    launch.program = std::filesystem::path(std::wstring(system, n)) / L"cmd.exe";
    launch.command_line = L"\"" + launch.program.wstring() + L"\" /d /c exit 7";
    launch.flags = CREATE_SUSPENDED | CREATE_NO_WINDOW;
    auto started = launch_process(launch);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(started).value() : KernelHandle();
}

TEST(ProcessExitCode, ReadsTheCodeAsSigned) {
    struct Case {
        DWORD given;
        long read;
    };
    const Case cases[] = {{0, 0}, {75, 75}, {0x7FFFFFFF, 2147483647}, {0xC0000005, -1073741819}, {0xFFFFFFFF, -1}};
    for (const Case& c : cases) {
        const KernelHandle process = suspended_program();
        ASSERT_TRUE(process);
        ASSERT_EQ(process_exit_code(process.get()), long{STILL_ACTIVE}) << "the program had ended before its end";
        ASSERT_TRUE(::TerminateProcess(process.get(), c.given));
        ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
        EXPECT_EQ(process_exit_code(process.get()), c.read) << c.given;
    }
    EXPECT_EQ(process_exit_code(nullptr), std::nullopt);
}

}  // namespace
}  // namespace kestrove
#endif
