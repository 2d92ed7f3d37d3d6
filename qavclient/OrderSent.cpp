/*
 * Holds the certificate text behind a shared const implementation, so copies share one string;
 * pkcs7Cert returns a copy of it on every call.
 */
#include "qavclient/OrderSent.h"

#include <utility>

namespace velko::qavclient {

class OrderSent::OrderSentImpl {
public:
    explicit OrderSentImpl(std::string text) : pkcs7Cert(std::move(text)) {}
    std::string pkcs7Cert;
};

OrderSent::OrderSent(std::string pkcs7Cert) : impl_(std::make_shared<OrderSentImpl>(std::move(pkcs7Cert))) {}

std::string OrderSent::pkcs7Cert() const { return impl_->pkcs7Cert; }

}  // namespace velko::qavclient
