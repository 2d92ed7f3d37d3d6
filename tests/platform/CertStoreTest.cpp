/*
 * Tests for CertStore, covering system stores kept as folders of files named by the certificate's
 * SHA-1 hex, and in-memory stores. They check how the Newer and Always dispositions treat copies,
 * that malformed DER is rejected, lookup by several spellings of the fingerprint, that mismatched
 * files in a folder are ignored, that parsed certificates match their bytes, enumeration order,
 * validation of store names, and persistence of properties. Failures are read back through
 * platform::lastError(), which is often cleared before a call so that each check sees only that
 * call's code. The last test forks two processes that write to one store at the same time.
 */
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/CertStore.h"
#include "platform/LastError.h"
#include "tests/platform/StoreTestFixture.h"

namespace velko::test::store {
namespace {

using platform::AddDisposition;
using platform::CertContextPtr;
using platform::CertStore;
using platform::KeyProviderInfo;
using platform::KeyProviderKind;
namespace err = platform::err;

// Collects the SHA-1 hex of each certificate in the order certificates() yields them, so a test
// can check both which certificates are present and their order.
std::vector<std::string> hexesOf(const CertStore& store) {
    std::vector<std::string> out;
    for (const auto& context : store.certificates()) out.push_back(context->sha1Hex());
    return out;
}

TEST_F(StoreTest, SystemStoreAddNewerRefusesAnEqualCopyAndAlwaysReplacesIt) {
    CertStore my = open("MY");
    const TestCert cert = leafCert(1);
    CertContextPtr added;
    // A new certificate added with Newer becomes one file named by its SHA-1 hex plus ".der",
    // holding exactly its DER bytes. added receives the stored context.
    ASSERT_TRUE(my.addEncoded(derOf(cert), AddDisposition::Newer, &added));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->storeName(), "MY");
    const auto file = storeFolder("MY") / (added->sha1Hex() + ".der");
    EXPECT_EQ(readFile(file), toString(derOf(cert)));

    // The friendly name marks the stored copy, so the check below can show that a refused Newer
    // add, which sets CryptEExists, leaves the copy and its properties untouched.
    ASSERT_TRUE(added->setFriendlyName(std::wstring(L"kept")));
    EXPECT_FALSE(my.addEncoded(derOf(cert), AddDisposition::Newer));
    EXPECT_EQ(platform::lastError(), err::CryptEExists);
    EXPECT_EQ(my.find(added->sha1())->friendlyName(), std::wstring(L"kept"));

    // One file per certificate: "always" replaces the copy and its properties.
    EXPECT_TRUE(my.addEncoded(derOf(cert), AddDisposition::Always));
    // The successful add resets lastError to Success, replacing the CryptEExists left by the
    // refused add.
    EXPECT_EQ(platform::lastError(), err::Success);
    EXPECT_EQ(hexesOf(my), std::vector<std::string>{added->sha1Hex()});
    // The friendly name is gone because Always replaced the properties along with the copy.
    EXPECT_FALSE(my.find(added->sha1())->friendlyName());
}

TEST_F(StoreTest, MemoryStoreAlwaysKeepsDuplicatesAndNewerDoesNot) {
    CertStore memory = CertStore::openMemory();
    const TestCert a = leafCert(1);
    const TestCert b = leafCert(2);
    EXPECT_TRUE(memory.addEncoded(derOf(a), AddDisposition::Newer));
    EXPECT_FALSE(memory.addEncoded(derOf(a), AddDisposition::Newer));
    EXPECT_EQ(platform::lastError(), err::CryptEExists);
    EXPECT_TRUE(memory.addEncoded(derOf(b), AddDisposition::Newer));
    // Unlike in a system store, Always appends a second entry for a certificate that is already
    // present.
    EXPECT_TRUE(memory.addEncoded(derOf(a), AddDisposition::Always));
    const auto a1 = platform::sha1Hex(platform::sha1Of(derOf(a)));
    const auto b1 = platform::sha1Hex(platform::sha1Of(derOf(b)));
    EXPECT_EQ(hexesOf(memory), (std::vector<std::string>{a1, b1, a1}));  // order of adding
    EXPECT_TRUE(memory.isMemory());
    // A memory store has no backing folder, so folder() returns an empty path.
    EXPECT_TRUE(memory.folder().empty());
}

TEST_F(StoreTest, BytesThatAreNotOneCertificateAreRefusedAndNothingIsWritten) {
    CertStore ca = open("CA");
    const TestCert cert = leafCert(1);
    // trailing is a valid certificate followed by one extra zero byte, so the input is more than
    // exactly one certificate.
    platform::Bytes trailing = derOf(cert);
    trailing.push_back(0);
    const platform::Bytes der = derOf(cert);
    // truncated is the same certificate with its last ten bytes dropped.
    platform::Bytes truncated(der.begin(), der.end() - 10);
    platform::Bytes badInside = derOf(cert);
    badInside[4] = 0x04;  // the inner SEQUENCE becomes an OCTET STRING
    for (const auto& bytes : {platform::Bytes{}, toBytes("not a certificate"), trailing, truncated, badInside}) {
        // Clearing lastError first proves that this add set CryptEBadEncode, rather than an
        // earlier call.
        platform::setLastError(0);
        EXPECT_FALSE(ca.addEncoded(bytes, AddDisposition::Always));
        EXPECT_EQ(platform::lastError(), err::CryptEBadEncode);
    }
    // None of the five rejected inputs leaves a file in the CA folder.
    EXPECT_TRUE(std::filesystem::is_empty(storeFolder("CA")));
}

TEST_F(StoreTest, FindBySha1AnswersTheStoredCertificateAndNothingForAnythingElse) {
    CertStore my = open("MY");
    CertStore memory = CertStore::openMemory();
    const TestCert cert = leafCert(7);
    ASSERT_TRUE(my.addEncoded(derOf(cert), AddDisposition::Newer));
    ASSERT_TRUE(memory.addEncoded(derOf(cert), AddDisposition::Newer));
    const std::string hex = platform::sha1Hex(platform::sha1Of(derOf(cert)));

    // Builds two more spellings of the fingerprint: lower-case pairs separated by spaces ("ab cd
    // ..."), and upper-case pairs separated by colons ("AB:CD:...").
    std::string spaced, upperColons;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        spaced += (i ? " " : "") + hex.substr(i, 2);
        upperColons += (i ? ":" : "") + hex.substr(i, 2);
    }
    std::transform(upperColons.begin(), upperColons.end(), upperColons.begin(), ::toupper);
    for (const CertStore* store : {&my, &memory}) {
        for (const std::string& text : {hex, spaced, upperColons}) {
            CertContextPtr found = store->find(text);
            ASSERT_TRUE(found) << text;
            EXPECT_EQ(found->encoded(), derOf(cert));
            EXPECT_EQ(platform::lastError(), err::Success);
        }
        // Forty zeros is a well-formed fingerprint that matches no stored certificate.
        const std::string absent(40, '0');
        // Each of these must miss: an empty string, a lone separator, 39, 38 or 41 digits, a
        // non-hex first pair, trailing junk after the hex, and the absent fingerprint.
        for (const std::string& text : {std::string(), std::string(" "), std::string(":"), hex.substr(0, 39),
                                        hex + "0", hex.substr(0, 38), "zz" + hex.substr(2), hex + "  x", absent}) {
            platform::setLastError(0);
            EXPECT_FALSE(store->find(text)) << "'" << text << "'";
            EXPECT_EQ(platform::lastError(), err::CryptENotFound) << "'" << text << "'";
        }
    }
    // An empty store answers an empty fingerprint the same way.
    EXPECT_FALSE(open("ROOT").find(""));
    EXPECT_FALSE(CertStore::openMemory().find(""));
}

TEST_F(StoreTest, AFileThatIsNotWhatItsNameSaysIsNeitherFoundNorListedAndIsRepairedByAdding) {
    CertStore ab = open("AddressBook");
    const TestCert good = leafCert(1);
    const TestCert other = leafCert(2);
    ASSERT_TRUE(ab.addEncoded(derOf(good), AddDisposition::Newer));
    const std::string hex = platform::sha1Hex(platform::sha1Of(derOf(good)));
    // The file named after good's hash now holds other's bytes, so its name and its content
    // disagree.
    writeFile(storeFolder("AddressBook") / (hex + ".der"), toString(derOf(other)));  // wrong content
    writeFile(storeFolder("AddressBook") / "notes.txt", "ignored");
    writeFile(storeFolder("AddressBook") / (std::string(40, 'A') + ".der"), toString(derOf(other)));  // upper case
    // Well-formed DER under its own SHA-1, but no certificate.
    const platform::Bytes notACertificate{0x30, 0x03, 0x02, 0x01, 0x05};
    const std::string junk = platform::sha1Hex(platform::sha1Of(notACertificate));
    writeFile(storeFolder("AddressBook") / (junk + ".der"), toString(notACertificate));

    EXPECT_FALSE(ab.find(hex));
    EXPECT_EQ(platform::lastError(), err::CryptENotFound);
    EXPECT_FALSE(ab.find(junk));
    EXPECT_EQ(platform::lastError(), err::CryptENotFound);
    // Lookup and listing both skip every file in the folder, including the one bearing good's
    // name.
    EXPECT_TRUE(ab.certificates().empty());

    // Adding good with Newer succeeds because the mismatched file does not count as a copy. The
    // add then stores the right bytes under that name, so the lookup works again.
    EXPECT_TRUE(ab.addEncoded(derOf(good), AddDisposition::Newer));
    ASSERT_TRUE(ab.find(hex));
    EXPECT_EQ(hexesOf(ab), std::vector<std::string>{hex});
}

// Readers take the context's parsed certificate instead of decoding the bytes
// again, so it must be the certificate of exactly those bytes, however the
// context was made.
TEST_F(StoreTest, EveryContextCarriesTheCertificateOfItsOwnBytes) {
    // Re-encodes the context's parsed X509 with i2d_X509. A negative length from a failed encoding
    // becomes an empty result, so the comparison fails instead of building a range from a bad
    // length.
    auto derOfParsed = [](const CertContextPtr& context) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(const_cast<X509*>(context->x509()), &der);
        platform::Bytes out(der, der + std::max(length, 0));
        OPENSSL_free(der);
        return out;
    };
    const TestCert first = leafCert(11);
    const TestCert second = leafCert(12);
    CertStore ca = open("CA");
    CertStore memory = CertStore::openMemory();
    CertContextPtr added, copied;
    ASSERT_TRUE(ca.addEncoded(derOf(first), AddDisposition::Newer, &added));
    ASSERT_TRUE(ca.addEncoded(derOf(second), AddDisposition::Newer));
    ASSERT_TRUE(memory.addContext(*added, AddDisposition::Newer, &copied));
    // Contexts from several sources: the one returned by adding, its copy in memory, a lookup, and
    // the two listed by a fresh handle to CA, five in all.
    std::vector<CertContextPtr> contexts{added, copied, ca.find(added->sha1())};
    for (const auto& context : open("CA").certificates()) contexts.push_back(context);
    ASSERT_EQ(contexts.size(), 5u);
    for (const auto& context : contexts) {
        ASSERT_TRUE(context && context->x509());
        EXPECT_EQ(derOfParsed(context), context->encoded());
    }
}

TEST_F(StoreTest, EnumerationIsInSha1OrderWhateverTheOrderOfAddingAndStopsWhenAsked) {
    CertStore root = open("ROOT");
    std::vector<std::string> expected;
    // The serials are added out of order, and expected is then sorted. The listing must follow
    // sorted SHA-1 hex, which bears no relation to serial or to the order of adding.
    for (long serial : {5, 3, 9, 1, 7}) {
        const TestCert cert = leafCert(serial);
        ASSERT_TRUE(root.addEncoded(derOf(cert), AddDisposition::Newer));
        expected.push_back(platform::sha1Hex(platform::sha1Of(derOf(cert))));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hexesOf(root), expected);
    EXPECT_EQ(hexesOf(open("ROOT")), expected);  // another handle, same order

    int visits = 0;
    // forEach stops as soon as the callback returns false. The second call returns false, so
    // visits ends at 2, and forEach still reports true after the early stop.
    EXPECT_TRUE(root.forEach([&visits](const CertContextPtr&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
}

TEST_F(StoreTest, UnknownStoreNamesAreRefused) {
    // Only exact known names are accepted. A lower-case name, a differently cased name, an empty
    // name, a path and an unknown name each fail with InvalidParameter.
    for (const char* name : {"my", "Root", "", "../MY", "Trust"}) {
        EXPECT_FALSE(CertStore::openSystem(name)) << name;
        EXPECT_EQ(platform::lastError(), err::InvalidParameter);
    }
}

TEST_F(StoreTest, PropertiesSurviveAReopenAndTravelWithAnAddedContext) {
    // The name mixes accented and CJK characters, a percent sequence, "=", a newline and a tab,
    // all of which must come back unchanged after a reopen.
    const std::wstring name = L"Jos\u00e9 da Silva %41 = ok\nline two\t\u4e2d";
    KeyProviderInfo link;
    link.containerName = L"container/with:odd%chars";
    link.providerName = L"Microsoft Enhanced RSA and AES Cryptographic Provider";
    link.providerType = platform::kProvRsaAes;
    link.kind = KeyProviderKind::CryptoApi;
    link.keySpec = platform::kAtSignature;
    link.flags = 0;

    // Set in memory, then added to "MY": the properties come along.
    CertStore memory = CertStore::openMemory();
    const TestCert cert = leafCert(3);
    CertContextPtr inMemory;
    ASSERT_TRUE(memory.addEncoded(derOf(cert), AddDisposition::Newer, &inMemory));
    ASSERT_TRUE(inMemory->setFriendlyName(name));
    ASSERT_TRUE(inMemory->setKeyProviderInfo(link));
    CertStore my = open("MY");
    ASSERT_TRUE(my.addContext(*inMemory, AddDisposition::Newer));

    CertContextPtr reread = open("MY").find(inMemory->sha1());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->friendlyName(), name);
    EXPECT_EQ(reread->keyProviderInfo(), link);

    // Changing one property leaves the other alone, also when it was changed
    // through another context after this one was read.
    CertContextPtr stale = my.find(inMemory->sha1());
    link.kind = KeyProviderKind::Cng;
    ASSERT_TRUE(reread->setKeyProviderInfo(link));
    ASSERT_TRUE(stale->setFriendlyName(std::wstring(L"renamed")));
    // Re-read after both writes, each setter changed only its own property. The rename made
    // through stale did not restore the key provider info that stale had read earlier.
    reread = my.find(inMemory->sha1());
    EXPECT_EQ(reread->friendlyName(), std::wstring(L"renamed"));
    EXPECT_EQ(reread->keyProviderInfo(), link);

    ASSERT_TRUE(reread->setFriendlyName(std::nullopt));
    ASSERT_TRUE(reread->setKeyProviderInfo(std::nullopt));
    EXPECT_FALSE(my.find(inMemory->sha1())->friendlyName());
    // Clearing both properties removes the ".props" file entirely.
    EXPECT_FALSE(std::filesystem::exists(storeFolder("MY") / (reread->sha1Hex() + ".props")));

    // A certificate that has left the store takes no properties.
    std::filesystem::remove(storeFolder("MY") / (reread->sha1Hex() + ".der"));
    EXPECT_FALSE(reread->setFriendlyName(std::wstring(L"late")));
    // The setter fails even though the context is still held, because its ".der" file is gone.
    EXPECT_EQ(platform::lastError(), err::CryptENotFound);
}

// Two processes add to one store at once: every certificate arrives intact,
// and property changes on a shared certificate do not overwrite each other.
TEST_F(StoreTest, TwoProcessesAddingAtOnceLoseNothing) {
    // kEach certificates are added by one child only, and kShared by both children. With common,
    // 2*120+40+1 = 281 certificates are expected at the end.
    constexpr int kEach = 120;
    constexpr int kShared = 40;
    std::vector<TestCert> certs;
    for (int i = 0; i < 2 * kEach + kShared; ++i) certs.push_back(leafCert(1000 + i));
    CertStore ca = open("CA");
    const TestCert common = leafCert(99);
    CertContextPtr commonContext;
    ASSERT_TRUE(ca.addEncoded(derOf(common), AddDisposition::Newer, &commonContext));

    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            auto store = CertStore::openSystem("CA");
            auto mine = store->find(commonContext->sha1());
            // Exit code 2 marks a child that could not find the common certificate.
            if (!mine) ::_exit(2);
            for (int i = 0; i < kEach + kShared; ++i) {
                // Each child adds its own share and then the shared tail.
                const int index = i < kEach ? child * kEach + i : 2 * kEach + (i - kEach);
                const bool ok = store->addEncoded(derOf(certs[index]), AddDisposition::Newer);
                // A shared certificate may already have been added by the other child, so
                // CryptEExists counts as a failure only outside the shared tail.
                if (!ok && !(index >= 2 * kEach && platform::lastError() == err::CryptEExists)) ++failures;
                // Every tenth step, child 0 renames the common certificate and child 1 changes its
                // key provider info, so both processes write properties of one certificate at the
                // same time.
                if (i % 10 == 0) {
                    bool set;
                    if (child == 0) {
                        set = mine->setFriendlyName(L"name " + std::to_wstring(i));
                    } else {
                        KeyProviderInfo link;
                        link.containerName = L"c" + std::to_wstring(i);
                        set = mine->setKeyProviderInfo(link);
                    }
                    if (!set) ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> expected{platform::sha1Hex(platform::sha1Of(derOf(common)))};
    for (const auto& cert : certs) expected.push_back(platform::sha1Hex(platform::sha1Of(derOf(cert))));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hexesOf(open("CA")), expected);
    // rfind with position 0 tests whether a file name starts with ".tmp", so no temporary file may
    // remain after the children finish.
    for (const auto& entry : std::filesystem::directory_iterator(storeFolder("CA")))
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos) << entry.path();

    CertContextPtr shared = open("CA").find(commonContext->sha1());
    ASSERT_TRUE(shared);
    // The last property writes happen at i=150, the largest multiple of ten below 160. Both final
    // values must be present, showing that neither child's write erased the other's property.
    EXPECT_EQ(shared->friendlyName(), std::wstring(L"name 150"));
    ASSERT_TRUE(shared->keyProviderInfo());
    EXPECT_EQ(shared->keyProviderInfo()->containerName, L"c150");
}

}  // namespace
}  // namespace velko::test::store
