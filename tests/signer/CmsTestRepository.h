#pragma once

// A repository held in memory: certificates of the test PKI, and the private
// keys of those that should be able to sign. It stands in for the stores in
// the CMS tests; the tests that need a real store take any Repository.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/Repository.h"
#include "tests/support/TestPki.h"

namespace velko::test {

class MemoryRepository : public signer::Repository {
public:
    struct Key : signer::PrivateKeyHandle {
        explicit Key(std::shared_ptr<EVP_PKEY> k) : key(std::move(k)) {}
        std::shared_ptr<EVP_PKEY> key;
    };

    MemoryRepository() : state_(std::make_shared<State>()) {}

    // Adds the certificate; with withKey its private key too.
    MemoryRepository& add(const TestCert& cert, bool withKey = false) {
        signer::Certificate certificate = signer::Certificate::fromX509(cert.x509());
        state_->certificates.push_back(certificate);
        if (withKey) {
            EVP_PKEY_up_ref(cert.key());
            state_->keys[certificate.getFingerprint()] = std::shared_ptr<EVP_PKEY>(cert.key(), EVP_PKEY_free);
        }
        return *this;
    }

    using Repository::forEachCertificate;

    std::unique_ptr<Repository> clone() const override { return std::make_unique<MemoryRepository>(*this); }

    bool addCertificate(const signer::Certificate& certificate) override {
        state_->certificates.push_back(certificate);
        return true;
    }

    void forEachCertificate(int kindMask, const CertificateFilter& callback) override {
        for (const signer::Certificate& certificate : state_->certificates) {
            if (!signer::matchesCertificateKind(certificate, kindMask)) continue;
            if (callback(certificate) == Then::Stop) return;
        }
    }

    signer::PublicKeyRecord generateKeyPair(const std::wstring&, int) override {
        throw std::logic_error("not used by these tests");
    }

    signer::PrivateKeyRef getPrivateKey(const signer::Certificate& certificate) override {
        const auto found = state_->keys.find(certificate.getFingerprint());
        if (found == state_->keys.end()) throw signer::CertificateNotFoundException("no private key");
        return signer::makePrivateKeyRef<Key>(found->second);
    }

    // PKCS#1 v1.5 over a DigestInfo of the named digest (or over the bytes as
    // they are with the empty name), as every store signs.
    Bytes signDigest(const std::string& digestName, const Bytes& digest, const signer::PrivateKeyRef& ref) override {
        auto key = signer::privateKeyAs<Key>(ref);
        if (!key) throw std::invalid_argument("foreign key reference");
        ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key->key.get(), nullptr));
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
            throw std::runtime_error("EVP_PKEY_sign_init");
        if (!digestName.empty() &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName.c_str())) <= 0)
            throw std::runtime_error("EVP_PKEY_CTX_set_signature_md");
        size_t length = 0;
        if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) <= 0)
            throw std::runtime_error("EVP_PKEY_sign");
        Bytes signature(length);
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) <= 0)
            throw std::runtime_error("EVP_PKEY_sign");
        signature.resize(length);
        return signature;
    }

    Bytes decryptWithKey(const Bytes&, const signer::PrivateKeyRef&) override {
        throw std::logic_error("not used by these tests");
    }

private:
    struct State {
        std::vector<signer::Certificate> certificates;
        std::map<std::string, std::shared_ptr<EVP_PKEY>> keys;
    };
    std::shared_ptr<State> state_;
};

}  // namespace velko::test
