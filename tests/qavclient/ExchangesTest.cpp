/*
 * Drives the issuing client calls startOrder, sendRenewalSignature, sendCsr, postJson and httpPost
 * against a FakeIssuanceServer. The client finds the server's address in a settings.ini written by
 * ScopedIssuanceSettings. A new order posts the lookup and then steps 1 to 3, each step sending
 * the previous step's params back with its own members. A renewal stops after step 1 and is
 * authenticated by a signature through steps 2 and 3. Step 4 posts the certificate request as a
 * form and returns the issued certificate. The tests check the paths and bodies the server
 * recorded, the IssuingException message for each failure, and the transport's handling of cut,
 * oversized and non-UTF-8 replies.
 */
#include "foundation/StopRequest.h"
#include "net/HttpClientDownloader.h"
#include "qavclient/Exchanges.h"
#include "qavclient/IssuingException.h"
#include "qavclient/Transport.h"

#include "tests/support/FakeIssuanceServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace velko::qavclient {
namespace {

using test::CannedReply;
using test::FakeIssuanceServer;
using test::FakeOrder;
using test::ScopedIssuanceSettings;

// The server paths in the order a new order posts them. server.paths() is compared against
// sequences of these.
const std::string lookup = "/cliente/emissao/iniciar";
const std::string step1 = "/cliente/emissao/passo/1";
const std::string step2 = "/cliente/emissao/passo/2";
const std::string step3 = "/cliente/emissao/passo/3";
const std::string step4 = "/cliente/emissao/passo/4";

// The order numbers the fixture registers, one for each FakeOrder kind.
const std::uint64_t softwareOrder = 1001;
const std::uint64_t hardwareOrder = 1002;
const std::uint64_t renewalOrder = 1003;

// A PKCS#10 request made by the OpenSSL command line, as Base64 DER.
const std::string& testRequestBase64() {
    // The static initializer runs once, so a single key and request serve every test. It needs the
    // openssl command, and a failing command is reported with its output. The files live in a
    // temporary folder that is removed once the request has been read.
    static const std::string base64 = [] {
        test::TempDir dir("csr");
        const auto result = test::runCommand(
            "openssl req -new -newkey rsa:2048 -nodes -subj '/CN=Velko Test Holder' -keyout '" +
            (dir / "key.pem").string() + "' -outform DER -out '" + (dir / "csr.der").string() + "' 2>&1");
        EXPECT_EQ(result.status, 0) << result.output;
        return test::issuance::base64Encode(test::readFile(dir / "csr.der"));
    }();
    return base64;
}

Json::Value arrayOf(const Json::Value& element) {
    Json::Value array(Json::arrayValue);
    array.append(element);
    return array;
}

// Returns the IssuingException's message. Any other exception reaches the test, and a call that
// returns normally is recorded as a failure and yields an empty string.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const IssuingException& e) {
        return e.what();
    }
    ADD_FAILURE() << "no IssuingException";
    return {};
}

class Exchanges : public ::testing::Test {
protected:
    // Registers one order of each kind before the test body runs.
    Exchanges() : settings(server.url()) {
        for (const auto& [number, kind] : {std::pair{softwareOrder, FakeOrder::Kind::Software},
                                          std::pair{hardwareOrder, FakeOrder::Kind::Hardware},
                                          std::pair{renewalOrder, FakeOrder::Kind::Renewal}}) {
            FakeOrder order;
            order.number = number;
            order.kind = kind;
            server.addOrder(order);
        }
    }

    // Declared before settings, so the server exists when settings is built from server.url().
    FakeIssuanceServer server{"/ra"};
    ScopedIssuanceSettings settings;
};

// The software and hardware kinds both take the same four requests. Only the record's certificate
// type differs between them.
TEST_F(Exchanges, NewOrderIsLookedUpAuthenticatedAndIssued) {
    for (const auto& [number, tipo] : {std::pair{softwareOrder, "SOFTWARE"}, std::pair{hardwareOrder, "HARDWARE"}}) {
        SCOPED_TRACE(number);
        server.clearRequests();
        const OrderDetails order = startOrder("VelkoInstaller", number, "1111", "2222");
        EXPECT_EQ(server.paths(), (std::vector<std::string>{lookup, step1, step2, step3}));
        const auto requests = server.requests();

        // The lookup body holds exactly the origin and the order number.
        EXPECT_EQ(requests[0].json.getMemberNames(), (std::vector<std::string>{"origem", "ped_cli"}));
        EXPECT_EQ(requests[0].json["origem"], "VelkoInstaller");
        EXPECT_EQ(requests[0].json["ped_cli"].asUInt64(), number);
        // Every JSON step is a POST with this exact content type.
        for (const auto& r : requests) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.contentType, "application/json;charset=iso-8859-1");
        }
        // Each step sends the previous step's params back whole, with its own members.
        EXPECT_TRUE(requests[2].json.isMember("sessao"));
        EXPECT_TRUE(requests[2].json.isMember("produto"));
        // requests[2] is step 2. It carries step 1's session and product back and adds the
        // operating system and both PINs. It has no signature member, which only renewals send.
        EXPECT_EQ(requests[2].json["so"], "win764");
        EXPECT_EQ(requests[2].json["pin1"], "1111");
        EXPECT_EQ(requests[2].json["pin2"], "2222");
        EXPECT_FALSE(requests[2].json.isMember("hidResposta"));
        EXPECT_EQ(requests[3].json["autenticado"], true);
        EXPECT_EQ(order.json()["liberado"], true);

        const auto record = order.details();
        EXPECT_EQ(record.pedId, number);
        EXPECT_EQ(record.nome, "Jo\xC3\xA3o da Silva");
        EXPECT_EQ(record.tipoCertificado, tipo);
        EXPECT_EQ(record.keyLength, 2048u);
        EXPECT_EQ(record.produto, "101");
        EXPECT_FALSE(record.renovacao);

        // The requests are cleared so that paths() shows only the step 4 post.
        server.clearRequests();
        const OrderSent sent = sendCsr(order, testRequestBase64(), "4");
        ASSERT_EQ(server.paths(), std::vector<std::string>{step4});
        const auto submission = server.requests().at(0);
        EXPECT_EQ(submission.contentType, "application/x-www-form-urlencoded");
        // Step 4 is a form in which every value is percent-encoded, punctuation such as '-', '.',
        // '@' and '/' included. The empty provider still appears as provider=. The last argument
        // of sendCsr becomes origem.
        EXPECT_EQ(submission.body, "orderId=" + std::to_string(number) +
                                       "&certificateId=CERT%2D1&provider=&csr=" +
                                       percentEncode(testRequestBase64()) +
                                       "&nome=Jo%C3%A3o%20da%20Silva&email=joao%2Eteste%40example%2Ecom"
                                       "&nomeProduto=e%2DCPF%20A1%20%281%20ano%29&ar=AR%20Teste%2FSP"
                                       "&produto=101&origem=4");

        const auto issued = server.issuedCertificates(number);
        ASSERT_EQ(issued.size(), 1u);
        // pkcs7Cert must equal the Base64 of exactly the DER bytes the fake issued.
        EXPECT_EQ(sent.pkcs7Cert(), test::issuance::base64Encode(issued[0]));
        const auto* der = reinterpret_cast<const unsigned char*>(issued[0].data());
        // The certificate is parsed, its subject is checked, and then it is freed.
        // X509_NAME_oneline writes non-ASCII bytes as \xNN, which is why the expected name is
        // escaped.
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(issued[0].size()));
        ASSERT_NE(certificate, nullptr);
        char subject[256] = {};
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        // The authority names the order's holder, whatever the request's subject.
        EXPECT_NE(std::string(subject).find("/CN=Jo\\xC3\\xA3o da Silva:12345678909"), std::string::npos) << subject;
        X509_free(certificate);
    }
}

// A renewal order returns after step 1 and sends no PINs, even though PINs were given.
TEST_F(Exchanges, RenewalStopsAfterStepOneAndIsAuthenticatedBySignature) {
    const OrderDetails order = startOrder("VelkoInstaller", renewalOrder, "1111", "2222");
    EXPECT_EQ(server.paths(), (std::vector<std::string>{lookup, step1}));
    EXPECT_EQ(order.json()["so"], "win764");
    EXPECT_FALSE(order.json().isMember("pin1"));
    EXPECT_FALSE(order.json().isMember("pin2"));
    EXPECT_TRUE(order.details().renovacao);

    server.clearRequests();
    // sendRenewalSignature adds hidResposta to a copy of the order's params and posts steps 2 and
    // 3. The check below shows the order passed in is unchanged.
    const OrderDetails renewed = sendRenewalSignature("MIAGCSqGSIb3DQEHAqCAMIIB", order);
    EXPECT_EQ(server.paths(), (std::vector<std::string>{step2, step3}));
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].json["hidResposta"], "MIAGCSqGSIb3DQEHAqCAMIIB");
    EXPECT_EQ(requests[0].json["so"], "win764");
    EXPECT_FALSE(requests[0].json.isMember("pin1"));
    // The order given in is left as it was.
    EXPECT_FALSE(order.json().isMember("hidResposta"));
    EXPECT_EQ(renewed.json()["liberado"], true);

    // The renewed order, now released, can request a certificate.
    EXPECT_FALSE(sendCsr(renewed, testRequestBase64(), "4").pkcs7Cert().empty());
}

// Each case records where the sequence stopped: a failure at step 2 means step 3 is never posted.
// The server's text loses its surrounding whitespace, and a refusal at step 4 gets the CSR prefix
// instead. UINT64_MAX shows that the order number is printed unsigned.
TEST_F(Exchanges, ServerRefusalsStopTheSequence) {
    FakeOrder refused;
    refused.number = 2001;
    refused.kind = FakeOrder::Kind::Renewal;
    // The refusal text has a leading tab and a trailing space; the expected message has neither.
    refused.checkRenewalSignature = [](const std::string&) { return std::string("\tAssinatura inv\xC3\xA1lida "); };
    server.addOrder(refused);

    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
        std::vector<std::string> paths;
    } cases[] = {
        {"unknown order", [] { startOrder("VelkoInstaller", UINT64_MAX, "1111", "2222"); },
         "Resposta do QAV: Pedido 18446744073709551615 n\xC3\xA3o encontrado", {lookup}},
        {"wrong emission codes", [] { startOrder("VelkoInstaller", softwareOrder, "1111", "2223"); },
         "Resposta do QAV: C\xC3\xB3\x64igos de emiss\xC3\xA3o inv\xC3\xA1lidos", {lookup, step1, step2}},
        {"refused renewal signature",
         [] { sendRenewalSignature("sig", startOrder("VelkoInstaller", 2001, "", "")); },
         "Resposta do QAV: Assinatura inv\xC3\xA1lida", {lookup, step1, step2}},
        {"request before authentication",
         [] { sendCsr(startOrder("VelkoInstaller", renewalOrder, "", ""), testRequestBase64(), "4"); },
         "Envio de CSR retornou erro: Pedido n\xC3\xA3o liberado para emiss\xC3\xA3o", {lookup, step1, step4}},
        {"request that is not Base64",
         [] { sendCsr(startOrder("VelkoInstaller", softwareOrder, "1111", "2222"), "not base64!", "4"); },
         "Envio de CSR retornou erro: CSR inv\xC3\xA1lido: not Base64", {lookup, step1, step2, step3, step4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        EXPECT_EQ(messageOf(c.call), c.message);
        EXPECT_EQ(server.paths(), c.paths);
    }
}

// replyOnce replaces one reply on one path. An erro text loses its inner tab and newline, not only
// its ends. An array, number or boolean erro is written as compact JSON. An HTTP failure gives a
// fixed three-line message with the status and the body.
TEST_F(Exchanges, EveryShapeOfServerErrorBecomesItsMessage) {
    const struct {
        const char* name;
        std::string path;
        CannedReply reply;
        std::string message;
    } cases[] = {
        {"erro as text", step1, CannedReply::erroText(" Falha\tinterna\n"), "Resposta do QAV: Falhainterna"},
        {"erro as object", step2, CannedReply::erroObject("\tPedido inv\xC3\xA1lido "),
         "Resposta do QAV: Pedido inv\xC3\xA1lido"},
        {"erro as empty text", step3, CannedReply::erroText(""), "Resposta do QAV: "},
        {"erro as array", lookup, CannedReply::erroValue(arrayOf("x")), R"(Resposta do QAV: ["x"])"},
        {"erro as number", step1, CannedReply::erroValue(500), "Resposta do QAV: 500"},
        {"erro as boolean", step1, CannedReply::erroValue(true), "Resposta do QAV: true"},
        {"HTTP 500", step2, CannedReply::httpStatus(500, "oops"),
         "Erro de HTTP\nStatus Code : 500\nResposta textual : oops\n"},
        {"HTTP 404 with an empty body", lookup, CannedReply::httpStatus(404, ""),
         "Erro de HTTP\nStatus Code : 404\nResposta textual : \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.replyOnce(c.path, c.reply);
        EXPECT_EQ(messageOf([] { startOrder("VelkoInstaller", softwareOrder, "1111", "2222"); }), c.message);
        // Nothing is sent after the step that failed.
        EXPECT_EQ(server.paths().back(), c.path);
    }

    // A body that is not JSON gives the parse prefix followed by some detail. Only the prefix is
    // checked.
    server.replyOnce(step1, CannedReply::notJson("<html>Service Unavailable</html>"));
    const std::string message = messageOf([] { startOrder("VelkoInstaller", softwareOrder, "1111", "2222"); });
    EXPECT_EQ(message.rfind("Falha no parse - ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Falha no parse - ").size());
}

// refused is true only when the reply has an error member. A reply without a usable pkcs7Cert
// text, including one with a null error, throws an IssuingException that is not a
// RequestRefusedException. An HTTP 502 does the same.
TEST_F(Exchanges, CertificateRequestRepliesWithoutACertificate) {
    const OrderDetails order = startOrder("VelkoInstaller", softwareOrder, "1111", "2222");
    Json::Value emptyCert(Json::objectValue);
    emptyCert["pkcs7Cert"] = "";
    Json::Value nullMembers(Json::objectValue);
    nullMembers["error"] = Json::Value();
    nullMembers["pkcs7Cert"] = Json::Value(Json::objectValue);
    Json::Value numberCert(Json::objectValue);
    numberCert["pkcs7Cert"] = 5;
    Json::Value errorObject(Json::objectValue);
    errorObject["code"] = 7;

    // Only the server's own refusal says that nothing was issued.
    const struct {
        const char* name;
        CannedReply reply;
        std::string message;
        bool refused;
    } cases[] = {
        {"error text", CannedReply::csrError("CSR recusado"), "Envio de CSR retornou erro: CSR recusado", true},
        {"empty error text", CannedReply::csrError(""), "Envio de CSR retornou erro: ", true},
        {"error object", CannedReply::csrError(errorObject), R"(Envio de CSR retornou erro: {"code":7})", true},
        {"no members", CannedReply::json(Json::Value(Json::objectValue)),
         "Envio de CSR n\xC3\xA3o retornou um certificado", false},
        {"empty members", CannedReply::json(nullMembers), "Envio de CSR n\xC3\xA3o retornou um certificado", false},
        {"empty certificate text", CannedReply::json(emptyCert), "Envio de CSR n\xC3\xA3o retornou um certificado",
         false},
        {"certificate that is not text", CannedReply::json(numberCert),
         "Envio de CSR n\xC3\xA3o retornou um certificado", false},
        {"reply that is not an object", CannedReply::json(arrayOf(1)),
         "Envio de CSR n\xC3\xA3o retornou um certificado", false},
        {"HTTP 502", CannedReply::httpStatus(502, "gateway"),
         "Erro de HTTP\nStatus Code : 502\nResposta textual : gateway\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.replyOnce(step4, c.reply);
        try {
            sendCsr(order, testRequestBase64(), "4");
            ADD_FAILURE() << "no IssuingException";
        } catch (const IssuingException& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(dynamic_cast<const RequestRefusedException*>(&e) != nullptr, c.refused);
        }
    }
}

// The fake holds step 4 until it is released, and requestStop is called in the meantime. sendCsr
// must still return the certificate. After 500 ms, a transfer that heeded the stop would already
// have failed. get() rethrows any exception from the call, which EXPECT_NO_THROW would catch.
TEST_F(Exchanges, CertificateRequestOutlivesTheProgramsStop) {
    const OrderDetails order = startOrder("VelkoInstaller", softwareOrder, "1111", "2222");
    server.stallOnce(step4);
    auto sent = std::async(std::launch::async, [&] { return sendCsr(order, testRequestBase64(), "4"); });
    ASSERT_TRUE(server.waitUntilStalled(std::chrono::seconds(60)));
    requestStop();
    // Long enough for a transfer that heeds the stop to have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.releaseStalled();
    std::string certificate;
    EXPECT_NO_THROW(certificate = sent.get().pkcs7Cert());
    EXPECT_FALSE(certificate.empty());
}

// postJson returns null when the reply is not an object holding objects.params. httpPost returns
// the whole parsed reply and sends its body and content type unchanged.
TEST_F(Exchanges, RepliesWithoutEnvelopeGiveNoParams) {
    for (const Json::Value& body : {arrayOf(1), Json::Value("text"), Json::Value(3)}) {
        server.replyOnce(lookup, CannedReply::json(body));
        EXPECT_TRUE(postJson(L"/cliente/emissao/iniciar", Json::Value(Json::objectValue)).isNull());
    }
    // httpPost hands back the whole reply.
    Json::Value whole(Json::objectValue);
    whole["objects"]["params"]["a"] = 1;
    server.replyOnce(step1, CannedReply::json(whole));
    EXPECT_EQ(httpPost(L"/cliente/emissao/passo/1", "raw body \xC3\xA3", L"text/plain"), whole);
    EXPECT_EQ(server.requests().back().body, "raw body \xC3\xA3");
    EXPECT_EQ(server.requests().back().contentType, "text/plain");
}

// The settings file is read on every call. A missing file or a broken section header gives the
// settings message. A valid section without url lets ptree_bad_path escape. A new url sends the
// next call to the other server only.
TEST_F(Exchanges, SettingsFileIsReadForEveryRequest) {
    const auto start = [] { startOrder("VelkoInstaller", softwareOrder, "1111", "2222"); };
    const std::string settingsMessage = "Arquivo settings.ini ausente ou corrompido.";

    EXPECT_NO_THROW(start());
    settings.remove();
    EXPECT_EQ(messageOf(start), settingsMessage);
    settings.write("[IssuerServer\nurl = " + server.url() + "\n");
    EXPECT_EQ(messageOf(start), settingsMessage);
    settings.write("[IssuerServer]\nurl = " + server.url() + "\n");
    server.clearRequests();
    EXPECT_NO_THROW(start());
    EXPECT_EQ(server.paths().size(), 4u);

    // A file without the key is the settings tree's own error, not an issuing error.
    settings.write("[IssuerServer]\nhost = 127.0.0.1\n");
    EXPECT_THROW(start(), boost::property_tree::ptree_bad_path);

    // Another server named in the file is used at once.
    FakeIssuanceServer other;
    FakeOrder order;
    order.number = softwareOrder;
    other.addOrder(order);
    settings.write("[IssuerServer]\nurl = " + other.url() + "\n");
    server.clearRequests();
    EXPECT_NO_THROW(start());
    EXPECT_TRUE(server.paths().empty());
    EXPECT_EQ(other.paths().size(), 4u);
}

// The port comes from a server that is destroyed at once, so nothing listens on it, and connecting
// there throws HostNotFoundException.
TEST_F(Exchanges, UnreachableServerIsHostNotFound) {
    unsigned short closedPort = 0;
    {
        FakeIssuanceServer gone;
        closedPort = gone.port();
    }
    settings.write("[IssuerServer]\nurl = http://127.0.0.1:" + std::to_string(closedPort) + "\n");
    EXPECT_THROW(startOrder("VelkoInstaller", softwareOrder, "1111", "2222"), net::HostNotFoundException);
}

// The server announces a body 100 bytes longer than it sends. Although the part that arrives
// parses, the cut is reported.
TEST(Transport, ReplyCutOffMidwayIsNotTakenForAWholeOne) {
    // The part that arrives is itself a complete envelope.
    const std::string start = R"({"objects": {"erro": null, "params": {"a": 1}}})";
    test::TestHttpServer http;
    http.handle("POST", "/cut", [&](const test::HttpServerRequest&) {
        return test::HttpServerResponse::faulty(test::HttpServerResponse::Fault::CutBody, start.size() + 100, start);
    });
    ScopedIssuanceSettings settings(http.url());
    EXPECT_EQ(messageOf([] { postJson(L"/cut", Json::Value()); }), "Falha no parse - resposta interrompida\n");
}

// A reply far beyond any answer of the server is not read to its end: an
// endless body would otherwise fill the memory and never finish.
// The params of one step go back to the server in the next with the bytes it
// sent, UTF-8 or not, and nothing after them is lost.
TEST(Transport, TextsGoBackWithTheBytesTheServerSent) {
    // One reply carries a name in Latin-1 bytes and one in UTF-8. postJson keeps both byte
    // sequences, and posting the params back must send them unchanged.
    test::TestHttpServer http;
    const std::string latin1Name = "Jo\xE3o da Silva";
    const std::string utf8Name = "Jo\xC3\xA3o da Silva";
    http.handle("POST", "/step", [&](const test::HttpServerRequest&) {
        return test::HttpServerResponse::text(
            "{\"objects\": {\"params\": {\"nome\": \"" + latin1Name + "\", \"mae\": \"" + utf8Name + "\"}}}", 200,
            "application/json");
    });
    ScopedIssuanceSettings settings(http.url());
    const Json::Value params = postJson(L"/step", Json::Value(Json::objectValue));
    ASSERT_EQ(params["nome"].asString(), latin1Name);
    postJson(L"/step", params);
    const std::string body = http.requests().back().body;
    EXPECT_NE(body.find("\"" + latin1Name + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"" + utf8Name + "\""), std::string::npos) << body;
}

// Replies of 32 MiB: a successful one is refused as too large, and an HTTP error body is cut so
// that the message stays under half that size. The test does not fix the exact limit.
TEST(Transport, OversizedReplyIsReadOnlyUpToALimit) {
    const std::uint64_t size = 32 * 1024 * 1024;
    test::TestHttpServer http;
    http.handle("POST", "/big",
                [&](const test::HttpServerRequest&) { return test::HttpServerResponse::generated(size); });
    // Text without NUL bytes, so that the whole message can be measured.
    const std::string errorPage(size, 'x');
    http.handle("POST", "/big-error", [&](const test::HttpServerRequest&) {
        return test::HttpServerResponse::text(errorPage, 500, "text/plain");
    });
    ScopedIssuanceSettings settings(http.url());
    EXPECT_EQ(messageOf([] { postJson(L"/big", Json::Value()); }), "Falha no parse - resposta grande demais\n");
    const std::string message = messageOf([] { postJson(L"/big-error", Json::Value()); });
    EXPECT_EQ(message.rfind("Erro de HTTP\nStatus Code : 500\nResposta textual : ", 0), 0u);
    EXPECT_LT(message.size(), size / 2);
}

// The fake server is destroyed while one of its handlers is still at work:
// the handler must finish before the orders it works on go away.
TEST(FakeIssuanceServerLifetime, HandlerInFlightOutlivesNoOrder) {
    // The promise signals that the handler has started. reset() destroys the server while the
    // handler is still sleeping for 200 ms, and the client thread accepts any exception. The test
    // passes when this ends without a crash and join returns.
    auto server = std::make_unique<FakeIssuanceServer>();
    std::promise<void> entered;
    FakeOrder order;
    order.number = 7;
    order.kind = FakeOrder::Kind::Renewal;
    order.checkRenewalSignature = [&entered](const std::string&) {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::string();
    };
    server->addOrder(order);
    ScopedIssuanceSettings settings(server->url());
    std::thread client([] {
        try {
            sendRenewalSignature("signature", startOrder("VelkoInstaller", 7, "", ""));
        } catch (const std::exception&) {
            // The server went away mid-answer.
        }
    });
    entered.get_future().wait();
    server.reset();
    client.join();
}

// Inside the scope the working directory is the settings folder, which holds settings.ini. The
// previous directory is restored when the scope ends.
TEST(IssuanceSettings, WorkingDirectoryIsRestored) {
    const auto before = std::filesystem::current_path();
    {
        ScopedIssuanceSettings settings("http://127.0.0.1:1");
        EXPECT_EQ(std::filesystem::current_path(), settings.folder());
        EXPECT_TRUE(std::filesystem::exists("settings.ini"));
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace velko::qavclient
