/*
 * Exercises the default operations of Repository through ListRepository, an in-memory store whose
 * enumeration, key generation and signing are simple enough to observe. The tests cover kind
 * masks, search and its stop rules, issuer choice among authorities with the same name, chain
 * building up to a cycle, the exception wrapping of sign and decrypt, and certificate requests.
 * ListRepository records how many certificates it visited and the last digest it was asked to
 * sign. Its keyFailure and signFailure fields make getPrivateKey or signDigest throw, so tests can
 * check which exception class and message reach the caller.
 */
#include "signer/Repository.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

namespace velko::signer {
namespace {

using Bytes = Repository::Bytes;
using test::TestCert;
using test::testPki;


// Owns an in-memory TestKey; signDigest of ListRepository accepts only references holding this
// handle type.
struct TestKeyHandle : PrivateKeyHandle {
    explicit TestKeyHandle(test::TestKey k) : key(std::move(k)) {}
    test::TestKey key;
};
// Carries no key: getPrivateKey returns it, so signing through it fails unless signFailure throws
// first, and the reference test uses it as the wrong type.
struct OtherHandle : PrivateKeyHandle {};

// A store over a list of certificates, with keys made in memory: enough to
// drive the default operations of the base class.
class ListRepository : public Repository {
public:
    // Certificates are visited in the order given here, and the search tests count visits against
    // that order.
    explicit ListRepository(std::vector<Certificate> list) : certificates(std::move(list)) {}

    // The implicit copy takes the list, the counters and the failure switches, so a clone behaves
    // as this store does at the moment of cloning.
    std::unique_ptr<Repository> clone() const override { return std::make_unique<ListRepository>(*this); }
    // Appends even a certificate already present and always reports success.
    bool addCertificate(const Certificate& certificate) override {
        certificates.push_back(certificate);
        return true;
    }
    using Repository::forEachCertificate;
    // Only certificates that pass the kind mask reach the callback and count in visits; the first
    // Then::Stop ends the loop, so visits shows how early a search stopped.
    void forEachCertificate(int kindMask, const CertificateFilter& callback) override {
        for (const Certificate& certificate : certificates) {
            if (!matchesCertificateKind(certificate, kindMask)) continue;
            ++visits;
            if (callback(certificate) == Then::Stop) return;
        }
    }
    // Ignores the container name and makes a fresh RSA key of the requested size in memory; the
    // record gets its public part from rsaPublicKeyOf and a reference that owns the whole key.
    PublicKeyRecord generateKeyPair(const std::wstring&, int bits) override {
        test::TestKey key = test::TestKey::generateRsa(bits);
        PublicKeyRecord record = rsaPublicKeyOf(key.key());
        record.privateKeyRef = makePrivateKeyRef<TestKeyHandle>(key);
        return record;
    }
    // Ignores the certificate: throws keyFailure's text when it is set, otherwise hands back a
    // reference that signDigest will not accept.
    PrivateKeyRef getPrivateKey(const Certificate&) override {
        if (keyFailure) throw std::runtime_error(keyFailure);
        return makePrivateKeyRef<OtherHandle>();
    }
    // Records the digest name and bytes before any failure, so tests can see what sign passed down
    // even when signing throws; it then signs with PKCS#1 v1.5 padding under the named hash.
    Bytes signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& ref) override {
        lastDigestName = digestName;
        lastDigest = digest;
        if (signFailure) throw SignatureException(signFailure);
        auto handle = privateKeyAs<TestKeyHandle>(ref);
        if (!handle) throw std::runtime_error("not a key of this store");
        ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(handle->key.key(), nullptr));
        EVP_PKEY_sign_init(ctx.get());
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName.c_str()));
        // EVP_PKEY_get_size gives the largest possible signature; EVP_PKEY_sign writes the real
        // length back into size, and the resize trims the buffer to it.
        std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(handle->key.key()));
        Bytes signature(size);
        if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1)
            throw SignatureException("EVP_PKEY_sign");
        signature.resize(size);
        return signature;
    }
    // decrypt is tested only with keyFailure set, so the failure of getPrivateKey comes first and
    // this throw is not reached there.
    Bytes decryptWithKey(const Bytes&, const PrivateKeyRef&) override { throw std::runtime_error("no cipher"); }

    std::vector<Certificate> certificates;
    // Incremented once for each certificate that passes the mask; tests reset it before the search
    // they measure.
    int visits = 0;
    // When non-null, getPrivateKey throws a std::runtime_error carrying this text.
    const char* keyFailure = nullptr;
    // When non-null, signDigest throws a SignatureException carrying this text, after it has
    // recorded its arguments.
    const char* signFailure = nullptr;
    // Arguments of the latest signDigest call, kept even when that call throws.
    std::string lastDigestName;
    Bytes lastDigest;
};

// A CA with the same subject as `like` whose key is of another type (EC) and
// therefore cannot have signed anything `like` signed.
Certificate ecAuthorityNamed(const TestCert& like) {
    // Subject and issuer are both copied from like's subject, so the certificate is self-signed
    // under that name; it is valid from an hour ago to an hour ahead, and version value 2 encodes
    // v3, which the basicConstraints extension needs.
    ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ossl::X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_set_subject_name(x.get(), X509_get_subject_name(like.x509()));
    X509_set_issuer_name(x.get(), X509_get_subject_name(like.x509()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), key.get());
    ossl::X509ExtensionPtr bc(X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE"));
    X509_add_ext(x.get(), bc.get(), -1);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_GT(X509_sign(x.get(), key.get(), EVP_sha256()), 0);
    return Certificate::fromX509(x.get());
}

// Each table row lists, in the order of named, the certificates expected to match its mask. The
// table expects mask 1 to select what KindEndEntity selects, 240 to select every authority but not
// the person, and 0 to select nothing.
TEST(Repository, KindMaskSelectsByRole) {
    const test::TestPki& pki = testPki();
    const std::vector<std::pair<const char*, const TestCert*>> named = {
        {"root", &pki.root()},
        {"upper", &pki.upperIntermediate()},  // CA, path length 1
        {"issuing", &pki.intermediate()},     // CA, path length 0
        {"person", &pki.person()},
        {"v1", &pki.selfSignedV1()},  // self-signed without CA markings: a root
    };
    const std::vector<std::pair<int, std::vector<std::string>>> table = {
        {0, {}},
        {1, {"person"}},
        {Repository::KindEndEntity, {"person"}},
        {Repository::KindIssuingCa, {"issuing"}},
        {Repository::KindIntermediateCa, {"upper"}},
        {Repository::KindRoot, {"root", "v1"}},
        {240, {"root", "upper", "issuing", "v1"}},
        {Repository::KindAll, {"root", "upper", "issuing", "person", "v1"}},
    };
    for (const auto& [mask, expected] : table) {
        std::vector<std::string> matched;
        for (const auto& [name, testCert] : named)
            if (matchesCertificateKind(test::certificateOf(*testCert), mask)) matched.push_back(name);
        EXPECT_EQ(matched, expected) << "mask " << mask;
    }
    // allowsSubordinateCa follows the path length: 1 allows a CA below, 0 does not, and a
    // certificate without basicConstraints allows one.
    EXPECT_TRUE(allowsSubordinateCa(test::certificateOf(pki.upperIntermediate())));
    EXPECT_FALSE(allowsSubordinateCa(test::certificateOf(pki.intermediate())));
    EXPECT_TRUE(allowsSubordinateCa(test::certificateOf(pki.selfSignedV1())));  // no basicConstraints
    // A CA issued with no path length counts as unlimited, so it allows a subordinate CA and is
    // classed as an intermediate.
    test::CertOptions unlimited;
    unlimited.ca = true;
    EXPECT_TRUE(allowsSubordinateCa(test::certificateOf(pki.issue(unlimited))));
    EXPECT_TRUE(matchesCertificateKind(test::certificateOf(pki.issue(unlimited)), Repository::KindIntermediateCa));
}

TEST(Repository, EnumerationAndSearchStopSemantics) {
    const test::TestPki& pki = testPki();
    // Order matters below: person, company, intermediate, root.
    ListRepository repository({test::certificateOf(pki.person()), test::certificateOf(pki.company()), test::certificateOf(pki.intermediate()), test::certificateOf(pki.root())});

    int seen = 0;
    repository.forEachCertificate(Repository::KindAll, [&seen](const Certificate&) { ++seen; });
    EXPECT_EQ(seen, 4);
    seen = 0;
    // With mask 1 the person matches first, and the callback stops at once, so it runs exactly
    // once.
    repository.forEachCertificate(1, [&seen](const Certificate&) {
        ++seen;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(seen, 1);

    // Company is second in the list, so a fingerprint search that stops at its match makes exactly
    // two visits.
    repository.visits = 0;
    const Certificate company = test::certificateOf(pki.company());
    EXPECT_EQ(repository.findByFingerprint(company.getFingerprint()), company);
    EXPECT_EQ(repository.visits, 2);

    EXPECT_EQ(repository.findByIssuerAndSerial(company.getIssuerName(), company.getSerialNumber()), company);

    // The upper-cased form of the same fingerprint finds nothing, so matching here is
    // case-sensitive, and the message repeats the text as it was given.
    std::string upper = company.getFingerprint();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    try {
        repository.findByFingerprint(upper);
        ADD_FAILURE();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "Certificate not found: Fingerprint: " + upper);
    }
    try {
        // Serial "00" matches no stored certificate; the message names the issuer through
        // nameToString and gives the serial as passed.
        repository.findByIssuerAndSerial(company.getIssuerName(), "00");
        ADD_FAILURE();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Certificate not found: Issuer: " + nameToString(company.getIssuerName()) + ", Serial Number: 00");
    }
    // A predicate that never matches makes findCertificate throw rather than return an empty
    // certificate.
    EXPECT_THROW(repository.findCertificate([](const Certificate&) { return false; }), CertificateNotFoundException);
}

// Two authorities with the intermediate's name come before the real one in the list, one holding
// an EC key and one another RSA key. findIssuer must pass over both, because neither verifies the
// person, and return the third.
TEST(Repository, FindIssuerSkipsSameNamedAuthoritiesThatDoNotVerify) {
    const test::TestPki& pki = testPki();
    test::CertOptions impostor;
    impostor.ca = true;
    impostor.subject = test::parseName("/CN=placeholder");
    // Same subject as the intermediate, another RSA key.
    ossl::X509Ptr renamed(X509_dup(pki.issue(impostor).x509()));
    X509_set_subject_name(renamed.get(), X509_get_subject_name(pki.intermediate().x509()));
    const Certificate sameNameOtherKey = Certificate::fromX509(renamed.get());

    ListRepository repository({ecAuthorityNamed(pki.intermediate()), sameNameOtherKey, test::certificateOf(pki.intermediate()),
                               test::certificateOf(pki.root()), test::certificateOf(pki.person())});
    EXPECT_EQ(repository.findIssuer(test::certificateOf(pki.person())), test::certificateOf(pki.intermediate()));

    // Person, intermediate and root; the chain is Complete because it ends at a self-signed root.
    const CertificateChain chain = repository.getChain(test::certificateOf(pki.person()));
    EXPECT_EQ(chain.kind, CertificateChain::Complete);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain.root(), test::certificateOf(pki.root()));

    // A self-signed certificate has no issuer to find, so findIssuer throws rather than return the
    // root itself.
    try {
        repository.findIssuer(test::certificateOf(pki.root()));
        ADD_FAILURE();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Certificate not found: This Certificate is self-signed");
    }
    // Only the impostors match by name, and neither verifies, which gives the "Issuer not found"
    // message.
    ListRepository onlyImpostors({ecAuthorityNamed(pki.intermediate()), sameNameOtherKey});
    try {
        onlyImpostors.findIssuer(test::certificateOf(pki.person()));
        ADD_FAILURE();
    } catch (const CertificateNotFoundException& e) {
        EXPECT_STREQ(e.what(), "Certificate not found: Issuer not found");
    }
}

TEST(Repository, GetChainOfRootMissingIssuerAndCycle) {
    const test::TestPki& pki = testPki();
    // A root alone makes a Complete chain of one.
    ListRepository repository({test::certificateOf(pki.root())});
    const CertificateChain rootChain = repository.getChain(test::certificateOf(pki.root()));
    EXPECT_EQ(rootChain.kind, CertificateChain::Complete);
    EXPECT_EQ(rootChain.size(), 1u);

    // The person's issuer is not stored, so the chain holds only the person and is Partial.
    const CertificateChain orphan = repository.getChain(test::certificateOf(pki.person()));
    EXPECT_EQ(orphan.kind, CertificateChain::Partial);
    EXPECT_EQ(orphan.size(), 1u);

    // Two authorities certifying each other, and a leaf of one of them.
    const test::CrossCertifiedAuthorities pair = test::crossCertifiedAuthorities();
    test::CertOptions leafOptions;
    leafOptions.issuer = &pair.selfA;
    const Certificate leaf = test::certificateOf(test::issue(leafOptions));
    // Only the cross certificates are stored. From the leaf the walk reaches aByB (A's key), then
    // bByA (B's key), whose issuer A leads back to aByB. The walk stops there: leaf, aByB, bByA,
    // three certificates, Partial.
    ListRepository cross({test::certificateOf(pair.aByB), test::certificateOf(pair.bByA)});
    const CertificateChain cycle = cross.getChain(leaf);
    EXPECT_EQ(cycle.kind, CertificateChain::Partial);
    EXPECT_EQ(cycle.size(), 3u);
}

// sign, signHash and decrypt convert any failure to their own exception class with a fixed prefix.
TEST(Repository, SignAndDecryptWrappersReportTheirOwnClass) {
    ListRepository repository({});
    const Certificate person = test::certificateOf(testPki().person());

    // getPrivateKey fails with a plain runtime_error, which each wrapper converts and prefixes.
    repository.keyFailure = "key gone";
    try {
        repository.sign({1, 2, 3}, person, "SHA256");
        ADD_FAILURE();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: key gone");
    }
    EXPECT_THROW(repository.signHash({1}, person, "SHA256"), SignatureException);
    try {
        repository.decrypt({1}, person);
        ADD_FAILURE();
    } catch (const DecryptionException& e) {
        EXPECT_STREQ(e.what(), "Error at decrypting: key gone");
    }

    repository.keyFailure = nullptr;
    // This time the key is found and signDigest runs, so lastDigest below shows what sign passed
    // to it: the SHA256 digest of the data, not the data.
    repository.signFailure = "card removed";
    try {
        repository.sign({1, 2, 3}, person, "SHA256");
        ADD_FAILURE();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: card removed");  // not wrapped twice
    }
    EXPECT_EQ(repository.lastDigest, digestByName(Bytes{1, 2, 3}.data(), 3, "SHA256"));
    // No digest: the data go as they are.
    EXPECT_THROW(repository.sign({9, 8}, person, ""), SignatureException);
    EXPECT_EQ(repository.lastDigest, (Bytes{9, 8}));
    try {
        // An unknown digest name is refused with its own message, still as a SignatureException.
        repository.sign({1}, person, "NOT-A-DIGEST");
        ADD_FAILURE();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
    }
}

// Each request is encoded to DER and parsed back, then checked against the public key it carries;
// version value 0 is PKCS#10 v1.
TEST(Repository, CertificateRequestIsSignedByTheNewKey) {
    ListRepository repository({});
    // Several keys, so that signatures ending in zero bits are among them.
    for (int i = 0; i < 8; ++i) {
        // The request is signed through this store's signing: with signFailure set below, creation
        // fails with the signing error wrapped as a key-generation error.
        std::shared_ptr<X509_REQ> request = repository.createCertificateRequest(L"chave", 1024);
        ASSERT_TRUE(request);
        // Through DER and back, as the issuance server receives it.
        unsigned char* der = nullptr;
        const int length = i2d_X509_REQ(request.get(), &der);
        ASSERT_GT(length, 0);
        // Frees the buffer that i2d allocated; d2i advances the pointer it is given, so the copy
        // in is passed instead of der.
        ossl::OpenSslBuffer<unsigned char> owned(der);
        const unsigned char* in = der;
        ossl::X509ReqPtr decoded(d2i_X509_REQ(nullptr, &in, length));
        ASSERT_TRUE(decoded);
        ossl::EvpPkeyPtr key(X509_REQ_get_pubkey(decoded.get()));
        EXPECT_EQ(X509_REQ_verify(decoded.get(), key.get()), 1);
        EXPECT_EQ(X509_REQ_get_version(decoded.get()), 0);
    }
    repository.signFailure = "token full";
    try {
        repository.createCertificateRequest(L"chave", 1024);
        ADD_FAILURE();
    } catch (const KeyPairGenerationException& e) {
        EXPECT_STREQ(e.what(), "Error during key pair generation: Error at signing: token full");
    }
}

// privateKeyAs yields the handle only when the reference holds that type, and nothing for an empty
// reference.
TEST(Repository, PrivateKeyReferencesKnowTheirType) {
    const PrivateKeyRef ref = makePrivateKeyRef<TestKeyHandle>(test::TestKey::generateRsa(1024));
    EXPECT_TRUE(privateKeyAs<TestKeyHandle>(ref));
    EXPECT_FALSE(privateKeyAs<OtherHandle>(ref));
    EXPECT_FALSE(privateKeyAs<TestKeyHandle>(PrivateKeyRef()));
}

}  // namespace
}  // namespace velko::signer
