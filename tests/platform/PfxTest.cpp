/*
 * Tests PKCS#12 import and export against files made and read by the openssl command line. The
 * fixture issues a holder certificate from the shared test intermediate and writes it, its key and
 * the intermediate as PEM files that commandLinePfx passes to the command line. holderWithKey
 * instead generates a key in a new container and links a freshly signed certificate for it in a
 * memory store. Import tests count .key files in the keys folder to tell whether a container was
 * created, and failure cases check the code that lastError reports.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/pem.h>

#include "platform/KeyContainer.h"
#include "platform/LastError.h"
#include "platform/OpenSsl.h"
#include "platform/Pfx.h"
#include "tests/platform/StoreTestFixture.h"

namespace velko::test::store {
namespace {

using platform::Bytes;
using platform::CertContextPtr;
using platform::CertStore;
using platform::KeyProviderKind;
namespace err = platform::err;

class PfxTest : public StoreTest {
protected:
    // Runs before each test, so every test gets its own holder certificate with serial 2A and a
    // non-ASCII common name, plus the three PEM files the command line reads.
    void SetUp() override {
        CertOptions holder;
        holder.subject = parseName("/O=Velko Test/CN=Holder \xC3\xA9");
        holder.serialHex = "2A";
        holder.key = sharedKey();
        holder_ = testPki().issue(holder);  // issued by ca_
        ca_.writeCertPem(root_.path() / "ca.pem");
        holder_.writeCertPem(root_.path() / "holder.pem");
        holder_.writeKeyPem(root_.path() / "holder.key");
    }

    // A PKCS#12 file made by the command line.
    Bytes commandLinePfx(const std::string& extra, const std::string& pass) {
        const auto out = root_.path() / "made.p12";
        // Paths are single-quoted for the shell; the extra options come before -in, so -legacy
        // picks the older encryption, and the fixed -name becomes the friendly name the import
        // test checks. A failing command is only recorded, and the output file is read anyway.
        const auto result = runCommand("openssl pkcs12 -export " + extra + " -in '" + (root_.path() / "holder.pem").string() +
                                       "' -inkey '" + (root_.path() / "holder.key").string() + "' -certfile '" +
                                       (root_.path() / "ca.pem").string() + "' -name 'Holder Name' -passout 'pass:" +
                                       pass + "' -out '" + out.string() + "'");
        EXPECT_EQ(result.status, 0);
        return toBytes(readFile(out));
    }

    std::size_t containerCount() const {
        // A missing keys folder counts as no containers; otherwise only files ending in .key are
        // counted, one for each container.
        if (!std::filesystem::exists(keysFolder())) return 0;
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(keysFolder()))
            n += entry.path().extension() == ".key";
        return n;
    }

    // A certificate of a memory store linked to a fresh container holding its key.
    CertContextPtr holderWithKey(CertStore& store, const std::wstring& container, bool exportable) {
        // Generates a 2048-bit key, adds a certificate for it to the store and links the stored
        // context to the container as a CryptoApi RSA-AES key. Steps use EXPECT rather than ASSERT
        // because gtest's ASSERT cannot be used in a function that returns a value.
        auto key = platform::generateKeyInNewContainer(container, {2048, exportable});
        EXPECT_TRUE(key);
        const TestCert cert = makeCertForContainer(container);
        CertContextPtr context;
        EXPECT_TRUE(store.addEncoded(derOf(cert), platform::AddDisposition::Newer, &context));
        platform::KeyProviderInfo link;
        link.containerName = container;
        link.kind = KeyProviderKind::CryptoApi;
        link.providerType = platform::kProvRsaAes;
        EXPECT_TRUE(context->setKeyProviderInfo(link));
        return context;
    }

    // A certificate for the key in a container, signed by the test CA.
    TestCert makeCertForContainer(const std::wstring& container) {
        // The container name is narrowed one wide character at a time to build the key file name,
        // so the tests give containers ASCII names.
        const auto keyFile = keysFolder() / (std::string(container.begin(), container.end()) + ".key");
        ossl::BioPtr bio(BIO_new_file(keyFile.c_str(), "r"));
        // The key read from the container's PEM file is held in ownedKeys_, which is freed along
        // with the fixture.
        ownedKeys_.emplace_back(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        CertOptions options;
        options.subject = parseName("/O=Velko Test/CN=Exported");
        options.serialHex = "4D";
        options.key = sharedKey();
        TestCert cert = testPki().issue(options);
        // The container's key takes the place of the one it was issued for.
        X509_set_pubkey(cert.x509(), ownedKeys_.back().get());
        // The certificate is issued for the shared key and then given the container's public key,
        // so it has to be signed again with the CA key; otherwise its signature would not match
        // its contents.
        X509_sign(cert.x509(), ca_.key(), EVP_sha256());
        return cert;
    }

    // The intermediate that issues holder_; it goes in as -certfile and is expected second in
    // every import.
    const TestCert& ca_ = testPki().intermediate();
    TestCert holder_;
    std::vector<ossl::EvpPkeyPtr> ownedKeys_;
};

TEST_F(PfxTest, FilesOfTheCommandLineImportWithTheirKeyInANewContainer) {
    const struct {
        const char* name;
        std::string options;
        std::string pass;
    } cases[] = {{"modern", "", "s3cret"}, {"legacy", "-legacy", "8062"}, {"legacy, no pass phrase", "-legacy", ""}};
    std::size_t containers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pfx = commandLinePfx(c.options, c.pass);
        // The option set to true makes the imported key exportable; the round-trip test below
        // turns it off.
        auto store = platform::importPfx(pfx, std::wstring(c.pass.begin(), c.pass.end()), {true});
        ASSERT_TRUE(store);
        EXPECT_EQ(platform::lastError(), err::Success);
        const auto certificates = store->certificates();
        ASSERT_EQ(certificates.size(), 2u);
        EXPECT_EQ(certificates[0]->encoded(), derOf(holder_));  // the order of the file
        EXPECT_EQ(certificates[1]->encoded(), derOf(ca_));
        EXPECT_EQ(certificates[0]->friendlyName(), std::wstring(L"Holder Name"));
        EXPECT_FALSE(certificates[1]->keyProviderInfo());
        ASSERT_TRUE(certificates[0]->keyProviderInfo());
        EXPECT_EQ(certificates[0]->keyProviderInfo()->kind, KeyProviderKind::Cng);
        // Each import creates exactly one container, the holder's, so the count grows by one per
        // case, while the CA certificate gets no key link.
        EXPECT_EQ(containerCount(), ++containers);

        // The key in its container is the holder's: a signature verifies with
        // the certificate's public key.
        auto key = platform::acquireCngKey(*certificates[0]);
        ASSERT_TRUE(key);
        // A fixed 32-byte digest, the size of SHA-256, is signed by the container key and checked
        // against the public key of holder_, proving that the container holds the holder's key.
        Bytes digest(32, 0x5A), signature;
        ASSERT_EQ(key->signHash("SHA256", digest, signature), 0u);
        ossl::EvpPkeyCtxPtr verify(EVP_PKEY_CTX_new(X509_get0_pubkey(holder_.x509()), nullptr));
        ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
        EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256());
        EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), digest.data(), digest.size()), 1);
    }
}

TEST_F(PfxTest, AWrongPassPhraseOrDamagedDataLeavesNoContainerBehind) {
    const Bytes pfx = commandLinePfx("-legacy", "right");
    Bytes damaged = pfx;
    // Cutting the file in half breaks its encoding, so it fails as bad encoding rather than on its
    // password.
    damaged.resize(damaged.size() / 2);
    const struct {
        Bytes data;
        std::wstring pass;
        std::uint32_t error;
    } cases[] = {{pfx, L"wrong", err::InvalidPassword},
                 {pfx, L"", err::InvalidPassword},
                 {damaged, L"right", err::CryptEBadEncode},
                 {toBytes("not pkcs12"), L"right", err::CryptEBadEncode},
                 {Bytes{}, L"", err::CryptEBadEncode}};
    for (const auto& c : cases) {
        // The last error is cleared first so that the code checked comes from this import alone;
        // an empty pass phrase for a protected file counts as a wrong password, and empty input as
        // bad encoding.
        platform::setLastError(0);
        EXPECT_FALSE(platform::importPfx(c.data, c.pass, {}));
        EXPECT_EQ(platform::lastError(), c.error);
    }
    // No failed import leaves a container, whether it was refused for its password or for its
    // encoding.
    EXPECT_EQ(containerCount(), 0u);
}

TEST_F(PfxTest, AnExportIsALegacyFileTheCommandLineReadsAndWeReadBack) {
    CertStore memory = CertStore::openMemory();
    CertContextPtr context = holderWithKey(memory, L"export-me", true);
    ASSERT_TRUE(context->setFriendlyName(std::wstring(L"Exported holder")));
    // As the cases of the next test show, the three options are: include keys, fail when a
    // certificate has no key, and fail when a key cannot be exported.
    auto pfx = platform::exportPfx(memory, L"8062", {true, true, true});
    ASSERT_TRUE(pfx);
    const auto file = root_.path() / "export.p12";
    writeFile(file, toString(*pfx));

    const auto info = runCommand("openssl pkcs12 -info -legacy -nodes -passin pass:8062 -in '" + file.string() + "' 2>&1");
    EXPECT_EQ(info.status, 0) << info.output;
    // The listing names the encryption used: 40-bit RC2 for one part and three-key triple DES for
    // the other, the legacy pairing.
    EXPECT_NE(info.output.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << info.output;
    // -nodes prints the key unencrypted, so its PEM header shows that the key was exported.
    EXPECT_NE(info.output.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(info.output.find("friendlyName: Exported holder"), std::string::npos);

    // Read back with the exportable option off, so the key lands in a container that will not let
    // it out again.
    auto back = platform::importPfx(*pfx, L"8062", {false});
    ASSERT_TRUE(back);
    const auto certificates = back->certificates();
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0]->encoded(), context->encoded());
    EXPECT_EQ(certificates[0]->friendlyName(), std::wstring(L"Exported holder"));
    ASSERT_TRUE(certificates[0]->keyProviderInfo());
    // Imported without the exportable flag: the key stays where it is.
    EXPECT_FALSE(platform::exportPfx(*back, L"x", {true, false, true}));
    EXPECT_EQ(platform::lastError(), err::NteBadKeyState);
}

TEST_F(PfxTest, ExportReportsMissingAndLockedKeysWhenAskedTo) {
    CertStore noKey = CertStore::openMemory();
    ASSERT_TRUE(noKey.addEncoded(derOf(ca_), platform::AddDisposition::Newer));
    CertStore locked = CertStore::openMemory();
    holderWithKey(locked, L"locked", false);
    CertStore dangling = CertStore::openMemory();
    CertContextPtr d;
    ASSERT_TRUE(dangling.addEncoded(derOf(holder_), platform::AddDisposition::Newer, &d));
    // The link names a container that was never created, so the export cannot find the key.
    d->setKeyProviderInfo(platform::KeyProviderInfo{L"gone", L"", 0, KeyProviderKind::Cng, 0, platform::kAtSignature});

    const struct {
        const char* name;
        const CertStore* store;
        platform::PfxExportOptions options;
        std::uint32_t error;  // 0: succeeds
        bool hasKey;
    } cases[] = {
        {"no key, reported", &noKey, {true, true, true}, err::CryptENotFound, false},
        {"no key, not reported", &noKey, {true, false, true}, 0, false},
        {"locked key, reported", &locked, {true, true, true}, err::NteBadKeyState, false},
        {"locked key, not reported", &locked, {true, true, false}, 0, false},
        {"keys not wanted", &locked, {false, true, true}, 0, false},
        {"dangling link", &dangling, {true, true, true}, err::NteBadKeyset, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setLastError(0);
        auto pfx = platform::exportPfx(*c.store, L"p", c.options);
        EXPECT_EQ(platform::lastError(), c.error);
        ASSERT_EQ(pfx.has_value(), c.error == 0);
        if (!pfx) continue;
        writeFile(root_.path() / "out.p12", toString(*pfx));
        // The command's error output goes to /dev/null, so the text searched holds only the
        // listing.
        const auto info = runCommand("openssl pkcs12 -info -legacy -nodes -passin pass:p -in '" +
                                     (root_.path() / "out.p12").string() + "' 2>/dev/null");
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.output.find("PRIVATE KEY") != std::string::npos, c.hasKey);
        EXPECT_NE(info.output.find("BEGIN CERTIFICATE"), std::string::npos);
    }
}

}  // namespace
}  // namespace velko::test::store
