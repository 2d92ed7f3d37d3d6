/*
 * Tests the system store's keys against the openssl command line: parsing key blobs and refusing
 * damaged ones, generating a key and adding the certificate later issued for it, restoring and
 * exporting PKCS#12 archives, and the lifetime of private key references. SystemKeysTest extends
 * SystemStoreTest and works inside root_, a temporary folder. commandLineArchive has openssl
 * pkcs12 build an archive of a holder and the issuing CA and opens it as an ArchiveRepository.
 * commandLineVerifies writes the certificate, data and signature there and takes openssl dgst's
 * exit status as the verdict.
 */
#include "signer/SystemRepository.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/KeyContainer.h"
#include "platform/LastError.h"
#include "platform/OpenSsl.h"
#include "platform/Pfx.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepositoryInternal.h"
#include "tests/signer/SystemRepositoryTestSupport.h"

namespace velko::signer::systemtest {
namespace {

using Bytes = Repository::Bytes;
using test::TestCert;
using test::testPki;

class SystemKeysTest : public SystemStoreTest {
protected:
    // Paths inside the test's temporary root; callers quote them inside shell commands.
    std::string path(const std::string& name) const { return (root_.path() / name).string(); }

    // An archive as the restore screen opens it: a file that the command line made.
    ArchiveRepository commandLineArchive(const TestCert& holder, const std::string& pass) {
        // Writes the holder's certificate and key and the intermediate as PEM, so the archive
        // carries the holder and its issuer.
        holder.writeCertPem(root_.path() / "holder.pem");
        holder.writeKeyPem(root_.path() / "holder.key");
        testPki().intermediate().writeCertPem(root_.path() / "ca.pem");
        const auto made = test::runCommand("openssl pkcs12 -export -in '" + path("holder.pem") + "' -inkey '" +
                                           path("holder.key") + "' -certfile '" + path("ca.pem") +
                                           "' -passout pass:" + pass + " -out '" + path("holder.p12") + "'");
        // EXPECT rather than ASSERT because the function returns a value; a failed command also
        // shows when the archive is read.
        EXPECT_EQ(made.status, 0);
        std::ifstream in(path("holder.p12"), std::ios::binary);
        ArchiveRepository archive(in, L"");
        // The passphrase is widened char by char, which keeps its text for the ASCII passphrases
        // these tests pass.
        archive.login(std::wstring(pass.begin(), pass.end()));
        return archive;
    }

    // The command line's verdict on a signature over `data` by the holder of `certificate`.
    bool commandLineVerifies(const Certificate& certificate, const std::string& digest, const Bytes& data,
                             const Bytes& signature) {
        test::writeFile(root_.path() / "signer.der", textOf(certificate.toDer()));
        // openssl takes the public key out of the DER certificate, so the verdict depends on the
        // certificate alone and not on any key file.
        test::runCommand("openssl x509 -inform DER -in '" + path("signer.der") + "' -pubkey -noout > '" +
                         path("signer.pub") + "'");
        test::writeFile(root_.path() / "data.bin", textOf(data));
        test::writeFile(root_.path() / "data.sig", textOf(signature));
        // openssl dgst exits with status 0 only when the signature verifies.
        return test::runCommand("openssl dgst -" + digest + " -verify '" + path("signer.pub") + "' -signature '" +
                                path("data.sig") + "' '" + path("data.bin") + "'")
                   .status == 0;
    }

    // Zero when the keys folder does not exist yet, otherwise the number of entries in it.
    std::size_t containerCount() const {
        if (!std::filesystem::exists(keysFolder())) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(keysFolder()),
                                                      std::filesystem::directory_iterator()));
    }
};

// ---------------------------------------------------------------------------
// Key blobs

Bytes fixture(const std::string& name) {
    // Reads a whole file from the test data folder; a missing file gives empty bytes.
    std::ifstream in(std::string(VELKO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the reference key from PEM; null when the file cannot be opened or parsed.
ossl::EvpPkeyPtr pemKey(const std::string& name) {
    const std::string file = std::string(VELKO_TEST_DATA_DIR) + "/" + name;
    ossl::BioPtr bio(BIO_new_file(file.c_str(), "r"));
    return ossl::EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Each blob made by the command line must parse to the same key as its PEM twin. The header must
// give the kind, public or private, and the bit length, including the odd length 1025.
TEST(SystemKeyBlobTest, BlobsWrittenByTheCommandLineGiveTheirKeysBack) {
    const struct {
        const char* blob;
        const char* pem;
        bool isPublic;
        bool isDsa;
        unsigned bits;
    } cases[] = {
        {"msblob-rsa2048-private.bin", "msblob-rsa2048.pem", false, false, 2048},
        {"msblob-rsa2048-public.bin", "msblob-rsa2048.pem", true, false, 2048},
        {"msblob-rsa1025-private.bin", "msblob-rsa1025.pem", false, false, 1025},
        {"msblob-dsa1024-private.bin", "msblob-dsa1024.pem", false, true, 1024},
        {"msblob-dsa1024-public.bin", "msblob-dsa1024.pem", true, true, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blob);
        const Bytes blob = fixture(c.blob);
        ASSERT_FALSE(blob.empty());
        const auto header = systemstore::readKeyBlobHeader(blob.data(), blob.size(), c.isPublic);
        EXPECT_EQ(header.isPublic, c.isPublic);
        EXPECT_EQ(header.isDsa, c.isDsa);
        EXPECT_EQ(header.bitLength, c.bits);
        ossl::EvpPkeyPtr key(systemstore::keyFromBlob(blob.data(), blob.size(), c.isPublic));
        ASSERT_TRUE(key);
        const ossl::EvpPkeyPtr expected = pemKey(c.pem);
        ASSERT_TRUE(expected);
        // The same public key; a private blob's key must also sign for it.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), expected.get()), 1);
        if (!c.isPublic) {
            // A SHA-1-sized digest for DSA and a SHA-256-sized one for RSA; the content does not
            // matter. The first EVP_PKEY_sign, with a null buffer, only asks for the length.
            const Bytes digest(c.isDsa ? 20 : 32, 0x42);
            ossl::EvpPkeyCtxPtr sign(EVP_PKEY_CTX_new(key.get(), nullptr));
            ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
            std::size_t length = 0;
            ASSERT_EQ(EVP_PKEY_sign(sign.get(), nullptr, &length, digest.data(), digest.size()), 1);
            Bytes signature(length);
            ASSERT_EQ(EVP_PKEY_sign(sign.get(), signature.data(), &length, digest.data(), digest.size()), 1);
            // Verifying with the PEM key shows that the blob's private half belongs to the
            // reference public key.
            ossl::EvpPkeyCtxPtr verify(EVP_PKEY_CTX_new(expected.get(), nullptr));
            ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
            EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), length, digest.data(), digest.size()), 1);
        }
    }
}

// Each damaged header must be refused by an exception whose message names the fault.
TEST(SystemKeyBlobTest, DamagedHeadersAreRefusedWithTheirReason) {
    const Bytes privateBlob = fixture("msblob-rsa2048-private.bin");
    const Bytes publicBlob = fixture("msblob-rsa2048-public.bin");
    // Takes the blob by value, so each case overwrites bytes at the offset in its own copy of the
    // fixture.
    auto changed = [](Bytes blob, std::size_t at, std::vector<unsigned char> bytes) {
        std::copy(bytes.begin(), bytes.end(), blob.begin() + static_cast<long>(at));
        return blob;
    };
    const struct {
        const char* name;
        Bytes blob;
        bool expectPublic;
        const char* message;
    } cases[] = {
        {"15 bytes", Bytes(privateBlob.begin(), privateBlob.begin() + 15), false, "Invalid length of key"},
        {"empty", Bytes{}, true, "Invalid length of key"},
        {"private where public expected", privateBlob, true, "Expecting public key"},
        {"public where private expected", publicBlob, false, "Expecting private key"},
        {"unknown type", changed(privateBlob, 0, {8}), false, "Invalid key type"},
        {"version 3", changed(privateBlob, 1, {3}), false, "Invalid version"},
        {"private blob with RSA1", changed(privateBlob, 8, {'R', 'S', 'A', '1'}), false, "Expecting private key"},
        {"public blob with DSS2", changed(publicBlob, 8, {'D', 'S', 'S', '2'}), true, "Expecting public key"},
        {"unknown magic", changed(privateBlob, 8, {'X', 'Y', 'Z', '1'}), false, "Invalid magic number"},
    };
    // A magic of the other kind gives an "Expecting" message, not "Invalid magic number", so the
    // kind check and the magic check are told apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ossl::EvpPkeyPtr key(systemstore::keyFromBlob(c.blob.data(), c.blob.size(), c.expectPublic));
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Faults in the body, unlike those in the header, return null and leave a PEM library error on the
// OpenSSL queue; a body too short gives the KEYBLOB_TOO_SHORT reason.
TEST(SystemKeyBlobTest, ABodyShorterThanItsBitLengthNeedsOrWithoutAKeyGivesNoKey) {
    const Bytes privateBlob = fixture("msblob-rsa2048-private.bin");
    Bytes zeroModulus = privateBlob;
    // Zeros the 256 bytes from offset 20; that blob still has its full length, so only the library
    // of the error is checked, not its reason.
    std::fill(zeroModulus.begin() + 20, zeroModulus.begin() + 20 + 256, 0);
    Bytes hugeBits = privateBlob;
    // Four bytes set to 0xFF, the case named for a bit length near 2^32; it must also be reported
    // as too short.
    std::fill(hugeBits.begin() + 12, hugeBits.begin() + 16, 0xFF);
    const struct {
        const char* name;
        Bytes blob;
        bool tooShort;
    } cases[] = {
        {"one byte short", Bytes(privateBlob.begin(), privateBlob.end() - 1), true},
        {"header only", Bytes(privateBlob.begin(), privateBlob.begin() + 16), true},
        {"bit length near 2^32", hugeBits, true},
        {"modulus of zeros", zeroModulus, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before and after makes ERR_get_error read this call's error and keeps one
        // case's errors out of the next.
        ERR_clear_error();
        EXPECT_EQ(systemstore::keyFromBlob(c.blob.data(), c.blob.size(), false), nullptr);
        const unsigned long error = ERR_get_error();
        EXPECT_EQ(ERR_GET_LIB(error), ERR_LIB_PEM);
        if (c.tooShort) {
            EXPECT_EQ(ERR_GET_REASON(error), PEM_R_KEYBLOB_TOO_SHORT);
        }
        ERR_clear_error();
    }
}

// ---------------------------------------------------------------------------
// Key generation and the arrival of the certificate

TEST_F(SystemKeysTest, AGeneratedKeyMeetsItsCertificateInMyAndNeverReplacesAContainer) {
    // A key is generated first and waits in its container; the certificate issued for it is added
    // through a clone, lands in MY named after its subject, and signs with that key.
    SystemRepository repository;
    // Strong key protection is off in a new repository.
    EXPECT_FALSE(repository.strongKeyProtection());
    const auto request = repository.createCertificateRequest(L"velko-generated", 2048);
    ASSERT_TRUE(request);
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request.get(), &der);
    ASSERT_GT(length, 0);
    // Copies the DER before OPENSSL_free releases the buffer that i2d allocated.
    const std::string csr(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    // The issuer checks the request's signature, made by the legacy key.
    const std::string issuedDer = testPki().signRequest(csr);
    const Certificate issued = Certificate::fromDer(bytesOf(issuedDer));
    // A snapshot of the container file; the end of the test compares against it to show that a
    // refused generation did not overwrite it.
    const std::string container = test::readFile(keysFolder() / "velko-generated.key");

    // A clone shares the waiting key.
    const std::unique_ptr<Repository> clone = repository.clone();
    EXPECT_TRUE(clone->addCertificate(issued));
    // MY is searched by the SHA-1 of the certificate's DER.
    const auto inMy = open("MY").find(platform::sha1Of(issued.toDer()));
    ASSERT_TRUE(inMy);
    const std::string subject = issued.getDetail()->subject;
    EXPECT_FALSE(subject.empty());
    // The expected friendly name is the subject string widened char by char.
    EXPECT_EQ(inMy->friendlyName(), std::wstring(subject.begin(), subject.end()));
    EXPECT_TRUE(repository.hasPrivateKey(issued));
    const Bytes data = bytesOf("signed by the generated key");
    EXPECT_TRUE(commandLineVerifies(issued, "sha256", data, repository.sign(data, issued, "SHA256")));

    // The archive is gone: the same certificate again is somebody else's.
    EXPECT_TRUE(repository.addCertificate(issued));
    // The only file in AddressBook is named by the hex SHA-1 of the certificate's DER.
    EXPECT_EQ(folderContents("AddressBook"), std::vector<std::string>{platform::sha1Hex(platform::sha1Of(issued.toDer()))});

    // The name is taken: its container keeps its key.
    try {
        // A container of that name already exists, so generation fails at CryptAcquireContext,
        // whose name appears in the message.
        repository.generateKeyPair(L"velko-generated", 2048);
        ADD_FAILURE();
    } catch (const KeyPairGenerationException& e) {
        EXPECT_NE(std::string(e.what()).find("(CryptAcquireContext)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::readFile(keysFolder() / "velko-generated.key"), container);
    // An empty container name is refused as well.
    EXPECT_THROW(repository.generateKeyPair(L"", 2048), KeyPairGenerationException);
}

// Both keys are generated before either certificate exists, and the certificates arrive in the
// opposite order. Each must join its own key, putting both in MY and none in AddressBook.
TEST_F(SystemKeysTest, EachWaitingKeyTakesOnlyItsOwnCertificate) {
    SystemRepository repository;
    const PublicKeyRecord first = repository.generateKeyPair(L"first", 2048);
    const PublicKeyRecord second = repository.generateKeyPair(L"second", 2048);
    auto certificateFor = [](const PublicKeyRecord& record, const std::string& name) {
        // A request signed by the command line is not needed: issue for the public key directly.
        ossl::EvpPkeyPtr key(makeRsaPublicKey(record));
        ossl::X509Ptr x(X509_new());
        X509_set_version(x.get(), 2);
        // The serial is the name's length, 13 for "Second holder" and 12 for "First holder", so
        // the two certificates differ in serial too.
        ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(name.size()));
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        X509_set_issuer_name(x.get(), X509_get_subject_name(testPki().intermediate().x509()));
        X509_set_pubkey(x.get(), key.get());
        X509_sign(x.get(), testPki().intermediate().key(), EVP_sha256());
        return Certificate::fromX509(x.get());
    };
    const Certificate forSecond = certificateFor(second, "Second holder");
    const Certificate forFirst = certificateFor(first, "First holder");
    EXPECT_TRUE(repository.addCertificate(forSecond));
    EXPECT_TRUE(repository.addCertificate(forFirst));
    EXPECT_TRUE(repository.hasPrivateKey(forSecond));
    EXPECT_TRUE(repository.hasPrivateKey(forFirst));
    EXPECT_EQ(folderContents("MY").size(), 2u);
    EXPECT_TRUE(folderContents("AddressBook").empty());

    // The legacy reference of a generated key hashes and signs itself.
    const Bytes data = bytesOf("legacy signature");
    // Each name is lower-cased for openssl dgst, so "SHA256" becomes "sha256".
    for (const char* digest : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
        std::string lower = digest;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_TRUE(commandLineVerifies(forFirst, lower, data, repository.signData(data, first.privateKeyRef, digest)))
            << digest;
    }
    // MD5 is refused when the hash is created, as a CapiException naming CryptCreateHash.
    try {
        repository.signData(data, first.privateKeyRef, "MD5");
        ADD_FAILURE();
    } catch (const CapiException& e) {
        EXPECT_NE(std::string(e.what()).find("(CryptCreateHash)"), std::string::npos) << e.what();
    }
    // It has no key-storage handle for digests or decryption.
    EXPECT_THROW(repository.signDigest("SHA256", Bytes(32, 1), first.privateKeyRef), SignatureException);
    EXPECT_THROW(repository.decryptWithKey(Bytes(256, 1), first.privateKeyRef), DecryptionException);
}

// ---------------------------------------------------------------------------
// Archives in and out

TEST_F(SystemKeysTest, ACommandLineArchiveIsRestoredWithItsKeyAndNameOnTheHolder) {
    // The holder has UTF-8 names; its archive also carries the intermediate, which is restored to
    // MY without a key or a friendly name.
    const TestCert& holder = testPki().utf8Names();
    ArchiveRepository archive = commandLineArchive(holder, "restore-me");
    SystemRepository repository;
    // An error code left over from an earlier call is no failure of the import.
    platform::setLastError(platform::err::NteBadKeyset);
    repository.importArchive(archive, false);

    const auto my = open("MY");
    const auto holderInMy = my.find(platform::sha1Of(bytesOf(holder.certDer())));
    const auto caInMy = my.find(platform::sha1Of(bytesOf(testPki().intermediate().certDer())));
    ASSERT_TRUE(holderInMy && caInMy);
    // The holder's name, decoded from its UTF-8, not the authority's.
    EXPECT_EQ(holderInMy->friendlyName(), std::wstring(L"Jo\u00e3o A\u00e7\u00e3o"));
    EXPECT_FALSE(caInMy->friendlyName());
    EXPECT_FALSE(caInMy->keyProviderInfo());
    EXPECT_TRUE(repository.hasPrivateKey(cert(holder)));
    EXPECT_FALSE(repository.hasPrivateKey(cert(testPki().intermediate())));
    // The import leaves no error code behind, not even the one set before it.
    EXPECT_EQ(platform::lastError(), 0u);

    const Bytes data = bytesOf("restored signature");
    EXPECT_TRUE(commandLineVerifies(cert(holder), "sha256", data, repository.sign(data, cert(holder), "SHA256")));

    // Decrypting what the command line encrypted for the holder.
    holder.writeCertPem(root_.path() / "enc.pem");
    test::writeFile(root_.path() / "secret.txt", "the session key");
    ASSERT_EQ(test::runCommand("openssl pkeyutl -encrypt -certin -inkey '" + path("enc.pem") + "' -in '" +
                               path("secret.txt") + "' -out '" + path("secret.bin") + "'")
                  .status,
              0);
    const Bytes ciphertext = bytesOf(test::readFile(root_.path() / "secret.bin"));
    EXPECT_EQ(textOf(repository.decrypt(ciphertext, cert(holder))), "the session key");
    Bytes damaged = ciphertext;
    // Flipping one bit of the ciphertext must surface as a DecryptionException, not as wrong
    // plaintext.
    damaged[5] ^= 0x40;
    EXPECT_THROW(repository.decrypt(damaged, cert(holder)), DecryptionException);
}

// The certificate is already in MY, either without a key link or linked to a container that does
// not exist; restoring its archive must give it a working key in both cases.
TEST_F(SystemKeysTest, RestoringACertificateAlreadyInMyBringsBackAMissingOrBrokenKey) {
    const TestCert& holder = testPki().person();
    const struct {
        const char* name;
        std::optional<platform::KeyProviderInfo> link;
    } cases[] = {
        {"no key", std::nullopt},
        {"dangling link", platform::KeyProviderInfo{L"gone", L"", 0, platform::KeyProviderKind::Cng, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root("velko-restore");
        // Each case gets its own platform root, so the store starts empty and nothing carries over
        // from the previous case.
        test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
        const auto present = put("MY", holder);
        ASSERT_TRUE(present);
        if (c.link) {
            ASSERT_TRUE(present->setKeyProviderInfo(c.link));
        }
        SystemRepository repository;
        EXPECT_FALSE(repository.hasPrivateKey(cert(holder)));
        ArchiveRepository archive = commandLineArchive(holder, "again");
        repository.importArchive(archive, false);
        EXPECT_TRUE(repository.hasPrivateKey(cert(holder)));
        const Bytes data = bytesOf("after restore");
        EXPECT_TRUE(commandLineVerifies(cert(holder), "sha1", data, repository.sign(data, cert(holder), "SHA1")));
    }
}

// The same archive is restored twice; the second import must leave the key files, their contents
// and MY's files as the first import left them.
TEST_F(SystemKeysTest, RestoringWhatMyAlreadyHoldsWithItsKeyLeavesTheKeyFolderAsItWas) {
    const TestCert& holder = testPki().person();
    // Maps each key file's name to its contents.
    const auto keyFiles = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(keysFolder()))
            files[entry.path().filename().string()] = test::readFile(entry.path());
        return files;
    };
    SystemRepository repository;
    ArchiveRepository archive = commandLineArchive(holder, "twice");
    repository.importArchive(archive, false);
    const auto first = keyFiles();
    // The first restore creates exactly one key file.
    ASSERT_EQ(first.size(), 1u);
    const auto storeFiles = folderContents("MY");

    ArchiveRepository again = commandLineArchive(holder, "twice");
    repository.importArchive(again, false);
    const auto second = keyFiles();
    const auto names = [](const std::map<std::string, std::string>& files) {
        std::vector<std::string> out;
        for (const auto& [name, text] : files) out.push_back(name);
        return out;
    };
    EXPECT_EQ(names(second), names(first));
    EXPECT_TRUE(second == first) << "a key file changed";  // keys are not printed
    EXPECT_EQ(folderContents("MY"), storeFiles);
    EXPECT_EQ(platform::lastError(), 0u);
    const Bytes data = bytesOf("after the second restore");
    EXPECT_TRUE(commandLineVerifies(cert(holder), "sha256", data, repository.sign(data, cert(holder), "SHA256")));
}

// The export is read back two ways: openssl pkcs12 lists its encryption and key, and exportArchive
// gives an ArchiveRepository that signs for the holder.
TEST_F(SystemKeysTest, AnExportIsALegacyArchiveThatTheCommandLineAndTheArchiveRead) {
    const TestCert& holder = testPki().person();
    SystemRepository repository;
    ArchiveRepository restored = commandLineArchive(holder, "x");
    repository.importArchive(restored, false);

    const auto context = open("MY").find(platform::sha1Of(bytesOf(holder.certDer())));
    ASSERT_TRUE(context);
    std::stringstream pfx;
    systemstore::exportPfx(*context, pfx);
    test::writeFile(root_.path() / "export.p12", pfx.str());
    // -legacy lets openssl read the older RC2-based encryption, whose name the listing must show;
    // -nodes prints the key unencrypted, which gives BEGIN PRIVATE KEY, and 2>&1 merges both
    // streams into the output.
    const auto info = test::runCommand("openssl pkcs12 -info -legacy -nodes -passin pass:8062 -in '" +
                                       path("export.p12") + "' 2>&1");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("BEGIN PRIVATE KEY"), std::string::npos);

    ArchiveRepository exported = repository.exportArchive(cert(holder));
    // exportArchive returns an archive that is already open, so it signs without a login.
    EXPECT_EQ(exported.state(), ArchiveRepository::ArchiveOpened);
    const Bytes digest(32, 0x17);
    const Bytes signature = exported.signHash(digest, cert(holder), "SHA256");
    EXPECT_TRUE(verifyRsaSignature(cert(holder).getPublicKey(), signature, "SHA256", digest));
}

// Three refusals of exportArchive: no key, a key that may not be exported, and a certificate the
// store does not hold.
TEST_F(SystemKeysTest, ExportsWithoutAKeyOrWithALockedKeyNameTheReason) {
    SystemRepository repository;
    repository.addCertificate(cert(testPki().company()));  // "AddressBook", no key
    try {
        repository.exportArchive(cert(testPki().company()));
        ADD_FAILURE();
    } catch (const CertificateHasNoAssociatedPrivateKeyException& e) {
        EXPECT_STREQ(e.what(), "Error while extracting certificate: Certificate has no associated private key");
    }

    // A key imported without the exportable flag stays where it is.
    const std::string p12 = testPki().person().pkcs12Der("locked");
    // Imported into a store of its own, then each certificate is copied into MY together with its
    // key link.
    auto locked = platform::importPfx(bytesOf(p12), L"locked", {false});
    ASSERT_TRUE(locked);
    auto my = open("MY");
    for (const auto& context : locked->certificates()) ASSERT_TRUE(my.addContext(*context, platform::AddDisposition::Newer));
    try {
        repository.exportArchive(cert(testPki().person()));
        ADD_FAILURE();
    } catch (const PrivateKeyIsNotExtractableException& e) {
        EXPECT_STREQ(e.what(), "Error while extracting certificate: Private key is not extractable");
    }
    // The root was never added, so the lookup fails before any question of keys.
    EXPECT_THROW(repository.exportArchive(cert(testPki().root())), CertificateNotFoundException);
}

// ---------------------------------------------------------------------------
// Key references

TEST_F(SystemKeysTest, AKeyReferenceServesManyOperationsAndIsReleasedOnce) {
    const TestCert& holder = testPki().person();
    SystemRepository repository;
    ArchiveRepository archive = commandLineArchive(holder, "k");
    repository.importArchive(archive, false);

    // A reference from getPrivateKey is a CNG key that the caller must free; it serves repeated
    // signing and refuses bad input by throwing.
    PrivateKeyRef key = repository.getPrivateKey(cert(holder));
    const auto handle = privateKeyAs<WindowsPrivateKeyRef>(key);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isCng());
    EXPECT_TRUE(handle->callerFree());
    const Bytes digest(32, 0x33);
    for (int i = 0; i < 2; ++i) {
        const Bytes signature = repository.signDigest("SHA256", digest, key);
        EXPECT_TRUE(verifyRsaSignature(cert(holder).getPublicKey(), signature, "SHA256", digest));
    }
    // Failures are failures, never an empty signature.
    EXPECT_THROW(repository.signDigest("SHA256", Bytes(20, 1), key), SignatureException);
    EXPECT_THROW(repository.signDigest("MD5", Bytes(16, 1), key), SignatureException);
    EXPECT_THROW(repository.decryptWithKey(Bytes(256, 1), key), DecryptionException);

    // The first release frees the key and reports true; the second has nothing to free, callerFree
    // turns false, and every later operation through the reference throws.
    EXPECT_TRUE(handle->release());
    EXPECT_FALSE(handle->release());
    EXPECT_FALSE(handle->callerFree());
    EXPECT_THROW(repository.signDigest("SHA256", digest, key), SignatureException);
    EXPECT_THROW(repository.decryptWithKey(Bytes(256, 1), key), DecryptionException);

    // Never used: dropping it releases it.
    { PrivateKeyRef unused = repository.getPrivateKey(cert(holder)); }

    // References of other stores are refused, not misread.
    struct Foreign : PrivateKeyHandle {};
    // A handle type local to this test: it is not a WindowsPrivateKeyRef, so each operation throws
    // its own exception class.
    const PrivateKeyRef foreign = makePrivateKeyRef<Foreign>();
    EXPECT_THROW(repository.signDigest("SHA256", digest, foreign), SignatureException);
    EXPECT_THROW(repository.signData(digest, foreign, "SHA256"), SignatureException);
    EXPECT_THROW(repository.decryptWithKey(digest, foreign), DecryptionException);
}

// The company certificate is in AddressBook without a key. hasPrivateKey reports false and sets no
// error code, while getPrivateKey throws a CapiException naming CryptAcquireCertificatePrivateKey.
TEST_F(SystemKeysTest, ACertificateWithoutAReachableKeyHasNone) {
    SystemRepository repository;
    put("AddressBook", testPki().company());
    EXPECT_FALSE(repository.hasPrivateKey(cert(testPki().company())));
    EXPECT_EQ(platform::lastError(), 0u);
    try {
        repository.getPrivateKey(cert(testPki().company()));
        ADD_FAILURE();
    } catch (const CapiException& e) {
        EXPECT_NE(std::string(e.what()).find("(CryptAcquireCertificatePrivateKey)"), std::string::npos);
    }
    // sign converts that failure into a SignatureException.
    EXPECT_THROW(repository.sign(bytesOf("x"), cert(testPki().company()), "SHA256"), SignatureException);
    // A certificate that is in no store gives CertificateNotFoundException rather than false.
    EXPECT_THROW(repository.hasPrivateKey(cert(testPki().root())), CertificateNotFoundException);
}

TEST_F(SystemKeysTest, TheCopyInMyIsTheOneFound) {
    const TestCert& holder = testPki().person();
    // The same certificate sits in AddressBook and ROOT without a key before the restore adds it
    // to MY with one.
    put("AddressBook", holder);
    put("ROOT", holder);
    SystemRepository repository;
    ArchiveRepository archive = commandLineArchive(holder, "first");
    repository.importArchive(archive, false);
    // "MY" comes first: its copy has the key, the others do not.
    EXPECT_TRUE(repository.hasPrivateKey(cert(holder)));
}

}  // namespace
}  // namespace velko::signer::systemtest
