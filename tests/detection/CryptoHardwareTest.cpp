#include "detection/CryptoHardware.h"

#include <chrono>

#include <gtest/gtest.h>

#include "detection/PnpEntity.h"
#include "detection/SmartCard.h"
#include "platform/WmiQuery.h"
#include "tests/detection/HardwareTestSupport.h"
#include "tests/detection/LogWatch.h"

// Without a smart-card service (the test main hides any running one), so the
// identification always goes on to the plug-and-play names.

namespace velko::detection {
namespace {

using test::PnpDevices;

Hardware entry(const std::string& model, std::vector<std::string> usbNames, std::vector<std::string> atrs = {}) {
    Hardware hardware("Maker", model, "token");
    hardware.usbNames = std::move(usbNames);
    hardware.atrs = std::move(atrs);
    return hardware;
}

TEST(LikePatternMatch, WildcardsAndLiteralCharacters) {
    struct Case {
        std::vector<std::string> names;
        std::wstring device;
        std::wstring match;
    };
    const Case cases[] = {
        {{"Token%"}, L"Token X", L"Token%"},
        {{"Token%"}, L"Token", L"Token%"},
        // "_" needs at least one character, and takes more.
        {{"Token_"}, L"Token", L""},
        {{"Token_"}, L"Token12", L"Token_"},
        {{"_Key"}, L"My Key", L"_Key"},
        // Names without wildcards are left to the exact lookup.
        {{"Token X"}, L"Token X", L""},
        // Case counts.
        {{"token%"}, L"Token X", L""},
        // Every other character stands for itself, also those a regular
        // expression would read otherwise.
        {{"Token.%"}, L"TokenX1", L""},
        {{"Token.%"}, L"Token.1", L"Token.%"},
        {{"Token (USB)%"}, L"Token (USB) 2", L"Token (USB)%"},
        {{"Token (USB%"}, L"Token (USB 2", L"Token (USB%"},
        {{"Key [1]%"}, L"Key [1] a", L"Key [1]%"},
        {{"Key [1]%"}, L"Key 1 a", L""},
        {{"A+B*%"}, L"A+B* c", L"A+B*%"},
        {{"A+B*%"}, L"AAB c", L""},
        {{"C:\\%"}, L"C:\\x", L"C:\\%"},
        {{"$^|?{2}%"}, L"$^|?{2}", L"$^|?{2}%"},
        // The first matching name of the list wins.
        {{"Token X", "Tok%", "Token%"}, L"Token X", L"Tok%"},
        {{"Other%", "Token%"}, L"Token X", L"Token%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device.begin(), c.device.end()));
        EXPECT_EQ(likePatternMatch(c.device, c.names), c.match);
    }
}

TEST(LikePatternMatch, ManyWildcardsStayFast) {
    const std::string pattern = "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(likePatternMatch(std::wstring(5000, L'a'), {pattern}), L"");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(PnpNameCondition, EveryNameIsAQuotedLikeOperand) {
    EXPECT_EQ(pnpNameCondition({}), L"Name = ''");
    EXPECT_EQ(pnpNameCondition({"Token%", "Key"}), L"Name = '' OR Name LIKE 'Token%' OR Name LIKE 'Key'");
    // Quotes and backslashes cannot end the text; "[" is no set.
    EXPECT_EQ(pnpNameCondition({"O'Key", "Key\\", "[x]"}),
              L"Name = '' OR Name LIKE 'O\\'Key' OR Name LIKE 'Key\\\\' OR Name LIKE '[[]x]'");
    const auto query = platform::parseWql(L"SELECT * FROM Win32_PnPEntity WHERE " + pnpNameCondition({"O'Key", "Key\\"}));
    ASSERT_TRUE(query.has_value());
    ASSERT_EQ(query->where->operands.size(), 3u);
    EXPECT_EQ(query->where->operands[1].literal, L"O'Key");
    EXPECT_EQ(query->where->operands[2].literal, L"Key\\");
}

TEST(DetectCryptoHardware, DevicesNamedInTheCatalogue) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;  // in the order the service lists them
        std::string model;                 // "" for none
    };
    const std::vector<Hardware> catalogue = {
        entry("Exact", {"Token One"}),
        entry("Pattern", {"Token%"}),
        entry("Shared", {"Token One", "Shared Key"}),  // "Token One" stays with the first entry
        entry("Awkward", {"Key (USB)", "O'Key", "Key\\", "Key [A]", "Key [B]%"}),
        entry("Short", {"Card_"}),
    };
    const Case cases[] = {
        {"no device", {"Keyboard"}, ""},
        {"exact name", {"Token One"}, "Exact"},
        {"pattern", {"Token 2"}, "Pattern"},
        {"name listed twice: first entry", {"Shared Key", "Token One"}, "Exact"},
        {"last matching device decides", {"Token One", "Shared Key", "Mouse"}, "Shared"},
        {"parenthesis", {"Key (USB)"}, "Awkward"},
        {"quote", {"O'Key"}, "Awkward"},
        {"trailing backslash", {"Key\\"}, "Awkward"},
        {"bracket", {"Key [A]"}, "Awkward"},
        {"bracket in a pattern", {"Key [B] 7"}, "Awkward"},
        // The service compares without regard to case; the catalogue does not.
        {"other case", {"TOKEN ONE"}, ""},
        {"underscore", {"Card1"}, "Short"},
        // The service's "_" is exactly one character: it never lists "Card12".
        {"underscore, longer name", {"Card12"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PnpDevices devices(c.devices);
        const Hardware found = detectCryptoHardware(catalogue);
        EXPECT_EQ(found.model, c.model);
        EXPECT_EQ(found.isNone(), c.model.empty());
    }
}

TEST(DetectCryptoHardware, EmptyCatalogueFindsNothing) {
    PnpDevices devices({"Token One", ""});
    EXPECT_TRUE(detectCryptoHardware({}).isNone());
}

TEST(DetectCryptoHardware, ServiceFailures) {
    // No smart-card service: logged, and the device names are still asked.
    {
        PnpDevices devices({"Token One"});
        const test::LogWatch log;
        EXPECT_EQ(detectCryptoHardware({entry("Exact", {"Token One"})}).model, "Exact");
        EXPECT_EQ(test::occurrences(log.appended(), "[ERRO]: [SmartCard] Unable to establish context for Smart Card "
                                                    "(Error Code: 0x8010001d)\nEm: CryptoHardware, 60"),
                  1u)
            << log.appended();
    }
    // The management service's failure leaves.
    PnpDevices broken({}, true);
    try {
        detectCryptoHardware({entry("Exact", {"Token One"})});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Query for operating system name failed. Error code = 0x80041004");
    }
}

TEST(ForEachPnpEntity, RowsInServiceOrder) {
    PnpDevices devices({"B Key", "A Key", "Mouse"});
    std::vector<std::wstring> seen;
    forEachPnpEntity(L"Name LIKE '%Key'", [&](const PNP_DETAIL& d) { seen.push_back(d.name + L"/" + d.status); });
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"B Key/OK", L"A Key/OK"}));
    forEachPnpEntity(L"Name = 'nothing'", [](const PNP_DETAIL&) { ADD_FAILURE() << "called"; });
}

TEST(SmartCards, AtrText) {
    const unsigned char atr[] = {0x3B, 0x02, 0x14, 0x50, 0x0A, 0xFF};
    EXPECT_EQ(atrText(atr, 1), L"3b");
    EXPECT_EQ(atrText(atr, sizeof atr), L"3b 02 14 50 0a ff");
    EXPECT_EQ(atrText(atr, 0), L"");
}

TEST(SmartCards, NoServiceIsAnError) {
    try {
        forEachSmartCard([](SmartCardInfo&) { return true; });
        FAIL() << "no exception";
    } catch (const SmartCardException& e) {
        EXPECT_STREQ(e.what(), "[SmartCard] Unable to establish context for Smart Card (Error Code: 0x8010001d)");
    }
}

}  // namespace
}  // namespace velko::detection
