/*
 * Tests the WQL subset parser parseWql, the LIKE matcher wqlLike, and condition evaluation by
 * wqlMatches, without any provider. parseWql returns an optional query holding the class name, a
 * property list that is empty for *, and an optional condition tree of Or, And, Equal and Like
 * nodes. wqlMatches evaluates that tree against a WmiObject's properties, and numbers compare by
 * their decimal text.
 */
#include "platform/WmiQuery.h"

#include <gtest/gtest.h>

#include "foundation/TextConversion.h"

namespace velko::platform {
namespace {

// Narrows wide text so it can go into gtest failure messages.
std::string toNarrowForTest(const std::wstring& text) { return toNarrow(text); }

TEST(WqlParser, AcceptsTheSubsetAndReadsItsParts) {
    auto q = parseWql(L"SELECT * FROM Win32_QuickFixEngineering");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->className, L"Win32_QuickFixEngineering");
    EXPECT_TRUE(q->properties.empty());
    EXPECT_FALSE(q->where);

    // Leading, trailing and inner whitespace is accepted, including tabs and CRLF, and a space
    // before the comma does not matter.
    q = parseWql(L"  select Name ,Status\tfrom  Win32_PnPEntity\r\n");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->properties, (std::vector<std::wstring>{L"Name", L"Status"}));

    // AND binds tighter than OR; OR chains stay one flat list.
    q = parseWql(L"SELECT * FROM C WHERE Name = '' OR a LIKE 'x%' AND b = \"y\" OR c = 'z'");
    // For "A OR B AND C OR D" the top node is a single Or with three operands, and the middle
    // operand is And(B, C). Double quotes delimit a literal just as single quotes do.
    ASSERT_TRUE(q && q->where);
    const WqlCondition& top = *q->where;
    ASSERT_EQ(top.kind, WqlCondition::Kind::Or);
    ASSERT_EQ(top.operands.size(), 3u);
    EXPECT_EQ(top.operands[0].kind, WqlCondition::Kind::Equal);
    EXPECT_EQ(top.operands[0].literal, L"");
    ASSERT_EQ(top.operands[1].kind, WqlCondition::Kind::And);
    EXPECT_EQ(top.operands[1].operands[0].kind, WqlCondition::Kind::Like);
    EXPECT_EQ(top.operands[1].operands[1].literal, L"y");

    // A backslash takes the next character, also the quote.
    q = parseWql(L"SELECT * FROM C WHERE DeviceID LIKE 'USB\\\\VID_%' OR Name = 'it\\'s'");
    // Two backslashes in the WQL text read as one, so the literal is USB\VID_%. The \' yields a
    // quote that does not end the literal.
    ASSERT_TRUE(q && q->where);
    EXPECT_EQ(q->where->operands[0].literal, L"USB\\VID_%");
    EXPECT_EQ(q->where->operands[1].literal, L"it's");
}

// Each text is refused for a reason such as: a missing part, a star mixed with names, a stray
// comma or a misspelt keyword. Others are an unterminated literal or one ending in a lone
// backslash, a property compared to a property, or an operator outside the subset such as <>. The
// rest are unbalanced parentheses, trailing words, or a class name that is not a plain identifier.
TEST(WqlParser, RefusesWhatIsNotAQueryOfTheSubset) {
    const wchar_t* invalid[] = {
        L"",
        L"SELECT",
        L"SELECT * FROM",
        L"SELECT FROM C",
        L"SELECT *, Name FROM C",
        L"SELECT Name, FROM C",
        L"SELEC * FROM C",
        L"SELECT * FROM C WHERE",
        L"SELECT * FROM C WHERE Name",
        L"SELECT * FROM C WHERE Name = ",
        L"SELECT * FROM C WHERE Name = 'open",
        L"SELECT * FROM C WHERE Name = 'x\\",
        L"SELECT * FROM C WHERE Name = Status",
        L"SELECT * FROM C WHERE Name = 'a' OR",
        L"SELECT * FROM C WHERE Name = 'a' AND AND Name = 'b'",
        L"SELECT * FROM C WHERE (Name = 'a'",
        L"SELECT * FROM C WHERE Name = 'a')",
        L"SELECT * FROM C WHERE Name <> 'a'",
        L"SELECT * FROM C WHERE Name = 'a' trailing",
        L"SELECT * FROM ../etc/passwd",
        L"SELECT * FROM C; DROP",
        L"SELECT * FROM WHERE",
    };
    for (const wchar_t* text : invalid) EXPECT_FALSE(parseWql(text)) << toNarrowForTest(text);
}

// Sixty-four levels of parentheses parse and 65 do not. The 100000-deep input must be refused just
// as 65 is.
TEST(WqlParser, LimitsNestingDepth) {
    auto nested = [](int depth) {
        return L"SELECT * FROM C WHERE " + std::wstring(depth, L'(') + L"Name = 'a'" + std::wstring(depth, L')');
    };
    EXPECT_TRUE(parseWql(nested(64)));
    EXPECT_FALSE(parseWql(nested(65)));
    EXPECT_FALSE(parseWql(nested(100000)));
}

// Matching rules shown here: % matches any run, including an empty one, and _ matches exactly one
// character. Brackets hold a set or a range, ^ negates it, and [%] is a literal percent sign. An
// unclosed [ stands for itself and . has no special meaning. Letters compare ignoring case,
// Latin-1 letters included.
TEST(WqlLike, MatchesAsTheServiceDoes) {
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        bool match;
    };
    const Case cases[] = {
        {L"Token X", L"Token%", true},
        {L"Token", L"Token%", true},      // % also matches nothing
        {L"token x", L"TOKEN%", true},    // case does not matter
        {L"Token", L"Token_", false},     // _ needs one character
        {L"Token1", L"Token_", true},
        {L"Token12", L"Token_", false},   // ... exactly one
        {L"Token12", L"Token__", true},
        {L"a.b", L"a.b", true},
        {L"axb", L"a.b", false},          // no regular-expression meaning
        {L"xxabcxxabd", L"%ab_", true},   // back-tracks past the first "ab"
        {L"abc", L"%%%", true},
        {L"", L"%", true},
        {L"", L"_", false},
        {L"", L"", true},
        {L"a", L"", false},
        {L"ePass2003", L"ePass[0-9]%", true},
        {L"ePassX", L"ePass[0-9]%", false},
        {L"ePassX", L"ePass[^0-9]%", true},
        {L"B", L"[abc]", true},
        {L"50%", L"50[%]", true},
        {L"50x", L"50[%]", false},
        {L"a[b", L"a[b", true},           // an unclosed bracket is itself
        {L"\u00c9TOILE", L"\u00e9toile", true},  // Latin-1 letters fold too
    };
    for (const auto& c : cases)
        EXPECT_EQ(wqlLike(c.text, c.pattern), c.match)
            << toNarrowForTest(c.text) << " LIKE " << toNarrowForTest(c.pattern);
}

// Two hundred leading % and eight a% pairs ending in b can never match a text made only of a's.
// The test expects the matcher to reject it without trying every way of splitting the text.
TEST(WqlLike, LongPatternsOfRunsStayFast) {
    const std::wstring text(20000, L'a');
    const std::wstring pattern = std::wstring(200, L'%') + L"a%a%a%a%a%a%a%a%b";
    EXPECT_FALSE(wqlLike(text, pattern));
}

// The object holds a text, a null value, an unsigned number and a signed number. Lookups ignore
// case, as name and NAME show.
TEST(WqlMatches, NullMissingAndNumericProperties) {
    WmiObject object;
    object.set(L"Name", std::wstring(L"CriptoToken"));
    object.set(L"Manufacturer", WmiValue{});
    object.set(L"ConfigManagerErrorCode", std::uint64_t{22});
    object.set(L"Offset", std::int64_t{-5});

    auto matches = [&](const wchar_t* where) {
        auto q = parseWql(std::wstring(L"SELECT * FROM C WHERE ") + where);
        EXPECT_TRUE(q && q->where) << toNarrowForTest(where);
        return q && q->where && wqlMatches(*q->where, object);
    };
    EXPECT_TRUE(matches(L"name = 'CRIPTOTOKEN'"));
    // A null value fails both = and LIKE, even against '' or '%', just like a property the object
    // lacks.
    EXPECT_FALSE(matches(L"Manufacturer = ''"));      // null equals nothing
    EXPECT_FALSE(matches(L"Manufacturer LIKE '%'"));
    EXPECT_FALSE(matches(L"Missing LIKE '%'"));
    // Numbers compare by their decimal text, so '22' and '-5' match, and LIKE '2_' applies to the
    // digits.
    EXPECT_TRUE(matches(L"ConfigManagerErrorCode = '22'"));
    EXPECT_TRUE(matches(L"Offset = '-5'"));
    EXPECT_TRUE(matches(L"Name = 'x' OR (Name LIKE 'c%' AND ConfigManagerErrorCode LIKE '2_')"));
    EXPECT_FALSE(matches(L"Name = 'CriptoToken' AND Manufacturer = 'x'"));

    // properties() keeps insertion order, so index 2 is ConfigManagerErrorCode and index 3 is
    // Offset. The null value at index 1 has no text.
    EXPECT_EQ(wmiValueText(object.properties()[2].second), L"22");
    EXPECT_EQ(wmiValueText(object.properties()[3].second), L"-5");
    EXPECT_FALSE(wmiValueText(object.properties()[1].second));
    ASSERT_TRUE(object.find(L"NAME"));
}

}  // namespace
}  // namespace velko::platform
