/*
 * Implements the store-independent half of Repository on top of the primitive operations each
 * store supplies. Every search goes through the stopping forEachCertificate, so a store that
 * provides only enumeration gets lookup by fingerprint, by issuer and serial, and issuer discovery
 * for free. getChain repeats findIssuer until it reaches a root, comes back to a certificate it
 * already holds, or finds no issuer. The signing and decryption wrappers fetch the key with
 * getPrivateKey and turn any foreign exception into the operation's own class;
 * createCertificateRequest builds and signs a PKCS#10 request with a key that generateKeyPair has
 * just made.
 */
#include "signer/Repository.h"

#include <limits>
#include <optional>

#include <openssl/err.h>

#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"

namespace velko::signer {
namespace {

using Bytes = Repository::Bytes;

// Kind bits of the certification authorities and roots: what an issuer may be.
constexpr int IssuerKinds = 240;

// A certificate counts as a CA when OpenSSL's check reports any CA kind, or when
// isUnmarkedSelfSigned holds even though the check says it is not one.
bool isCertificationAuthority(const Certificate& certificate) {
    return certificate.isUnmarkedSelfSigned() || X509_check_ca(certificate.x509()) >= 1;
}

// Reads the self-signed extension flag; matchesCertificateKind uses it to keep self-signed CAs out
// of the intermediate and issuing kinds.
bool carriesSelfSignedFlag(const Certificate& certificate) {
    // X509_check_ca fills the cached extension flags.
    X509_check_ca(certificate.x509());
    return (X509_get_extension_flags(certificate.x509()) & EXFLAG_SS) != 0;
}

// True when the candidate's RSA key verifies the certificate's signature. A
// candidate without a usable RSA key does not verify anything.
bool verifiesSignatureOf(const Certificate& candidate, const Certificate& certificate) {
    // makeRsaPublicKey may either throw or return null; both cases end in false, and the OpenSSL
    // error queue is emptied either way so later checks do not see stale errors.
    ossl::EvpPkeyPtr key;
    try {
        key.reset(makeRsaPublicKey(candidate.getPublicKey()));
    } catch (const std::exception&) {
        ERR_clear_error();
        return false;
    }
    const bool verified = key && X509_verify(certificate.x509(), key.get()) == 1;
    ERR_clear_error();
    return verified;
}

// A certificate is held when it is the same X509 object or has byte-identical DER. This lets
// getChain see a cycle even when the store hands back a fresh copy.
bool containsCertificate(const std::vector<Certificate>& list, const Certificate& certificate) {
    const Bytes der = certificate.toDer();
    for (const Certificate& held : list) {
        if (held.x509() == certificate.x509() || held.toDer() == der) return true;
    }
    return false;
}

// Clears OpenSSL's error queue before throwing, so a failed request step leaves no errors behind
// for the next OpenSSL call.
[[noreturn]] void throwRequestError(const std::string& text) {
    ERR_clear_error();
    throw KeyPairGenerationException(text);
}

}  // namespace

// X509_get_ext_d2i returns a freshly decoded structure that this function owns, which is why it is
// freed at the end. Example: cA true with path length 0 gives false, path length 1 gives true, and
// cA true with no path length gives true.
bool allowsSubordinateCa(const Certificate& certificate) {
    int critical = 0;
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate.x509(), NID_basic_constraints, &critical, nullptr));
    if (!constraints) {
        ERR_clear_error();
        return true;
    }
    bool allows = true;
    if (!constraints->ca)
        allows = false;
    else if (constraints->pathlen)
        allows = ASN1_INTEGER_get(constraints->pathlen) > 0;
    BASIC_CONSTRAINTS_free(constraints);
    return allows;
}

// Tests are made in a fixed order and the first match wins. Root comes first. A CA without the
// self-signed flag is then split by allowsSubordinateCa into intermediate (may have subordinates)
// or issuing (may not). End entity is tested last, so one certificate can match through several
// bits.
bool matchesCertificateKind(const Certificate& certificate, int kindMask) {
    if ((kindMask & Repository::KindRoot) && certificate.isRoot()) return true;
    if (kindMask & (Repository::KindIntermediateCa | Repository::KindIssuingCa)) {
        if (isCertificationAuthority(certificate) && !carriesSelfSignedFlag(certificate)) {
            const bool subordinates = allowsSubordinateCa(certificate);
            if ((kindMask & Repository::KindIntermediateCa) && subordinates) return true;
            if ((kindMask & Repository::KindIssuingCa) && !subordinates) return true;
        }
    }
    return (kindMask & Repository::KindEndEntity) && certificate.isEndEntity();
}

// Neither login nor logout does anything here; a store that needs a secret overrides both.
void Repository::login(const std::wstring&) {}

void Repository::logout() {}

// Adapts a plain visitor to the stopping enumeration; the callback never stops it, so every
// matching certificate is visited.
void Repository::forEachCertificate(int kindMask, const CertificateVisitor& callback) {
    forEachCertificate(kindMask, CertificateFilter([&callback](const Certificate& certificate) {
                           callback(certificate);
                           return Then::Continue;
                       }));
}

// findCertificate throws with an empty detail; this catch throws again with the fingerprint
// attached, so the caller learns which lookup failed.
Certificate Repository::findByFingerprint(const std::string& fingerprint) {
    try {
        return findCertificate(
            [&fingerprint](const Certificate& candidate) { return candidate.getFingerprint() == fingerprint; });
    } catch (const CertificateNotFoundException&) {
        throw CertificateNotFoundException("Fingerprint: " + fingerprint);
    }
}

// The serial text is compared exactly, and issuer names are compared with sameName. The first
// certificate to pass both tests is returned.
Certificate Repository::findByIssuerAndSerial(const CertificateName& issuer, const std::string& serial) {
    try {
        return findCertificate([&](const Certificate& candidate) {
            return candidate.getSerialNumber() == serial && sameName(candidate.getIssuerName(), issuer);
        });
    } catch (const CertificateNotFoundException&) {
        throw CertificateNotFoundException("Issuer: " + nameToString(issuer) + ", Serial Number: " + serial);
    }
}

Certificate Repository::findIssuer(const Certificate& certificate) {
    if (certificate.isRoot()) throw CertificateNotFoundException("This Certificate is self-signed");
    const CertificateName issuer = certificate.getIssuerName();
    std::optional<Certificate> found;
    // IssuerKinds limits the walk to roots and CAs. The first candidate whose subject matches and
    // whose key verifies the signature becomes the issuer, and the walk stops there.
    forEachCertificate(IssuerKinds, CertificateFilter([&](const Certificate& candidate) {
                           if (!sameName(candidate.getSubjectName(), issuer)) return Then::Continue;
                           // A same-named CA with another key (a renewed or a forged
                           // authority) is not the issuer: go on with the next one.
                           if (!verifiesSignatureOf(candidate, certificate)) return Then::Continue;
                           found = candidate;
                           return Then::Stop;
                       }));
    if (!found) throw CertificateNotFoundException("Issuer not found");
    return *found;
}

// Example: an end entity whose intermediate and root are both in the store gives a list of three
// and Complete. If the intermediate is missing, the list holds only the end entity and is Partial.
// The list always starts with the certificate itself.
CertificateChain Repository::getChain(const Certificate& certificate) {
    std::vector<Certificate> list{certificate};
    try {
        while (!list.back().isRoot()) {
            Certificate issuer = findIssuer(list.back());
            // Cross-certified authorities and key-rollover certificates can verify
            // each other; coming back to a certificate already held ends the walk.
            if (containsCertificate(list, issuer)) return CertificateChain(CertificateChain::Partial, std::move(list));
            list.push_back(std::move(issuer));
        }
    } catch (const CertificateNotFoundException&) {
        return CertificateChain(CertificateChain::Partial, std::move(list));
    }
    return CertificateChain(CertificateChain::Complete, std::move(list));
}

std::shared_ptr<X509_REQ> Repository::createCertificateRequest(const std::wstring& keyName, int bits) {
    // generateKeyPair's own exceptions are not caught here and pass to the caller unchanged.
    PublicKeyRecord record = generateKeyPair(keyName, bits);

    ossl::EvpPkeyPtr publicKey(makeRsaPublicKey(record));
    if (!publicKey) throwRequestError("Error unpacking public key");

    // Uses a shared_ptr with X509_REQ_free as its deleter, so every early throw below frees the
    // half-built request.
    std::shared_ptr<X509_REQ> request(X509_REQ_new(), [](X509_REQ* r) { X509_REQ_free(r); });
    if (!request) throwRequestError("Error creating X509_REQ object");
    // Version 1 (value 0), written out rather than left to the library's empty default.
    if (X509_REQ_set_version(request.get(), 0) != 1) throwRequestError("Error creating X509_REQ object");
    if (X509_REQ_set_pubkey(request.get(), publicKey.get()) != 1) throwRequestError("Error setting public key");

    // Every request gets the same fixed subject entries below; keyName plays no part in the
    // subject.
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    static const std::pair<const char*, const char*> entries[] = {
        {"C", "BR"},
        {"ST", "Sao Paulo"},
        {"O", "velko.example"},
        {"OU", "Produtos"},
        {"CN", "Quelmar Certificadora Digital SA"},
    };
    for (const auto& [field, value] : entries) {
        if (X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                       -1, -1, 0) != 1)
            throwRequestError("Error setting subject name");
    }

    ossl::X509ExtensionPtr keyUsage(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
    if (!keyUsage) throwRequestError("Error creating X509_EXTENSION");
    struct ExtensionStackDeleter {
        void operator()(STACK_OF(X509_EXTENSION) * s) const noexcept { sk_X509_EXTENSION_free(s); }
    };
    // This deleter frees only the stack. The key-usage extension stays owned by keyUsage and is
    // freed once, when keyUsage goes out of scope.
    std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionStackDeleter> extensions(sk_X509_EXTENSION_new_null());
    if (!extensions || !sk_X509_EXTENSION_push(extensions.get(), keyUsage.get()) ||
        X509_REQ_add_extensions(request.get(), extensions.get()) != 1)
        throwRequestError("Error creating X509_EXTENSION");

    // The first call, with a null output pointer, only measures the re-encoded to-be-signed part.
    // The second call writes it, and its length must match the first.
    const int length = i2d_re_X509_REQ_tbs(request.get(), nullptr);
    if (length <= 0) throwRequestError("Error convert X509_REQ_INFO in DER format");
    Bytes tbs(static_cast<std::size_t>(length));
    unsigned char* out = tbs.data();
    if (i2d_re_X509_REQ_tbs(request.get(), &out) != length)
        throwRequestError("Error convert X509_REQ_INFO in DER format");

    Bytes signature;
    try {
        // Signs the to-be-signed bytes as SHA-256 with the new private key. A signing failure is
        // reported as KeyPairGenerationException, the single exception class of this method.
        signature = signData(tbs, record.privateKeyRef, "SHA256");
    } catch (const SignatureException& e) {
        throw KeyPairGenerationException(e.what());
    }
    // Drops this function's reference to the private key as soon as the signature exists.
    record.privateKeyRef.reset();

    ASN1_BIT_STRING* signatureBits = ASN1_BIT_STRING_new();
    // The size check stops the narrowing to int from overflowing. On any failure the bit string is
    // freed here, because the request has not taken it yet.
    if (!signatureBits || signature.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        ASN1_BIT_STRING_set(signatureBits, signature.data(), static_cast<int>(signature.size())) != 1) {
        ASN1_BIT_STRING_free(signatureBits);
        throwRequestError("Error setting signature algorithm");
    }
    // Every bit is significant: without this the encoder would drop trailing
    // zero bits (and bytes) of the signature.
    signatureBits->flags &= ~0x07L;
    signatureBits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    // After set0 the request owns signatureBits, so it is not freed on any later path.
    X509_REQ_set0_signature(request.get(), signatureBits);

    X509_ALGOR* algorithm = X509_ALGOR_new();
    if (!algorithm ||
        X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_UNDEF, nullptr) != 1 ||
        X509_REQ_set1_signature_algo(request.get(), algorithm) != 1) {
        X509_ALGOR_free(algorithm);
        throwRequestError("Error setting signature algorithm");
    }
    // set1 stored its own copy of the algorithm, so the local one is freed on the success path
    // too.
    X509_ALGOR_free(algorithm);
    return request;
}

// A SignatureException passes through as it is; any other std::exception, from getPrivateKey for
// example, is wrapped so callers catch a single class. The key reference lives only as long as
// this call.
Bytes Repository::sign(const Bytes& data, const Certificate& certificate, const std::string& digestName) {
    try {
        PrivateKeyRef key = getPrivateKey(certificate);
        return signData(data, key, digestName);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

// Same wrapping as sign, but the digest is handed to signDigest without hashing it again.
Bytes Repository::signHash(const Bytes& digest, const Certificate& certificate, const std::string& digestName) {
    try {
        PrivateKeyRef key = getPrivateKey(certificate);
        return signDigest(digestName, digest, key);
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

// DecryptionException passes unchanged; every other std::exception is turned into one.
Bytes Repository::decrypt(const Bytes& data, const Certificate& certificate) {
    try {
        PrivateKeyRef key = getPrivateKey(certificate);
        return decryptWithKey(data, key);
    } catch (const DecryptionException&) {
        throw;
    } catch (const std::exception& e) {
        throw DecryptionException(e.what());
    }
}

Certificate Repository::findCertificate(const CertificatePredicate& predicate) {
    std::optional<Certificate> found;
    // KindAll lets every certificate reach the predicate, and the enumeration stops at the first
    // one that passes.
    forEachCertificate(KindAll, CertificateFilter([&](const Certificate& candidate) {
                           if (!predicate(candidate)) return Then::Continue;
                           found = candidate;
                           return Then::Stop;
                       }));
    if (!found) throw CertificateNotFoundException("");
    return *found;
}

Bytes Repository::signData(const Bytes& data, const PrivateKeyRef& key, const std::string& digestName) {
    // An empty digest means the data are signed as they stand, taken as a ready digest. The empty
    // digest name is one case that reaches this path.
    Bytes digest = digestByName(data.data(), data.size(), digestName.c_str());
    if (digest.empty()) return signDigest(digestName, data, key);
    return signDigest(digestName, digest, key);
}

}  // namespace velko::signer
