// CMS verification of arbitrary bytes: either the library's exception for
// unreadable input or a consistent result, never a crash. The repository holds
// whatever certificates the input itself carries, so that chains, anchors and
// the signature check are all reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/Cms.h"
#include "signer/Exceptions.h"
#include "signer/Repository.h"

namespace {

using velko::signer::Certificate;
using velko::signer::Repository;

// Repository holding only the certificates carried inside the input. It has no keys: the key
// operations throw std::logic_error and addCertificate refuses every certificate.
class CarriedCertificates : public Repository {
public:
    explicit CarriedCertificates(const std::string& der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        // Input that does not parse as a CMS ContentInfo leaves the repository empty.
        velko::ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
        if (!cms) return;
        // CMS_get1_certs answers a new stack, or null when there are no certificates; the loop
        // checks certs before counting it.
        velko::ossl::X509StackPtr certs(CMS_get1_certs(cms.get()));
        for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
            try {
                certificates_.push_back(Certificate::fromX509(sk_X509_value(certs.get(), i)));
            } catch (const velko::signer::BaseException&) {
                // A certificate the library cannot take is simply not held.
            }
        }
    }

    using Repository::forEachCertificate;
    // A clone copies the held certificate list.
    std::unique_ptr<Repository> clone() const override { return std::make_unique<CarriedCertificates>(*this); }
    bool addCertificate(const Certificate&) override { return false; }
    // Certificates are filtered by kindMask, and a Stop answer from the callback ends the walk
    // early.
    void forEachCertificate(int kindMask, const CertificateFilter& callback) override {
        for (const Certificate& certificate : certificates_)
            if (velko::signer::matchesCertificateKind(certificate, kindMask) && callback(certificate) == Then::Stop)
                return;
    }
    velko::signer::PublicKeyRecord generateKeyPair(const std::wstring&, int) override { throw std::logic_error("no"); }
    velko::signer::PrivateKeyRef getPrivateKey(const Certificate&) override { throw std::logic_error("no"); }
    Bytes signDigest(const std::string&, const Bytes&, const velko::signer::PrivateKeyRef&) override {
        throw std::logic_error("no");
    }
    Bytes decryptWithKey(const Bytes&, const velko::signer::PrivateKeyRef&) override { throw std::logic_error("no"); }

private:
    std::vector<Certificate> certificates_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string der(reinterpret_cast<const char*>(data), size);
    CarriedCertificates repository(der);
    // Verifies twice, first without the signed content and then with it.
    for (bool wantContent : {false, true}) {
        // Each pass reads from a fresh stream because the previous pass consumed its own.
        std::istringstream in(der);
        velko::signer::CmsVerificationResult result;
        try {
            result = velko::signer::cmsVerify(repository, in, wantContent);
        } catch (const velko::signer::BaseException&) {
            // A library exception ends the whole input, so the second pass runs only when the
            // first one did not throw.
            return 0;
        }
        // Checks that verified holds exactly when message is empty.
        if (result.verified != result.message.empty()) std::abort();
        // An unverified result must carry no content, root families or policies.
        if (!result.verified && (!result.content.empty() || !result.rootFamilies.empty() || !result.policies.empty()))
            std::abort();
        // Content may come back only when it was asked for.
        if (!wantContent && !result.content.empty()) std::abort();
    }
    return 0;
}
