/*
 * Backs Repository with the Windows system certificate stores and reports their last-error codes
 * as this library's exceptions. Fingerprint lookups try "MY", "AddressBook", "CA" and "ROOT" in
 * that order. A shared implementation object keeps the last context found and the one being
 * enumerated, so repeat lookups skip the search, and every write drops the found one through
 * ForgetFoundEntry. Key pairs made for a certificate request wait in keyArchives until
 * addCertificate receives a matching end-entity certificate; that archive is then moved into "MY"
 * as PKCS#12 data. Chains come from the current user's chain engine rather than from the base
 * class's walk.
 */
#include "signer/SystemRepository.h"

#include <exception>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/Logger.h"
#include "platform/CertStore.h"
#include "platform/ChainEngine.h"
#include "platform/LastError.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepositoryInternal.h"

namespace velko::signer {

namespace err = platform::err;
using platform::CertContextPtr;
using platform::CertStore;
using platform::Sha1;

namespace {

const char* const kLookupOrder[] = {platform::kStoreMy, platform::kStoreAddressBook, platform::kStoreCa,
                                    platform::kStoreRoot};

using systemstore::openSystemStore;
using systemstore::raiseLastError;

// The fingerprint text as SHA-1 bytes; nothing for an empty or malformed text.
std::optional<Sha1> fingerprintSha1(const std::string& fingerprint) {
    // SHA-1 is 20 bytes; the fingerprint must convert fully into this array before it is copied
    // into a Sha1.
    std::array<unsigned char, 20> bytes{};
    if (fingerprint.empty() || !fingerprintToBytes(fingerprint, bytes)) return std::nullopt;
    Sha1 sha1{};
    std::copy(bytes.begin(), bytes.end(), sha1.begin());
    return sha1;
}

}  // namespace

namespace systemstore {

// A failed call that left the last error at Success is given InvalidData, so that
// throwOnCapiError, called with an empty ignore list, has a failure to throw.
[[noreturn]] void raiseLastError(const std::string& function) {
    if (platform::lastError() == err::Success) platform::setLastError(err::InvalidData);
    throwOnCapiError({}, function);
    throw CapiException(L"", function);  // not reached: the code is in no ignore list
}

// Throws through raiseLastError when the store cannot be opened; otherwise the open store is moved
// out to the caller.
CertStore openSystemStore(const char* name) {
    auto store = CertStore::openSystem(name);
    if (!store) raiseLastError("CertOpenSystemStore");
    return std::move(*store);
}

}  // namespace systemstore

// ---------------------------------------------------------------------------
// Key references

WindowsPrivateKeyRef::WindowsPrivateKeyRef(platform::CngKey key, std::uint32_t keySpec)
    : cng_(std::move(key)), keySpec_(keySpec) {}

WindowsPrivateKeyRef::WindowsPrivateKeyRef(platform::CryptoApiKey key, std::uint32_t keySpec)
    : cryptoApi_(std::move(key)), keySpec_(keySpec) {}

WindowsPrivateKeyRef::~WindowsPrivateKeyRef() { release(); }

// Returns true only on the first call. Later calls, the destructor's included, do nothing and
// return false. Both the CNG key and the CryptoAPI key are released when present.
bool WindowsPrivateKeyRef::release() {
    if (released_) return false;
    released_ = true;
    const std::uint32_t previous = platform::lastError();
    if (cng_) cng_->release();
    if (cryptoApi_) cryptoApi_->release();
    // Releasing is no failure of whatever call the caller is checking.
    platform::setLastError(previous);
    return true;
}

// ---------------------------------------------------------------------------
// The shared implementation object

class SystemRepository::SystemRepositoryImpl {
public:
    SystemRepositoryImpl() = default;
    SystemRepositoryImpl(const SystemRepositoryImpl&) = delete;
    SystemRepositoryImpl& operator=(const SystemRepositoryImpl&) = delete;

    ~SystemRepositoryImpl() {
        // Runs while callers unwind from their own failures: report, never throw.
        try {
            // The found entry goes first, then the pending archives, so no store context outlives
            // the archives being torn down.
            releaseFoundEntry();
            keyArchives.clear();
        } catch (const std::exception& e) {
            VELKO_LOG_FAILURE(e);
        } catch (...) {
            logMessage("SystemRepository: unknown failure while releasing its stores");
        }
    }

    // Generated key pairs waiting for their certificates.
    std::vector<ArchiveRepository> keyArchives;
    // The last certificate found by fingerprint, and the one an enumeration is
    // visiting; null when nothing is held.
    CertContextPtr foundEntry;
    // forEachCertificate sets this before each callback and clears it when a store's walk ends. A
    // lookup from inside the callback therefore hits it at once.
    CertContextPtr visitedEntry;

    void releaseFoundEntry() noexcept { foundEntry.reset(); }

    // The store copy of the certificate with this fingerprint, searched in
    // "MY", "AddressBook", "CA", "ROOT". The visited and found entries answer
    // without a search. Store contexts are snapshots, so every write through
    // this repository releases the found entry.
    CertContextPtr findStoreCertificate(const std::string& fingerprint) {
        const std::optional<Sha1> sha1 = fingerprintSha1(fingerprint);
        if (!sha1) throw CertificateNotFoundException("Fingerprint: " + fingerprint);
        if (visitedEntry && visitedEntry->sha1() == *sha1) return visitedEntry;
        if (foundEntry && foundEntry->sha1() == *sha1) return foundEntry;
        // Each store is opened afresh for every search. Not-found in one store clears the last
        // error and moves to the next store; any other failure throws CapiException at once.
        for (const char* name : kLookupOrder) {
            CertStore store = openSystemStore(name);
            CertContextPtr context = store.find(*sha1);
            if (!context) {
                if (platform::lastError() != err::CryptENotFound) raiseLastError("CertFindCertificateInStore");
                platform::setLastError(0);
                continue;
            }
            // The previous found entry is replaced, so at most one found context is held at a
            // time.
            releaseFoundEntry();
            foundEntry = context;
            return context;
        }
        throw CertificateNotFoundException("Fingerprint: " + fingerprint);
    }
};

namespace {

// Releases the found entry when a write ends, normally or not.
class ForgetFoundEntry {
public:
    // Put in place just before a store write. When it goes out of scope, even during an exception,
    // the next lookup has to read the store again.
    explicit ForgetFoundEntry(SystemRepository::SystemRepositoryImpl& impl) : impl_(impl) {}
    ~ForgetFoundEntry() { impl_.releaseFoundEntry(); }
    ForgetFoundEntry(const ForgetFoundEntry&) = delete;
    ForgetFoundEntry& operator=(const ForgetFoundEntry&) = delete;

private:
    SystemRepository::SystemRepositoryImpl& impl_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Object, enumeration, look-up, chains

SystemRepository::SystemRepository() : impl_(std::make_shared<SystemRepositoryImpl>()) {
    // The crypto library is set up before any store or OpenSSL call, and the last error starts
    // cleared.
    initializeCryptoLibrary();
    platform::setLastError(0);
}

SystemRepository::~SystemRepository() = default;

std::unique_ptr<Repository> SystemRepository::clone() const { return std::make_unique<SystemRepository>(*this); }

platform::CertContextPtr SystemRepository::findStoreContext(const Certificate& certificate) {
    return impl_->findStoreCertificate(certificate.getFingerprint());
}

// The archive waits in the shared implementation until addCertificate gets a certificate that the
// archive accepts.
void SystemRepository::waitForCertificate(ArchiveRepository archive) {
    impl_->keyArchives.push_back(std::move(archive));
}

void SystemRepository::forEachCertificate(int kindMask, const CertificateFilter& callback) {
    std::vector<const char*> stores;
    // Stores are chosen by mask bits and walked in this order. Bit 1 selects "MY" and bit 2
    // "AddressBook". Any bit above the end-entity bits adds "CA", and KindRoot adds "ROOT".
    if (kindMask & 1) stores.push_back(platform::kStoreMy);
    if (kindMask & 2) stores.push_back(platform::kStoreAddressBook);
    if (kindMask > 15) stores.push_back(platform::kStoreCa);
    if (kindMask & KindRoot) stores.push_back(platform::kStoreRoot);

    std::set<Sha1> rootsSeen;
    // The callback's own exceptions leave unchanged, whatever their class.
    std::exception_ptr callbackFailure;
    try {
        for (const char* name : stores) {
            CertStore store = openSystemStore(name);
            bool stopped = false;
            struct ClearVisited {
                CertContextPtr& entry;
                ~ClearVisited() { entry.reset(); }
            } clearVisited{impl_->visitedEntry};
            const bool read = store.forEach([&](const CertContextPtr& context) {
                const Certificate certificate = Certificate::fromX509(context->x509());
                // Set before the kind test, so the context is cached even for certificates the
                // mask filters out.
                impl_->visitedEntry = context;
                if (!matchesCertificateKind(certificate, kindMask)) return true;
                // A root stands in "CA" and "ROOT" alike; it is reported once.
                if (certificate.isRoot() && !rootsSeen.insert(context->sha1()).second) return true;
                try {
                    if (callback(certificate) == Then::Stop) stopped = true;
                } catch (...) {
                    // The callback's exception is kept and the walk stops. It is rethrown after
                    // the loop, outside the CapiException handler, so its class reaches the caller
                    // unchanged.
                    callbackFailure = std::current_exception();
                    stopped = true;
                }
                return !stopped;
            });
            // A walk that returns false because of not-found, no-more-files or file-not-found
            // counts as an empty or finished store. Any other code throws, and the throw becomes
            // CertificateSearchingException below.
            if (!read)
                throwOnCapiError({err::CryptENotFound, err::NoMoreFiles, err::FileNotFound},
                                 "CertEnumCertificatesInStore");
            if (stopped) break;
        }
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
    if (callbackFailure) std::rethrow_exception(callbackFailure);
}

// Looks the certificate up by SHA-1 across the four stores instead of enumerating them, and
// returns a fresh Certificate made from the store context.
Certificate SystemRepository::findByFingerprint(const std::string& fingerprint) {
    try {
        const CertContextPtr context = impl_->findStoreCertificate(fingerprint);
        return Certificate::fromX509(context->x509());
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
}

CertificateChain SystemRepository::getChain(const Certificate& certificate) {
    CertContextPtr context;
    try {
        context = impl_->findStoreCertificate(certificate.getFingerprint());
    } catch (const CapiException& e) {
        throw CertificateSearchingException(e.what());
    }
    auto engine = platform::ChainEngine::currentUser();
    std::optional<platform::CertChain> chain;
    // With no engine, or no chain built, the last error is cleared and an empty chain of kind
    // Other is returned.
    if (engine) chain = engine->build(*context);
    if (!chain) {
        platform::setLastError(0);
        return CertificateChain(CertificateChain::Other, {});
    }
    // Only three engine statuses have kinds of their own; any other status, including combined
    // flags, becomes Other. The elements are kept in the engine's order.
    int kind = CertificateChain::Other;
    if (chain->errorStatus == platform::trust::NoError)
        kind = CertificateChain::Complete;
    else if (chain->errorStatus == platform::trust::IsNotTimeValid)
        kind = CertificateChain::NotValidInTime;
    else if (chain->errorStatus == platform::trust::IsPartialChain)
        kind = CertificateChain::Partial;
    std::vector<Certificate> list;
    list.reserve(chain->elements.size());
    for (const CertContextPtr& element : chain->elements) list.push_back(Certificate::fromX509(element->x509()));
    return CertificateChain(kind, std::move(list));
}

// ---------------------------------------------------------------------------
// Adding, PKCS#12 passages

bool SystemRepository::addCertificate(const Certificate& certificate) {
    try {
        const bool endEntity = certificate.isEndEntity();
        // An end-entity certificate is first offered to the pending archives in order. The first
        // archive that accepts it is saved as PKCS#12 data, imported into "MY", and removed from
        // the list. Because erase comes after the import, a failed import leaves the archive
        // waiting.
        if (endEntity) {
            auto& archives = impl_->keyArchives;
            for (auto it = archives.begin(); it != archives.end(); ++it) {
                if (!it->addCertificate(certificate)) continue;
                std::stringstream pfx;
                it->save(systemstore::kKeyArrivalPassPhrase, pfx);
                ForgetFoundEntry forget(*impl_);
                systemstore::importPfxIntoMy(pfx, systemstore::kKeyArrivalPassPhrase, std::wstring(), false);
                archives.erase(it);
                return true;
            }
        }
        // A certificate that no archive took goes to "AddressBook" if it is an end entity, to
        // "ROOT" if it is a root, and to "CA" otherwise.
        const char* storeName = endEntity            ? platform::kStoreAddressBook
                                : certificate.isRoot() ? platform::kStoreRoot
                                                       : platform::kStoreCa;
        CertStore store = openSystemStore(storeName);
        ForgetFoundEntry forget(*impl_);
        // The Newer disposition decides whether an existing copy is replaced. A failure that left
        // no error code is reported as InvalidData.
        const bool added = store.addEncoded(certificate.toDer(), platform::AddDisposition::Newer);
        if (!added) {
            if (platform::lastError() == err::Success) platform::setLastError(err::InvalidData);
            // An equal copy already there is no error: the answer is false.
            throwOnCapiError({err::CryptEExists}, "CertAddEncodedCertificateToStore");
        }
        return added;
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

// The store's key and certificate are exported as PKCS#12 data into an archive with an empty
// secret, which is then logged into with the export pass phrase. CapiException becomes
// CertificateExtractionException.
ArchiveRepository SystemRepository::exportArchive(const Certificate& certificate) {
    try {
        const CertContextPtr context = impl_->findStoreCertificate(certificate.getFingerprint());
        std::stringstream pfx;
        systemstore::exportPfx(*context, pfx);
        ArchiveRepository archive(pfx, std::wstring());
        archive.login(systemstore::kExportPassPhrase);
        return archive;
    } catch (const CapiException& e) {
        throw CertificateExtractionException(e.what());
    }
}

// The archive is saved with the export pass phrase and imported into "MY" under its own key
// container name. bindToContainer is passed on to the import.
void SystemRepository::importArchive(ArchiveRepository& archive, bool bindToContainer) {
    try {
        std::stringstream pfx;
        archive.save(systemstore::kExportPassPhrase, pfx);
        const std::wstring container = archive.keyContainerName();
        ForgetFoundEntry forget(*impl_);
        systemstore::importPfxIntoMy(pfx, systemstore::kExportPassPhrase, container, bindToContainer);
    } catch (const CapiException& e) {
        throw CertificateAdditionException(e.what());
    }
}

}  // namespace velko::signer
