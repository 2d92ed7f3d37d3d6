#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velko::qavclient {

// An order as the issuance server describes it: the "params" object of the
// last exchange, handed back whole in the next one. Copies share the JSON.
class OrderDetails {
public:
    // The members of the order that the client reads.
    struct Record {
        std::uint64_t pedId = 0;
        std::string nome;
        std::string cpf;
        std::string email;
        std::string nomeProdutoNovo;
        std::uint32_t keyLength = 0;
        std::string tipoCertificado;
        std::string certId;
        std::string arCliente;
        std::string produto;
        bool renovacao = false;
    };

    explicit OrderDetails(Json::Value order);

    // Parsed afresh at every call. Throws boost::bad_lexical_cast when pedId or
    // a non-empty keyLength is not an unsigned number in range.
    Record details() const;

    // The order as the server sent it.
    const Json::Value& json() const;

private:
    class OrderDetailsImpl;
    std::shared_ptr<const OrderDetailsImpl> impl_;
};

// True when the order is a renewal: its "renovacao" member is the JSON value
// true. Anything else, including an absent member, is a new issuance.
bool isRenewal(const Json::Value& order);

}  // namespace velko::qavclient
