// Legacy key blobs (the layout the legacy key containers export) to OpenSSL keys.

#include <stdexcept>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "platform/OpenSsl.h"
#include "signer/SystemRepositoryInternal.h"

namespace velko::signer::systemstore {
namespace {

// Turns the key blobs that legacy containers export into OpenSSL keys. readKeyBlobHeader checks
// the 16-byte header. keyFromBlob then works out from its bit length how many body bytes the
// layout needs, and only after that lets rsaFromBody or dsaFromBody read the numbers through
// BodyReader. Both collect the numbers in a parameter builder, let fromParams make the key, and
// wipe the private numbers. Header faults throw; a short body, or numbers that make no key, return
// null with one error left on the OpenSSL queue.
constexpr unsigned char kPublicKeyBlob = 6;
constexpr unsigned char kPrivateKeyBlob = 7;
constexpr unsigned char kBlobVersion = 2;
constexpr std::uint32_t kMagicRsa1 = 0x31415352;  // "RSA1"
constexpr std::uint32_t kMagicRsa2 = 0x32415352;  // "RSA2"
constexpr std::uint32_t kMagicDss1 = 0x31535344;  // "DSS1"
constexpr std::uint32_t kMagicDss2 = 0x32535344;  // "DSS2"
constexpr std::size_t kHeaderLength = 16;
constexpr std::size_t kDsaSubprimeLength = 20;

// Four bytes, least significant first: the bytes 52 53 41 31 give 0x31415352, which is kMagicRsa1.
std::uint32_t readLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* b) const noexcept { OSSL_PARAM_BLD_free(b); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

// Reads little-endian numbers off the blob body in layout order. The length
// was checked against the layout before any is read.
class BodyReader {
public:
    explicit BodyReader(const unsigned char* p) : p_(p) {}
    // A little-endian byte string as a number; leading zero bytes drop out.
    ossl::BignumPtr number(std::size_t length) {
        // The pointer moves on by length even when the conversion fails; each caller stops at the
        // first null.
        ossl::BignumPtr n(BN_lebin2bn(p_, static_cast<int>(length), nullptr));
        p_ += length;
        return n;
    }

private:
    const unsigned char* p_;
};

// Turns the builder's collected numbers into a key of the named type, or null when any step fails.
// The parameter list and the context are freed on every path; the builder and the numbers stay
// with the caller.
EVP_PKEY* fromParams(const char* type, OSSL_PARAM_BLD* builder, int selection) {
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(builder));
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return key;
}

// Body order: a 4-byte public exponent and the nbyte-long modulus. A private blob then has the two
// primes, the two exponents and the coefficient at hnbyte each, and the private exponent at nbyte.
// A zero modulus, public exponent or private exponent yields null.
EVP_PKEY* rsaFromBody(const unsigned char* body, std::size_t nbyte, std::size_t hnbyte, bool isPublic) {
    BodyReader in(body);
    ossl::BignumPtr e = in.number(4);
    ossl::BignumPtr n = in.number(nbyte);
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    if (!e || !n || !builder || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    // The builder points at the numbers rather than copying them, so keep holds them alive until
    // fromParams has built the parameter list.
    std::vector<ossl::BignumPtr> keep;
    if (!isPublic) {
        static const char* const parts[] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                            OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                            OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        for (const char* name : parts) {
            keep.push_back(in.number(hnbyte));
            if (!keep.back() || !OSSL_PARAM_BLD_push_BN(builder.get(), name, keep.back().get())) return nullptr;
        }
        keep.push_back(in.number(nbyte));
        if (!keep.back() || BN_is_zero(keep.back().get()) ||
            !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, keep.back().get()))
            return nullptr;
    }
    EVP_PKEY* key = fromParams("RSA", builder.get(), isPublic ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR);
    // The private numbers are zeroed after fromParams, whether or not it made a key.
    for (auto& part : keep) BN_clear(part.get());
    return key;
}

// Body order: prime p (nbyte), subprime q (20 bytes) and generator g (nbyte), then the public
// value y (nbyte) or the private value x (20 bytes).
EVP_PKEY* dsaFromBody(const unsigned char* body, std::size_t nbyte, bool isPublic) {
    BodyReader in(body);
    ossl::BignumPtr p = in.number(nbyte);
    ossl::BignumPtr q = in.number(kDsaSubprimeLength);
    ossl::BignumPtr g = in.number(nbyte);
    ossl::BignumPtr x;
    ossl::BignumPtr y;
    std::unique_ptr<BN_CTX, ossl::Deleter<BN_CTX_free>> ctx(BN_CTX_new());
    if (!p || !q || !g || !ctx || BN_is_zero(p.get()) || BN_is_zero(q.get()) || BN_is_zero(g.get())) return nullptr;
    if (isPublic) {
        y = in.number(nbyte);
    } else {
        x = in.number(kDsaSubprimeLength);
        y.reset(BN_new());
        // A private blob carries no public value: y = g^x mod p.
        if (!x || !y || BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) != 1) return nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    if (!y || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_Q, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, y.get()) ||
        (x && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, x.get())))
        return nullptr;
    EVP_PKEY* key = fromParams("DSA", builder.get(), isPublic ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR);
    // Only x is secret; it is zeroed after fromParams, whatever that answered.
    if (x) BN_clear(x.get());
    return key;
}

}  // namespace

// The type byte and the magic must agree with each other and with expectPublic. A public blob
// (type 6) with a private magic throws "Expecting public key"; a private blob with a public magic
// throws "Expecting private key". Bytes 2 to 7 (reserved, algorithm) are not read.
KeyBlobHeader readKeyBlobHeader(const unsigned char* blob, std::size_t length, bool expectPublic) {
    if (!blob || length < kHeaderLength) throw std::runtime_error("Invalid length of key");
    KeyBlobHeader header;
    switch (blob[0]) {
    case kPublicKeyBlob:
        if (!expectPublic) throw std::runtime_error("Expecting private key");
        header.isPublic = true;
        break;
    case kPrivateKeyBlob:
        if (expectPublic) throw std::runtime_error("Expecting public key");
        header.isPublic = false;
        break;
    default:
        throw std::runtime_error("Invalid key type");
    }
    if (blob[1] != kBlobVersion) throw std::runtime_error("Invalid version");
    const std::uint32_t magic = readLe32(blob + 8);
    header.bitLength = readLe32(blob + 12);
    switch (magic) {
    // A DSA magic marks the header and then shares the RSA check of the public or private kind.
    case kMagicDss1:
        header.isDsa = true;
        [[fallthrough]];
    case kMagicRsa1:
        if (!header.isPublic) throw std::runtime_error("Expecting private key");
        break;
    case kMagicDss2:
        header.isDsa = true;
        [[fallthrough]];
    case kMagicRsa2:
        if (header.isPublic) throw std::runtime_error("Expecting public key");
        break;
    default:
        throw std::runtime_error("Invalid magic number");
    }
    return header;
}

evp_pkey_st* keyFromBlob(const unsigned char* blob, std::size_t length, bool expectPublic) {
    const KeyBlobHeader header = readKeyBlobHeader(blob, length, expectPublic);
    // 64-bit arithmetic: a bit length near 2^32 must not wrap the sums below.
    const std::uint64_t nbyte = (static_cast<std::uint64_t>(header.bitLength) + 7) / 8;
    // hnbyte is half the modulus length, rounded up: 2048 bits give nbyte 256 and hnbyte 128.
    const std::uint64_t hnbyte = (static_cast<std::uint64_t>(header.bitLength) + 15) / 16;
    std::uint64_t needed;
    // Body bytes the layout needs. A 2048-bit RSA blob needs 4 + 512 + 640 = 1156 if private and
    // 260 if public. A 1024-bit DSA blob (nbyte 128) needs 428 if public and 320 if private.
    if (header.isDsa)
        needed = header.isPublic ? 44 + 3 * nbyte : 64 + 2 * nbyte;
    else
        needed = header.isPublic ? 4 + nbyte : 4 + 2 * nbyte + 5 * hnbyte;
    // The subtraction cannot wrap, because readKeyBlobHeader already rejected blobs shorter than
    // the header.
    if (length - kHeaderLength < needed) {
        ERR_raise(ERR_LIB_PEM, PEM_R_KEYBLOB_TOO_SHORT);
        return nullptr;
    }
    const unsigned char* body = blob + kHeaderLength;
    // The casts back to size_t are reached only when the blob is at least that long, so the values
    // fit.
    EVP_PKEY* key = header.isDsa ? dsaFromBody(body, static_cast<std::size_t>(nbyte), header.isPublic)
                                 : rsaFromBody(body, static_cast<std::size_t>(nbyte),
                                               static_cast<std::size_t>(hnbyte), header.isPublic);
    if (!key) {
        // Numbers that make no key: what the library said is replaced by the
        // conversion failure that callers look for.
        ERR_clear_error();
        ERR_raise(ERR_LIB_PEM, ERR_R_MALLOC_FAILURE);
    }
    return key;
}

}  // namespace velko::signer::systemstore
