/*
 * Tests SystemRepository against system stores kept under a temporary platform root, covering
 * enumeration by kind mask, look-up by fingerprint with a one-entry cache, chain building,
 * addition into the store that fits a certificate, and how failures are reported. Each test first
 * uses the fixture's put to place fixture certificates straight into named stores, then builds a
 * SystemRepository and checks what it reports. Expected results are written as lists of fixtures
 * and turned into fingerprint lists, so every comparison is between two ordered vectors of
 * fingerprints.
 */
#include "signer/SystemRepository.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "signer/Exceptions.h"
#include "tests/signer/SystemRepositoryTestSupport.h"

namespace velko::signer::systemtest {
namespace {

using test::TestCert;
using test::TestPki;
using test::testPki;
using Then = Repository::Then;

// Maps fixtures to Certificate fingerprints in the order given, so expected lists compare element
// by element with what visit collects.
std::vector<std::string> fingerprintsOf(const std::vector<const TestCert*>& certs) {
    std::vector<std::string> out;
    for (const TestCert* c : certs) out.push_back(cert(*c).getFingerprint());
    return out;
}

// Records fingerprints in the order the walk reports them; the callback returns nothing, and the
// other tests show that such a callback lets the walk go on.
std::vector<std::string> visit(SystemRepository& repository, int mask) {
    std::vector<std::string> seen;
    repository.forEachCertificate(mask, [&seen](const Certificate& c) { seen.push_back(c.getFingerprint()); });
    return seen;
}

TEST_F(SystemStoreTest, TheMaskChoosesTheStoresAndFiltersTheirCertificates) {
    const TestPki& pki = testPki();
    put("MY", pki.person());
    put("AddressBook", pki.company());
    put("CA", pki.intermediate());
    put("CA", pki.root());
    put("ROOT", pki.root());
    // Within a store the order is the store's; "CA" holds two.
    std::vector<const TestCert*> ca{&pki.intermediate(), &pki.root()};
    // The store files are named by the SHA-1 hex of each certificate, and the test expects the two
    // "CA" entries in ascending order of that hex, so sorting here makes the expectation
    // independent of fixture order.
    std::sort(ca.begin(), ca.end(), [](const TestCert* a, const TestCert* b) { return hexOf(*a) < hexOf(*b); });

    // Bits 1 and 2 select "MY" and "AddressBook", 64 gives roots and 16 gives intermediates from
    // "CA"/"ROOT", and 4, 8 and 32 report nothing here; 64 | 1 yields the person before the root
    // because "MY" is walked first.
    const struct {
        int mask;
        std::vector<const TestCert*> expected;
    } cases[] = {
        // Every store in order; the root from "CA" only, not again from "ROOT".
        {255, {&pki.person(), &pki.company(), ca[0], ca[1]}},
        {1, {&pki.person()}},
        {2, {&pki.company()}},
        {3, {&pki.person(), &pki.company()}},
        {4, {}},
        {8, {}},
        {0, {}},
        {64, {&pki.root()}},                 // "CA" and "ROOT", one report
        {16, {&pki.intermediate()}},         // path length 0: issues only end entities
        {32, {}},
        {64 | 1, {&pki.person(), &pki.root()}},
    };
    // One repository serves every mask, so each walk has to start afresh with nothing carried over
    // from the previous mask.
    SystemRepository repository;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(visit(repository, c.mask), fingerprintsOf(c.expected));
    }
}

// Mask 4 | 8 names no store, so the walk must not even create the stores' folder; the second half
// shows that Then::Stop ends the walk at the first of two "MY" certificates.
TEST_F(SystemStoreTest, MasksWithoutAStoreOpenNoneAndStopEndsTheWalk) {
    SystemRepository repository;
    int calls = 0;
    repository.forEachCertificate(4 | 8, [&calls](const Certificate&) { ++calls; });
    EXPECT_EQ(calls, 0);
    // Opening a store creates its folder, so a missing "stores" folder proves that nothing was
    // opened.
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "stores"));

    put("MY", testPki().person());
    put("MY", testPki().company());
    repository.forEachCertificate(Repository::KindAll, [&calls](const Certificate&) {
        ++calls;
        return Then::Stop;
    });
    EXPECT_EQ(calls, 1);
    // Stores after the one where the callback stopped were never opened.
    EXPECT_FALSE(std::filesystem::exists(storeFolder("AddressBook")));
    EXPECT_FALSE(std::filesystem::exists(storeFolder("CA")));
}

// The person in both "MY" and "AddressBook" is reported twice, while the root in both "CA" and
// "ROOT" is reported once: only roots are de-duplicated.
TEST_F(SystemStoreTest, OnlyRootsAreReportedOnce) {
    put("MY", testPki().person());
    put("AddressBook", testPki().person());
    put("CA", testPki().root());
    put("ROOT", testPki().root());
    SystemRepository repository;
    EXPECT_EQ(visit(repository, Repository::KindAll),
              fingerprintsOf({&testPki().person(), &testPki().person(), &testPki().root()}));
}

// Failures inside the store become CertificateSearchingException, but an exception thrown by the
// callback must reach the caller as its own type, even when it is a CapiException.
TEST_F(SystemStoreTest, ACallbackExceptionPassesUnchangedAndTheRepositoryStaysUsable) {
    put("MY", testPki().person());
    SystemRepository repository;
    // Even the class that the store's own failures are translated from.
    EXPECT_THROW(repository.forEachCertificate(Repository::KindAll,
                                               [](const Certificate&) -> Then { throw CapiException(L"cb", "cb"); }),
                 CapiException);
    // A second full walk that succeeds shows that the thrown exception left no store half-open and
    // the repository unusable.
    EXPECT_EQ(visit(repository, Repository::KindAll), fingerprintsOf({&testPki().person()}));
}

// The first look-up finds the person in "AddressBook" and keeps it; deleting its file then shows
// whether later answers come from the kept entry or from the stores.
TEST_F(SystemStoreTest, LookUpSearchesInOrderAndCachesTheLastCertificate) {
    const TestCert& person = testPki().person();
    put("AddressBook", person);
    SystemRepository repository;
    EXPECT_EQ(repository.findByFingerprint(cert(person).getFingerprint()), cert(person));

    // The second look-up answers from the held entry without a store search.
    std::filesystem::remove(storeFolder("AddressBook") / (hexOf(person) + ".der"));
    EXPECT_EQ(repository.findByFingerprint(cert(person).getFingerprint()), cert(person));
    // A write through the repository drops it: the stores answer again.
    repository.addCertificate(cert(testPki().root()));
    // After addCertificate has dropped the kept entry, the deleted file leaves nothing to find.
    EXPECT_THROW(repository.findByFingerprint(cert(person).getFingerprint()), CertificateNotFoundException);

    // From inside an enumeration, the certificate being visited answers
    // itself even after its file is gone.
    put("CA", testPki().intermediate());
    // The walk visits the intermediate in "CA" and the root that was added to "ROOT" earlier; each
    // deletes its own file and must still be found, so found ends at 2.
    int found = 0;
    repository.forEachCertificate(Repository::KindAll, [&](const Certificate& c) {
        for (const char* store : {"CA", "ROOT"})
            std::filesystem::remove(storeFolder(store) / (platform::sha1Hex(platform::sha1Of(c.toDer())) + ".der"));
        if (repository.findByFingerprint(c.getFingerprint()) == c) ++found;
    });
    EXPECT_EQ(found, 2);
}

TEST_F(SystemStoreTest, EmptyOrMalformedFingerprintsAreNeverFound) {
    put("MY", testPki().person());
    const std::string good = cert(testPki().person()).getFingerprint();
    const std::string absent = cert(testPki().company()).getFingerprint();
    std::string upper = good;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    SystemRepository repository;
    // Empty text, a space, the good fingerprint with its first two characters replaced by "zz",
    // its first 56 characters, the good one with trailing text, and the fingerprint of a
    // certificate no store holds.
    const std::vector<std::string> texts{"", " ", "zz" + good.substr(2), good.substr(0, 56), good + " 00", absent};
    auto expectNotFound = [&repository](const std::string& text) {
        try {
            repository.findByFingerprint(text);
            ADD_FAILURE() << "found '" << text << "'";
        } catch (const CertificateNotFoundException& e) {
            // The message repeats the requested text exactly, so even an empty request gives a
            // well-defined message.
            EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + text);
        }
    };
    // A fresh repository holds no entry: nothing may match its empty cache.
    for (const std::string& text : texts) expectNotFound(text);
    // Neither may anything match while an entry is held or visited.
    EXPECT_EQ(repository.findByFingerprint(good), cert(testPki().person()));
    for (const std::string& text : texts) expectNotFound(text);
    // The visited certificate must not match malformed text either.
    repository.forEachCertificate(Repository::KindAll, [&](const Certificate&) {
        for (const std::string& text : texts) expectNotFound(text);
    });
    // The hexadecimal digits may come in either case.
    EXPECT_EQ(repository.findByFingerprint(upper), cert(testPki().person()));
}

// Each case gets its own temporary directory and points VELKO_PLATFORM_ROOT at it, so stores
// filled for one case are not seen by the next.
TEST_F(SystemStoreTest, ChainKindsFollowTheEnginesTrustErrors) {
    const TestPki& pki = testPki();
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const TestCert*>> stores;
        const TestCert* subject;
        int kind;
        std::vector<const TestCert*> chain;
    } cases[] = {
        {"complete", {{"ROOT", &pki.root()}, {"CA", &pki.intermediate()}, {"MY", &pki.person()}}, &pki.person(),
         CertificateChain::Complete, {&pki.person(), &pki.intermediate(), &pki.root()}},
        {"missing intermediate", {{"ROOT", &pki.root()}, {"MY", &pki.person()}}, &pki.person(),
         CertificateChain::Partial, {&pki.person()}},
        {"expired", {{"ROOT", &pki.root()}, {"CA", &pki.intermediate()}, {"MY", &pki.expired()}}, &pki.expired(),
         CertificateChain::NotValidInTime, {&pki.expired(), &pki.intermediate(), &pki.root()}},
        {"root only in CA", {{"CA", &pki.root()}, {"CA", &pki.intermediate()}, {"AddressBook", &pki.company()}},
         &pki.company(), CertificateChain::Other, {&pki.company(), &pki.intermediate(), &pki.root()}},
        {"the root itself", {{"ROOT", &pki.root()}}, &pki.root(), CertificateChain::Complete, {&pki.root()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root("velko-chain");
        test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
        for (const auto& [store, certificate] : c.stores) put(store, *certificate);
        SystemRepository repository;
        const CertificateChain chain = repository.getChain(cert(*c.subject));
        EXPECT_EQ(chain.kind, c.kind);
        std::vector<std::string> got;
        for (const Certificate& element : chain) got.push_back(element.getFingerprint());
        EXPECT_EQ(got, fingerprintsOf(c.chain));
    }
    SystemRepository repository;
    // With the company certificate and its issuers in none of the fixture's stores, getChain
    // throws not found instead of returning a chain.
    EXPECT_THROW(repository.getChain(cert(pki.company())), CertificateNotFoundException);
}

TEST_F(SystemStoreTest, AddedCertificatesGoToTheStoreOfTheirKindAndADuplicateAnswersFalse) {
    const TestPki& pki = testPki();
    // A self-signed certificate with an empty key usage and no CA markings still counts as a root.
    test::CertOptions unmarked;
    unmarked.subject = test::parseName("/CN=Unmarked self-signed");
    unmarked.keyUsage = "";
    const TestCert unmarkedRoot = test::issue(unmarked);
    const struct {
        const char* name;
        const TestCert* certificate;
        const char* store;
    } cases[] = {
        {"root", &pki.root(), "ROOT"},
        {"self-signed without CA markings", &unmarkedRoot, "ROOT"},
        {"version 1 self-signed", &pki.selfSignedV1(), "ROOT"},
        {"intermediate", &pki.intermediate(), "CA"},
        {"intermediate below another", &pki.lowerIntermediate(), "CA"},
        {"end entity without a waiting key", &pki.person(), "AddressBook"},
    };
    SystemRepository repository;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(repository.addCertificate(cert(*c.certificate)));
        const auto inStore = folderContents(c.store);
        EXPECT_NE(std::find(inStore.begin(), inStore.end(), hexOf(*c.certificate)), inStore.end());
        // Adding the same certificate again answers false and leaves the last platform error at 0,
        // so a duplicate is not treated as a failure.
        EXPECT_FALSE(repository.addCertificate(cert(*c.certificate)));
        EXPECT_EQ(platform::lastError(), 0u);
    }
    // None of the cases has a waiting key, so "MY" stays empty; "ROOT" gets the three self-signed
    // certificates and "CA" the two intermediates.
    EXPECT_TRUE(folderContents("MY").empty());
    EXPECT_EQ(folderContents("ROOT").size(), 3u);
    EXPECT_EQ(folderContents("CA").size(), 2u);
}

// A plain file named "stores" makes every store fail to open; searching and looking up report a
// searching error, while adding reports an addition error that names the failing call.
TEST_F(SystemStoreTest, AStoreThatCannotBeOpenedIsASearchOrAdditionError) {
    // A file where the stores' folder should be.
    test::writeFile(root_.path() / "stores", "not a folder");
    SystemRepository repository;
    EXPECT_THROW(visit(repository, Repository::KindAll), CertificateSearchingException);
    EXPECT_THROW(repository.findByFingerprint(cert(testPki().person()).getFingerprint()),
                 CertificateSearchingException);
    try {
        repository.addCertificate(cert(testPki().root()));
        ADD_FAILURE();
    } catch (const CertificateAdditionException& e) {
        EXPECT_NE(std::string(e.what()).find("(CertOpenSystemStore)"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace velko::signer::systemtest
