#pragma once

// A stand-in for the registration authority's issuance server, on 127.0.0.1.
// It keeps orders with their two emission codes, walks each through the lookup
// ("/cliente/emissao/iniciar"), the steps "/cliente/emissao/passo/1" to "/3"
// and the certificate-request submission ("/cliente/emissao/passo/4"), checks
// what every step must carry, and signs the submitted PKCS#10 request with the
// test certification authority. Every request is recorded for the tests, and
// any reply can be replaced once by a canned one (server errors in each shape).

#include "tests/support/TempDir.h"

#include <json/value.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velko::test {

struct FakeOrder {
    enum class Kind { Software, Hardware, Renewal };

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
    std::function<std::string(const std::string& signature)> checkRenewalSignature;

    // "HARDWARE" for hardware orders, else "SOFTWARE".
    std::string tipoCertificado() const;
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
    // Listens on 127.0.0.1 at a free port. basePath ("" or "/something") is the
    // path prefix of the server's base URL.
    explicit FakeIssuanceServer(const std::string& basePath = "");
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

// Percent-decoding of a form value; throws std::invalid_argument for a byte
// that the client must not send unencoded, or a broken escape.
std::string decodeFormValue(const std::string& encoded);

// Base64 of bytes, without line breaks.
std::string base64Encode(const std::string& bytes);
// Throws std::invalid_argument for text that is not Base64.
std::string base64Decode(const std::string& text);

}  // namespace issuance

}  // namespace velko::test
