#include <gtest/gtest.h>

#include "platform/ChainEngine.h"
#include "platform/LastError.h"
#include "tests/platform/CertStoreTestPki.h"

namespace velko::test::store {
namespace {

using platform::AddDisposition;
using platform::CertContextPtr;
using platform::ChainEngine;
namespace trust = platform::trust;

class ChainEngineTest : public StoreTest {
protected:
    static void SetUpTestSuite() {
        root_ = new TestCert(makeCert({"Root", nullptr, true, 0, -10, 3650}));
        intermediate_ = new TestCert(makeCert({"Intermediate", root_, true, 1, -5, 1800, 2}));
        leaf_ = new TestCert(makeCert({"Leaf", intermediate_, false, 2, -1, 365, 3}));
        expired_ = new TestCert(makeCert({"Expired", intermediate_, false, 3, -30, -1, 4}));
        selfSigned_ = new TestCert(makeCert({"Alone", nullptr, false, 4}));
    }
    static void TearDownTestSuite() {
        for (TestCert* c : {root_, intermediate_, leaf_, expired_, selfSigned_}) delete c;
    }

    void put(const char* store, const TestCert& cert) {
        ASSERT_TRUE(open(store).addEncoded(cert.der, AddDisposition::Newer));
    }

    std::vector<platform::Bytes> encodedOf(const platform::CertChain& chain) {
        std::vector<platform::Bytes> out;
        for (const auto& e : chain.elements) out.push_back(e->encoded());
        return out;
    }

    static TestCert* root_;
    static TestCert* intermediate_;
    static TestCert* leaf_;
    static TestCert* expired_;
    static TestCert* selfSigned_;
};
TestCert* ChainEngineTest::root_;
TestCert* ChainEngineTest::intermediate_;
TestCert* ChainEngineTest::leaf_;
TestCert* ChainEngineTest::expired_;
TestCert* ChainEngineTest::selfSigned_;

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
        ASSERT_TRUE(subject.addEncoded(c.subject->der, AddDisposition::Newer, &context));
        auto chain = engine->build(*context);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->errorStatus, c.status);
        std::vector<platform::Bytes> expected;
        for (const TestCert* e : c.elements) expected.push_back(e->der);
        EXPECT_EQ(encodedOf(*chain), expected);
    }
}

TEST_F(ChainEngineTest, ElementsFromTheStoresCarryTheirPropertiesAndTimeCanBeChosen) {
    put("ROOT", *root_);
    put("CA", *intermediate_);
    CertContextPtr inMy;
    ASSERT_TRUE(open("MY").addEncoded(leaf_->der, AddDisposition::Newer, &inMy));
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
