#pragma once

// CMS SignedData: signing with the key of any repository, and verification
// against the chains a repository builds, with the program's Portuguese
// verification messages and the table of recognised roots.

#include <iosfwd>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velko::signer {

class Certificate;
class Repository;

// Where the content goes. The type is a plain int underneath: any other value
// reaches cmsSign and is refused there.
enum cmsSignatureMode : int {
    cmsAttached = 0,  // the content is carried inside the SignedData
    cmsDetached = 1,  // only its digest is
};

// Writes the DER of a SignedData over all of `content` (read to its end) to
// `out`, with one signer identified by issuer and serial: its certificate, the
// contentType, messageDigest and signingTime signed attributes, and a PKCS#1
// v1.5 signature made by repository.sign over those attributes. `digestName` is
// an OpenSSL digest name ("SHA1", "SHA256"). Nothing is written unless the
// whole structure could be made. Throws SignatureException; the exceptions of
// the repository's sign pass unchanged.
void cmsSign(Repository& repository, const Certificate& signer, cmsSignatureMode mode, const char* digestName,
             std::istream& content, std::ostream& out);

// Families of the recognised roots.
enum RootFamily : int {
    RootFamilyUnknown = 0,
    RootFamilyIcpBrasil = 1,
    RootFamilyCommercial = 2,  // one commercial authority's trust network
};

struct RootInfo {
    std::string name;  // display name; nothing reads it
    int family = RootFamilyUnknown;
};

// SHA-1 fingerprint in Certificate::getFingerprint's form -> root.
using KnownRootTable = std::unordered_map<std::string, RootInfo>;

// The recognised roots, built on first use and never changed.
const KnownRootTable& knownRoots();

// The family of the root that the repository's chain of `certificate` ends in,
// looked up in `roots`; 0 when the chain is not complete or its root is not in
// the table. getChain's exceptions pass through.
int knownRootFamily(Repository& repository, const Certificate& certificate, const KnownRootTable& roots = knownRoots());

struct CmsVerificationResult {
    bool verified = false;
    // Empty on success; otherwise the Portuguese reason (UTF-8 bytes one per
    // code unit, like every compiled-in wide text of the library).
    std::wstring message;
    // The signed content when it was asked for and the verification succeeded.
    std::vector<unsigned char> content;
    // Families of the roots of the carried certificates' chains (success only).
    std::unordered_set<int> rootFamilies;
    // Policy texts of the carried certificates (success only).
    std::unordered_set<std::wstring> policies;
};

// Verifies a DER SignedData with attached content. Trust anchors are the roots
// of the complete chains the repository builds for the carried certificates;
// the other certificates of those chains only help to build paths. A failed
// verification is a result with a message, not an exception. Throws
// SignatureException "Falha ao criar o CMS" when the bytes are no SignedData,
// and passes the repository's getChain exceptions through.
CmsVerificationResult cmsVerify(Repository& repository, std::istream& in, bool wantContent,
                                const KnownRootTable& roots = knownRoots());

// The Portuguese message for a certificate-verification error text
// ("Verify error:" and the reason, in the wording of the running cryptographic
// library or of its older releases); any other text comes back widened
// unchanged. The result holds UTF-8 bytes one per code unit.
std::wstring translateVerifyError(const std::string& text);

// What a failed verification says when the library gives no reason.
std::wstring verificationFallbackMessage();

}  // namespace velko::signer
