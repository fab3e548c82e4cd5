// The update client over https, against nginx with certificates made for the run
// (tls.sh starts it and passes the ports). A certificate that a trusted CA signed for
// the host is accepted; a self-signed one, one for another host name and an expired
// one are refused before anything is written. The product has no way to skip these
// checks: the test trusts its own CA in the Wine prefix's Root store for its duration.

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "flows/release_fetch.hpp"
#include "session_lock.hpp"
#include "signing.hpp"
#include "temp_root.hpp"

namespace kestrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string environment(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? from_wide(std::wstring_view(value, n)) : std::string();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test CA in the local machine's Root store while the object lives (and any copy
// a crashed earlier run left there removed first). The chain engine that WinHTTP calls
// opens that store afresh from the registry, and Wine writes a registry store's changes
// there only when they are committed or the store's last reference goes (which a
// deleted certificate keeps under Wine): each change here opens the store, makes the
// change, commits it and closes the store.
class TrustedTestCa {
public:
    explicit TrustedTestCa(const std::string& der) {
        change_root_store([&](HCERTSTORE store) {
            remove_all(store);
            if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                    reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                    nullptr)) {
                ADD_FAILURE() << "adding the test CA: " << ::GetLastError();
            }
        });
    }
    ~TrustedTestCa() { change_root_store(remove_all); }
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;

    // Whether a certificate named "Kestrove test CA" is in the Root store as a newly
    // opened handle sees it.
    static bool present() {
        bool found = false;
        change_root_store([&](HCERTSTORE store) {
            PCCERT_CONTEXT cert = find(store);
            found = cert != nullptr;
            if (cert != nullptr) ::CertFreeCertificateContext(cert);
        });
        return found;
    }

private:
    template <typename Change>
    static void change_root_store(const Change& change) {
        HCERTSTORE store =
            ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (store == nullptr) {
            ADD_FAILURE() << "Root store: " << ::GetLastError();
            return;
        }
        change(store);
        if (!::CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
            ADD_FAILURE() << "committing the Root store: " << ::GetLastError();
        }
        ::CertCloseStore(store, 0);
    }

    static PCCERT_CONTEXT find(HCERTSTORE store) {
        return ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                            L"Kestrove test CA", nullptr);
    }

    // Removes every certificate named "Kestrove test CA" from the store.
    static void remove_all(HCERTSTORE store) {
        while (PCCERT_CONTEXT found = find(store)) {
            if (!::CertDeleteCertificateFromStore(found)) {  // frees found
                ADD_FAILURE() << "removing the test CA: " << ::GetLastError();
                return;
            }
        }
    }
};

Manifest release_manifest() {
    Manifest manifest = test::typical_manifest();
    manifest.sequence = 7;
    manifest.version = "1.5.0";
    manifest.files[0].name = "kestrove-1.5.0-full.zip";
    manifest.files[0].size = 4000;
    return manifest;
}

// Writes the release and its package into the tree that nginx serves.
void publish(const fs::path& tree, const std::string& package) {
    const Release release = test::sign_release(test::manifest_text(release_manifest()), test::dev_seed("main"));
    test::write_text(tree / "stable.json", release_to_json(release));
    test::write_text(tree / "api/v1/updates/windows-x64/stable/1.5.0/kestrove-1.5.0-full.zip", package);
}

TEST(Tls, OnlyAValidCertificateForTheHostIsAccepted) {
    const std::string ca = read_file(path_from_utf8(environment(L"KS_TLS_CA")));
    const fs::path tree = path_from_utf8(environment(L"KS_TLS_TREE"));
    std::vector<std::string> ports;
    std::istringstream words(environment(L"KS_TLS_PORTS"));
    for (std::string port; words >> port;) ports.push_back(port);
    ASSERT_FALSE(ca.empty()) << "run by tls.sh";
    ASSERT_EQ(ports.size(), 4u) << "run by tls.sh";
    const std::string package(4000, 'p');
    publish(tree, package);

    test::TempRoot root("tls");
    Timing timing;
    timing.pause_unit = 10ms;
    struct Case {
        const char* name;
        std::string server;
        bool accepted;
    };
    const Case cases[] = {
        // By name only: Wine's SSL policy matches the server name against the
        // certificate's DNS names and never its IP addresses, so a URL with 127.0.0.1
        // is refused there (CERT_E_CN_NO_MATCH) although Windows accepts it.
        {"signed by the trusted CA", "https://localhost:" + ports[0], true},
        {"self-signed", "https://localhost:" + ports[1], false},
        {"for another host name", "https://localhost:" + ports[2], false},
        {"expired", "https://localhost:" + ports[3], false},
    };

    // Root certificates are shared by every program of the prefix.
    const test::SessionLock lock;
    {
        const TrustedTestCa trusted(ca);
        ASSERT_TRUE(TrustedTestCa::present());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path packages = root / "packages";
            Result<DownloadedRelease, NetError> fetched = fetch_latest_release(c.server, "stable", root.path(), timing);
            if (c.accepted) {
                ASSERT_TRUE(fetched.ok()) << fetched.error().message();
                EXPECT_TRUE(test::read_text(fetched->package_path) == package);
                fs::remove_all(packages);
                continue;
            }
            ASSERT_FALSE(fetched.ok());
            const NetError& error = fetched.error();
            EXPECT_EQ(error.kind, NetError::Kind::Unreachable) << error.message();
            // Refused in the secure channel, not for want of a server: Windows reports a
            // certificate's failure as ERROR_WINHTTP_SECURE_FAILURE, Wine as
            // ERROR_WINHTTP_SECURE_CHANNEL_ERROR.
            EXPECT_TRUE(error.code == 12175u || error.code == 12157u) << error.message();
            EXPECT_FALSE(fs::exists(packages));
        }
    }
    EXPECT_FALSE(TrustedTestCa::present()) << "the test CA was left in the Root store";
}

}  // namespace
}  // namespace kestrove
