/*
 * Drives the publishing tool's command line as a user would, through run(), and checks exit codes,
 * exact messages and the files left behind. The tests go from help and usage errors to keygen,
 * then to sign and verify, where sign's output is the envelope that verify reads. Keys come from
 * development seeds that the build trusts or from a fresh keygen that it does not, and much of
 * what is checked turns on that difference. Usage errors give EXIT_USAGE and refused work gives
 * EXIT_FAILED, with results on standard output and messages on standard error.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <sstream>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/ed25519.hpp"
#include "formats/key_file.hpp"
#include "formats/manifest.hpp"
#include "publish.hpp"
#include "secret_file.hpp"
#include "signing.hpp"
#include "temp_root.hpp"
#include "tool_run.hpp"
#ifdef _WIN32
#include "system/win_handles.hpp"
#endif

namespace kestrove::publish {
namespace {

using test::read_text;
using test::TempRoot;
using test::write_text;

// A key file holding a development key's seed.
std::filesystem::path dev_key_file(const TempRoot& root, std::string_view name) {
    const auto path = root / (std::string(name) + ".key");
    // The name chooses the seed as well as the file name: "main" and "spare" give the two keys
    // that the build trusts. A second call with the same name writes the same file again.
    write_text(path, key_file_text(test::dev_seed(name)));
    return path;
}

#ifdef _WIN32
// A security descriptor's access list in words: whether it is protected from
// inheritance, then each entry as whom it allows and what ("full control" or the mask).
std::string access_list(PSECURITY_DESCRIPTOR descriptor) {
    KernelHandle token;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.addressof());
    // Holds the TOKEN_USER and, behind it, the SID that it points to. A SID takes at most 68
    // bytes, so 256 is enough for both. The user pointer below points into this buffer and is good
    // only as long as the buffer is.
    char user_buffer[256];
    DWORD needed = 0;
    ::GetTokenInformation(token.get(), TokenUser, user_buffer, sizeof user_buffer, &needed);
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::string words = (control & SE_DACL_PROTECTED) ? "protected" : "inherited";
    // A descriptor can have no list, or a present but null one, which grants access to everyone.
    // Either way no entry is added, so the result lacks "allowed to the current user" and cannot
    // match the expected words.
    for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ::GetAce(dacl, i, &raw);
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        // Other kinds of entry are marked as such, so a deny entry cannot be mistaken for a grant.
        words += ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "; allowed to " : "; other entry for ";
        // The SID is stored inside the entry from SidStart onwards, so the address of that field
        // is the address of the SID.
        words += ::EqualSid(const_cast<DWORD*>(&ace->SidStart), user) ? "the current user" : "someone else";
        // The mask must hold all the bits of FILE_ALL_ACCESS to count as full control; a smaller
        // grant is shown as a decimal number, which makes a failed comparison readable.
        words += (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS ? ": full control" : ": " + std::to_string(ace->Mask);
    }
    return words;
}
#endif

TEST(PublishCommandLine, HelpListsTheCommands) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.code, EXIT_OK);
    // Pieces of the usage text, options included, so renaming an option or dropping it from the
    // help fails here.
    for (const char* word : {"keygen PREFIX", "sign --key FILE --name main|spare [--untrusted-key] [--out FILE] MANIFEST",
                             "verify [--main B64] [--spare B64] --channel C ENVELOPE",
                             "pack --version V --channel C --sequence N",
                             "--key FILE --name main|spare [--untrusted-key] [--dry-run] --tree DIR RELEASE_FOLDER",
                             "verify-tree [--main B64] [--spare B64] --channel C DIR",
                             "serve-config [--port P] [--out FILE] DIR",
                             "winget --version V --setup-url URL --setup-file FILE --publisher NAME",
                             "[--sign-with TEMPLATE [--sign-exe-only]]", "sign-file --sign-with TEMPLATE FILE...",
                             "[--rollout-steps S1,S2,...]]",
                             "health --log FILE... [--channel C] [--version V] [--json]",
                             "advance --tree DIR --channel C --log FILE... [--halt-above RATE]"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
}

TEST(PublishCommandLine, EveryCommandHasHelpAndTheToolAVersion) {
    for (const char* command :
         {"keygen", "sign", "verify", "unpack", "check-package", "pack", "verify-tree", "health", "advance",
          "serve-config", "sign-file"}) {
        // The four ways to ask. In the last one --help follows an option that keygen, for one,
        // does not take, so help has to win over complaints about the other arguments.
        for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"},
                                                     std::vector<std::string>{command, "-h"},
                                                     std::vector<std::string>{"help", command},
                                                     std::vector<std::string>{command, "--channel", "x", "--help"}}) {
            const ToolRun help = run(args);
            EXPECT_EQ(help.code, EXIT_OK) << command;
            EXPECT_TRUE(help.err.empty()) << command << help.err;
            // The space after the command matters: without it "sign" would also be found in a line
            // for sign-file, and "verify" in one for verify-tree.
            EXPECT_NE(help.out.find("  kestrove-publish " + std::string(command) + " "), std::string::npos)
                << command << help.out;
        }
    }
    const ToolRun pack_help = run({"pack", "--help"});
    for (const char* word : {"--dry-run", "--untrusted-key", "--tree DIR RELEASE_FOLDER"}) {
        EXPECT_NE(pack_help.out.find(word), std::string::npos) << word;
    }
    // The help for one command must not be the whole usage text, which does name serve-config.
    EXPECT_EQ(pack_help.out.find("serve-config"), std::string::npos);

    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.code, EXIT_OK);
    // KESTROVE_VERSION has to be a string literal, as it is joined to its neighbours by the
    // compiler.
    EXPECT_EQ(version.out, "kestrove-publish " KESTROVE_VERSION "\n");
}

// None of the files named here is made by the test. A command that tried to open one would end
// with EXIT_FAILED, so EXIT_USAGE shows that the arguments are judged first.
TEST(PublishCommandLine, UnreadableCommandLinesExitTwoWithOneLine) {
    // Among the less obvious ones: key names are case-sensitive, so "Main" is refused; an option
    // given twice is an error and the last one does not win; --key at the end has no value; and
    // AAAA is good base64 but decodes to 3 bytes, where a public key has 32.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"publish"},
        {"keygen"},
        {"keygen", "a", "b"},
        {"keygen", "--force", "a"},
        {"sign", "m.json"},
        {"sign", "--key", "k", "m.json"},
        {"sign", "--key", "k", "--name", "Main", "m.json"},
        {"sign", "--key", "k", "--name", "main"},
        {"sign", "--name", "main", "m.json", "--key"},
        {"sign", "--key", "k", "--key", "k", "--name", "main", "m.json"},
        {"verify", "e.json"},
        {"verify", "--channel", "stable"},
        {"verify", "--channel", "stable", "--main", "not-base64", "e.json"},
        {"verify", "--channel", "stable", "--spare=AAAA", "e.json"},
        {"sign", "--key", "k", "--name", "main", "--untrusted-key", "--untrusted-key", "m.json"},
        {"--version", "x"},
        {"help", "nothing"},
    };
    for (const auto& args : cases) {
        const ToolRun result = run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(result.code, EXIT_USAGE) << joined;
        EXPECT_TRUE(result.out.empty()) << joined;
        // One line end means one message: no usage text follows the error, and scripts can show it
        // as it is.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << joined << result.err;
    }
}

TEST(PublishKeygen, WritesAKeyPairAndNeverPrintsTheSeed) {
    TempRoot root;
    const ToolRun made = run({"keygen", p(root / "release")});
    ASSERT_EQ(made.code, EXIT_OK) << made.err;
    const std::string secret = read_text(root / "release.key");
    const std::string pub = read_text(root / "release.pub");
    // 32 bytes make 44 characters of base64 (11 groups of 4, the last one padded), and the line
    // end is the 45th. Both halves of the pair have this form.
    ASSERT_EQ(secret.size(), 45u);
    ASSERT_EQ(pub.size(), 45u);
    const auto seed = parse_key_file_text(secret);
    const auto public_key = parse_key_file_text(pub);
    ASSERT_TRUE(seed && public_key);
    // Derives the public key again from the seed, so two well-formed files that do not belong
    // together would fail.
    EXPECT_EQ(ed25519_public_key(*seed).value(), *public_key);
    EXPECT_NE(made.out.find(pub.substr(0, 44)), std::string::npos) << made.out;
    // The first 44 characters are the seed without its line end, so it would be found even in the
    // middle of a line.
    EXPECT_EQ(made.out.find(secret.substr(0, 44)), std::string::npos);
    EXPECT_EQ(made.err.find(secret.substr(0, 44)), std::string::npos);
#ifndef _WIN32
    // Owner read and write, 0600, and nothing for group or others. The mask with perms::all leaves
    // out the set-user and sticky bits, which are not at issue.
    const auto perms = std::filesystem::status(root / "release.key").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#else
    // What the key file is created with. (Wine does not keep a file's own access list
    // on this file system, so the file itself cannot be asked here.)
    const auto descriptor = owner_only_descriptor();
    ASSERT_TRUE(descriptor.ok()) << descriptor.error();
    EXPECT_EQ(access_list(descriptor->get()), "protected; allowed to the current user: full control");
#endif
}

TEST(PublishKeygen, RefusesToOverwriteEitherFile) {
    TempRoot root;
    for (const char* existing : {"k.key", "k.pub"}) {
        // Both files go before each round, since the second one needs k.pub alone: a k.key left
        // from the first would cause the refusal by itself.
        std::filesystem::remove(root / "k.key");
        std::filesystem::remove(root / "k.pub");
        write_text(root / existing, "keep me");
        const ToolRun again = run({"keygen", p(root / "k")});
        EXPECT_EQ(again.code, EXIT_FAILED) << existing;
        EXPECT_EQ(read_text(root / existing), "keep me");
        // The two results add up to the number of files present. It has to be 1: with k.pub in the
        // way, a k.key written before the refusal would make it 2 and leave a private key without
        // its partner.
        EXPECT_EQ(std::filesystem::exists(root / "k.key") + std::filesystem::exists(root / "k.pub"), 1) << existing;
    }
}

TEST(PublishSignAndVerify, DevelopmentKeySignsWhatTheBuildTrusts) {
    TempRoot root;
    // Exact bytes, with CR LF line ends and trailing white space, are what is signed.
    std::string manifest = test::manifest_text(test::typical_manifest());
    // The insert moves the line feed from at to at + 1, so the search goes on from at + 2. With
    // "{\n}" the feed is at 1, the text becomes "{\r\n}" and the next search starts at 3. Starting
    // at at + 1 would find the same feed without end.
    for (std::size_t at = manifest.find('\n'); at != std::string::npos; at = manifest.find('\n', at + 2)) {
        manifest.insert(at, "\r");
    }
    manifest += "  \r\n";
    write_text(root / "manifest.json", manifest);

    const ToolRun signed_ = run({"sign", "--key", p(dev_key_file(root, "spare")), "--name", "spare", "--out",
                             p(root / "stable.json"), p(root / "manifest.json")});
    ASSERT_EQ(signed_.code, EXIT_OK) << signed_.err;
    EXPECT_TRUE(signed_.err.empty()) << signed_.err;
    const auto release = parse_release(read_text(root / "stable.json"));
    ASSERT_TRUE(release.ok()) << release.error();
    // Compares bytes, not meaning. A manifest that was parsed and written out again would lose the
    // CR LF ends and the trailing blanks, and the signature would cover another text.
    EXPECT_EQ(release->manifest, manifest);
    EXPECT_EQ(release->key, "spare");

    const ToolRun verified = run({"verify", "--channel", "stable", p(root / "stable.json")});
    EXPECT_EQ(verified.code, EXIT_OK) << verified.err;
    // Standard output is the version and a line end, nothing more, so a script can take it as it
    // is.
    EXPECT_EQ(verified.out, "1.4.0\n");

    // The signature is still good here. The channel inside the signed manifest is what refuses it,
    // which keeps a stable release from being passed off as a beta one.
    const ToolRun other_channel = run({"verify", "--channel", "beta", p(root / "stable.json")});
    EXPECT_EQ(other_channel.code, EXIT_FAILED);
    EXPECT_EQ(other_channel.err, "kestrove-publish: the manifest is for another product, platform or channel\n");
}

TEST(PublishSignAndVerify, OwnKeyVerifiesOnlyWhenGiven) {
    TempRoot root;
    ASSERT_EQ(run({"keygen", p(root / "own")}).code, EXIT_OK);
    Manifest manifest = test::typical_manifest();
    // The leading zero shows below that verify prints the version it parsed, "2.0.0-beta.3", and
    // not the manifest's own text.
    manifest.version = "02.0.0-beta.3";
    write_text(root / "manifest.json", test::manifest_text(manifest));

    // Cuts off the line end, as --main and the messages carry the bare 44 characters.
    const std::string pub = read_text(root / "own.pub").substr(0, 44);
    const ToolRun refused = run({"sign", "--key=" + p(root / "own.key"), "--name=main", p(root / "manifest.json")});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    // Without --out the envelope goes to standard output, so an empty one means that nothing was
    // signed.
    EXPECT_TRUE(refused.out.empty());
    EXPECT_NE(refused.err.find("this key (" + pub + ") is not the \"main\" key that this build trusts"),
              std::string::npos)
        << refused.err;

    const ToolRun signed_ =
        run({"sign", "--key=" + p(root / "own.key"), "--name=main", "--untrusted-key", p(root / "manifest.json")});
    ASSERT_EQ(signed_.code, EXIT_OK) << signed_.err;
    // The warning goes to standard error. On standard output it would become part of the envelope
    // that is saved just below.
    EXPECT_NE(signed_.err.find("warning: this key (" + pub + ") is not the \"main\" key that this build trusts"),
              std::string::npos);
    EXPECT_NE(signed_.err.find("signed with the \"main\" key " + pub + "\n"), std::string::npos) << signed_.err;
    write_text(root / "envelope.json", signed_.out);

    // --main takes the place of the build's own main key for this check, and the key name in the
    // envelope says which of the two to use.
    const ToolRun with_own = run({"verify", "--main", pub, "--channel", "stable", p(root / "envelope.json")});
    EXPECT_EQ(with_own.code, EXIT_OK) << with_own.out;
    EXPECT_EQ(with_own.out, "2.0.0-beta.3\n");

    const ToolRun with_build = run({"verify", "--channel", "stable", p(root / "envelope.json")});
    EXPECT_EQ(with_build.code, EXIT_FAILED);
    // Worked out from the seed and not written down, so the expected message follows the
    // development key if that changes.
    const std::string build_main = encode_base64(ed25519_public_key(test::dev_seed("main")).value());
    EXPECT_EQ(with_build.err, "kestrove-publish: the signature does not match: it was changed after signing, or "
                              "signed with a key this app does not trust (the \"main\" key checked is " +
                                  build_main +
                                  "; to check a release signed with your own key, give its .pub text with --main)\n");

    // The envelope says it was signed with "main", so a matching key given as the spare is not
    // tried, and the build's main key fails on it.
    const ToolRun as_spare = run({"verify", "--spare", pub, "--channel", "stable", p(root / "envelope.json")});
    EXPECT_EQ(as_spare.code, EXIT_FAILED);
    EXPECT_NE(as_spare.err.find("the signature does not match"), std::string::npos);
}

TEST(PublishSign, RefusesWhatTheLauncherWouldRefuse) {
    TempRoot root;
    const auto key = p(dev_key_file(root, "main"));
    // Each of the two manifests is good except for one field, so the message can be traced to that
    // field. The package name with ../ would lead out of the folder it is stored in.
    Manifest bad_platform = test::typical_manifest();
    bad_platform.platform = "linux-x64";
    Manifest bad_name = test::typical_manifest();
    bad_name.files[0].name = "../x.zip";
    struct Case {
        std::string manifest;
        std::string error;
    };
    // The positions are exact: the closing brace of {"format": 1} is its 13th character. The text
    // with the byte FF lacks fields as well, yet the complaint is about UTF-8, so the encoding is
    // checked before the JSON. The last case is a good manifest padded with blanks to 1048577
    // bytes, one over the limit, so size is its one fault.
    const Case cases[] = {
        {R"({"format": 1})", "kestrove-publish: the manifest cannot be read: missing field `product` at line 1 column 13\n"},
        {test::manifest_text(bad_platform),
         "kestrove-publish: refusing to sign: the manifest is for another product, platform or channel\n"},
        {test::manifest_text(bad_name),
         "kestrove-publish: refusing to sign: the manifest cannot be read: no usable version or package\n"},
        {"{\"notes\": \"\xFF\"}", "kestrove-publish: the manifest is not UTF-8 text\n"},
        {test::manifest_text(test::typical_manifest()) +
             std::string(MAX_MANIFEST_SIZE + 1 - test::manifest_text(test::typical_manifest()).size(), ' '),
         "kestrove-publish: the manifest cannot be read: larger than 1 MiB (1048577 bytes)\n"},
    };
    for (const Case& c : cases) {
        write_text(root / "manifest.json", c.manifest);
        const ToolRun result = run({"sign", "--key", key, "--name", "main", "--out", p(root / "out.json"),
                                p(root / "manifest.json")});
        EXPECT_EQ(result.code, EXIT_FAILED) << c.manifest;
        EXPECT_EQ(result.err, c.error);
        // A refusal must not leave an envelope, not even an empty or partial one.
        EXPECT_FALSE(std::filesystem::exists(root / "out.json"));
    }

    // Puts a good manifest back, since the loop left the oversized one, so that the key file is
    // the reason for the two refusals below.
    write_text(root / "manifest.json", test::manifest_text(test::typical_manifest()));
    write_text(root / "broken.key", "not a key\n");
    const ToolRun broken_key = run({"sign", "--key", p(root / "broken.key"), "--name", "main", p(root / "manifest.json")});
    EXPECT_EQ(broken_key.code, EXIT_FAILED);
    EXPECT_NE(broken_key.err.find("is not a key file"), std::string::npos) << broken_key.err;
    const ToolRun missing_key = run({"sign", "--key", p(root / "none.key"), "--name", "main", p(root / "manifest.json")});
    EXPECT_EQ(missing_key.code, EXIT_FAILED);
    EXPECT_NE(missing_key.err.find("(os error "), std::string::npos) << missing_key.err;
}

TEST(PublishSign, RefusesAKeyThatLaunchersWouldNotTrust) {
    TempRoot root;
    write_text(root / "manifest.json", test::manifest_text(test::typical_manifest()));
    // The keys are read from the source tree, so the test needs that tree at the path it was built
    // with.
    const std::filesystem::path keys = std::filesystem::path(KESTROVE_SOURCE_TREE) / "keys" / "dev";
    // The public half of the build's main key, as a .pub file and under another name.
    std::filesystem::copy_file(keys / "main.pub", root / "main-public.txt");
    struct Case {
        std::filesystem::path key;
        std::string name;
        std::string expected;
    };
    // The copy without the .pub ending shows that the refusal does not rest on the file name. Both
    // kinds of key file have the same form, so signing with a public key would otherwise go ahead
    // with the wrong seed. In the third case the key is a trusted one under the wrong name, and
    // the message gives the name to use.
    const Case cases[] = {
        {keys / "main.pub", "main", "main.pub is a public key; signing needs the private key"},
        {root / "main-public.txt", "main", "main-public.txt is a public key; signing needs the private key"},
        {dev_key_file(root, "spare"), "main",
         "is the \"spare\" key that this build trusts, not its \"main\" key; give --name spare"},
    };
    for (const Case& c : cases) {
        // Refused even where an untrusted key is allowed.
        const ToolRun result = run({"sign", "--key", p(c.key), "--name", c.name, "--untrusted-key", "--out",
                                    p(root / "out.json"), p(root / "manifest.json")});
        EXPECT_EQ(result.code, EXIT_FAILED) << c.expected;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        // --untrusted-key accepts a key that the build does not know. It does not excuse these
        // mistakes, so no envelope may be written.
        EXPECT_FALSE(std::filesystem::exists(root / "out.json"));
    }
}

TEST(PublishVerify, UnreadableEnvelopes) {
    TempRoot root;
    // The text is 35 characters long and the parser notices the absent field at the closing brace,
    // hence column 35 in the message.
    write_text(root / "envelope.json", R"({"manifest": "{}", "signature": ""})");
    const ToolRun missing_field = run({"verify", "--channel", "stable", p(root / "envelope.json")});
    EXPECT_EQ(missing_field.code, EXIT_FAILED);
    EXPECT_EQ(missing_field.err,
              "kestrove-publish: the envelope cannot be read: missing field `key` at line 1 column 35\n");

    // A file that cannot be opened is a failure of the work and not a usage error, and the
    // system's error number is passed on in the message.
    const ToolRun missing_file = run({"verify", "--channel", "stable", p(root / "none.json")});
    EXPECT_EQ(missing_file.code, EXIT_FAILED);
    EXPECT_NE(missing_file.err.find("(os error "), std::string::npos) << missing_file.err;
}

}  // namespace
}  // namespace kestrove::publish
