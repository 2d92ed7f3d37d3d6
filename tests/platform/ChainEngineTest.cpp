#include <gtest/gtest.h>

#include "platform/ChainEngine.h"
#include "platform/LastError.h"
#include "tests/platform/StoreTestFixture.h"

namespace velko::test::store {
namespace {

using platform::AddDisposition;
using platform::CertContextPtr;
using platform::ChainEngine;
namespace trust = platform::trust;

// Self-signed and marked as no authority: never a root.
const TestCert& alone() {
    static const TestCert cert = [] {
        CertOptions options;
        options.subject = parseName("/O=Velko Test/CN=Alone");
        options.key = sharedKey();
        options.extraExtensions = {{"basicConstraints", "critical,CA:FALSE"}};
        return issue(options);
    }();
    return cert;
}

class ChainEngineTest : public StoreTest {
protected:

    void put(const char* store, const TestCert& cert) {
        ASSERT_TRUE(open(store).addEncoded(derOf(cert), AddDisposition::Newer));
    }

    std::vector<platform::Bytes> encodedOf(const platform::CertChain& chain) {
        std::vector<platform::Bytes> out;
        for (const auto& e : chain.elements) out.push_back(e->encoded());
        return out;
    }

    // Root, intermediate (issued by the root) and two end entities it issued,
    // one of them expired a day ago.
    const TestCert* root_ = &testPki().root();
    const TestCert* intermediate_ = &testPki().intermediate();
    const TestCert* leaf_ = &testPki().person();
    const TestCert* expired_ = &testPki().expired();
    const TestCert* selfSigned_ = &alone();
};

TEST_F(ChainEngineTest, StatusBitsAndElementsForEachKindOfChain) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const TestCert*>> stores;
        const TestCert* subject;
        std::uint32_t status;
        std::vector<const TestCert*> elements;
    };
    const Case cases[] = {
        {"complete", {{"ROOT", root_}, {"CA", intermediate_}, {"MY", leaf_}}, leaf_, trust::NoError,
         {leaf_, intermediate_, root_}},
        {"intermediate in AddressBook", {{"ROOT", root_}, {"AddressBook", intermediate_}}, leaf_, trust::NoError,
         {leaf_, intermediate_, root_}},
        {"missing intermediate", {{"ROOT", root_}, {"MY", leaf_}}, leaf_, trust::IsPartialChain, {leaf_}},
        {"expired leaf", {{"ROOT", root_}, {"CA", intermediate_}}, expired_, trust::IsNotTimeValid,
         {expired_, intermediate_, root_}},
        {"root only in CA", {{"CA", root_}, {"CA", intermediate_}}, leaf_, trust::IsUntrustedRoot,
         {leaf_, intermediate_, root_}},
        {"self-signed, not a root", {}, selfSigned_, trust::IsUntrustedRoot, {selfSigned_}},
        {"the root itself", {{"ROOT", root_}}, root_, trust::NoError, {root_}},
        // Every problem is reported, not only the first one met.
        {"expired and partial", {{"ROOT", root_}}, expired_, trust::IsNotTimeValid | trust::IsPartialChain,
         {expired_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* store : {"MY", "AddressBook", "CA", "ROOT"})
            for (const auto& entry : std::filesystem::directory_iterator(open(store).folder()))
                std::filesystem::remove(entry.path());
        for (const auto& [store, cert] : c.stores) put(store, *cert);

        auto engine = ChainEngine::currentUser();
        ASSERT_TRUE(engine);
        auto subject = platform::CertStore::openMemory();
        CertContextPtr context;
        ASSERT_TRUE(subject.addEncoded(derOf(*c.subject), AddDisposition::Newer, &context));
        auto chain = engine->build(*context);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->errorStatus, c.status);
        std::vector<platform::Bytes> expected;
        for (const TestCert* e : c.elements) expected.push_back(derOf(*e));
        EXPECT_EQ(encodedOf(*chain), expected);
    }
}

TEST_F(ChainEngineTest, ElementsFromTheStoresCarryTheirPropertiesAndTimeCanBeChosen) {
    put("ROOT", *root_);
    put("CA", *intermediate_);
    CertContextPtr inMy;
    ASSERT_TRUE(open("MY").addEncoded(derOf(*leaf_), AddDisposition::Newer, &inMy));
    ASSERT_TRUE(inMy->setFriendlyName(std::wstring(L"mine")));

    auto engine = ChainEngine::currentUser();
    ASSERT_TRUE(engine);
    auto chain = engine->build(*inMy);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->elements.size(), 3u);
    EXPECT_EQ(chain->elements[0]->friendlyName(), std::wstring(L"mine"));
    EXPECT_EQ(chain->elements[1]->storeName(), "CA");
    EXPECT_EQ(chain->elements[2]->storeName(), "ROOT");

    const std::time_t inTwoYears = std::time(nullptr) + 2 * 365 * 86400;
    chain = engine->build(*inMy, inTwoYears);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->errorStatus, trust::IsNotTimeValid);
}

}  // namespace
}  // namespace velko::test::store
