#pragma once

// What the key containers, PFX functions and the chain engine need to know of
// certificate contexts. Implementation detail of platform/.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/CertStore.h"
#include "platform/OpenSsl.h"

namespace velko::platform {

struct CertContext::Origin {
    std::string storeName;          // empty for a memory store
    std::filesystem::path folder;   // empty for a memory store
};

struct CertProperties {
    std::optional<std::wstring> friendlyName;
    std::optional<KeyProviderInfo> keyProviderInfo;

    bool empty() const { return !friendlyName && !keyProviderInfo; }
    std::string serialize() const;
    static CertProperties parse(std::string_view text);
};

struct CertContextAccess {
    // `parsed` is the certificate of `encoded`, already decoded by the caller.
    static CertContextPtr make(Bytes encoded, ossl::X509Ptr parsed, const Sha1& sha1,
                               std::shared_ptr<CertContext::Origin> origin, CertProperties properties);
    // Decodes `encoded` itself.
    static CertContextPtr make(Bytes encoded, const Sha1& sha1, std::shared_ptr<CertContext::Origin> origin,
                               CertProperties properties);
    static CertProperties properties(const CertContext& context);
    // Another reference to the context's parsed certificate (null only when
    // its bytes do not parse, which the stores never let in). Readers only:
    // every holder sees the same object.
    static ossl::X509Ptr x509(const CertContext& context);
};

}  // namespace velko::platform
