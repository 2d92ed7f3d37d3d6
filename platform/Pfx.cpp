/*
 * Converts between PKCS#12 bytes and certificate stores. importPfx checks the MAC, unpacks each
 * authenticated safe, gathers certificates and keys through collectBags and pairs keys with
 * certificates by public key. It then adds the certificates to a new memory store and puts each
 * paired key into a freshly named container linked from its certificate. exportPfx goes the other
 * way: certificates go into an RC2-40 encrypted safe, exportable linked keys into 3DES-shrouded
 * bags, and both are tagged with the certificate's SHA-1. Failures go through failWith.
 */
#include "platform/Pfx.h"

#include <cstdio>
#include <random>

#include <unistd.h>

#include "platform/CertStoreFiles.h"
#include "platform/CertStoreInternal.h"
#include "platform/KeyContainerInternal.h"
#include "platform/LastError.h"
#include "platform/OpenSsl.h"

namespace velko::platform {
namespace {

// Provider name written into every key-provider link that an import creates.
const wchar_t* const kSoftwareKeyStorage = L"Software Key Storage Provider";

struct SafeBagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackDeleter>;
struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, ossl::Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// Serves the MAC, the encrypted safes and the shrouded keys. Once useNull is set, each later call
// passes a null pointer with length 0 instead of the empty text.
struct Password {
    std::string text;
    bool useNull = false;  // some writers protect "no pass phrase" as an absent one
    const char* data() const { return useNull ? nullptr : text.c_str(); }
    int length() const { return useNull ? 0 : static_cast<int>(text.size()); }
};

// key is an index into Collected::keys because keys are matched only after all bags have been
// read.
struct ImportedCertificate {
    Bytes der;
    ossl::X509Ptr x509;
    std::optional<std::wstring> friendlyName;
    std::optional<std::size_t> key;  // index into the keys
};

struct Collected {
    std::vector<ImportedCertificate> certificates;
    std::vector<ossl::EvpPkeyPtr> keys;
};

std::optional<std::wstring> friendlyNameOf(const PKCS12_SAFEBAG* bag) {
    // The library returns an allocated UTF-8 copy, freed by OpenSslBuffer after conversion; with
    // no attribute the certificate gets no friendly name.
    ossl::OpenSslBuffer<char> name(PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag)));
    if (!name) return std::nullopt;
    return files::fromUtf8(name.get());
}

// Answers 0 or the error code of the first bag that cannot be read.
std::uint32_t collectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const Password& password, Collected& out,
                          int depth = 0) {
    // Nested safe-contents bags recurse; nesting deeper than four levels is reported as a bad
    // encoding.
    if (depth > 4) return err::CryptEBadEncode;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
            ossl::EvpPkeyPtr key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
            if (!key) return err::CryptEBadEncode;
            out.keys.push_back(std::move(key));
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            Pkcs8Ptr p8(PKCS12_decrypt_skey(bag, password.data(), password.length()));
            // A shrouded key that does not decrypt counts as a wrong pass phrase, which is the
            // only check when the file has no MAC.
            if (!p8) return err::InvalidPassword;
            ossl::EvpPkeyPtr key(EVP_PKCS82PKEY(p8.get()));
            if (!key) return err::CryptEBadEncode;
            out.keys.push_back(std::move(key));
            break;
        }
        case NID_certBag: {
            // Certificate bags of types other than X.509 are skipped, not failed.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
            ImportedCertificate certificate;
            certificate.x509.reset(PKCS12_SAFEBAG_get1_cert(bag));
            if (!certificate.x509) return err::CryptEBadEncode;
            unsigned char* der = nullptr;
            // Re-encodes the certificate to get DER bytes for the store; the library buffer is
            // copied into der and released when owned goes out of scope.
            const int length = i2d_X509(certificate.x509.get(), &der);
            if (length <= 0) return err::CryptEBadEncode;
            ossl::OpenSslBuffer<unsigned char> owned(der);
            certificate.der.assign(der, der + length);
            certificate.friendlyName = friendlyNameOf(bag);
            out.certificates.push_back(std::move(certificate));
            break;
        }
        case NID_safeContentsBag:
            if (std::uint32_t e = collectBags(PKCS12_SAFEBAG_get0_safes(bag), password, out, depth + 1)) return e;
            break;
        default: break;  // CRLs, secrets: nothing the stores keep
        }
    }
    return 0;
}

std::wstring newContainerName() {
    // One generator per thread, seeded from random_device mixed with the process id.
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    const std::uint64_t a = random();
    const std::uint64_t b = random();
    // Formats 128 random bits as 8-4-4-4-12 hex digits, 36 characters plus the terminator: three
    // parts from a, then the top 16 and low 48 bits of b.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return files::fromUtf8(text);
}

void removeContainers(const std::vector<std::wstring>& names) {
    // unlink failures are ignored, since this only tidies up the containers of a failed import.
    for (const auto& name : names) ::unlink(keys::containerFile(name).c_str());
}

template <typename T>
T failWith(std::uint32_t code) {
    // Clears the OpenSSL queue so this failure's errors do not show up in a later drainErrors
    // text. T{} is nullopt for both result types used here.
    ossl::drainErrors();
    setLastError(code);
    return T{};
}

}  // namespace

std::optional<CertStore> importPfx(const Bytes& pfx, const std::wstring& password, const PfxImportOptions& options) {
    using Result = std::optional<CertStore>;
    // Legacy ciphers such as RC2-40 and 3DES need the providers before anything is parsed.
    ossl::loadProviders();
    const unsigned char* p = pfx.data();
    ossl::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size())));
    if (!p12) return failWith<Result>(err::CryptEBadEncode);

    Password pass{files::toUtf8(password)};
    // Only when the MAC fails with the empty text is an absent pass phrase tried; if that
    // verifies, useNull carries over to the safes and shrouded keys. A file without a MAC skips
    // this check.
    if (PKCS12_mac_present(p12.get())) {
        if (!PKCS12_verify_mac(p12.get(), pass.text.c_str(), static_cast<int>(pass.text.size()))) {
            if (pass.text.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0)) pass.useNull = true;
            else return failWith<Result>(err::InvalidPassword);
        }
    }

    Collected collected;
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return failWith<Result>(err::CryptEBadEncode);
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafeBagStackPtr bags;
        // Data safes hold bags directly. Encrypted safes need the pass phrase, and a failed
        // decryption is reported as a wrong password. Other content types are passed over.
        if (PKCS7_type_is_data(safe)) {
            bags.reset(PKCS12_unpack_p7data(safe));
            if (!bags) return failWith<Result>(err::CryptEBadEncode);
        } else if (PKCS7_type_is_encrypted(safe)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, pass.data(), pass.length()));
            if (!bags) return failWith<Result>(err::InvalidPassword);
        } else {
            continue;
        }
        if (std::uint32_t e = collectBags(bags.get(), pass, collected)) return failWith<Result>(e);
    }

    // Each key belongs to the first certificate that carries its public key.
    for (std::size_t k = 0; k < collected.keys.size(); ++k) {
        for (auto& certificate : collected.certificates) {
            // A certificate that already has a key is skipped, so two certificates with one public
            // key get only the first matching key. A key that matches no certificate is stored
            // nowhere.
            if (!certificate.key && X509_check_private_key(certificate.x509.get(), collected.keys[k].get()) == 1) {
                certificate.key = k;
                break;
            }
        }
    }
    // X509_check_private_key leaves errors on the queue for every mismatch; they are cleared here.
    ossl::drainErrors();

    CertStore store = CertStore::openMemory();
    std::vector<std::wstring> created;
    for (auto& certificate : collected.certificates) {
        CertContextPtr context;
        // With AddDisposition::Newer a repeated certificate reports CryptEExists, and that entry
        // is skipped entirely, including any key paired with it.
        if (!store.addEncoded(certificate.der, AddDisposition::Newer, &context)) {
            if (lastError() == err::CryptEExists) continue;  // the file repeats a certificate
            const std::uint32_t e = lastError();
            // Containers written so far are removed, so only the discarded memory store remains of
            // the import.
            removeContainers(created);
            return failWith<Result>(e);
        }
        if (certificate.friendlyName) context->setFriendlyName(certificate.friendlyName);
        if (!certificate.key) continue;
        // options.exportable decides whether exportPfx may later take the key back out.
        const keys::ContainerInfo info{KeyProviderKind::Cng, kAtKeyExchange, options.exportable};
        std::wstring name;
        std::uint32_t e = err::NteExists;
        // A name clash, reported as NteExists, draws a new name, up to eight tries. Any other
        // error, or a clash on all eight, ends the import.
        for (int attempt = 0; attempt < 8 && e == err::NteExists; ++attempt) {
            name = newContainerName();
            e = keys::createContainer(name, collected.keys[*certificate.key].get(), info);
        }
        if (e != 0) {
            removeContainers(created);
            return failWith<Result>(e);
        }
        created.push_back(name);
        KeyProviderInfo link;
        link.containerName = name;
        link.providerName = kSoftwareKeyStorage;
        link.kind = KeyProviderKind::Cng;
        link.keySpec = kAtKeyExchange;
        context->setKeyProviderInfo(link);
    }
    setLastError(0);
    return Result(std::move(store));
}

std::optional<Bytes> exportPfx(const CertStore& store, const std::wstring& password, const PfxExportOptions& options) {
    using Result = std::optional<Bytes>;
    ossl::loadProviders();
    const std::string pass = files::toUtf8(password);
    // Certificates and keys are kept in separate bag lists because they go into differently
    // protected safes.
    SafeBagStackPtr certificateBags(sk_PKCS12_SAFEBAG_new_null());
    SafeBagStackPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    if (!certificateBags || !keyBags) return failWith<Result>(err::NotEnoughMemory);

    for (const CertContextPtr& context : store.certificates()) {
        ossl::X509Ptr x509 = CertContextAccess::x509(*context);
        if (!x509) return failWith<Result>(err::CryptEBadEncode);
        const std::string name = context->friendlyName() ? files::toUtf8(*context->friendlyName()) : std::string();
        ossl::EvpPkeyPtr key;
        // A linked container that cannot be loaded fails the export. A non-exportable key fails
        // only with reportNotAbleToExport; otherwise the certificate is written alone. A missing
        // link fails only with reportNoPrivateKey.
        if (options.exportPrivateKeys) {
            if (const auto& link = context->keyProviderInfo()) {
                std::uint32_t error = 0;
                auto loaded = keys::loadContainer(link->containerName, error);
                if (!loaded) return failWith<Result>(error);
                if (loaded->info.exportable) key = std::move(loaded->key);
                else if (options.reportNotAbleToExport) return failWith<Result>(err::NteBadKeyState);
            } else if (options.reportNoPrivateKey) {
                return failWith<Result>(err::CryptENotFound);
            }
        }
        const Sha1& id = context->sha1();
        STACK_OF(PKCS12_SAFEBAG)* rawCertificates = certificateBags.get();
        // Appends to the existing stack through a copy of its pointer; certificateBags still owns
        // the stack.
        PKCS12_SAFEBAG* certificateBag = PKCS12_add_cert(&rawCertificates, x509.get());
        if (!certificateBag) return failWith<Result>(err::NotEnoughMemory);
        if (!name.empty()) PKCS12_add_friendlyname_utf8(certificateBag, name.c_str(), static_cast<int>(name.size()));
        if (key) {
            // Both bags carry the certificate's SHA-1 as local key id, which lets readers pair a
            // key with its certificate; certificates without a key get no id.
            PKCS12_add_localkeyid(certificateBag, const_cast<unsigned char*>(id.data()), static_cast<int>(id.size()));
            STACK_OF(PKCS12_SAFEBAG)* raw = keyBags.get();
            PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&raw, key.get(), 0, PKCS12_DEFAULT_ITER,
                                                    NID_pbe_WithSHA1And3_Key_TripleDES_CBC, pass.c_str());
            if (!keyBag) return failWith<Result>(err::NteBadKey);
            PKCS12_add_localkeyid(keyBag, const_cast<unsigned char*>(id.data()), static_cast<int>(id.size()));
            if (!name.empty()) PKCS12_add_friendlyname_utf8(keyBag, name.c_str(), static_cast<int>(name.size()));
        }
    }

    Pkcs7StackPtr safes(sk_PKCS7_new_null());
    if (!safes) return failWith<Result>(err::NotEnoughMemory);
    STACK_OF(PKCS7)* rawSafes = safes.get();
    // Key bags go into an unencrypted data safe (nid -1) because each is already shrouded. An
    // empty list adds no safe, so an empty store gives a file with no safes but still a MAC.
    if (sk_PKCS12_SAFEBAG_num(certificateBags.get()) > 0 &&
        !PKCS12_add_safe(&rawSafes, certificateBags.get(), NID_pbe_WithSHA1And40BitRC2_CBC, PKCS12_DEFAULT_ITER,
                         pass.c_str()))
        return failWith<Result>(err::NotEnoughMemory);
    if (sk_PKCS12_SAFEBAG_num(keyBags.get()) > 0 && !PKCS12_add_safe(&rawSafes, keyBags.get(), -1, 0, nullptr))
        return failWith<Result>(err::NotEnoughMemory);
    ossl::Pkcs12Ptr p12(PKCS12_add_safes(safes.get(), 0));
    // The MAC over the safes uses SHA-1, the same pass phrase and the default iteration count.
    if (!p12 || !PKCS12_set_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size()), nullptr, 0,
                                PKCS12_DEFAULT_ITER, EVP_sha1()))
        return failWith<Result>(err::NotEnoughMemory);
    unsigned char* der = nullptr;
    // The library allocates this DER; it is copied into the returned Bytes and freed by owned.
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return failWith<Result>(err::CryptEBadEncode);
    ossl::OpenSslBuffer<unsigned char> owned(der);
    setLastError(0);
    return Bytes(der, der + length);
}

}  // namespace velko::platform
