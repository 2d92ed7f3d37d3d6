// PKCS#12 passages between the system stores and memory.

#include <istream>
#include <iterator>
#include <ostream>

#include "platform/KeyContainer.h"
#include "platform/LastError.h"
#include "platform/Pfx.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepositoryInternal.h"

namespace velko::signer::systemstore {
namespace {

namespace err = platform::err;
using platform::CertContext;
using platform::CertContextPtr;

// UTF-8 text as wide characters (code points); anything that is not UTF-8
// becomes U+FFFD. Certificate names are UTF-8 and friendly names wide.
std::wstring wideFromUtf8(const std::string& text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        std::size_t used = 1;
        while (used < length && i + used < text.size() &&
               (static_cast<unsigned char>(text[i + used]) & 0xC0) == 0x80) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + used]) & 0x3F);
            ++used;
        }
        i += used;
        if (used < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += L'\uFFFD';
            continue;
        }
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
    }
    return out;
}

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

}  // namespace

void importPfxIntoMy(std::istream& pfx, const std::wstring& passPhrase, const std::wstring& containerName,
                     bool bindToContainer) {
    const platform::Bytes bytes{std::istreambuf_iterator<char>(pfx), std::istreambuf_iterator<char>()};
    platform::PfxImportOptions options;
    options.exportable = true;
    auto imported = platform::importPfx(bytes, passPhrase, options);
    if (!imported) raiseLastError("PFXImportCertStore");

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
        if (holdsKey) {
            const Certificate certificate = Certificate::fromDer(context->encoded());
            setProperty(inMy->setFriendlyName(wideFromUtf8(certificate.getDetail()->subject)));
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
