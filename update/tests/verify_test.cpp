/*
 * Signs manifests at run time with development seeds, spoils one thing at a time, and pins the
 * exact message verify_release must give for the earliest check that fails. The usual path is
 * typical_manifest, through manifest_text and sign_release, to verify_release with the list from
 * trusted_keys; this works because the build's keys are the public halves of those same seeds.
 * Tests further down look at single steps: reading the envelope, decoding the key table, picking
 * the full package, and deciding by sequence and version whether a manifest may replace what is in
 * use. The tests share no mutable state, so each can run alone.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "signing.hpp"
#include "store/verify.hpp"

namespace kestrove {
namespace {

using test::dev_seed;
using test::manifest_text;
using test::sign_release;
using test::typical_manifest;

// These texts are compared whole, so rewording a message in the library breaks the table below.
// The name in brackets is the one the release carries, with its letter case kept, hence "Main"
// here.
const std::string UNTRUSTED_MAIN = "signed with a key this app does not trust (Main)";
const std::string BAD_SIGNATURE = "the signature does not match";
const std::string WRONG_TARGET = "the manifest is for another product, platform or channel";
const std::string NO_USABLE = "the manifest cannot be read: no usable version or package";

// The change is made before the text is written, and so before signing: callers get a manifest
// whose signature is good and whose content is wrong. The parameter is a plain function pointer,
// so a lambda passed here cannot capture anything.
std::string text_with(void (*change)(Manifest&)) {
    Manifest manifest = typical_manifest();
    change(manifest);
    return manifest_text(manifest);
}

// The signature with S replaced by S + L: the same scalar, a different encoding.
std::string with_s_plus_order(const std::string& signature_base64) {
    // Lowest byte first, the order in which Ed25519 stores S and in which the loop below has to
    // add for its carries to move the right way.
    static constexpr std::uint8_t ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0x10};
    // Needs valid Base64 of a full 64-byte signature: value() is called without a check and the
    // loop writes up to index 63. Bytes 0 to 31 hold R and stay as they are; S is bytes 32 to 63.
    auto bytes = decode_base64(signature_base64).value();
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example 0xf0 + 0xed = 0x1dd
        // stores 0xdd and carries 1 into the next byte.
        const unsigned sum = bytes[32 + i] + ORDER[i] + carry;
        bytes[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // The last carry can be dropped: a proper S is below L, and L is below 2^253, so the sum stays
    // below 2^254 and fits in the 32 bytes.
    return encode_base64(bytes);
}

// One row of the table. The channel is the one asked of verify_release and may differ from the one
// in the manifest; the name only labels a failure.
struct Case {
    std::string name;
    Release release;
    std::string channel;
    std::string message;  // empty: verifies
};

// Built by a function because the signatures are computed from seeds when the test runs. The rows
// follow the order of the checks: key name, signature, readable text, target, then version and
// package. The last group breaks two things at once to show which one is reported.
std::vector<Case> verification_cases() {
    const auto main_seed = dev_seed("main");
    const auto spare_seed = dev_seed("spare");
    const std::string typical = manifest_text(typical_manifest());
    const Release good = sign_release(typical, main_seed);
    // Copies the good release and alters it without signing again, so the fault lies in the
    // envelope: key name, signature or signed bytes. The helper signed_text does the reverse and
    // signs text that is already wrong, so a refusal there must come from the content. Picking the
    // wrong helper would test a different check.
    auto with = [&](auto change) {
        Release release = good;
        change(release);
        return release;
    };
    auto signed_text = [&](const std::string& text) { return sign_release(text, main_seed); };
    const std::string missing_files = R"({"format": 1, "product": "kestrove-client", "platform": "windows-x64",
  "channel": "stable", "sequence": 1, "version": "1.4.0"})";

    std::vector<Case> cases = {
        {"signed with main", good, "stable", ""},
        {"signed with spare", sign_release(typical, spare_seed, "spare"), "stable", ""},
        {"beta manifest asked as beta", signed_text(text_with([](Manifest& m) { m.channel = "beta"; })), "beta", ""},
        {"re-indented and re-signed", signed_text("  " + typical + "\n\n"), "stable", ""},

        {"key name in capitals", with([](Release& r) { r.key = "Main"; }), "stable", UNTRUSTED_MAIN},
        {"key name with a space", with([](Release& r) { r.key = "main "; }), "stable",
         "signed with a key this app does not trust (main )"},
        {"empty key name", with([](Release& r) { r.key = ""; }), "stable",
         "signed with a key this app does not trust ()"},

        {"signature without padding", with([](Release& r) { r.signature.pop_back(); r.signature.pop_back(); }),
         "stable", BAD_SIGNATURE},
        {"signature with a line break", with([](Release& r) { r.signature.insert(10, "\n"); }), "stable",
         BAD_SIGNATURE},
        {"signature of 63 bytes",
         with([](Release& r) {
             // Shortening the decoded bytes and encoding them again keeps the Base64 well formed,
             // so the length of 63 is the one thing wrong.
             auto bytes = decode_base64(r.signature).value();
             bytes.pop_back();
             r.signature = encode_base64(bytes);
         }),
         "stable", BAD_SIGNATURE},
        {"signature of 65 bytes",
         with([](Release& r) {
             // 65 bytes encode to 88 characters, exactly as many as 64 do, so a check on the
             // length of the text alone would miss this one. The decoded length has to be checked.
             auto bytes = decode_base64(r.signature).value();
             bytes.push_back(0);
             r.signature = encode_base64(bytes);
         }),
         "stable", BAD_SIGNATURE},
        {"empty signature", with([](Release& r) { r.signature.clear(); }), "stable", BAD_SIGNATURE},
        {"S plus the group order", with([](Release& r) { r.signature = with_s_plus_order(r.signature); }), "stable",
         BAD_SIGNATURE},
        {"a space added after signing", with([](Release& r) { r.manifest.insert(1, " "); }), "stable", BAD_SIGNATURE},
        {"line ends changed after signing",
         with([](Release& r) {
             // Resumes two places on, because the insertion pushes the newline one to the right.
             // With a newline at 5, the "\r" goes to 5, the newline moves to 6 and the search goes
             // on from 7; from 6 it would find the same newline forever.
             for (std::size_t at = r.manifest.find('\n'); at != std::string::npos; at = r.manifest.find('\n', at + 2)) {
                 r.manifest.insert(at, "\r");
             }
         }),
         "stable", BAD_SIGNATURE},
        {"signed with spare, named main", sign_release(typical, spare_seed, "main"), "stable", BAD_SIGNATURE},
        {"signed with an unknown key", sign_release(typical, test::new_seed(), "main"), "stable", BAD_SIGNATURE},

        {"no files", signed_text(missing_files), "stable",
         "the manifest cannot be read: missing field `files` at line 2 column 57"},
        {"not JSON", signed_text("format: 1"), "stable",
         "the manifest cannot be read: syntax error while parsing value - invalid literal; last read: 'fo' at line 1 "
         "column 2"},
        {"two manifests", signed_text(typical + typical), "stable",
         "the manifest cannot be read: syntax error while parsing value - unexpected '{'; expected end of input at "
         "line 17 column 1"},

        {"format 2", signed_text(text_with([](Manifest& m) { m.format = 2; })), "stable", WRONG_TARGET},
        {"another product", signed_text(text_with([](Manifest& m) { m.product = "kestrove-server"; })), "stable",
         WRONG_TARGET},
        {"another platform", signed_text(text_with([](Manifest& m) { m.platform = "windows-arm64"; })), "stable",
         WRONG_TARGET},
        {"beta asked as stable", signed_text(text_with([](Manifest& m) { m.channel = "beta"; })), "stable",
         WRONG_TARGET},
        {"channel in capitals", signed_text(text_with([](Manifest& m) { m.channel = "Stable"; })), "stable",
         WRONG_TARGET},

        {"no full package", signed_text(text_with([](Manifest& m) { m.files[0].kind = "delta"; })), "stable",
         NO_USABLE},
        // Kinds a launcher does not use are passed over, wherever they are listed.
        {"patch and file indexes listed around the full package",
         signed_text(text_with([](Manifest& m) {
             // One entry goes before the full package and one after it, so a lookup that simply
             // took the first or the last file would fail this row.
             const std::string digest(64, 'c');
             m.files.insert(m.files.begin(), {"patches", "kestrove-1.4.0-patches.json", 700, digest});
             m.files.push_back({"files", "kestrove-1.4.0-files.json", 300, digest});
         })),
         "stable", ""},
        {"a patch index and no full package",
         signed_text(text_with([](Manifest& m) { m.files[0].kind = "patches"; })), "stable", NO_USABLE},
        {"kind in capitals", signed_text(text_with([](Manifest& m) { m.files[0].kind = "Full"; })), "stable",
         NO_USABLE},
        {"no files at all", signed_text(text_with([](Manifest& m) { m.files.clear(); })), "stable", NO_USABLE},
        {"version 1.4", signed_text(text_with([](Manifest& m) { m.version = "1.4"; })), "stable", NO_USABLE},
        // Versions that parse but whose folder would be a side folder of another
        // release, and ones that only hold such a word.
        {"version 2.0.0-beta.1.unpacking",
         signed_text(text_with([](Manifest& m) { m.version = "2.0.0-beta.1.unpacking"; })), "stable", NO_USABLE},
        {"version 2.0.0-rc.Replaced", signed_text(text_with([](Manifest& m) { m.version = "2.0.0-rc.Replaced"; })),
         "stable", NO_USABLE},
        {"version 1.4.0-x.removing", signed_text(text_with([](Manifest& m) { m.version = "1.4.0-x.removing"; })),
         "stable", NO_USABLE},
        {"version 2.0.0-beta.unpackingx",
         signed_text(text_with([](Manifest& m) { m.version = "2.0.0-beta.unpackingx"; })), "stable", ""},
        {"version 2.0.0-replaced", signed_text(text_with([](Manifest& m) { m.version = "2.0.0-replaced"; })),
         "stable", ""},
        {"package ../x.zip", signed_text(text_with([](Manifest& m) { m.files[0].name = "../x.zip"; })), "stable",
         NO_USABLE},
        {"package x/y.zip", signed_text(text_with([](Manifest& m) { m.files[0].name = "x/y.zip"; })), "stable",
         NO_USABLE},
        {"package .zip", signed_text(text_with([](Manifest& m) { m.files[0].name = ".zip"; })), "stable", NO_USABLE},

        // The order of the checks: the earlier failure is the one reported.
        {"untrusted key before a broken signature",
         with([](Release& r) {
             // Both the key name and the signature are wrong. Expecting the key message shows that
             // the name is looked up before the signature is decoded.
             r.key = "Main";
             r.signature = "!";
         }),
         "stable", UNTRUSTED_MAIN},
        {"broken Base64 before an unreadable manifest", Release{"garbage", "!", "main"}, "stable", BAD_SIGNATURE},
        {"bad signature before a wrong target",
         with([](Release& r) { r.manifest = text_with([](Manifest& m) { m.format = 2; }); }), "stable", BAD_SIGNATURE},
        {"unreadable manifest before a wrong target",
         signed_text(R"({"format": 2, "product": "kestrove-client", "platform": "windows-x64", "channel": "beta"})"),
         "stable", "the manifest cannot be read: missing field `sequence` at line 1 column 89"},
        {"wrong target before an unusable version",
         signed_text(text_with([](Manifest& m) {
             // Both faults sit inside correctly signed text, so the signature cannot hide them.
             // The target message must win, which means the platform is compared before the
             // version is judged.
             m.platform = "linux";
             m.version = "1.4";
         })),
         "stable", WRONG_TARGET},
    };
    return cases;
}

// Runs each row through verify_release with the build's keys and compares the whole message, not
// just the kind of error, since several rows differ only in their text.
TEST(VerifyRelease, ChecksInTheirOrderWithTheirMessages) {
    const auto keys = trusted_keys();
    for (const Case& c : verification_cases()) {
        const auto manifest = verify_release(c.release, keys, c.channel);
        if (c.message.empty()) {
            EXPECT_TRUE(manifest.ok()) << c.name << ": " << (manifest.ok() ? "" : manifest.error().message());
        } else {
            // An ASSERT, because the next line reads error(), which needs a refusal. A release
            // that is wrongly accepted therefore ends the test, and the rows after it are not run.
            ASSERT_FALSE(manifest.ok()) << c.name;
            EXPECT_EQ(manifest.error().message(), c.message) << c.name;
        }
    }
}

TEST(VerifyRelease, GivesTheManifestOfTheSignedText) {
    Manifest expected = typical_manifest();
    // The leading zero is deliberate. The manifest must come back with the version as it was
    // written, not in the canonical form "1.4.0-rc.1", and such a version must still count as
    // usable.
    expected.version = "01.4.0-rc.1";
    expected.recalls = {"1.3.0"};
    const auto manifest = verify_release(sign_release(manifest_text(expected), dev_seed("main")), trusted_keys(), "stable");
    ASSERT_TRUE(manifest.ok()) << manifest.error().message();
    EXPECT_EQ(manifest->version, "01.4.0-rc.1");
    EXPECT_EQ(manifest->recalls, expected.recalls);
    EXPECT_EQ(full_package(*manifest)->name, "kestrove-1.4.0-full.zip");
}

TEST(VerifyRelease, SignedBytesAreTheUnescapedEnvelopeString) {
    // The envelope may escape characters that the signed text holds as themselves.
    Manifest manifest = typical_manifest();
    // An e with an acute accent, as two UTF-8 bytes, and a slash: JSON lets a writer put both
    // either as themselves or as escapes.
    manifest.notes = "\xC3\xA9/";
    const Release signed_release = sign_release(manifest_text(manifest), dev_seed("main"));
    std::string escaped = release_to_json(signed_release);
    // Relies on release_to_json writing both characters unescaped. If it ever escapes them, the
    // ASSERT stops the test before replace is given npos.
    const auto at = escaped.find("\xC3\xA9/");
    ASSERT_NE(at, std::string::npos);
    escaped.replace(at, 3, "\\u00e9\\/");
    const auto release = parse_release(escaped);
    ASSERT_TRUE(release.ok()) << release.error();
    const auto verified = verify_release(*release, trusted_keys(), "stable");
    ASSERT_TRUE(verified.ok()) << verified.error().message();
    EXPECT_EQ(verified->notes, "\xC3\xA9/");
}

// Manifests around the sizes where signature libraries keep lengths in 16 bits, and
// around the limit: each is verified through its envelope (and refused when one byte
// changes), and the one above the limit is refused before the signature is looked at.
TEST(VerifyRelease, ManifestsUpToTheLimitAreVerifiedAndLargerOnesRefusedFirst) {
    // Must stay shorter than the smallest size below: the padding length is an unsigned
    // subtraction and would wrap to a huge number.
    const std::string base = manifest_text(typical_manifest());
    // A length cut to 16 bits would turn 65536 into 0 and 65537 into 1, so a signature check that
    // did this would cover almost none of the text. The other three sizes stand just below, at and
    // just above the limit.
    const std::size_t sizes[] = {65535, 65536, 65537, MAX_MANIFEST_SIZE - 1, MAX_MANIFEST_SIZE, MAX_MANIFEST_SIZE + 1};
    for (const std::size_t size : sizes) {
        // White space after the document is part of the signed text.
        const std::string text = base + std::string(size - base.size(), ' ');
        ASSERT_EQ(text.size(), size);
        const Release release = sign_release(text, dev_seed("main"));
        // The round trip also shows that the envelope's own limit leaves room for a manifest one
        // byte too large, so it is verify_release that turns it down and not parse_release.
        const auto envelope = parse_release(release_to_json(release));
        ASSERT_TRUE(envelope.ok()) << size << ": " << envelope.error();
        const auto verified = verify_release(*envelope, trusted_keys(), "stable");
        Release tampered = *envelope;
        // With a base text shorter than half the size, this turns a padding space into a tab. Both
        // are white space in JSON, so the manifest would read the same and the signature alone can
        // reveal the change.
        tampered.manifest[size / 2] = '\t';
        const auto refused = verify_release(tampered, trusted_keys(), "stable");
        if (size <= MAX_MANIFEST_SIZE) {
            EXPECT_TRUE(verified.ok()) << size << ": " << verified.error().message();
            EXPECT_EQ(refused.error().message(), BAD_SIGNATURE) << size;
        } else {
            const std::string too_large = "the manifest cannot be read: larger than 1 MiB (1048577 bytes)";
            EXPECT_EQ(verified.error().message(), too_large);
            EXPECT_EQ(refused.error().message(), too_large);
            // With a signature that is not even Base64, the size must still be the fault reported.
            // This shows the length is checked before the signature is decoded, so no time goes
            // into verifying an oversized text.
            Release unsigned_text = *envelope;
            unsigned_text.signature = "not even Base64";
            EXPECT_EQ(verify_release(unsigned_text, trusted_keys(), "stable").error().message(), too_large);
        }
    }
}

// A correctly signed manifest that nests deeply (where it is ignored, and where a
// string is read) is refused by the reader, after a good signature.
TEST(VerifyRelease, DeeplyNestedSignedManifestsAreUnreadable) {
    const std::string base = manifest_text(typical_manifest());
    // The reader ignores the unknown field "x" and has to skip its value, so the depth limit stops
    // it. "notes" must be a string, so there the array is refused for its type.
    const std::pair<const char*, const char*> cases[] = {{"x", "nested more than 64 levels deep"},
                                                         {"notes", "invalid type for `notes`"}};
    for (const auto& [field, detail] : cases) {
        // 65 is one level above the limit of 64. 100000 is deep enough that a reader recursing
        // without a limit could run out of stack.
        for (const int depth : {65, 100000}) {
            // Puts the nested field first and then the rest of the typical manifest after its
            // opening brace. With depth 2 the text would begin {"x": [[]], and go on with the
            // usual fields.
            const std::string text = "{\"" + std::string(field) + "\": " + std::string(depth, '[') +
                                     std::string(depth, ']') + "," + base.substr(base.find('{') + 1);
            const auto verified = verify_release(sign_release(text, dev_seed("main")), trusted_keys(), "stable");
            ASSERT_FALSE(verified.ok()) << field << " " << depth;
            EXPECT_EQ(verified.error().kind, UpdateError::Kind::UnreadableManifest) << field << " " << depth;
            // Looks for the detail as a part of the message, so the words around it may change
            // without breaking this test; the kind is pinned by the line above.
            EXPECT_NE(verified.error().message().find(detail), std::string::npos) << verified.error().message();
        }
    }
}

// Envelopes above their limit are refused by the reader without being read.
TEST(ReleaseReading, EnvelopesAboveTheLimitAreRefused) {
    const Release small = sign_release(manifest_text(typical_manifest()), dev_seed("main"));
    std::string text = release_to_json(small);
    // Trailing spaces bring the envelope to exactly the limit, which must still be read. The
    // single space added next makes it 2097152 + 1 bytes, the number the message quotes.
    text.append(MAX_ENVELOPE_SIZE - text.size(), ' ');
    EXPECT_TRUE(parse_release(text).ok());
    text += ' ';
    const auto refused = parse_release(text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "larger than 2 MiB (2097153 bytes)");
}

// A fresh seed has no public key in the build's list, so the same release must pass with a list
// made for it and fail with the build's. An empty list has to report an untrusted key, not a bad
// signature.
TEST(VerifyRelease, KeysComeFromTheGivenList) {
    const auto seed = test::new_seed();
    const Release release = sign_release(manifest_text(typical_manifest()), seed, "release-2025");
    EXPECT_TRUE(verify_release(release, test::keys_for(seed, "release-2025"), "stable").ok());
    EXPECT_EQ(verify_release(release, trusted_keys(), "stable").error().message(),
              "signed with a key this app does not trust (release-2025)");
    EXPECT_EQ(verify_release(release, {}, "stable").error().kind, UpdateError::Kind::UntrustedKey);
}

// Ties the build's table to the development seeds. If the table is given other keys, this test
// fails, and with it the tests here that sign with dev_seed and verify with trusted_keys.
TEST(TrustedKeys, BuildKeysAreTheDevelopmentKeysInOrder) {
    const auto keys = trusted_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].name, "main");
    EXPECT_EQ(keys[1].name, "spare");
    EXPECT_EQ(keys[0].key, ed25519_public_key(dev_seed("main")).value());
    EXPECT_EQ(keys[1].key, ed25519_public_key(dev_seed("spare")).value());
}

TEST(TrustedKeys, EntriesThatDoNotDecodeToAKeyAreLeftOut) {
    // Unusable entries stand before and between the usable ones, so dropping them must not disturb
    // the rest or their order. 32 bytes fill 43 Base64 characters and leave two spare bits, which
    // have to be zero: "main" and "other" differ only in that last character, and only "other" is
    // kept.
    const TrustedKeyText table[] = {
        {"main", "4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fi1="},  // non-zero trailing bits
        {"spare", "Xt7mdEdNrPcxKPMyBubVmGFjGY/YTgyAJtQYGqLFkn8="},
        {"short", "Xt7mdEdNrPcxKPMyBubVmGFjGY/YTgyAJtQYGqLFkg=="},  // 31 bytes
        {"unpadded", "Xt7mdEdNrPcxKPMyBubVmGFjGY/YTgyAJtQYGqLFkn8"},
        {"other", "4TPUURDLLOrvX/NInMxutXeJf5pk7YWlSll6M803fi0="},
    };
    const auto keys = decode_trusted_keys(table);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].name, "spare");
    EXPECT_EQ(keys[1].name, "other");
    // Names alone would not show that a key stayed with its own entry once others were dropped, so
    // a byte of the key is checked as well.
    EXPECT_EQ(keys[1].key[0], 0xe1);
}

TEST(FullPackage, FirstEntryOfKindFull) {
    Manifest manifest;
    EXPECT_EQ(full_package(manifest), std::nullopt);
    // The kind is matched exactly, so "Full" is passed over, and of two "full" entries the first
    // wins. Distinct names and sizes show which entry came back.
    manifest.files = {{"delta", "d.zip", 1, ""}, {"Full", "F.zip", 2, ""}, {"full", "a.zip", 3, ""}, {"full", "b.zip", 4, ""}};
    ASSERT_TRUE(full_package(manifest).has_value());
    EXPECT_EQ(full_package(manifest)->name, "a.zip");
    EXPECT_EQ(full_package(manifest)->size, 3u);
}

TEST(Acceptable, OverTheVersionInUse) {
    // The recalls come from the manifest on offer, and the bad list from the state kept on this
    // PC.
    struct Case {
        const char* version;
        std::vector<std::string> recalls;
        std::vector<std::string> bad;
        bool acceptable;
    };
    // Against 1.5.0, a version must be higher unless the manifest recalls 1.5.0, which also allows
    // a lower one such as 1.4.0. A recall never allows the version in use itself, and a version on
    // the bad list is refused even then. Entries are compared as parsed values, so "01.6.00"
    // blocks 1.6.0, and entries that do not parse are ignored.
    const Case cases[] = {
        {"1.6.0", {}, {}, true},
        {"1.5.0", {}, {}, false},
        {"1.4.0", {}, {}, false},
        {"1.5.0-rc.1", {}, {}, false},
        {"1.5.1-rc.1", {}, {}, true},
        {"1.4.0", {"1.5.0"}, {}, true},
        {"1.4.0", {"garbage", "01.5.0"}, {}, true},
        {"1.4.0", {"1.5.1"}, {}, false},
        {"1.5.0", {"1.5.0"}, {}, false},
        {"01.5.0", {"1.5.0"}, {}, false},
        {"1.6.0", {"1.5.0"}, {}, true},
        {"1.6.0", {}, {"1.6.0"}, false},
        {"1.6.0", {}, {"01.6.00"}, false},
        {"1.4.0", {"1.5.0"}, {"1.4.0"}, false},
        {"1.6.0", {}, {"garbage", "1.6.1"}, true},
        {"1.6", {}, {}, false},
    };
    const Version in_use = parse_version("1.5.0").value();
    for (const Case& c : cases) {
        Manifest manifest = typical_manifest();
        manifest.version = c.version;
        manifest.recalls = c.recalls;
        State state;
        state.bad = c.bad;
        EXPECT_EQ(is_acceptable(manifest, in_use, state), c.acceptable) << c.version << " recalls " << c.recalls.size();
    }
}

// The sequence the state accepted for the release's channel comes first, then the
// version over the one in use (when there is one).
TEST(MayReplace, SequenceOfTheChannelThenVersion) {
    // An empty in_use means no version is in use; an empty refused means the manifest must be
    // allowed.
    struct Case {
        const char* channel;
        std::uint64_t sequence;
        const char* version;
        std::optional<Version> in_use;
        std::optional<UpdateError::Kind> refused;
    };
    const std::optional<Version> v150 = parse_version("1.5.0").value();
    // An equal sequence passes and a lower one is refused. The third row fails on both counts and
    // must report the sequence, as that is checked first. Beta's 1 is held against beta's 0, not
    // against stable's 5. With nothing in use, 1.4.0 passes because there is no version to be
    // newer than.
    const Case cases[] = {
        {"stable", 5, "1.6.0", v150, std::nullopt},
        {"stable", 4, "1.6.0", v150, UpdateError::Kind::OlderSequence},
        {"stable", 4, "1.4.0", v150, UpdateError::Kind::OlderSequence},
        {"stable", 4, "1.6.0", std::nullopt, UpdateError::Kind::OlderSequence},
        {"beta", 1, "1.6.0", v150, std::nullopt},
        {"stable", 6, "1.5.0", v150, UpdateError::Kind::NotNewer},
        {"stable", 6, "1.4.0", std::nullopt, std::nullopt},
    };
    State state;
    state.sequence["stable"] = 5;
    state.sequence["beta"] = 0;
    for (const Case& c : cases) {
        Manifest manifest = typical_manifest();
        manifest.channel = c.channel;
        manifest.sequence = c.sequence;
        manifest.version = c.version;
        const auto decided = may_replace(manifest, c.channel, c.in_use, state);
        const std::string shown = std::string(c.channel) + " " + std::to_string(c.sequence) + " " + c.version;
        EXPECT_EQ(decided.ok(), !c.refused) << shown;
        // Reads the error only when a refusal was both given and expected; a mismatch between the
        // two is already reported by the line above.
        if (!decided.ok() && c.refused) EXPECT_EQ(decided.error().kind, *c.refused) << shown;
    }
    Manifest older = typical_manifest();
    older.sequence = 4;
    // Checks that the numbers reach the message in the right places: 4 is the sequence offered and
    // 5 the one accepted.
    EXPECT_EQ(may_replace(older, "stable", std::nullopt, state).error().message(),
              UpdateError::older_sequence(4, 5).message());
}

TEST(UpdateErrorMessages, EveryKindHasItsText) {
    // The texts are written out here and not taken from the constants above, so each is pinned on
    // its own. In older_sequence the offered number comes first and the accepted one second; both
    // are integers, so swapping them would still compile. The text given to try_later is shown as
    // it is, with no prefix.
    const std::pair<UpdateError, std::string> cases[] = {
        {UpdateError::untrusted_key("Main"), "signed with a key this app does not trust (Main)"},
        {UpdateError::bad_signature(), "the signature does not match"},
        {UpdateError::unreadable_manifest("no full package"), "the manifest cannot be read: no full package"},
        {UpdateError::wrong_target(), "the manifest is for another product, platform or channel"},
        {UpdateError::older_sequence(7, 9), "an older release (sequence 7, already accepted 9)"},
        {UpdateError::not_newer(), "not newer than the version in use, or marked bad on this PC"},
        {UpdateError::needs_launcher(5), "needs launcher 5"},
        {UpdateError::package_mismatch("size 3, expected 4"), "the package does not match the manifest: size 3, expected 4"},
        {UpdateError::program_missing(),
         "the program file is missing after unpacking (an antivirus program may have removed it)"},
        {UpdateError::try_later("Access is denied (os error 5)"), "Access is denied (os error 5)"},
    };
    for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

}  // namespace
}  // namespace kestrove
