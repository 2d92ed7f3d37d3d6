#pragma once

// Helpers shared by the token tests: the fault-injecting module's path, the
// message of an expected failure, hex texts, the public key of a token key as
// PEM for the OpenSSL tools, and a certificate request whose signature the
// token makes.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/HardwareRepositoryImpl.h"
#include "signer/PublicKeyRecord.h"

namespace velko::test {

inline const std::wstring kFaultModule = toWide(VELKO_P11FAULT_MODULE);

// The message of the failure an action ends in, for comparison in the test.
inline std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The same, for a failure of the class Exception; another class or none gives
// a text that says what happened instead.
template <typename Exception>
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong class: ") + e.what();
    }
    return "(nothing thrown)";
}

inline std::string hexOf(const std::vector<unsigned char>& bytes) {
    std::string text;
    char part[3];
    for (unsigned char b : bytes) {
        std::snprintf(part, sizeof part, "%02x", b);
        text += part;
    }
    return text;
}

inline std::string publicKeyPem(const signer::PublicKeyRecord& record) {
    ossl::EvpPkeyPtr key(signer::makeRsaPublicKey(record));
    if (!key) throw std::runtime_error("no RSA key from the record");
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// A PKCS#10 request for the record's key, signed (SHA-256) on the token.
inline std::string requestSignedOnToken(const signer::HardwareRepositoryImpl& token,
                                        const signer::PublicKeyRecord& record, const std::string& commonName) {
    ossl::X509ReqPtr req(X509_REQ_new());
    ossl::EvpPkeyPtr key(signer::makeRsaPublicKey(record));
    X509_REQ_set_version(req.get(), 0);
    X509_NAME* name = X509_REQ_get_subject_name(req.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_REQ_set_pubkey(req.get(), key.get());
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr);
    X509_REQ_set1_signature_algo(req.get(), algorithm);
    X509_ALGOR_free(algorithm);

    unsigned char* tbs = nullptr;
    int tbsLength = i2d_re_X509_REQ_tbs(req.get(), &tbs);
    ossl::OpenSslBuffer<unsigned char> tbsOwner(tbs);
    std::vector<unsigned char> digest = signer::digestByName(tbs, static_cast<std::size_t>(tbsLength), "SHA256");
    std::vector<unsigned char> signature = token.sign("SHA256", digest, signer::tokenKeyHandle(record.privateKeyRef));

    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set(bits, signature.data(), static_cast<int>(signature.size()));
    // Every bit counts, also trailing zero bits of the last byte.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(req.get(), bits);
    unsigned char* der = nullptr;
    int derLength = i2d_X509_REQ(req.get(), &der);
    ossl::OpenSslBuffer<unsigned char> derOwner(der);
    return std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(derLength));
}

}  // namespace velko::test
