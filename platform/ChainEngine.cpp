/*
 * Builds certificate chains with OpenSSL from a snapshot of the current user's four stores.
 * currentUser() loads each store once: ROOT's certificates go into an X509 store as anchors, the
 * others into a stack of untrusted intermediates, and every context is indexed by SHA-1. build()
 * verifies a certificate against that snapshot with a callback that turns each error into a trust
 * bit and lets verification go on. The resulting chain is then mapped back to the stores' own
 * contexts where the SHA-1 matches.
 */
#include "platform/ChainEngine.h"

#include <map>

#include "platform/CertStoreInternal.h"
#include "platform/LastError.h"
#include "platform/OpenSsl.h"

namespace velko::platform {
namespace {

// Maps one OpenSSL verification error to its trust bit; several codes share a bit, e.g. expired
// and not-yet-valid both give IsNotTimeValid.
std::uint32_t trustBitFor(int error) {
    switch (error) {
    case X509_V_OK: return trust::NoError;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return trust::IsNotTimeValid;
    case X509_V_ERR_CERT_REVOKED: return trust::IsRevoked;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL: return trust::IsNotSignatureValid;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return trust::IsNotValidForUsage;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return trust::IsUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG: return trust::IsPartialChain;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA: return trust::InvalidBasicConstraints;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY: return trust::InvalidPolicyConstraints;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX: return trust::InvalidNameConstraints;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return trust::HasNotSupportedCriticalExt;
    case X509_V_ERR_INVALID_EXTENSION: return trust::InvalidExtension;
    default:
        // Whatever else the library objects to still makes the chain unusable.
        return trust::IsNotValidForUsage;
    }
}

// For each error OpenSSL reports, ORs its bit into the status word build() attached as app data.
// It then answers 1, so verification continues past every error instead of stopping at the first.
int collectAndContinue(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* status = static_cast<std::uint32_t*>(X509_STORE_CTX_get_app_data(ctx));
        if (status) *status |= trustBitFor(X509_STORE_CTX_get_error(ctx));
    }
    return 1;
}

// i2d_X509 allocates the buffer itself when given a null pointer; owned here, it is freed after
// the copy. An encoding failure gives empty bytes.
Bytes derOf(X509* x509) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    if (length <= 0) return {};
    ossl::OpenSslBuffer<unsigned char> owned(der);
    return Bytes(der, der + length);
}

}  // namespace

struct ChainEngine::Impl {
    ossl::X509StorePtr anchors;
    ossl::X509StackPtr intermediates;
    // emplace never overwrites, so with the look-up order MY, AddressBook, CA, ROOT a certificate
    // in two stores keeps the earlier store's context.
    std::map<Sha1, CertContextPtr> contexts;  // first store in look-up order wins
    // One empty origin, shared by every context build() makes for an element found in none of the
    // four stores.
    std::shared_ptr<CertContext::Origin> outside = std::make_shared<CertContext::Origin>();
};

ChainEngine::ChainEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChainEngine::ChainEngine(ChainEngine&&) noexcept = default;
ChainEngine& ChainEngine::operator=(ChainEngine&&) noexcept = default;
ChainEngine::~ChainEngine() = default;

std::optional<ChainEngine> ChainEngine::currentUser() {
    auto impl = std::make_unique<Impl>();
    impl->anchors.reset(X509_STORE_new());
    impl->intermediates.reset(sk_X509_new_null());
    if (!impl->anchors || !impl->intermediates) {
        setLastError(err::NotEnoughMemory);
        return std::nullopt;
    }
    // A store that cannot be opened or read fails the whole engine, so the snapshot is never
    // partial.
    for (const char* name : {kStoreMy, kStoreAddressBook, kStoreCa, kStoreRoot}) {
        auto store = CertStore::openSystem(name);
        if (!store) return std::nullopt;  // last error set by the store
        const bool anchor = std::string_view(name) == kStoreRoot;
        const bool read = store->forEach([&](const CertContextPtr& context) {
            ossl::X509Ptr x509 = CertContextAccess::x509(*context);
            if (!x509) return true;
            impl->contexts.emplace(context->sha1(), context);
            // add_cert takes its own reference, so x509 still frees ours. The stack keeps the
            // pointer without one, so ownership moves to it only when the push succeeds, which it
            // signals with the new count.
            if (anchor) X509_STORE_add_cert(impl->anchors.get(), x509.get());
            else if (sk_X509_push(impl->intermediates.get(), x509.get()) > 0) x509.release();
            return true;
        });
        if (!read) return std::nullopt;
    }
    // Clears whatever the loads left on OpenSSL's error queue.
    ossl::drainErrors();
    setLastError(0);
    return ChainEngine(std::move(impl));
}

std::optional<CertChain> ChainEngine::build(const CertContext& certificate, std::optional<std::time_t> at) const {
    ossl::X509Ptr leaf = CertContextAccess::x509(certificate);
    if (!leaf) {
        ossl::drainErrors();
        setLastError(err::CryptEBadEncode);
        return std::nullopt;
    }
    ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    std::uint32_t status = trust::NoError;
    if (!ctx || X509_STORE_CTX_init(ctx.get(), impl_->anchors.get(), leaf.get(), impl_->intermediates.get()) != 1) {
        ossl::drainErrors();
        setLastError(err::NotEnoughMemory);
        return std::nullopt;
    }
    if (at) X509_STORE_CTX_set_time(ctx.get(), 0, *at);
    X509_STORE_CTX_set_verify_cb(ctx.get(), collectAndContinue);
    X509_STORE_CTX_set_app_data(ctx.get(), &status);
    // Because the callback always answers 1, only a negative result, an internal failure, fails
    // the call; chain problems are already in status.
    if (X509_verify_cert(ctx.get()) < 0) {
        ossl::drainErrors();
        setLastError(err::InvalidData);
        return std::nullopt;
    }
    ossl::drainErrors();

    CertChain chain;
    chain.errorStatus = status;
    ossl::X509StackPtr elements(X509_STORE_CTX_get1_chain(ctx.get()));
    for (int i = 0; elements && i < sk_X509_num(elements.get()); ++i) {
        Bytes der = derOf(sk_X509_value(elements.get(), i));
        const Sha1 sha1 = sha1Of(der);
        auto known = impl_->contexts.find(sha1);
        // A store's context is preferred. Otherwise the certificate being checked keeps its own
        // bytes and properties under the shared outside origin, and any other element gets a new
        // context without properties. Example: a leaf from a memory store issued by a certificate
        // in "CA" yields a new leaf context, then that store's CA context with its properties.
        if (known != impl_->contexts.end()) chain.elements.push_back(known->second);
        else if (sha1 == certificate.sha1()) chain.elements.push_back(CertContextAccess::make(certificate.encoded(), sha1, impl_->outside, CertContextAccess::properties(certificate)));
        else chain.elements.push_back(CertContextAccess::make(std::move(der), sha1, impl_->outside, {}));
    }
    setLastError(0);
    return chain;
}

}  // namespace velko::platform
