#include "signer/CertificateChain.h"

#include <cstddef>
#include <istream>

#include <openssl/err.h>

#include "platform/OpenSsl.h"
#include "signer/Bio.h"
#include "signer/Exceptions.h"

namespace velko::signer {
namespace {

bool isSelfIssued(X509* certificate) {
    return X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)) == 0;
}

bool issues(X509* issuer, X509* certificate) {
    return X509_NAME_cmp(X509_get_subject_name(issuer), X509_get_issuer_name(certificate)) == 0;
}

bool verifies(X509* issuer, X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key && X509_verify(certificate, key) == 1;
    ERR_clear_error();
    return verified;
}

// The bundle's certificates in stored order, without repeats; empty when the
// content type carries none.
std::vector<X509*> bundleCertificates(PKCS7* bundle) {
    STACK_OF(X509)* stack = nullptr;
    const int type = OBJ_obj2nid(bundle->type);
    if (type == NID_pkcs7_signed && bundle->d.sign)
        stack = bundle->d.sign->cert;
    else if (type == NID_pkcs7_signedAndEnveloped && bundle->d.signed_and_enveloped)
        stack = bundle->d.signed_and_enveloped->cert;
    std::vector<X509*> certificates;
    const int count = stack ? sk_X509_num(stack) : 0;
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(stack, i);
        if (!certificate) continue;
        bool repeated = false;
        for (X509* held : certificates) repeated = repeated || X509_cmp(held, certificate) == 0;
        if (!repeated) certificates.push_back(certificate);
    }
    return certificates;
}

// Orders the certificates from the leaf up and answers whether the path from
// the leaf takes in every certificate and ends in a self-issued one.
bool orderFromLeaf(std::vector<X509*>& certificates) {
    const std::size_t n = certificates.size();
    // The leaf: the first certificate that issues none of the others, one that
    // is not self-issued before a lone root. A bundle in which every
    // certificate issues another (authorities certifying each other) starts
    // with its first certificate.
    std::size_t leaf = n;
    std::size_t lonelyRoot = n;
    for (std::size_t i = 0; i < n && leaf == n; ++i) {
        bool issuesOther = false;
        for (std::size_t j = 0; j < n && !issuesOther; ++j)
            issuesOther = j != i && !isSelfIssued(certificates[j]) && issues(certificates[i], certificates[j]);
        if (issuesOther) continue;
        if (!isSelfIssued(certificates[i]))
            leaf = i;
        else if (lonelyRoot == n)
            lonelyRoot = i;
    }
    if (leaf == n) leaf = lonelyRoot != n ? lonelyRoot : 0;

    std::vector<X509*> ordered{certificates[leaf]};
    std::vector<bool> used(n, false);
    used[leaf] = true;
    while (!isSelfIssued(ordered.back())) {
        X509* current = ordered.back();
        std::size_t next = n;
        // Among same-named authorities, the one whose key verifies comes first.
        for (std::size_t i = 0; i < n; ++i) {
            if (used[i] || !issues(certificates[i], current)) continue;
            if (next == n) next = i;
            if (verifies(certificates[i], current)) {
                next = i;
                break;
            }
        }
        if (next == n) break;
        used[next] = true;
        ordered.push_back(certificates[next]);
    }
    const bool complete = ordered.size() == n && isSelfIssued(ordered.back());
    for (std::size_t i = 0; i < n; ++i)
        if (!used[i]) ordered.push_back(certificates[i]);
    certificates = std::move(ordered);
    return complete;
}

}  // namespace

Certificate CertificateChain::first() const {
    if (certificates.empty()) throw BaseException("Certificate chain is empty");
    return certificates.front();
}

Certificate CertificateChain::root() const {
    if ((kind != Complete && kind != NotValidInTime) || certificates.empty())
        throw BaseException("Expected to find root only if chain is valid!");
    return certificates.back();
}

CertificateChain readPkcs7Certificates(std::istream& der) {
    CertificateChain chain;
    initializeCryptoLibrary();
    ossl::BioPtr bio(newStreamBio(&der, nullptr));
    if (!bio) {
        ERR_clear_error();
        return chain;
    }
    ossl::Pkcs7Ptr bundle(d2i_PKCS7_bio(bio.get(), nullptr));
    if (!bundle) {
        ERR_clear_error();
        return chain;
    }
    std::vector<X509*> certificates = bundleCertificates(bundle.get());
    if (certificates.empty()) return chain;

    const bool complete = orderFromLeaf(certificates);
    bool expired = false;
    for (X509* certificate : certificates) expired = expired || X509_cmp_time(X509_get0_notAfter(certificate), nullptr) < 0;

    std::vector<Certificate> list;
    list.reserve(certificates.size());
    try {
        for (X509* certificate : certificates) list.push_back(Certificate::fromX509(certificate));
    } catch (const BaseException&) {
        ERR_clear_error();
        return chain;
    }
    // "Not valid in time" is a complete chain with an expired certificate; a
    // broken chain stays partial, so that root() never answers a non-root.
    chain.kind = !complete ? CertificateChain::Partial
                           : (expired ? CertificateChain::NotValidInTime : CertificateChain::Complete);
    chain.certificates = std::move(list);
    ERR_clear_error();
    return chain;
}

}  // namespace velko::signer
