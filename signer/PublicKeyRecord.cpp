/*
 * Converts RSA public keys between OpenSSL's EVP_PKEY and the raw big-endian modulus and exponent
 * of PublicKeyRecord. It also provides digesting, DigestInfo encoding and PKCS#1 v1.5
 * verification. rsaPublicKeyOf reads the numbers out through the provider parameter interface, and
 * makeRsaPublicKey builds a public-only key back from them, which verifyRsaSignature uses for its
 * check. makeRsaPublicKey, digestByName, encodeDigestInfo and verifyRsaSignature each run
 * initializeCryptoLibrary first, whose one-time set-up is shared by the whole process. OpenSSL
 * objects are held in unique_ptr types with their free functions, so every early return releases
 * them.
 */
#include "signer/PublicKeyRecord.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"

namespace velko::signer {
namespace {

using Bytes = std::vector<unsigned char>;

// unique_ptr deleters that bind OpenSSL's free functions for the three object types this file owns
// directly.
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
struct X509SigDeleter {
    void operator()(X509_SIG* p) const noexcept { X509_SIG_free(p); }
};

// EVP_PKEY_get_bn_param allocates a new BIGNUM into raw, which BignumPtr then holds. BN_num_bytes
// gives the minimal big-endian length, with no leading zero bytes. A value of zero has length 0
// and is rejected with the same failure text as a missing parameter.
Bytes bignumBytes(const EVP_PKEY* key, const char* name, const char* failure) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw BaseException(failure);
    ossl::BignumPtr number(raw);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
    if (bytes.empty() || BN_bn2bin(number.get(), bytes.data()) <= 0) throw BaseException(failure);
    return bytes;
}

// RSA-PSS keys count as RSA here; their modulus and exponent are read the same way.
bool isRsa(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"); }

}  // namespace

void initializeCryptoLibrary() {
    static std::once_flag once;
    // std::call_once runs the set-up once across all threads. If it throws, the flag stays unset
    // and the next call tries again.
    std::call_once(once, [] {
        ossl::loadProviders();
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                OPENSSL_INIT_ADD_ALL_DIGESTS,
                            nullptr);
    });
}

PublicKeyRecord rsaPublicKeyOf(const EVP_PKEY* key) {
    if (!key || !isRsa(key)) throw BaseException("Cannot get RSA key from private key");
    PublicKeyRecord record;
    record.modulus = bignumBytes(key, OSSL_PKEY_PARAM_RSA_N, "Cannot extract modulus");
    record.publicExponent = bignumBytes(key, OSSL_PKEY_PARAM_RSA_E, "Cannot extract exponent");
    return record;
}

EVP_PKEY* makeRsaPublicKey(const PublicKeyRecord& record) {
    initializeCryptoLibrary();
    // BN_bin2bn takes an int length, so longer buffers are refused rather than truncated by the
    // cast.
    constexpr auto maxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (record.modulus.size() > maxInt || record.publicExponent.size() > maxInt) return nullptr;
    ossl::BignumPtr n(BN_bin2bn(record.modulus.data(), static_cast<int>(record.modulus.size()), nullptr));
    ossl::BignumPtr e(
        BN_bin2bn(record.publicExponent.data(), static_cast<int>(record.publicExponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    // All three allocations are checked together, and the unique_ptrs free whichever ones did
    // succeed.
    if (!n || !e || !builder) return nullptr;
    if (OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    // The builder reads its BIGNUMs when the parameter array is made, so n and e must still be
    // alive here. They are released only when the function returns.
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    // The EVP_PKEY_PUBLIC_KEY selection needs only n and e. A failure here clears OpenSSL's error
    // queue.
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Ownership passes to the caller, for example into ossl::EvpPkeyPtr as verifyRsaSignature
    // does.
    return key;
}

Bytes digestByName(const unsigned char* data, std::size_t length, const char* digestName) {
    initializeCryptoLibrary();
    ossl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) throw SignatureException("Cannot start digest process (EVP_DigestInit)");
    // With no name the null digest is used; it accepts any input and yields zero bytes, so the
    // result is empty.
    const EVP_MD* md = EVP_md_null();
    if (digestName && *digestName) {
        md = EVP_get_digestbyname(digestName);
        if (!md) throw SignatureException("Invalid option for hash");
    }
    if (EVP_DigestInit(ctx.get(), md) != 1) throw SignatureException("Cannot start digest process (EVP_DigestInit)");
    // Skipping the update for zero length lets data be null in that case.
    if (length > 0 && EVP_DigestUpdate(ctx.get(), data, length) != 1)
        throw SignatureException("Cannot digest data (EVP_DigestUpdate)");
    // Sized for the largest digest, then cut to what EVP_DigestFinal reports, for example 32 bytes
    // for SHA256.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal(ctx.get(), digest.data(), &size) != 1)
        throw SignatureException("Cannot finalize digest (EVP_DigestFinal)");
    digest.resize(size);
    return digest;
}

Bytes encodeDigestInfo(const Bytes& digest, const char* digestName) {
    initializeCryptoLibrary();
    // Unlike digestByName, an empty or null name is an error here, because a DigestInfo needs an
    // algorithm.
    const EVP_MD* md = digestName && *digestName ? EVP_get_digestbyname(digestName) : nullptr;
    if (!md) throw SignatureException("Invalid option for hash");
    std::unique_ptr<X509_SIG, X509SigDeleter> info(X509_SIG_new());
    if (!info) throw BaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    // X509_SIG has the DigestInfo shape: an AlgorithmIdentifier and an OCTET STRING. getm returns
    // pointers into info, which info still owns, so they are filled in place.
    X509_SIG_getm(info.get(), &algorithm, &value);
    // The parameters are an explicit NULL: verifiers compare the whole
    // DigestInfo and reject one without it.
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        digest.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size())) != 1)
        throw BaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    // Two passes: with a null output i2d only measures, then the second call writes into der and
    // advances out. For a 32-byte SHA-256 digest the result is 51 bytes.
    const int length = i2d_X509_SIG(info.get(), nullptr);
    if (length <= 0) throw BaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_X509_SIG(info.get(), &out) != length)
        throw BaseException("Cannot convert signature struct in DER (i2d_X509_SIG)");
    return der;
}

bool verifyRsaSignature(const PublicKeyRecord& record, const Bytes& signature, const char* digestName,
                        const Bytes& digest) {
    initializeCryptoLibrary();
    const EVP_MD* md = nullptr;
    if (digestName && *digestName) {
        // OBJ_txt2nid accepts short names, long names and dotted OIDs. A name it does not know
        // throws, while a known object with no digest implementation only answers false.
        const int nid = OBJ_txt2nid(digestName);
        if (nid == NID_undef) throw SignatureException("Algoritmo de hash não identificado");
        md = EVP_get_digestbynid(nid);
        if (!md) return false;
    }
    ossl::EvpPkeyPtr key(makeRsaPublicKey(record));
    if (!key) return false;
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!ctx) return false;
    bool ok = false;
    // With a digest, OpenSSL wraps `digest` in a DigestInfo for md and compares it with the
    // unpadded signature. So `digest` must already be md's output, not the message.
    if (md) {
        ok = EVP_PKEY_verify_init(ctx.get()) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
             EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    } else if (EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1) {
        // The first call only reports the buffer size needed; the second fills the buffer, and
        // size becomes the real payload length.
        std::size_t size = 0;
        if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &size, signature.data(), signature.size()) == 1) {
            Bytes recovered(size);
            if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &size, signature.data(), signature.size()) ==
                1) {
                recovered.resize(size);
                // In raw mode, the bytes left after removing PKCS#1 padding must equal `digest`
                // exactly; `digest` may itself be a DigestInfo from encodeDigestInfo.
                ok = recovered == digest;
            }
        }
    }
    // Failures above may leave errors queued; they are dropped here because the boolean is the
    // whole answer.
    ERR_clear_error();
    return ok;
}

// Moduli must match byte for byte, so a leading zero byte in one makes them differ; exponents are
// compared as numbers.
bool samePublicKey(const PublicKeyRecord& a, const PublicKeyRecord& b) {
    if (a.modulus != b.modulus) return false;
    const Bytes& x = a.publicExponent;
    const Bytes& y = b.publicExponent;
    const std::size_t common = std::min(x.size(), y.size());
    // Walks the common tail backwards from the last byte. For example, {01 00 01} against {00 01
    // 00 01} compares the last three bytes of each.
    for (std::size_t i = 1; i <= common; ++i) {
        if (x[x.size() - i] != y[y.size() - i]) return false;
    }
    // Whatever precedes the common tail in the longer exponent must be zero bytes. In the example
    // above that is the single 00, so the keys are equal.
    const Bytes& longer = x.size() > y.size() ? x : y;
    return std::all_of(longer.begin(), longer.end() - static_cast<std::ptrdiff_t>(common),
                       [](unsigned char c) { return c == 0; });
}

PublicKeyRecord& movePublicKeyRecord(PublicKeyRecord& target, PublicKeyRecord& source) {
    // Without this guard, the clears below would empty a record moved into itself.
    if (&target == &source) return target;
    target.modulus = std::move(source.modulus);
    target.publicExponent = std::move(source.publicExponent);
    target.keyId = std::move(source.keyId);
    // A moved-from vector is only valid but unspecified, so these clears make the source certainly
    // empty.
    source.modulus.clear();
    source.publicExponent.clear();
    source.keyId.clear();
    return target;
}

}  // namespace velko::signer
