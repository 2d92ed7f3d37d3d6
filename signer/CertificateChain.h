#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>

#include "signer/Certificate.h"

namespace velko::signer {

// An ordered certificate chain: the certificate whose chain it is first, then
// each issuer found, and how far the chain got.
struct CertificateChain {
    using const_iterator = std::vector<Certificate>::const_iterator;

    static constexpr int Complete = 0;        // ends in a root
    static constexpr int Partial = 1;         // an issuer was not found
    static constexpr int NotValidInTime = 2;  // complete, but a certificate has expired
    static constexpr int Other = 999;         // anything else (nothing readable, ...)

    int kind = Other;
    std::vector<Certificate> certificates;

    CertificateChain() = default;
    CertificateChain(int chainKind, std::vector<Certificate> list)
        : kind(chainKind), certificates(std::move(list)) {}

    // The certificate whose chain this is, whatever the kind. Throws
    // BaseException for an empty chain.
    Certificate first() const;
    // The last certificate, for kinds Complete and NotValidInTime only; throws
    // BaseException "Expected to find root only if chain is valid!" otherwise,
    // and for an empty chain.
    Certificate root() const;

    const_iterator begin() const { return certificates.begin(); }
    const_iterator end() const { return certificates.end(); }
    std::size_t size() const { return certificates.size(); }
    bool empty() const { return certificates.empty(); }
};

// Reads a DER PKCS#7 bundle (signed or signed-and-enveloped data, as the chain
// directory serves them) and orders its certificates from the leaf up by
// linking each certificate's issuer to a subject. Kind Complete when the chain
// ends in a root, Partial when an issuer is missing or the chain breaks,
// NotValidInTime when a certificate has expired (this wins), Other with no
// certificates when the bytes are not such a bundle or hold none. Never throws
// for bad input.
CertificateChain readPkcs7Certificates(std::istream& der);

}  // namespace velko::signer
