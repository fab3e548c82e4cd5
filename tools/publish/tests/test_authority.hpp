#pragma once
// A code-signing authority for the signing tests of kestrove-publish (natively: the
// authority and its certificate are made by openssl, the signer is osslsigncode), and
// running a program for its output.

#ifndef _WIN32
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"

namespace kestrove::test {

// What a program printed and how it ended.
struct Ran {
    long code = -1;
    std::string output;
};

inline Ran run_command(const std::string& name, const std::vector<std::string>& args) {
    const auto program = find_program(name);
    if (!program) return {-1, program.error()};
    auto ran = run_with_output(*program, args, std::chrono::minutes(2), std::chrono::milliseconds(20),
                               ErrorOutput::Merged);
    if (!ran || !ran->exited) return {-1, ran ? ran->output : ran.error().text};
    return {ran->exit_code, ran->output};
}

// A certificate authority and a code-signing certificate it issued, made with openssl
// for the test (tests/support/code-signing-ca), the certificate and its key in a
// PKCS#12 file with a password.
struct TestAuthority {
    std::filesystem::path folder;
    std::filesystem::path ca;
    std::filesystem::path pkcs12;
    std::string password = "pass word";

    explicit TestAuthority(const std::filesystem::path& where) : folder(where), ca(where / "ca.pem"), pkcs12(where / "signer.p12") {
        write_text(folder / "password.txt", password + "\n");
        const Ran made = run_command("bash", {KESTROVE_SOURCE_TREE "/tests/support/code-signing-ca", path_to_utf8(folder)});
        EXPECT_EQ(made.code, 0) << made.output;
    }

    std::string sign_with() const {
        return "osslsigncode sign -pkcs12 '" + path_to_utf8(pkcs12) + "' -pass '" + password + "' -n Kestrove -in {in} -out {out}";
    }

    // osslsigncode's verdict on a file's signature with this authority alone trusted.
    Ran verify(const std::filesystem::path& file) const {
        return run_command("osslsigncode", {"verify", "-CAfile", path_to_utf8(ca), "-in", path_to_utf8(file)});
    }
};

inline bool have_signing_tools() { return find_program("osslsigncode").ok() && find_program("openssl").ok(); }

}  // namespace kestrove::test
#endif
