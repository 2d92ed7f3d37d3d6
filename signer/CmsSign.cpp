#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/Cms.h"
#include "signer/Exceptions.h"
#include "signer/PublicKeyRecord.h"
#include "signer/Repository.h"

namespace velko::signer {

namespace {

[[noreturn]] void fail(const char* detail) {
    ERR_clear_error();
    throw SignatureException(detail);
}

// The whole rest of the stream, taken from its buffer in large pieces.
std::vector<unsigned char> readAll(std::istream& in) {
    std::vector<unsigned char> bytes;
    std::streambuf* buffer = in.rdbuf();
    if (!buffer) return bytes;
    constexpr std::size_t kPiece = 64 * 1024;
    // What the buffer can tell of the rest (all of it for in-memory streams)
    // saves regrowing the vector.
    const std::streamsize available = buffer->in_avail();
    if (available > 0) bytes.reserve(static_cast<std::size_t>(available) + kPiece);
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + kPiece);
        const std::streamsize got = buffer->sgetn(reinterpret_cast<char*>(bytes.data() + used), kPiece);
        bytes.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got < static_cast<std::streamsize>(kPiece)) break;
    }
    in.setstate(std::ios_base::eofbit);
    return bytes;
}

// The signature input: the signed attributes encoded as a SET OF with the
// universal SET tag, in DER order (the same order the SignerInfo's implicitly
// tagged [0] field is encoded in).
std::vector<unsigned char> signedAttributesDer(CMS_SignerInfo* signerInfo) {
    struct AttributeView {  // borrows the attributes, frees only the stack
        void operator()(STACK_OF(X509_ATTRIBUTE) * s) const noexcept { sk_X509_ATTRIBUTE_free(s); }
    };
    std::unique_ptr<STACK_OF(X509_ATTRIBUTE), AttributeView> attributes(sk_X509_ATTRIBUTE_new_null());
    if (!attributes) fail("CMS: Não foi possível obter signedAttrs");
    const int count = CMS_signed_get_attr_count(signerInfo);
    for (int i = 0; i < count; ++i) {
        if (!sk_X509_ATTRIBUTE_push(attributes.get(), CMS_signed_get_attr(signerInfo, i)))
            fail("CMS: Não foi possível obter signedAttrs");
    }
    unsigned char* buffer = nullptr;
    const int length =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes.get()), &buffer, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    ossl::OpenSslBuffer<unsigned char> owned(buffer);
    if (length <= 0) fail("CMS: Não foi possível obter signedAttrs");
    return std::vector<unsigned char>(buffer, buffer + length);
}

// The signer as OpenSSL's CMS code wants it: certificate and a key it can
// check against the certificate. Only the public half is ever at hand here;
// the signature itself comes from the repository.
ossl::EvpPkeyPtr publicKeyOf(const Certificate& signer) {
    ossl::EvpPkeyPtr key(X509_get_pubkey(signer.x509()));
    if (!key) fail("CMS: Erro ao criar/adicionar - stack de CMS_SignerInfo");
    return key;
}

}  // namespace

void cmsSign(Repository& repository, const Certificate& signer, cmsSignatureMode mode, const char* digestName,
             std::istream& content, std::ostream& out) {
    initializeCryptoLibrary();
    ERR_clear_error();
    const std::vector<unsigned char> data = readAll(content);

    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY));
    if (!cms) fail("CMS: Erro ao criar CMS_sign");

    const EVP_MD* md = digestName ? EVP_get_digestbyname(digestName) : nullptr;
    if (!md) fail("CMS: DigestName inválido");

    // Issuer and serial as signer identifier, the digest algorithm in the
    // SignerInfo and in digestAlgorithms (parameters absent for the SHA family,
    // NULL otherwise), rsaEncryption as signature algorithm and the certificate
    // in the certificate set: no other attributes, nothing signed yet.
    const ossl::EvpPkeyPtr publicKey = publicKeyOf(signer);
    CMS_SignerInfo* signerInfo =
        CMS_add1_signer(cms.get(), signer.x509(), publicKey.get(), md, CMS_NOATTR | CMS_PARTIAL | CMS_BINARY);
    if (!signerInfo) fail("CMS: Erro ao criar/adicionar - stack de CMS_SignerInfo");

    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, nullptr, &signatureAlgorithm);
    if (!signatureAlgorithm ||
        !X509_ALGOR_set0(signatureAlgorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr))
        fail("CMS: Erro ao criar/adicionar - stack de CMS_SignerInfo");

    if (mode == cmsAttached) {
        // The library's string lengths are int.
        if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            fail("CMS: Erro ao obter referência a conteúdo CMS");
        if (!CMS_set_detached(cms.get(), 0)) fail("CMS: Erro ao obter referência a conteúdo CMS");
        ASN1_OCTET_STRING** eContent = CMS_get0_content(cms.get());
        if (!eContent || !*eContent) fail("CMS: Erro ao obter referência a conteúdo CMS");
        if (!ASN1_OCTET_STRING_set(*eContent, data.data(), static_cast<int>(data.size())))
            fail("CMS: Erro ao obter referência a conteúdo CMS");
        (*eContent)->flags &= ~ASN1_STRING_FLAG_CONT;
    } else if (mode == cmsDetached) {
        if (!CMS_set_detached(cms.get(), 1)) fail("CMS: Erro ao obter referência a conteúdo CMS");
    } else {
        fail("cmsSignatureMode está com valor inválido");
    }

    if (!CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1))
        fail("CMS: Erro ao setar contentType");

    const std::vector<unsigned char> digest = digestByName(data.data(), data.size(), digestName);
    if (!CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                     static_cast<int>(digest.size())))
        fail("CMS: Erro ao atribuir ao CMS o hash");

    const ossl::Asn1TimePtr now(X509_gmtime_adj(nullptr, 0));
    if (!now) fail("CMS: Erro ao criar timestamp");
    if (!CMS_signed_add1_attr_by_NID(signerInfo, NID_pkcs9_signingTime, ASN1_STRING_type(now.get()), now.get(), -1))
        fail("CMS: Erro ao criar timestamp");

    const std::vector<unsigned char> signature = repository.sign(signedAttributesDer(signerInfo), signer, digestName);
    ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(signerInfo);
    if (!signatureValue || !ASN1_OCTET_STRING_set(signatureValue, signature.data(), static_cast<int>(signature.size())))
        fail("CMS: Não foi possível obter signedAttrs");

    // Encoded whole into memory first, so that a failure leaves `out` untouched.
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    const ossl::OpenSslBuffer<unsigned char> owned(der);
    if (length <= 0) fail("CMS: Erro ao criar CMS_sign");
    out.write(reinterpret_cast<const char*>(der), length);
    // A signature that did not reach its destination is no signature.
    if (!out) fail("CMS: Erro ao gravar o CMS");
}

}  // namespace velko::signer
