#pragma once

#include <memory>
#include <string>

namespace velko::qavclient {

// The certificate the issuance server returned: the Base64 of its DER
// encoding. Copies share the text.
class OrderSent {
public:
    explicit OrderSent(std::string pkcs7Cert);

    std::string pkcs7Cert() const;

private:
    class OrderSentImpl;
    std::shared_ptr<const OrderSentImpl> impl_;
};

}  // namespace velko::qavclient
