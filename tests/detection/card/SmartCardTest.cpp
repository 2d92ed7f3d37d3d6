// The smart-card walk and the identification against a real pcscd with the
// virtual-reader driver, cards inserted and pulled out by the test.

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "detection/CryptoHardware.h"
#include "detection/SmartCard.h"
#include "installer/HardwareDetection.h"
#include "tests/detection/HardwareTestSupport.h"
#include "tests/detection/LogWatch.h"
#include "tests/support/Pcscd.h"
#include "tests/support/VirtualCard.h"

namespace velko::detection {
namespace {

using test::Pcscd;
using test::PnpDevices;
using test::VirtualCard;

// These three ATRs differ only in their last byte. The walk reports each one as lowercase
// two-digit hex bytes separated by blanks, e.g. "3b 02 14 50".
const std::vector<unsigned char> kKnownAtr = {0x3B, 0x02, 0x14, 0x50};
const std::vector<unsigned char> kOtherAtr = {0x3B, 0x02, 0x14, 0x51};
const std::vector<unsigned char> kUnknownAtr = {0x3B, 0x02, 0x14, 0x52};

// One pcscd per test suite (so one per test under CTest, which runs each test
// in a process of its own).
template <Pcscd::Readers kReaders>
class CardService : public ::testing::Test {
protected:
    // When pcscd is unavailable, skip_ is set and every test skips. When the constructor throws,
    // problem_ is set but skip_ is not, so each test fails with that message instead.
    static void SetUpTestSuite() {
        problem_ = Pcscd::unavailableReason();
        skip_ = problem_.has_value();
        if (skip_) return;
        try {
            service_ = std::make_unique<Pcscd>(kReaders);
        } catch (const std::exception& e) {
            problem_ = e.what();
        }
    }
    // The service is destroyed once, after the last test of this instantiation.
    static void TearDownTestSuite() { service_.reset(); }

    void SetUp() override {
        if (skip_) GTEST_SKIP() << *problem_;
        ASSERT_FALSE(problem_) << *problem_;
    }

    // Clearing cards_ destroys every VirtualCard. With virtual readers, the method then waits
    // until both readers show no card, so the next test or case starts with empty readers.
    void TearDown() override {
        cards_.clear();
        if (service_ && kReaders == Pcscd::Readers::Virtual) {
            EXPECT_TRUE(Pcscd::waitForCard(Pcscd::kFirstReader, false));
            EXPECT_TRUE(Pcscd::waitForCard(Pcscd::kSecondReader, false));
        }
    }

    // A card in the first (0) or second (1) reader, once the service sees it.
    VirtualCard& insert(int reader, const std::vector<unsigned char>& atr) {
        // Reader 0 selects the first port, and any other value selects the second.
        cards_.push_back(std::make_unique<VirtualCard>(
            reader == 0 ? VirtualCard::kFirstReaderPort : VirtualCard::kSecondReaderPort, atr));
        // A timeout is recorded as a failure, but the card is still returned, so the test goes on.
        EXPECT_TRUE(Pcscd::waitForCard(reader == 0 ? Pcscd::kFirstReader : Pcscd::kSecondReader, true));
        return *cards_.back();
    }

    // With no callback, every card is accepted. Otherwise the callback's result goes back to
    // forEachSmartCard, and false stops the walk.
    static std::vector<std::wstring> walk(const std::function<bool(SmartCardInfo&)>& callback = {}) {
        std::vector<std::wstring> atrs;
        forEachSmartCard([&](SmartCardInfo& card) {
            atrs.push_back(card.atr);
            EXPECT_EQ(card.vendorName, L"");  // the virtual driver names no vendor
            return callback ? callback(card) : true;
        });
        return atrs;
    }

private:
    // These statics are shared by all tests of one instantiation. NoReaders and TwoReaders each
    // have their own set.
    static inline std::unique_ptr<Pcscd> service_;
    static inline std::optional<std::string> problem_;
    static inline bool skip_ = false;
    std::vector<std::unique_ptr<VirtualCard>> cards_;
};

using NoReaders = CardService<Pcscd::Readers::None>;
using TwoReaders = CardService<Pcscd::Readers::Virtual>;

// Counts the current process's open descriptors on Linux. Only the difference between two counts
// matters.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// With no readers at all, the walk is empty without throwing, and an empty catalogue gives a
// result for which isNone holds.
TEST_F(NoReaders, NoCardsAndNoError) {
    EXPECT_TRUE(walk().empty());
    EXPECT_TRUE(detectCryptoHardware({}).isNone());
}

// Only the second reader holds a card; the empty first reader adds nothing.
TEST_F(TwoReaders, EmptyReadersAreSkipped) {
    EXPECT_TRUE(walk().empty());
    insert(1, kKnownAtr);
    EXPECT_EQ(walk(), (std::vector<std::wstring>{L"3b 02 14 50"}));
}

TEST_F(TwoReaders, TwoCardsAreReportedThenRefused) {
    insert(0, kKnownAtr);
    insert(1, kOtherAtr);
    std::vector<std::wstring> seen;
    // Both cards reach the callback in reader order, and only after the second one is counted is
    // MoreThanOneSmartCardConnectedException thrown.
    EXPECT_THROW(walk([&](SmartCardInfo& card) {
                     seen.push_back(card.atr);
                     return true;
                 }),
                 MoreThanOneSmartCardConnectedException);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"3b 02 14 50", L"3b 02 14 51"}));
    // The callback may stop the walk before the second card is counted.
    EXPECT_EQ(walk([](SmartCardInfo&) { return false; }), (std::vector<std::wstring>{L"3b 02 14 50"}));
}

TEST_F(TwoReaders, PulledOutCards) {
    VirtualCard& first = insert(0, kKnownAtr);
    VirtualCard& second = insert(1, kOtherAtr);
    // The second card goes while the first is being reported: its reader is
    // skipped and one card is no crowd.
    EXPECT_EQ(walk([&](SmartCardInfo&) {
                  // Waiting for the service to see the removal ensures the second reader is
                  // already empty when the walk reaches it.
                  second.pullOut();
                  EXPECT_TRUE(Pcscd::waitForCard(Pcscd::kSecondReader, false));
                  return true;
              }),
              (std::vector<std::wstring>{L"3b 02 14 50"}));
    first.pullOut();
    ASSERT_TRUE(Pcscd::waitForCard(Pcscd::kFirstReader, false));
    EXPECT_TRUE(walk().empty());
}

TEST_F(TwoReaders, AThrowingCallbackLeavesNoHandleOpen) {
    insert(0, kKnownAtr);
    // Any descriptors the library opens once on first use are then already included in the before
    // count.
    walk();  // the client library's own first-use set-up
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(walk([](SmartCardInfo&) -> bool { throw std::runtime_error("callback"); }), std::runtime_error);
    // Three walks that each end in a thrown callback leave the descriptor count unchanged, and the
    // card is still found afterwards.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(walk().size(), 1u);
}

TEST_F(TwoReaders, IdentificationByAtr) {
    Hardware first("Maker", "First", "smartCard");
    first.atrs = {"3b 02 14 50"};
    Hardware second("Maker", "Second", "smartCard");
    second.atrs = {"3b 02 14 50", "3b 02 14 51"};
    Hardware usb("Maker", "Usb", "token");
    usb.usbNames = {"Token One"};
    Hardware upper("Maker", "Upper", "smartCard");
    // None of these spellings is the reported form "3b 02 14 52": the case expecting an empty
    // model shows that there is no match for uppercase, unpadded or trailing-blank variants.
    upper.atrs = {"3B 02 14 52", "3b 2 14 52", "3b 02 14 52 "};

    struct Case {
        const char* name;
        std::vector<unsigned char> atr;
        // An empty list also puts PnpDevices into failure mode, because its second argument is
        // c.devices.empty().
        std::vector<std::string> devices;  // nothing: the device service fails if it is asked
        std::string model;
        std::vector<std::string> atrs;
    };
    // An unknown card with no matching device gives an empty model but keeps the card's ATR. A
    // matching USB name picks the usb entry, which has no ATRs.
    const Case cases[] = {
        {"first entry listing the ATR wins; devices are not asked", kKnownAtr, {}, "First", {"3b 02 14 50"}},
        {"a later entry", kOtherAtr, {}, "Second", {"3b 02 14 50", "3b 02 14 51"}},
        {"unknown card: none with its ATR", kUnknownAtr, {"Mouse"}, "", {"3b 02 14 52"}},
        {"unknown card, known device", kUnknownAtr, {"Token One"}, "Usb", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(0, c.atr);
        PnpDevices devices(c.devices, c.devices.empty());
        const Hardware found = detectCryptoHardware({first, second, usb, upper});
        EXPECT_EQ(found.model, c.model);
        EXPECT_EQ(found.atrs, c.atrs);
        // This pulls the card and waits for empty readers between cases; the framework still calls
        // TearDown once more at the end.
        TearDown();
    }
}

TEST_F(TwoReaders, TwoCardsAreAmbiguous) {
    insert(0, kKnownAtr);
    insert(1, kUnknownAtr);
    Hardware known("Maker", "First", "smartCard");
    known.atrs = {"3b 02 14 50"};
    PnpDevices devices({}, true);
    // The watch is made just before detection, so only the records that this call appends are
    // counted.
    const test::LogWatch log;
    EXPECT_TRUE(detectCryptoHardware({known}).isAmbiguous());
    EXPECT_EQ(test::occurrences(log.appended(),
                                "[ERRO]: More than one reader found. Please disconnect one\nEm: CryptoHardware, 54"),
              1u)
        << log.appended();

    // With a catalogue listing only the known card, the installer-level detection also reports
    // "ambiguous", with empty text fields and every flag false.
    test::CatalogueServer area(R"({"hardwares":[{"type":"smartCard","model":"First","manufacturer":"Maker",)"
                               R"("requires":[],"atrs":["3b 02 14 50"]}],"installers":{}})");
    const installer::application::HardwareDetection d = installer::application::detectHardware();
    EXPECT_EQ(d.type, "ambiguous");
    EXPECT_EQ(d.manufacturer + d.model + d.library, "");
    EXPECT_FALSE(d.pinLocked || d.v2Supported || d.moduleUsable);
}

}  // namespace
}  // namespace velko::detection
