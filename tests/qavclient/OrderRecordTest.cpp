/*
 * Tests how OrderDetails turns an order's JSON into a Record: which members are read, how numbers
 * given as texts or as JSON numbers are parsed, and which inputs throw boost::bad_lexical_cast.
 * Each case goes through recordOf, which parses the text with parseJson, wraps it in a fresh
 * OrderDetails and calls details(). The last test checks that copies of an OrderDetails refer to
 * one JSON value.
 */
#include "qavclient/OrderDetails.h"
#include "tests/qavclient/JsonTestSupport.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace velko::qavclient {
namespace {


OrderDetails::Record recordOf(const std::string& json) { return OrderDetails(parseJson(json)).details(); }

TEST(OrderRecord, ReadsEveryMemberOfAFullOrder) {
    // The opaque member has no field to land in and must not stop the others. From produto only
    // its inner id, 77, is kept, not its nome.
    const auto record = recordOf(R"({
        "pedId": "4711", "nome": "Jos\u00e9 da Silva", "cpf": "12345678909", "email": "jose@example.org",
        "nomeProdutoNovo": "e-CPF A3", "keyLength": "2048", "tipoCertificado": "HARDWARE",
        "certId": "C-9", "arCliente": "AR 1", "produto": {"id": "77", "nome": "x"}, "renovacao": true,
        "opaque": [1, 2, 3]})");
    // The text "4711" is read as the number 4711.
    EXPECT_EQ(record.pedId, 4711u);
    EXPECT_EQ(record.nome, "Jos\xC3\xA9 da Silva");
    EXPECT_EQ(record.cpf, "12345678909");
    EXPECT_EQ(record.email, "jose@example.org");
    EXPECT_EQ(record.nomeProdutoNovo, "e-CPF A3");
    EXPECT_EQ(record.keyLength, 2048u);
    EXPECT_EQ(record.tipoCertificado, "HARDWARE");
    EXPECT_EQ(record.certId, "C-9");
    EXPECT_EQ(record.arCliente, "AR 1");
    EXPECT_EQ(record.produto, "77");
    EXPECT_TRUE(record.renovacao);
}

TEST(OrderRecord, MembersInOtherShapes) {
    struct Case {
        const char* json;
        std::uint64_t pedId;
        std::uint32_t keyLength;
        const char* certId;
        const char* produto;
        bool renovacao;
    };
    // Absent optional members read as 0, empty text or false. A leading plus is accepted, and the
    // largest uint64 and uint32 values still fit. An empty or null keyLength gives 0. A certId
    // that is not a text is written as compact JSON: 99 becomes "99" and {"a": 1} becomes {"a":1}.
    const Case cases[] = {
        // Numbers instead of texts, absent optional members.
        {R"({"pedId": 12})", 12, 0, "", "", false},
        {R"({"pedId": "+12", "keyLength": "+1024"})", 12, 1024, "", "", false},
        {R"({"pedId": "18446744073709551615", "keyLength": "4294967295"})", UINT64_MAX, UINT32_MAX, "", "", false},
        {R"({"pedId": "1", "keyLength": ""})", 1, 0, "", "", false},
        {R"({"pedId": "1", "keyLength": null, "certId": 99})", 1, 0, "99", "", false},
        {R"({"pedId": "1", "certId": true})", 1, 0, "true", "", false},
        // A produto that is not an object has no id to give.
        {R"({"pedId": "1", "produto": "77"})", 1, 0, "", "", false},
        {R"({"pedId": "1", "produto": {"nome": "x"}})", 1, 0, "", "", false},
        {R"({"pedId": "1", "produto": {"id": 5}})", 1, 0, "", "5", false},
        // A text the server meant as an object keeps its content instead of failing the order.
        {R"({"pedId": "1", "certId": {"a": 1}})", 1, 0, R"({"a":1})", "", false},
        // Only the JSON value true marks a renewal.
        {R"({"pedId": "1", "renovacao": false})", 1, 0, "", "", false},
        {R"({"pedId": "1", "renovacao": "true"})", 1, 0, "", "", false},
        {R"({"pedId": "1", "renovacao": 1})", 1, 0, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        OrderDetails::Record record;
        // ASSERT rather than EXPECT, so the first case that throws ends the whole test instead of
        // checking a default-made record.
        ASSERT_NO_THROW(record = recordOf(c.json));
        EXPECT_EQ(record.pedId, c.pedId);
        EXPECT_EQ(record.keyLength, c.keyLength);
        EXPECT_EQ(record.certId, c.certId);
        EXPECT_EQ(record.produto, c.produto);
        EXPECT_EQ(record.renovacao, c.renovacao);
    }
}

TEST(OrderRecord, NumbersThatAreNotUnsignedFailWithBadCast) {
    // Negative values, including "-0", throw, as do empty, padded, fractional or non-numeric texts
    // and arrays. So does one past the type's maximum: 18446744073709551616 for pedId, 4294967296
    // for keyLength. The {} case shows pedId is required, unlike keyLength.
    const char* const cases[] = {
        // A minus sign must not wrap around to a huge order number or key length.
        R"({"pedId": "-12"})",
        R"({"pedId": -12})",
        R"({"pedId": "1", "keyLength": "-2048"})",
        R"({"pedId": "-0"})",
        // Not numbers at all, or out of range.
        R"({})",
        R"({"pedId": ""})",
        R"({"pedId": "12a"})",
        R"({"pedId": " 12"})",
        R"({"pedId": "+"})",
        R"({"pedId": "1.5"})",
        R"({"pedId": "18446744073709551616"})",
        R"({"pedId": "1", "keyLength": "abc"})",
        R"({"pedId": "1", "keyLength": "4294967296"})",
        R"({"pedId": [1]})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW(recordOf(json), boost::bad_lexical_cast);
    }
}

TEST(OrderRecord, AnOrderThatIsNotAnObjectHasNoOrderNumber) {
    // A document that is not an object has no pedId, so it fails as an absent one does.
    for (const char* json : {"null", "[1, 2]", "\"text\"", "42"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(recordOf(json), boost::bad_lexical_cast);
    }
}

TEST(OrderRecord, CopiesShareTheOrderAndDetailsAreParsedAtEveryCall) {
    const OrderDetails order(parseJson(R"({"pedId": "3", "nome": "A"})"));
    const OrderDetails copy = order;
    // Equal addresses show the copy shares the parsed value rather than holding its own. details()
    // on the copy still finds nome, and the original keeps pedId as the text "3".
    EXPECT_EQ(&copy.json(), &order.json());
    EXPECT_EQ(copy.details().nome, "A");
    EXPECT_EQ(order.json()["pedId"].asString(), "3");
}

}  // namespace
}  // namespace velko::qavclient
