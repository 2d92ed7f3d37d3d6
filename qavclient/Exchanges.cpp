#include "qavclient/Exchanges.h"

#include "qavclient/IssuingException.h"
#include "qavclient/JsonText.h"
#include "qavclient/Transport.h"

namespace velko::qavclient {

namespace {

// The operating-system label the server expects from this client.
const char* const operatingSystemLabel = "win764";

// Each step adds members to the order the server returned. A reply that held
// no order object (the server sent something else) is carried on as an empty
// order, which the server then refuses in its own words.
Json::Value asOrder(Json::Value params) {
    return params.isObject() ? std::move(params) : Json::Value(Json::objectValue);
}

// Steps 2 and 3 authenticate the order, with the emission codes or with the
// renewal signature.
Json::Value authenticate(Json::Value request) {
    request = asOrder(postJson(L"/cliente/emissao/passo/2", request));
    return asOrder(postJson(L"/cliente/emissao/passo/3", request));
}

}  // namespace

OrderDetails startOrder(const std::string& origin, std::uint64_t orderNumber, const std::string& code1,
                        const std::string& code2) {
    Json::Value request(Json::objectValue);
    request["origem"] = origin;
    request["ped_cli"] = Json::Value(static_cast<Json::UInt64>(orderNumber));
    request = asOrder(postJson(L"/cliente/emissao/iniciar", request));
    request = asOrder(postJson(L"/cliente/emissao/passo/1", request));
    request["so"] = operatingSystemLabel;
    if (!isRenewal(request)) {
        request["pin1"] = code1;
        request["pin2"] = code2;
        request = authenticate(std::move(request));
    }
    return OrderDetails(std::move(request));
}

OrderDetails sendRenewalSignature(const std::string& signature, const OrderDetails& order) {
    Json::Value request = asOrder(order.json());
    request["hidResposta"] = signature;
    return OrderDetails(authenticate(std::move(request)));
}

OrderSent sendCsr(const OrderDetails& order, const std::string& request, const std::string& origin) {
    const OrderDetails::Record record = order.details();
    std::string body;
    body += "orderId=" + std::to_string(record.pedId);
    body += "&certificateId=" + percentEncode(record.certId);
    body += "&provider=" + percentEncode(std::string());
    body += "&csr=" + percentEncode(request);
    body += "&nome=" + percentEncode(record.nome);
    body += "&email=" + percentEncode(record.email);
    body += "&nomeProduto=" + percentEncode(record.nomeProdutoNovo);
    body += "&ar=" + percentEncode(record.arCliente);
    body += "&produto=" + percentEncode(record.produto);
    body += "&origem=" + percentEncode(origin);

    // This reply carries no envelope. Once the request is on its way the
    // server may issue, so its answer is awaited even when the program is
    // stopping (for one more exchange time-out): the certificate must reach
    // the key it belongs to.
    const Json::Value reply =
        httpPost(L"/cliente/emissao/passo/4", body, L"application/x-www-form-urlencoded", Stoppable::No);
    static const Json::Value nothing;
    const Json::Value& error = reply.isObject() ? reply["error"] : nothing;
    if (!error.empty()) {
        throw RequestRefusedException("Envio de CSR retornou erro: " + valueText(error));
    }
    // Only a non-empty text can be a certificate; anything else would pass an
    // empty or garbled certificate on as if the issuance had succeeded.
    const Json::Value& pkcs7Cert = reply.isObject() ? reply["pkcs7Cert"] : nothing;
    if (!pkcs7Cert.isString() || pkcs7Cert.asString().empty()) {
        throw IssuingException("Envio de CSR não retornou um certificado");
    }
    return OrderSent(pkcs7Cert.asString());
}

}  // namespace velko::qavclient
