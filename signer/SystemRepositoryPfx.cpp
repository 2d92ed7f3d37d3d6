// PKCS#12 passages between the system stores and memory.

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/KeyContainer.h"
#include "platform/LastError.h"
#include "platform/Pfx.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepositoryInternal.h"

#include "platform/Utf8.h"

namespace velko::signer::systemstore {
namespace {

namespace err = platform::err;
using platform::CertContext;
using platform::CertContextPtr;

// Whether the certificate's key link leads to a key that can be opened.
bool keyReachable(const CertContext& certificate) {
    const bool reachable = platform::acquireCngKey(certificate).has_value() ||
                           platform::acquireCryptoApiKey(certificate).has_value();
    platform::setLastError(0);
    return reachable;
}

void setProperty(bool done) {
    if (!done) raiseLastError("CertSetCertificateContextProperty");
}

// The import puts each key of the file into a new container before the store
// has been asked; a container that no certificate of "MY" came to name (the
// stored copy kept its own key, or the link went to another container) is
// removed again, so that restoring the same file twice leaves the key folder
// as it was.
class ImportedContainers {
public:
    explicit ImportedContainers(const platform::CertStore& imported) {
        for (const CertContextPtr& context : imported.certificates())
            if (const auto& link = context->keyProviderInfo()) made_.push_back(link->containerName);
    }
    ~ImportedContainers() {
        for (const std::wstring& name : made_)
            if (std::find(kept_.begin(), kept_.end(), name) == kept_.end()) platform::deleteKeyContainer(name);
        platform::setLastError(0);
    }
    ImportedContainers(const ImportedContainers&) = delete;
    ImportedContainers& operator=(const ImportedContainers&) = delete;

    void keepWhatNames(const CertContext& stored) {
        if (const auto& link = stored.keyProviderInfo()) kept_.push_back(link->containerName);
    }

private:
    std::vector<std::wstring> made_;
    std::vector<std::wstring> kept_;
};

}  // namespace

void importPfxIntoMy(std::istream& pfx, const std::wstring& passPhrase, const std::wstring& containerName,
                     bool bindToContainer) {
    const platform::Bytes bytes{std::istreambuf_iterator<char>(pfx), std::istreambuf_iterator<char>()};
    platform::PfxImportOptions options;
    options.exportable = true;
    auto imported = platform::importPfx(bytes, passPhrase, options);
    if (!imported) raiseLastError("PFXImportCertStore");

    ImportedContainers containers(*imported);
    platform::CertStore my = openSystemStore(platform::kStoreMy);
    for (const CertContextPtr& context : imported->certificates()) {
        // The certificate of the private key; the others are its authorities.
        const bool holdsKey = context->keyProviderInfo().has_value();
        if (holdsKey && bindToContainer && platform::keyContainerExists(containerName)) {
            platform::KeyProviderInfo link;
            link.containerName = containerName;
            link.providerName = kLegacyProviderName;
            link.providerType = platform::kProvRsaAes;
            link.kind = platform::KeyProviderKind::CryptoApi;
            link.keySpec = platform::kAtSignature;
            setProperty(context->setKeyProviderInfo(link));
        }
        CertContextPtr inMy;
        if (!my.addContext(*context, platform::AddDisposition::Newer, &inMy)) {
            if (platform::lastError() != err::CryptEExists) raiseLastError("CertAddCertificateContextToStore");
            platform::setLastError(0);
            inMy = my.find(context->sha1());
            if (!inMy) raiseLastError("CertFindCertificateInStore");
            // The stored copy stays; a restore still brings its key back when
            // the stored copy has none it can reach.
            if (holdsKey && !keyReachable(*inMy)) setProperty(inMy->setKeyProviderInfo(context->keyProviderInfo()));
        }
        containers.keepWhatNames(*inMy);
        if (holdsKey) {
            const Certificate certificate = Certificate::fromX509(context->x509());
            setProperty(inMy->setFriendlyName(platform::fromUtf8(certificate.getDetail()->subject)));
        }
    }
    platform::setLastError(0);
}

void exportPfx(const CertContext& certificate, std::ostream& out) {
    platform::CertStore memory = platform::CertStore::openMemory();
    if (!memory.addContext(certificate, platform::AddDisposition::Always))
        raiseLastError("CertAddCertificateContextToStore");
    platform::PfxExportOptions options;
    options.exportPrivateKeys = true;
    options.reportNoPrivateKey = true;
    options.reportNotAbleToExport = true;
    const auto bytes = platform::exportPfx(memory, kExportPassPhrase, options);
    if (!bytes) {
        switch (platform::lastError()) {
        case err::CryptENotFound:
        case err::NteNoKey:
            platform::setLastError(0);
            throw CertificateHasNoAssociatedPrivateKeyException("Certificate has no associated private key");
        case err::NteBadKey:
        case err::NteBadKeyState:
        case err::NtePerm:
            platform::setLastError(0);
            throw PrivateKeyIsNotExtractableException("Private key is not extractable");
        default:
            raiseLastError("PFXExportCertStoreEx");
        }
    }
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out) {
        platform::setLastError(err::WriteFault);
        raiseLastError("PFXExportCertStoreEx");
    }
}

}  // namespace velko::signer::systemstore
