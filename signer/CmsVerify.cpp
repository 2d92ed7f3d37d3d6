#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "platform/OpenSsl.h"
#include "signer/Bio.h"
#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/CertificateDetail.h"
#include "signer/Cms.h"
#include "signer/Exceptions.h"
#include "signer/PublicKeyRecord.h"
#include "signer/Repository.h"

namespace velko::signer {

namespace {

using VerifyParamPtr = std::unique_ptr<X509_VERIFY_PARAM, ossl::Deleter<X509_VERIFY_PARAM_free>>;

bool isCompleteKind(int kind) { return kind == CertificateChain::Complete || kind == CertificateChain::NotValidInTime; }

// The additional-data texts of the calling thread's errors, oldest first,
// joined without separator; the queue is left empty.
std::string drainErrorData() {
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    while (ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags) != 0) {
        if (data && (flags & ERR_TXT_STRING)) text += data;
    }
    return text;
}

// Whether the repository itself holds this certificate. A chain of one
// self-signed certificate is complete whether or not the repository knows it,
// so for such a chain only the repository's own copy makes it an anchor.
bool repositoryHolds(Repository& repository, const Certificate& certificate) {
    const std::string fingerprint = certificate.getFingerprint();
    if (fingerprint.empty()) return false;
    try {
        return repository.findByFingerprint(fingerprint) == certificate;
    } catch (const CertificateNotFoundException&) {
        return false;
    }
}

// What the carried certificates and the repository's chains contribute: the
// trust anchors and the families and policies to report. The certificates
// between a carried certificate and its root join the SignedData's own
// certificates, where they help to build a path without being trusted.
struct TrustMaterial {
    ossl::X509StorePtr store;
    std::unordered_set<int> families;
    std::unordered_set<std::wstring> policies;
    bool allChainsComplete = true;
};

TrustMaterial collectTrust(Repository& repository, CMS_ContentInfo* cms, const KnownRootTable& roots) {
    TrustMaterial material;
    material.store.reset(X509_STORE_new());
    if (!material.store) throw SignatureException("Falha ao criar o CMS");

    // Any purpose: the signer's extended key usage is not held against S/MIME.
    VerifyParamPtr param(X509_VERIFY_PARAM_new());
    if (!param || !X509_VERIFY_PARAM_set_purpose(param.get(), X509_PURPOSE_ANY) ||
        !X509_STORE_set1_param(material.store.get(), param.get()))
        throw SignatureException("Falha ao criar o CMS");

    const ossl::X509StackPtr carried(CMS_get1_certs(cms));
    const int count = carried ? sk_X509_num(carried.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const Certificate certificate = Certificate::fromX509(sk_X509_value(carried.get(), i));
        const std::unique_ptr<CertificateDetail> detail = certificate.getDetail();
        material.policies.insert(detail->policies.begin(), detail->policies.end());

        const CertificateChain chain = repository.getChain(certificate);
        if (!isCompleteKind(chain.kind) || chain.empty()) {
            material.allChainsComplete = false;
            continue;
        }
        const Certificate root = chain.root();
        for (std::size_t k = 1; k + 1 < chain.size(); ++k) {
            // The library builds the signer's path only from the certificates
            // the SignedData carries; a refusal means it carries this one.
            CMS_add1_cert(cms, chain.certificates[k].x509());
        }
        if (chain.size() > 1 || repositoryHolds(repository, root)) {
            // A refusal (the root is there already) changes nothing.
            X509_STORE_add_cert(material.store.get(), root.x509());
        }
        const auto found = roots.find(root.getFingerprint());
        material.families.insert(found == roots.end() ? RootFamilyUnknown : found->second.family);
    }
    ERR_clear_error();
    return material;
}

}  // namespace

CmsVerificationResult cmsVerify(Repository& repository, std::istream& in, bool wantContent,
                                const KnownRootTable& roots) {
    initializeCryptoLibrary();
    ERR_clear_error();

    ossl::CmsPtr cms;
    {
        const ossl::BioPtr input(newStreamBio(&in, nullptr));
        if (input) cms.reset(d2i_CMS_bio(input.get(), nullptr));
    }
    if (!cms) {
        ERR_clear_error();
        throw SignatureException("Falha ao criar o CMS");
    }

    TrustMaterial trust = collectTrust(repository, cms.get(), roots);

    CmsVerificationResult result;
    if (!trust.allChainsComplete) {
        // The repository cannot lead some carried certificate to a root, so
        // nothing it vouches for can be reported.
        result.message = translateVerifyError("Verify error:unable to get local issuer certificate");
        return result;
    }

    std::vector<unsigned char> content;
    ossl::BioPtr output;
    if (wantContent) {
        const ASN1_OCTET_STRING* const* eContent = CMS_get0_content(cms.get());
        if (eContent && *eContent) content.reserve(static_cast<std::size_t>(ASN1_STRING_length(*eContent)));
        output.reset(newVectorBio(&content));
        if (!output) throw SignatureException("Falha ao criar o CMS");
    }

    const int verified = CMS_verify(cms.get(), nullptr, trust.store.get(), nullptr, output.get(), CMS_BINARY);
    if (verified <= 0) {
        result.message = translateVerifyError(drainErrorData());
        if (result.message.empty()) result.message = verificationFallbackMessage();
        // The content reaches the output before its digest is checked; what a
        // failed check leaves there is not signed content.
        return result;
    }
    ERR_clear_error();
    result.verified = true;
    result.rootFamilies = std::move(trust.families);
    result.policies = std::move(trust.policies);
    result.content = std::move(content);
    return result;
}

}  // namespace velko::signer
