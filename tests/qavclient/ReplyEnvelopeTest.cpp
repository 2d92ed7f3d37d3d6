/*
 * Tests checkReply, which looks inside a reply's objects member. With no error it returns
 * objects.params; with an error it throws IssuingException with a message starting "Resposta do
 * QAV: ". A null, empty-array or empty-object erro counts as no error, while an empty text does
 * not. The last test checks that a copied IssuingException keeps its message.
 */
#include "qavclient/IssuingException.h"
#include "qavclient/Transport.h"
#include "tests/qavclient/JsonTestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

namespace velko::qavclient {
namespace {


TEST(CheckReply, ReturnsParamsWhenNoErrorIsSet) {
    const struct {
        const char* reply;
        const char* params;
    } cases[] = {
        {R"({"objects": {"params": {"a": 1}}})", R"({"a": 1})"},
        {R"({"objects": {"erro": null, "params": {"a": 1}}})", R"({"a": 1})"},
        {R"({"objects": {"erro": [], "params": [2]}})", "[2]"},
        {R"({"objects": {"erro": {}, "params": "p"}})", R"("p")"},
        {R"({"objects": {"erro": null}})", "null"},
        // No envelope at all: nothing to return.
        {R"({"params": {"a": 1}})", "null"},
        {R"({})", "null"},
        {R"({"objects": "x"})", "null"},
        {R"({"objects": [1, 2]})", "null"},
        {"[1, 2]", "null"},
        {R"("text")", "null"},
        {"42", "null"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value params;
        // ASSERT ends the test at the first case that throws.
        ASSERT_NO_THROW(params = checkReply(parseJson(c.reply)));
        EXPECT_EQ(params, parseJson(c.params));
    }
}

TEST(CheckReply, AnErrorOfAnyShapeBecomesAnIssuingException) {
    const struct {
        const char* reply;
        const char* message;
    } cases[] = {
        {R"({"objects": {"erro": "Pedido n\u00e3o encontrado", "params": {"a": 1}}})",
         "Resposta do QAV: Pedido n\xC3\xA3o encontrado"},
        {R"({"objects": {"erro": {"msg": "\tPedido inv\u00e1lido "}}})", "Resposta do QAV: Pedido inv\xC3\xA1lido"},
        {R"({"objects": {"erro": "  a\tb\n"}})", "Resposta do QAV: ab"},
        // An empty text is still an error.
        {R"({"objects": {"erro": ""}})", "Resposta do QAV: "},
        {R"({"objects": {"erro": " \t "}})", "Resposta do QAV: "},
        // Shapes the server is not meant to send still end as a clear error.
        {R"({"objects": {"erro": ["a", 1]}})", R"(Resposta do QAV: ["a",1])"},
        {R"({"objects": {"erro": 42}})", "Resposta do QAV: 42"},
        {R"({"objects": {"erro": 0}})", "Resposta do QAV: 0"},
        {R"({"objects": {"erro": true}})", "Resposta do QAV: true"},
        {R"({"objects": {"erro": false}})", "Resposta do QAV: false"},
        {R"({"objects": {"erro": {"msg": 7}}})", "Resposta do QAV: 7"},
        {R"({"objects": {"erro": {"msg": {"x": "y"}}}})", R"(Resposta do QAV: {"x":"y"})"},
        {R"({"objects": {"erro": {"msg": ["m"]}}})", R"(Resposta do QAV: ["m"])"},
        {R"({"objects": {"erro": {"code": 3}}})", R"(Resposta do QAV: {"code":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            checkReply(parseJson(c.reply));
            // Reached only when checkReply returns normally, so a case that throws nothing is
            // reported.
            ADD_FAILURE() << "no exception";
        } catch (const IssuingException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(IssuingException, CopiesKeepTheMessage) {
    const IssuingException original("m\xC3\xA3");
    const IssuingException copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_STREQ(copy.what(), "m\xC3\xA3");
    // Different what() pointers show the copy holds its own message text, not the original's
    // buffer.
    EXPECT_NE(copy.what(), original.what());
}

}  // namespace
}  // namespace velko::qavclient
