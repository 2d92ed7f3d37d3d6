#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/core_names.h>

#include "platform/KeyContainer.h"
#include "platform/LastError.h"
#include "platform/OpenSsl.h"
#include "tests/platform/StoreTestFixture.h"

namespace velko::test::store {
namespace {

using platform::Bytes;
using platform::CertContextPtr;
using platform::CertStore;
using platform::HashAlgorithm;
using platform::KeyProviderInfo;
using platform::KeyProviderKind;
namespace err = platform::err;

class KeyContainerTest : public StoreTest {
protected:
    std::filesystem::path containerFile(const std::string& fileStem) const { return keysFolder() / (fileStem + ".key"); }

    // A memory-store certificate linked to a container: how callers reach keys.
    CertContextPtr linkedCertificate(const std::wstring& container, KeyProviderKind kind) {
        CertContextPtr context;
        EXPECT_TRUE(memory_.addEncoded(derOf(cert_), platform::AddDisposition::Always, &context));
        KeyProviderInfo link;
        link.containerName = container;
        link.kind = kind;
        EXPECT_TRUE(context->setKeyProviderInfo(link));
        return context;
    }

    // The public half of a container, as the command line reads the file.
    std::filesystem::path publicKeyOf(const std::string& fileStem) {
        const auto out = root_.path() / (fileStem + ".pub.pem");
        const auto result = runCommand("openssl pkey -in '" + containerFile(fileStem).string() + "' -pubout -out '" +
                                       out.string() + "'");
        EXPECT_EQ(result.status, 0);
        return out;
    }

    CertStore memory_ = CertStore::openMemory();
    TestCert cert_ = testPki().person();
};

TEST_F(KeyContainerTest, ANewContainerIsAPrivatePkcs8FileThatIsNeverGivenAnotherKey) {
    auto key = platform::generateKeyInNewContainer(L"holder-1", {2048, true});
    ASSERT_TRUE(key);
    EXPECT_EQ(key->containerName(), L"holder-1");
    EXPECT_EQ(key->keySpec(), platform::kAtSignature);
    struct stat st {};
    ASSERT_EQ(::stat(containerFile("holder-1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto before = readFile(containerFile("holder-1"));
    EXPECT_NE(before.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(runCommand("openssl pkey -in '" + containerFile("holder-1").string() + "' -noout").status, 0);

    platform::setLastError(0);
    EXPECT_FALSE(platform::generateKeyInNewContainer(L"holder-1", {2048, true}));
    EXPECT_EQ(platform::lastError(), err::NteExists);
    EXPECT_EQ(readFile(containerFile("holder-1")), before);
    EXPECT_TRUE(platform::keyContainerExists(L"holder-1"));
    EXPECT_FALSE(platform::keyContainerExists(L"holder-2"));
}

TEST_F(KeyContainerTest, NamesStayInsideTheKeysFolderAndEmptyNamesAreRefused) {
    ASSERT_TRUE(platform::generateKeyInNewContainer(L"../../escape/x", {1024, false}));
    ASSERT_TRUE(platform::generateKeyInNewContainer(L".hidden \u00e9", {1024, false}));
    EXPECT_TRUE(std::filesystem::exists(containerFile("%2E.%2F..%2Fescape%2Fx")));
    EXPECT_TRUE(std::filesystem::exists(containerFile("%2Ehidden%20%C3%A9")));
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "escape"));
    EXPECT_FALSE(platform::generateKeyInNewContainer(L"", {}));
    EXPECT_EQ(platform::lastError(), err::InvalidParameter);
}

TEST_F(KeyContainerTest, TheExportableFlagGovernsKeyBlobExport) {
    auto exportable = platform::generateKeyInNewContainer(L"yes", {2048, true});
    auto locked = platform::generateKeyInNewContainer(L"no", {2048, false});
    ASSERT_TRUE(exportable && locked);
    EXPECT_TRUE(exportable->exportable());
    EXPECT_FALSE(locked->exportable());
    EXPECT_FALSE(locked->exportPrivateKeyBlob());
    EXPECT_EQ(platform::lastError(), err::NteBadKeyState);

    // The flag is kept in the container, not only in the handle.
    auto reopened = platform::acquireCryptoApiKey(*linkedCertificate(L"no", KeyProviderKind::CryptoApi));
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->exportable());

    // PRIVATEKEYBLOB: 16-byte header, then the numbers little-endian; the
    // modulus read back must be the container's.
    auto blob = exportable->exportPrivateKeyBlob();
    ASSERT_TRUE(blob);
    const std::size_t n = 256, h = 128;
    ASSERT_EQ(blob->size(), 20 + 2 * n + 5 * h);
    EXPECT_EQ(Bytes(blob->begin(), blob->begin() + 16),
              (Bytes{7, 2, 0, 0, 0x00, 0x24, 0, 0, 'R', 'S', 'A', '2', 0x00, 0x08, 0, 0}));
    EXPECT_EQ(Bytes(blob->begin() + 16, blob->begin() + 20), (Bytes{0x01, 0x00, 0x01, 0x00}));
    const auto pub = publicKeyOf("yes");
    const auto text = runCommand("openssl pkey -pubin -in '" + pub.string() + "' -noout -text").output;
    std::string modulusHex;
    for (auto it = blob->begin() + 20 + n; it != blob->begin() + 20; --it) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", *(it - 1));
        modulusHex += byte;
    }
    std::string printed;  // "Modulus:" block, colons and blanks removed, without the 00 sign byte
    const auto from = text.find("Modulus:");
    const auto to = text.find("Exponent:");
    for (char c : text.substr(from + 8, to - from - 8))
        if (std::isxdigit(static_cast<unsigned char>(c))) printed += c;
    EXPECT_EQ(printed.substr(printed.size() - modulusHex.size()), modulusHex);
}

TEST_F(KeyContainerTest, CryptoApiSigningVerifiesWithTheCommandLine) {
    auto key = platform::generateKeyInNewContainer(L"signer", {2048, false});
    ASSERT_TRUE(key);
    const auto pub = publicKeyOf("signer");
    const auto dataFile = root_.path() / "data.bin";
    const std::string data = "data to be signed \x01\x02\x03";
    writeFile(dataFile, data);
    const struct {
        HashAlgorithm algorithm;
        const char* name;
    } cases[] = {{HashAlgorithm::SHA1, "sha1"},
                 {HashAlgorithm::SHA256, "sha256"},
                 {HashAlgorithm::SHA384, "sha384"},
                 {HashAlgorithm::SHA512, "sha512"}};
    for (const auto& c : cases) {
        auto signature = key->signData(c.algorithm, toBytes(data));
        ASSERT_TRUE(signature) << c.name;
        EXPECT_EQ(signature->size(), 256u);
        const auto sigFile = root_.path() / (std::string(c.name) + ".sig");
        writeFile(sigFile, toString(*signature));
        EXPECT_EQ(runCommand(std::string("openssl dgst -") + c.name + " -verify '" + pub.string() + "' -signature '" +
                             sigFile.string() + "' '" + dataFile.string() + "'")
                      .status,
                  0)
            << c.name;
    }
    EXPECT_TRUE(platform::hashAlgorithmByName("SHA256"));
    for (const char* name : {"MD5", "sha256", "SHA-256", ""}) {
        platform::setLastError(0);
        EXPECT_FALSE(platform::hashAlgorithmByName(name)) << name;
        EXPECT_EQ(platform::lastError(), err::NteBadAlgId);
    }
}

TEST_F(KeyContainerTest, CngSigningOfADigestVerifiesWithTheCommandLineAndFailuresAreStatuses) {
    ASSERT_TRUE(platform::generateKeyInNewContainer(L"cng", {2048, false}));
    auto key = platform::acquireCngKey(*linkedCertificate(L"cng", KeyProviderKind::Cng));
    ASSERT_TRUE(key);
    const auto pub = publicKeyOf("cng");
    const std::string data = "the signed content";
    const auto dataFile = root_.path() / "content.bin";
    writeFile(dataFile, data);

    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    Bytes signature;
    ASSERT_EQ(key->signHash("SHA256", digest, signature), 0u);
    writeFile(root_.path() / "content.sig", toString(signature));
    EXPECT_EQ(runCommand("openssl dgst -sha256 -verify '" + pub.string() + "' -signature '" +
                         (root_.path() / "content.sig").string() + "' '" + dataFile.string() + "'")
                  .status,
              0);

    // Without a digest name the bytes are padded as they are (the caller
    // brings its own DigestInfo): the command line recovers them unchanged.
    ASSERT_EQ(key->signHash("", toBytes("raw bytes"), signature), 0u);
    writeFile(root_.path() / "raw.sig", toString(signature));
    const auto recovered = runCommand("openssl pkeyutl -verifyrecover -pubin -inkey '" + pub.string() + "' -in '" +
                                      (root_.path() / "raw.sig").string() + "'");
    EXPECT_EQ(recovered.output, "raw bytes");

    // Failures come back as a status and the last error, never as an empty
    // signature with success.
    const struct {
        const char* algorithm;
        Bytes digest;
    } bad[] = {{"SHA256", Bytes(31, 1)}, {"SHA1", Bytes(32, 1)}, {"MD5", Bytes(16, 1)}, {"", Bytes{}},
               {"", Bytes(300, 1)}};
    for (const auto& c : bad) {
        signature = Bytes{9, 9};
        platform::setLastError(0);
        const std::uint32_t status = key->signHash(c.algorithm, c.digest, signature);
        EXPECT_NE(status, 0u) << c.algorithm << " " << c.digest.size();
        EXPECT_EQ(platform::lastError(), status);
        EXPECT_TRUE(signature.empty());
    }
}

TEST_F(KeyContainerTest, CngDecryptionReadsWhatTheCommandLineEncryptedAndRefusesDamage) {
    ASSERT_TRUE(platform::generateKeyInNewContainer(L"decrypt", {2048, false, platform::kAtKeyExchange}));
    auto key = platform::acquireCngKey(*linkedCertificate(L"decrypt", KeyProviderKind::Cng));
    ASSERT_TRUE(key);
    const auto pub = publicKeyOf("decrypt");
    const std::string secret = "session key material";
    writeFile(root_.path() / "plain.bin", secret);
    ASSERT_EQ(runCommand("openssl pkeyutl -encrypt -pubin -inkey '" + pub.string() + "' -in '" +
                         (root_.path() / "plain.bin").string() + "' -out '" + (root_.path() / "ct.bin").string() + "'")
                  .status,
              0);
    const Bytes ciphertext = toBytes(readFile(root_.path() / "ct.bin"));
    Bytes plain;
    ASSERT_EQ(key->decrypt(ciphertext, plain), 0u);
    EXPECT_EQ(toString(plain), secret);

    Bytes damaged = ciphertext;
    damaged[10] ^= 0x55;
    for (const Bytes& input : {damaged, Bytes(ciphertext.begin(), ciphertext.end() - 1), Bytes{}}) {
        plain = Bytes{1};
        platform::setLastError(0);
        const std::uint32_t status = key->decrypt(input, plain);
        EXPECT_EQ(status, err::NteBadData);
        EXPECT_EQ(platform::lastError(), err::NteBadData);
        EXPECT_TRUE(plain.empty());
    }
}

TEST_F(KeyContainerTest, AKeyHandleIsReleasedOnceAndUnusableAfterwards) {
    ASSERT_TRUE(platform::generateKeyInNewContainer(L"once", {2048, true}));
    auto certificate = linkedCertificate(L"once", KeyProviderKind::Cng);

    auto cng = platform::acquireCngKey(*certificate);
    ASSERT_TRUE(cng);
    EXPECT_EQ(cng->release(), 0u);
    EXPECT_FALSE(cng->valid());
    EXPECT_EQ(cng->release(), err::NteInvalidHandle);
    Bytes out{1};
    EXPECT_EQ(cng->signHash("SHA1", Bytes(20, 1), out), err::NteInvalidHandle);
    EXPECT_EQ(cng->decrypt(Bytes(256, 1), out), err::NteInvalidHandle);
    EXPECT_TRUE(out.empty());

    // A moved-from handle is empty; the destination releases once.
    auto moved = platform::acquireCngKey(*certificate);
    platform::CngKey holder = std::move(*moved);
    EXPECT_FALSE(moved->valid());
    EXPECT_EQ(moved->release(), err::NteInvalidHandle);
    EXPECT_EQ(holder.release(), 0u);

    // Never used, never explicitly released: the destructor releases it.
    { auto unused = platform::acquireCngKey(*certificate); }

    certificate->setKeyProviderInfo(KeyProviderInfo{L"once", L"", platform::kProvRsaAes, KeyProviderKind::CryptoApi, 0,
                                                    platform::kAtSignature});
    auto legacy = platform::acquireCryptoApiKey(*certificate);
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->release());
    EXPECT_FALSE(legacy->release());
    EXPECT_EQ(platform::lastError(), err::NteInvalidHandle);
    EXPECT_FALSE(legacy->signData(HashAlgorithm::SHA256, toBytes("x")));
    EXPECT_EQ(platform::lastError(), err::NteInvalidHandle);
    EXPECT_FALSE(legacy->exportPrivateKeyBlob());
}

TEST_F(KeyContainerTest, AcquiringAKeyNeedsALinkOfTheRightKindToAnExistingContainer) {
    ASSERT_TRUE(platform::generateKeyInNewContainer(L"present", {2048, false}));
    CertContextPtr unlinked;
    ASSERT_TRUE(memory_.addEncoded(derOf(cert_), platform::AddDisposition::Always, &unlinked));
    const struct {
        CertContextPtr certificate;
        bool cng;
        std::uint32_t error;
    } cases[] = {
        {unlinked, true, err::CryptENoKeyProperty},
        {unlinked, false, err::CryptENoKeyProperty},
        {linkedCertificate(L"present", KeyProviderKind::CryptoApi), true, err::NteBadProvType},
        {linkedCertificate(L"present", KeyProviderKind::Cng), false, err::NteBadProvType},
        {linkedCertificate(L"absent", KeyProviderKind::Cng), true, err::NteBadKeyset},
        {linkedCertificate(L"absent", KeyProviderKind::CryptoApi), false, err::NteBadKeyset},
    };
    for (const auto& c : cases) {
        platform::setLastError(0);
        const bool got = c.cng ? platform::acquireCngKey(*c.certificate).has_value()
                               : platform::acquireCryptoApiKey(*c.certificate).has_value();
        EXPECT_FALSE(got);
        EXPECT_EQ(platform::lastError(), c.error);
    }
    writeFile(containerFile("broken"), "Provider-Kind: CNG\nnot a key\n");
    EXPECT_FALSE(platform::acquireCngKey(*linkedCertificate(L"broken", KeyProviderKind::Cng)));
    EXPECT_EQ(platform::lastError(), err::NteBadKeyset);
}

}  // namespace
}  // namespace velko::test::store
