// Enumerating the certificate stores and looking fingerprints up through the
// system-store repository (each certificate handed out parsed), against a
// plain OpenSSL loop that reads and parses the same files, for stores of 500
// and 5,000 certificates; and loading the certificate list model from a
// personal store of 5,000 certificates, against the repository's enumeration
// of that store. The repository should stay within 1.3x of the plain loop, a
// look-up should cost the same in both sizes, and the list within 1.3x of the
// enumeration it is built from.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <dirent.h>

#include "gui/CertificateTableModel.h"
#include "platform/CertStore.h"
#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"
#include "tests/support/TempDir.h"

namespace {

using velko::platform::Bytes;
using velko::platform::CertStore;
namespace ossl = velko::ossl;

// Builds the extension from OpenSSL's configuration text, with a context whose issuer and subject
// are the given certificates. If the text does not parse, the certificate simply goes without that
// extension and nothing is reported. The extension is freed right after being added, so
// X509_add_ext has to keep its own copy.
void addExtension(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!extension) return;
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
}

// End-entity certificates of one issuing authority, with what the list shows
// of a holder's certificate: key usages, a policy, an e-mail address and
// ICP-Brasil person data.
std::vector<Bytes> makeCertificates(int count) {
    // One EC P-256 key serves as every certificate's public key and signs every certificate, so
    // key generation runs once rather than once per certificate.
    ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // The issuer exists only as a name: no certificate is made for it, and the certificates are
    // signed with the key they carry themselves.
    ossl::X509NamePtr issuer(X509_NAME_new());
    X509_NAME_add_entry_by_txt(issuer.get(), "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velko Bench"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer.get(), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Velko Bench CA"), -1, -1, 0);
    std::vector<Bytes> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ossl::X509Ptr x(X509_new());
        // Version value 2 is X.509 v3, the version that can carry the extensions added below.
        X509_set_version(x.get(), 2);
        // Serials run from 1 to count, and the subject also carries the index, so every encoding
        // differs and every SHA-1 fingerprint is distinct.
        ASN1_INTEGER_set(X509_get_serialNumber(x.get()), i + 1);
        // Valid from one day (86400 s) before creation to one year after it, so the certificates
        // are current while the benchmark runs.
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 365L * 86400);
        X509_NAME* name = X509_get_subject_name(x.get());
        // For example, i = 3 gives "TITULAR DE TESTE 3:12345678909".
        const std::string cn = "TITULAR DE TESTE " + std::to_string(i) + ":12345678909";
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velko Bench"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(x.get(), issuer.get());
        X509_set_pubkey(x.get(), key.get());
        // The certificate is passed as both issuer and subject of the extension context.
        addExtension(x.get(), x.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
        addExtension(x.get(), x.get(), NID_certificate_policies, "2.16.76.1.2.3.7");
        addExtension(x.get(), x.get(), NID_subject_alt_name,
                     "email:titular@example.com,otherName:2.16.76.1.3.1;UTF8:150319801234567890910987654321"
                     "000001234567890SSPSP ");
        X509_sign(x.get(), key.get(), EVP_sha256());
        unsigned char* der = nullptr;
        // With *der null, i2d_X509 allocates the buffer and returns its byte length. The bytes are
        // copied into the vector and then released with OPENSSL_free.
        const int length = i2d_X509(x.get(), &der);
        out.emplace_back(der, der + length);
        OPENSSL_free(der);
    }
    return out;
}

// Uses steady_clock, so changes to the wall clock during a run do not distort the time.
double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// Best of `runs` for each, the two taking turns so that a change in the
// machine's load falls on both alike.
std::pair<double, double> bestOfAlternating(int runs, const std::function<void()>& ours,
                                            const std::function<void()>& plain) {
    // Both start at 1e100 so the first run always replaces them. Keeping only the minimum discards
    // slow outliers: runs of 12.1, 11.8 and 13.0 ms give 11.8.
    double a = 1e100, b = 1e100;
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, millisecondsOf(ours));
        b = std::min(b, millisecondsOf(plain));
    }
    return {a, b};
}

// Yields 1 when the file opens and its DER parses as a certificate, otherwise 0. The result feeds
// the caller's count, so the parse is not optimised away.
std::size_t plainParseFile(const std::string& file) {
    ossl::BioPtr bio(BIO_new_file(file.c_str(), "rb"));
    if (!bio) return 0;
    ossl::X509Ptr x(d2i_X509_bio(bio.get(), nullptr));
    return x ? 1 : 0;
}

struct Timings {
    double enumerateOurs, enumeratePlain, lookupOurs, lookupPlain;
};

// Each call gets its own temporary root, with VELKO_PLATFORM_ROOT pointing at it while the call
// lasts, so the "CA" store holds exactly the first count certificates of all. Measuring 500
// therefore uses a prefix of the same 5,000.
Timings measure(int count, const std::vector<Bytes>& all) {
    velko::test::TempDir root("velko-bench");
    velko::test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    auto store = CertStore::openSystem("CA");
    std::vector<std::string> fingerprints;  // in the repository's text form
    for (int i = 0; i < count; ++i) {
        // A failed add ends the program, because timings over an incomplete store would compare
        // different amounts of work.
        if (!store->addEncoded(all[static_cast<std::size_t>(i)], velko::platform::AddDisposition::Newer)) {
            std::fprintf(stderr, "add failed\n");
            std::exit(1);
        }
        const auto sha1 = velko::platform::sha1Of(all[static_cast<std::size_t>(i)]);
        fingerprints.push_back(velko::signer::hexPairs(sha1.data(), sha1.size()));
    }
    // A fixed seed of 7 makes the look-up order unrelated to the insertion order, yet the same on
    // every run and for both sides.
    std::shuffle(fingerprints.begin(), fingerprints.end(), std::mt19937(7));
    const std::string folder = store->folder().string();
    const int runs = 5;
    // Adds up every successful parse on both sides. It is checked at the end so the work counts as
    // used.
    std::size_t seen = 0;

    velko::signer::SystemRepository repository;
    Timings t{};
    // The repository walks every kind through its own interface. The plain side lists the store
    // folder, keeps the ".der" names and parses each file with OpenSSL.
    std::tie(t.enumerateOurs, t.enumeratePlain) = bestOfAlternating(runs, [&] {
        repository.forEachCertificate(velko::signer::Repository::KindAll,
                                      [&](const velko::signer::Certificate& c) { seen += c.x509() ? 1 : 0; });
    }, [&] {
        DIR* dir = ::opendir(folder.c_str());
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // The size check rules out a bare ".der" and keeps compare within the name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".der") == 0) names.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : names) seen += plainParseFile(folder + "/" + name);
    });
    // 5,000 look-ups in both sizes, so their totals compare directly.
    const int lookups = 5000;
    std::tie(t.lookupOurs, t.lookupPlain) = bestOfAlternating(runs, [&] {
        for (int i = 0; i < lookups; ++i)
            seen += repository.findByFingerprint(fingerprints[static_cast<std::size_t>(i % count)]).x509() ? 1 : 0;
    }, [&] {
        for (int i = 0; i < lookups; ++i) {
            std::string hex = fingerprints[static_cast<std::size_t>(i % count)];
            // The plain side builds the file name by dropping the spaces from the repository's
            // text form and appending ".der".
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            seen += plainParseFile(folder + "/" + hex + ".der");
        }
    });
    // Printed only when not a single certificate parsed across all the timed work.
    if (seen == 0) std::printf("nothing parsed\n");
    return t;
}

// The list model loaded from a personal store of `count` certificates,
// against the repository's enumeration of the same store.
std::pair<double, double> measureList(int count, const std::vector<Bytes>& all) {
    // Same isolation as measure, but with the "MY" store and without checking the result of each
    // add.
    velko::test::TempDir root("velko-bench-list");
    velko::test::ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    auto store = CertStore::openSystem("MY");
    for (int i = 0; i < count; ++i)
        store->addEncoded(all[static_cast<std::size_t>(i)], velko::platform::AddDisposition::Newer);
    std::size_t seen = 0;
    CertificateTableModel model;
    // Five alternating rounds each run both sides once. Each side adds count per run when it sees
    // every certificate, so the expected total is 10 × count, for example 50,000 for 5,000.
    const auto times = bestOfAlternating(5, [&] {
        model.loadCertificates(false);
        seen += static_cast<std::size_t>(model.rowCount());
    }, [&] {
        // The repository is constructed inside the timed work, so its construction counts toward
        // the reference time.
        velko::signer::SystemRepository repository;
        repository.forEachCertificate(1, [&](const velko::signer::Certificate& c) { seen += c.x509() ? 1 : 0; });
    });
    if (seen != 10u * static_cast<std::size_t>(count)) std::printf("the list missed certificates\n");
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    // The Qt application object exists before the certificate list model is created.
    QCoreApplication application(argc, argv);
    // Generated once, outside every timing. The 500-certificate store takes the first 500 of
    // these.
    const std::vector<Bytes> all = makeCertificates(5000);
    const Timings small = measure(500, all);
    const Timings large = measure(5000, all);
    const auto [list, enumeration] = measureList(5000, all);
    // Each row prints ours, the reference and their ratio, ours divided by reference.
    auto row = [](const char* what, int n, const char* ours, double oursMs, const char* reference, double referenceMs) {
        std::printf("%-22s %5d  %-10s %9.2f ms   %-13s %9.2f ms   ratio %.2f\n", what, n, ours, oursMs, reference,
                    referenceMs, oursMs / referenceMs);
    };
    row("enumerate + parse", 500, "repository", small.enumerateOurs, "plain OpenSSL", small.enumeratePlain);
    row("enumerate + parse", 5000, "repository", large.enumerateOurs, "plain OpenSSL", large.enumeratePlain);
    row("5000 look-ups + parse", 500, "repository", small.lookupOurs, "plain OpenSSL", small.lookupPlain);
    row("5000 look-ups + parse", 5000, "repository", large.lookupOurs, "plain OpenSSL", large.lookupPlain);
    row("certificate list", 5000, "list model", list, "enumeration", enumeration);
    // Enumeration growth should sit near 10× for ten times the certificates. The look-up totals
    // cover 5,000 look-ups at both sizes, so a growth near 1× means a constant cost per look-up.
    std::printf("growth 500 -> 5000: enumeration %.2fx (repository), %.2fx (plain); "
                "per look-up %.2fx (repository), %.2fx (plain)\n",
                large.enumerateOurs / small.enumerateOurs, large.enumeratePlain / small.enumeratePlain,
                large.lookupOurs / small.lookupOurs, large.lookupPlain / small.lookupPlain);
    // Only the 5,000-certificate results and the list are held to 1.3×. The verdict is only
    // printed: the exit status is 0 either way.
    const bool ok = large.enumerateOurs <= 1.3 * large.enumeratePlain && large.lookupOurs <= 1.3 * large.lookupPlain &&
                    list <= 1.3 * enumeration;
    std::printf("%s\n", ok ? "within 1.3x of the references" : "SLOWER than 1.3x a reference");
    return 0;
}
