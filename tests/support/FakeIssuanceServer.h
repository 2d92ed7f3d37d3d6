#pragma once

// A stand-in for the registration authority's issuance server, on 127.0.0.1.
// It keeps orders with their two emission codes, walks each through the lookup
// ("/cliente/emissao/iniciar"), the steps "/cliente/emissao/passo/1" to "/3"
// and the certificate-request submission ("/cliente/emissao/passo/4"), checks
// what every step must carry, and signs the submitted PKCS#10 request with the
// test certification authority into a certificate for the order's holder (name
// and CPF in the ICP-Brasil person data). Every request is recorded for the
// tests; any reply can be replaced once by a canned one (server errors in each
// shape, a reset connection), also after the request was carried out (an
// answer lost, cut off, altered or sent without end on its way back), and a
// request can be held until released.

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velko::test {

// The text a renewal answer must sign.
inline constexpr const char* kRenewalSignedText = "blah";

struct FakeOrder {
    // Renewal is renewed as a software certificate, HardwareRenewal as a
    // hardware one.
    enum class Kind { Software, Hardware, Renewal, HardwareRenewal };

    std::uint64_t number = 0;
    Kind kind = Kind::Software;
    std::string code1 = "1111";
    std::string code2 = "2222";
    std::string nome = "Jo\xC3\xA3o da Silva";
    std::string cpf = "12345678909";
    std::string email = "joao.teste@example.com";
    std::string nomeProdutoNovo = "e-CPF A1 (1 ano)";
    std::string keyLength = "2048";
    std::string certId = "CERT-1";
    std::string arCliente = "AR Teste/SP";
    std::string produtoId = "101";
    // For renewals: decides whether the signature answer ("hidResposta") is
    // accepted; returns an empty text when it is, else the server's error text.
    // Unset: any non-empty answer is accepted.
    // See renewalSignatureCheck for the check a real server makes.
    std::function<std::string(const std::string& signature)> checkRenewalSignature;
    // Once a certificate was issued for the order, a request for another key
    // is refused; the same request again gets the certificate already issued,
    // as a client whose answer got lost would ask.
    bool singleRequest = false;

    // "HARDWARE" for the hardware kinds, else "SOFTWARE".
    std::string tipoCertificado() const;
    bool renewal() const;
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // below the server's base path, e.g. "/cliente/emissao/passo/1"
    std::string contentType;
    std::string body;
    Json::Value json;  // the body parsed, when it is JSON; else null
    // The body's name=value pairs, in order and decoded, when it is a form.
    std::vector<std::pair<std::string, std::string>> form;
};

// A reply that replaces the server's own answer once.
struct CannedReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    bool reset = false;  // the connection is reset instead of answered
    bool cut = false;    // the first half of the body arrives, then the connection closes
    // The first half of the body arrives, then filler bytes, faster than a
    // client gives up on a slow transfer (240 a second), without end: until
    // FakeIssuanceServer::stopEndlessAnswers() or the server's end.
    bool endless = false;

    static CannedReply connectionReset();
    // The answer broken off half-way: after handling, the server's own answer.
    static CannedReply cutShort();
    // The answer that never ends: after handling, the server's own answer.
    static CannedReply endlessAnswer();
    // A certificate-request reply carrying this certificate (DER): after
    // handling, instead of the certificate the server issued.
    static CannedReply certificate(const std::string& der);

    // The envelope with "erro" set to a text.
    static CannedReply erroText(const std::string& text);
    // The envelope with "erro" set to {"msg": text}.
    static CannedReply erroObject(const std::string& text);
    // The envelope with "erro" set to any JSON value.
    static CannedReply erroValue(const Json::Value& erro);
    // A successful envelope with the given params.
    static CannedReply params(const Json::Value& params);
    // Any status with a plain-text body.
    static CannedReply httpStatus(int status, const std::string& body);
    // Status 200 with a body that is not JSON.
    static CannedReply notJson(const std::string& body);
    // A certificate-request reply with the "error" member set.
    static CannedReply csrError(const Json::Value& error);
    // Status 200 with this JSON body as it stands.
    static CannedReply json(const Json::Value& body);
};

class FakeIssuanceServer {
public:
    // Listens on 127.0.0.1 at the port (0: a free one). basePath ("" or
    // "/something") is the path prefix of the server's base URL.
    explicit FakeIssuanceServer(const std::string& basePath = "", unsigned short port = 0);
    ~FakeIssuanceServer();
    FakeIssuanceServer(const FakeIssuanceServer&) = delete;
    FakeIssuanceServer& operator=(const FakeIssuanceServer&) = delete;

    // The base URL for the settings file: "http://127.0.0.1:<port><basePath>".
    std::string url() const;
    unsigned short port() const;

    void addOrder(const FakeOrder& order);

    // The next request for path gets reply instead of the server's own answer
    // (and changes no order). Several canned replies for one path are used in
    // turn.
    void replyOnce(const std::string& path, const CannedReply& reply);
    // The next request for path is carried out as usual (the order moves on,
    // a certificate is issued) and then answered with reply.
    void replyAfterHandlingOnce(const std::string& path, const CannedReply& reply);
    // The next request for path waits, before anything is done with it, until
    // releaseStalled() or the end of the server.
    void stallOnce(const std::string& path);
    // Waits until a request is held by stallOnce; false after the time-out.
    bool waitUntilStalled(std::chrono::milliseconds timeout) const;
    void releaseStalled();
    // Ends the endless answers being sent (their connections close); later
    // ones are endless again.
    void stopEndlessAnswers();

    std::vector<RecordedRequest> requests() const;
    // The paths of the recorded requests, in order.
    std::vector<std::string> paths() const;
    void clearRequests();

    // The DER certificates issued so far for an order, in order.
    std::vector<std::string> issuedCertificates(std::uint64_t orderNumber) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Writes "./settings.ini" pointing at url into a fresh temporary folder and
// makes that folder the working directory; the previous working directory is
// restored (and the folder removed) at the end of the object's life.
class ScopedIssuanceSettings {
public:
    explicit ScopedIssuanceSettings(const std::string& url);
    ~ScopedIssuanceSettings();
    ScopedIssuanceSettings(const ScopedIssuanceSettings&) = delete;
    ScopedIssuanceSettings& operator=(const ScopedIssuanceSettings&) = delete;

    // The folder that is the working directory, holding settings.ini.
    const std::filesystem::path& folder() const;
    std::filesystem::path settingsFile() const;
    // Rewrites settings.ini with this content.
    void write(const std::string& content) const;
    void remove() const;

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

namespace issuance {

// A FakeOrder::checkRenewalSignature as the server means it: the answer is the
// Base64 of a CMS SignedData carrying kRenewalSignedText, verified against the
// test PKI's root, whose signer's ICP-Brasil person data hold this CPF.
std::function<std::string(const std::string& signature)> renewalSignatureCheck(const std::string& cpf);

// The subject and alternative names of a certificate issued to the order's
// holder (name and CPF in the ICP-Brasil person data, e-mail).
std::vector<NameEntry> holderSubject(const FakeOrder& order);
std::vector<SanEntry> holderAltNames(const FakeOrder& order);
// A person certificate with its key for the order's holder, issued by the
// test PKI's intermediate, as the holder's current certificate to renew.
TestCert holderCertificate(const FakeOrder& order);

// The orders of an orders file: a JSON array of objects with "number" and any
// of "kind" ("software", "hardware", "renewal", "hardware-renewal"), "code1",
// "code2", "nome", "cpf", "email", "nomeProdutoNovo", "keyLength", "certId",
// "arCliente", "produtoId" (texts) and "singleRequest" (boolean); what is left
// out keeps FakeOrder's value. Throws std::runtime_error naming the problem.
std::vector<FakeOrder> readOrders(const std::filesystem::path& file);

// Percent-decoding of a form value; throws std::invalid_argument for a byte
// that the client must not send unencoded, or a broken escape.
std::string decodeFormValue(const std::string& encoded);

// Base64 of bytes, without line breaks.
std::string base64Encode(const std::string& bytes);
// Throws std::invalid_argument for text that is not Base64.
std::string base64Decode(const std::string& text);

}  // namespace issuance

}  // namespace velko::test
