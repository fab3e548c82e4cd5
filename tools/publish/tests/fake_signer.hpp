#pragma once
// A signer for the tests of kestrove-publish's signing: natively a shell script the
// test writes, on Windows tests/fixtures/fake_signer.exe (a program, so that the
// tool's own way of starting programs there is what runs it). Both take
// `MODE IN OUT`, with the modes that fake_signer.cpp describes: copy, fail, nothing,
// empty, junk, loud; natively also interrupt: SIGINT to the process that started it (as a
// Ctrl+C reaches the whole process group), then copy.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "temp_root.hpp"

#ifdef _WIN32
#include "process_runner.hpp"
#endif

namespace kestrove::test {

class FakeSigner {
public:
    explicit FakeSigner(const std::filesystem::path& folder) {
#ifdef _WIN32
        (void)folder;
        program_ = programs_dir() / "fake_signer.exe";
#else
        program_ = folder / "fake signer";
        write_text(program_, R"SCRIPT(#!/bin/sh
case $1 in
copy) cat "$2" > "$3" && printf signed >> "$3" && echo "signed $2" ;;
fail) echo "no certificate for $2" >&2; exit 3 ;;
nothing) ;;
empty) : > "$3" ;;
junk) printf junk > "$3" ;;
interrupt) kill -INT $PPID && cat "$2" > "$3" ;;
loud) i=0; while [ $i -lt 2000 ]; do echo noise; i=$((i + 1)); done; exit 1 ;;
*) exit 2 ;;
esac
)SCRIPT");
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
#endif
    }

    const std::filesystem::path& program() const { return program_; }

    // The --sign-with template that runs it in the mode: its path in single quotes.
    std::string sign_with(std::string_view mode) const {
        return "'" + path_to_utf8(program_) + "' " + std::string(mode) + " {in} {out}";
    }

private:
    std::filesystem::path program_;
};

}  // namespace kestrove::test
