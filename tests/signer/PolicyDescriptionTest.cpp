/*
 * Checks the policy description table and its lookup. The table must hold exactly the expected
 * list of OIDs, in strictly increasing oidLess order, each with non-empty, valid UTF-8 text that
 * the lookup returns for that OID. policyDescription must return text only for the exact dotted
 * text of a row, and an empty string for anything else, without throwing, even for components too
 * large for any integer. The returned wide string holds one UTF-8 byte per code unit, and oidLess
 * orders components by number.
 */
#include "signer/PolicyDescription.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TextConversion.h"

namespace velko::signer {
namespace {

namespace table = policy_table;

// The result is compared with the table's UTF-8 bytes, so narrowing must give those bytes back
// unchanged.
std::string describe(const std::wstring& oid) { return toNarrow(policyDescription(oid)); }

// Strict UTF-8 check (no overlong forms, no surrogates).
bool isUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: below 0x80 one, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. A continuation byte or 0xF8 and above gives 0, which is refused.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Leads 0xC0 and 0xC1 can only make overlong two-byte forms. A sequence running past the
        // end is refused as well.
        if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // After 0xED, a second byte of 0xA0 or more would encode U+D800..U+DFFF, the surrogates.
        if (n == 3 && c == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return false;
        i += n;
    }
    return true;
}

TEST(PolicyDescriptionTable, HoldsExactlyTheIcpBrasilOidsInComparatorOrder) {
    // Each range: a parent OID and its children parent.first .. parent.last.
    struct Range {
        std::string parent;
        // When first is greater than last the parent has no children, so {"2.16.76.1.2", 1, 0}
        // adds only "2.16.76.1.2".
        int first, last;
    };
    const Range ranges[] = {
        {"2.16.76.1.1", 0, 35},   {"2.16.76.1.2", 1, 0},   {"2.16.76.1.2.1", 1, 30},  {"2.16.76.1.2.2", 1, 7},
        {"2.16.76.1.2.3", 1, 27}, {"2.16.76.1.2.4", 1, 12}, {"2.16.76.1.2.101", 1, 9}, {"2.16.76.1.2.102", 1, 6},
        {"2.16.76.1.2.103", 1, 8}, {"2.16.76.1.2.104", 1, 6}, {"2.16.76.1.2.201", 1, 7}, {"2.16.76.1.2.303", 1, 7},
        {"2.16.76.1.2.304", 1, 7},
    };
    std::vector<std::string> expected;
    // The expected list is each parent followed by its children, in the order the ranges are
    // written.
    for (const auto& r : ranges) {
        expected.push_back(r.parent);
        for (int n = r.first; n <= r.last; ++n) expected.push_back(r.parent + "." + std::to_string(n));
    }

    // 175 is the 13 parents plus 36+0+30+7+27+12+9+6+8+6+7+7+7 = 162 children.
    ASSERT_EQ(table::rowCount(), 175u);
    std::vector<std::string> actual;
    for (std::size_t i = 0; i < table::rowCount(); ++i) {
        const auto& row = table::rows()[i];
        actual.push_back(row.oid);
        std::string text = row.description;
        EXPECT_FALSE(text.empty()) << row.oid;
        EXPECT_TRUE(isUtf8(text)) << row.oid;
        // A row must be less than the next and not the other way round, so two equal rows would
        // fail the first check.
        if (i > 0) {  // strictly increasing: sorted and unique
            EXPECT_TRUE(table::oidLess(toWide(table::rows()[i - 1].oid), toWide(row.oid))) << row.oid;
            EXPECT_FALSE(table::oidLess(toWide(row.oid), toWide(table::rows()[i - 1].oid))) << row.oid;
        }
        // Every row is found through the lookup, by its own text.
        EXPECT_EQ(describe(toWide(row.oid)), text) << row.oid;
    }
    EXPECT_EQ(actual, expected);
}

TEST(PolicyDescriptionLookup, HitsMissesAndOddArguments) {
    struct Case {
        std::wstring oid;
        std::string expected;  // UTF-8 after narrowing
    };
    // Misses like "2.16.76.1.02.3" or "2..16..." matter: oidLess treats 02 as 2 and skips empty
    // components, so the lookup must also match the row's exact text.
    const Case cases[] = {
        {L"2.16.76.1.1", "DPC"},
        {L"2.16.76.1.1.0", "DPC da AC Raiz"},
        {L"2.16.76.1.1.1", "Declara\xC3\xA7\xC3\xA3o de Pr\xC3\xA1ticas de Certifica\xC3\xA7\xC3\xA3o n\xC2\xBA 1"},
        {L"2.16.76.1.1.31", "VAGO"},
        {L"2.16.76.1.2", "PC"},
        {L"2.16.76.1.2.3", "A3"},
        {L"2.16.76.1.2.4.9", "VAGO"},
        {L"2.16.76.1.2.103.2", "VAGO"},
        {L"2.16.76.1.2.201", "PC de AC"},
        {L"2.16.76.1.2.303", "PC de Carimbo de Tempo T3"},
        {L"2.16.76.1.2.304.7", "PC de Carimbo de Tempo T4"},
        // Numeric, not textual, order: .10 sorts after .9 and is found.
        {L"2.16.76.1.1.9", "Declara\xC3\xA7\xC3\xA3o de Pr\xC3\xA1ticas de Certifica\xC3\xA7\xC3\xA3o n\xC2\xBA 9"},
        {L"2.16.76.1.1.10", "Declara\xC3\xA7\xC3\xA3o de Pr\xC3\xA1ticas de Certifica\xC3\xA7\xC3\xA3o n\xC2\xBA 10"},
        {L"2.16.76.1.2.1.30", "Pol\xC3\xADtica de Certificado de Assinatura Digital do Tipo A1 n\xC2\xBA 30"},
        {L"2.16.76.1.2.102.6", "Pol\xC3\xADtica de Certificado de Sigilo do Tipo S2 n\xC2\xBA 6"},
        // Misses: between rows, past the last row, before the first.
        {L"2.16.76.1.2.3.0", ""},
        {L"2.16.76.1.2.3.28", ""},
        {L"2.16.76.1.2.304.8", ""},
        {L"2.16.76.1.3", ""},
        {L"2.16.76.1.3.1", ""},
        {L"3", ""},
        {L"1.2.840.113549.1.1.1", ""},
        {L"2.16.76", ""},
        // Not the exact dotted text of a row.
        {L"", ""},
        {L".", ""},
        {L"2.16.76.1.2.3.", ""},
        {L".2.16.76.1.2.3", ""},
        {L"2..16.76.1.2.3", ""},
        {L"2.16.76.1.02.3", ""},
        {L" 2.16.76.1.2.3", ""},
        {L"2.16.76.1.2.3abc", ""},
        {L"X509v3 Any Policy", ""},
        {L"anyPolicy", ""},
        {L"2.16.76.1.2.-3", ""},
        // Components too large for any machine integer: still just a miss.
        {L"2.16.76.1.2.1.99999999999999999999", ""},
        {L"2.16.76.1.99999999999999999999999999999", ""},
        {L"2.16.76.1.2.3.4294967303", ""},  // 2^32 + 7
        {L"2.16.76.1.2.3.18446744073709551623", ""},  // 2^64 + 7
    };
    for (const auto& c : cases) {
        std::wstring description;
        // A miss, however odd the argument, must return an empty string without throwing.
        EXPECT_NO_THROW(description = policyDescription(c.oid)) << toNarrow(c.oid);
        EXPECT_EQ(toNarrow(description), c.expected) << toNarrow(c.oid);
    }
}

TEST(PolicyDescriptionLookup, WideTextCarriesUtf8BytesOnePerCodeUnit) {
    // "Política" as the nine code units P o l 0xC3 0xAD t i c a.
    const std::wstring text = policyDescription(L"2.16.76.1.2.3.5");
    // í is the two bytes 0xC3 0xAD, and each byte is kept as its own code unit, not joined into
    // one character.
    const std::wstring politica = {L'P', L'o', L'l', wchar_t(0xC3), wchar_t(0xAD), L't', L'i', L'c', L'a'};
    EXPECT_EQ(text.substr(0, 9), politica);
    // Every unit of every row's text is a single byte value, below 256.
    for (std::size_t i = 0; i < table::rowCount(); ++i)
        for (wchar_t c : policyDescription(toWide(table::rows()[i].oid))) ASSERT_LT(static_cast<unsigned>(c), 256u);
}

TEST(PolicyOidOrder, ComparesComponentsNumericallyWithoutLimits) {
    struct Case {
        std::wstring a, b;
        bool less;
    };
    // A prefix sorts first and leading zeros do not change a number. Empty components are skipped,
    // so "2..16" and "2.16" are equal and neither is less. Text sorts after every number, and
    // equal inputs are never less.
    const Case cases[] = {
        {L"2.16.76.1.1.9", L"2.16.76.1.1.10", true},
        {L"2.16.76.1.1.10", L"2.16.76.1.1.9", false},
        {L"2.16.76.1.2", L"2.16.76.1.2.1", true},  // a prefix sorts first
        {L"2.16.76.1.2.1", L"2.16.76.1.2", false},
        {L"2.16.76.1.2", L"2.16.76.1.2", false},
        {L"2.16.76.1.2.99999999999999999998", L"2.16.76.1.2.99999999999999999999", true},
        {L"2.16.76.1.2.99999999999999999999", L"2.16.76.1.2.100000000000000000000", true},
        {L"2.16.76.1.2.1.5", L"2.16.76.1.02.1.6", true},  // leading zeros do not end the comparison
        {L"2.16.76.1.02.1.6", L"2.16.76.1.2.1.5", false},
        {L"2..16", L"2.16", false},  // empty components are ignored
        {L"2.16", L"2..16", false},
        {L"", L"2", true},
        {L"2", L"", false},
        {L"2.16.76.1.2.999", L"2.16.76.1.2.abc", true},  // text after every number
        {L"2.16.76.1.2.abc", L"2.16.76.1.2.999", false},
        {L"anyPolicy", L"anyPolicy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table::oidLess(c.a, c.b), c.less) << toNarrow(c.a) << " < " << toNarrow(c.b);
}

}  // namespace
}  // namespace velko::signer
