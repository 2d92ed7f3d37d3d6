#include "qavclient/OrderDetails.h"

#include "qavclient/JsonText.h"

#include <boost/lexical_cast.hpp>

#include <typeinfo>
#include <utility>

namespace velko::qavclient {

namespace {

// The conversion library takes a leading '-' on an unsigned target and wraps
// the value ("-12" would become 2^64 - 12): a minus sign is refused like any
// other text that is not a number. A leading '+' remains accepted.
template <typename Unsigned>
Unsigned toUnsigned(const std::string& text) {
    if (!text.empty() && text.front() == '-') {
        throw boost::bad_lexical_cast(typeid(std::string), typeid(Unsigned));
    }
    return boost::lexical_cast<Unsigned>(text);
}

}  // namespace

class OrderDetails::OrderDetailsImpl {
public:
    explicit OrderDetailsImpl(Json::Value value) : order(std::move(value)) {}
    Json::Value order;
};

OrderDetails::OrderDetails(Json::Value order) : impl_(std::make_shared<OrderDetailsImpl>(std::move(order))) {}

const Json::Value& OrderDetails::json() const { return impl_->order; }

OrderDetails::Record OrderDetails::details() const {
    // A reply that is not an object describes no order: read it as an empty one.
    static const Json::Value emptyOrder(Json::objectValue);
    const Json::Value& order = impl_->order.isObject() ? impl_->order : emptyOrder;

    Record record;
    record.pedId = toUnsigned<std::uint64_t>(valueText(order["pedId"]));
    record.nome = valueText(order["nome"]);
    record.cpf = valueText(order["cpf"]);
    record.email = valueText(order["email"]);
    record.nomeProdutoNovo = valueText(order["nomeProdutoNovo"]);
    const std::string keyLength = valueText(order["keyLength"]);
    record.keyLength = keyLength.empty() ? 0 : toUnsigned<std::uint32_t>(keyLength);
    record.tipoCertificado = valueText(order["tipoCertificado"]);
    record.certId = valueText(order["certId"]);
    record.arCliente = valueText(order["arCliente"]);
    const Json::Value& produto = order["produto"];
    record.produto = produto.isObject() ? valueText(produto["id"]) : std::string();
    record.renovacao = isRenewal(order);
    return record;
}

bool isRenewal(const Json::Value& order) {
    if (!order.isObject()) {
        return false;
    }
    const Json::Value& renovacao = order["renovacao"];
    return renovacao.isBool() && renovacao.asBool();
}

}  // namespace velko::qavclient
