#pragma once

// Inner steps of SystemRepository, visible to its tests: key blobs and the
// PKCS#12 passages between the stores and memory.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/CertStore.h"

struct evp_pkey_st;

namespace velko::signer::systemstore {

// Fixed pass phrases of the PKCS#12 bytes that only travel in memory: exports
// and archive imports, and a generated key's certificate on its way to "MY".
inline constexpr const wchar_t* kExportPassPhrase = L"8062";
inline constexpr const wchar_t* kKeyArrivalPassPhrase = L"tarnwick";

// Provider of the legacy containers that generated keys live in.
inline constexpr const wchar_t* kLegacyProviderName = L"Microsoft Enhanced RSA and AES Cryptographic Provider";

// The 16-byte header of a PUBLICKEYBLOB (type 6) or PRIVATEKEYBLOB (type 7):
// type, version 2, reserved, algorithm, then magic and bit length
// little-endian. Throws std::runtime_error "Invalid length of key",
// "Expecting private key", "Expecting public key", "Invalid key type",
// "Invalid version" or "Invalid magic number".
struct KeyBlobHeader {
    bool isPublic = false;
    bool isDsa = false;
    std::uint32_t bitLength = 0;
};
KeyBlobHeader readKeyBlobHeader(const unsigned char* blob, std::size_t length, bool expectPublic);

// The RSA or DSA key of a blob (numbers little-endian after the header). The
// header's failures throw as above; a body shorter than its bit length needs
// answers null with the key-blob-too-short error on the library's queue, and
// numbers that make no key answer null too. The caller frees the key.
evp_pkey_st* keyFromBlob(const unsigned char* blob, std::size_t length, bool expectPublic);

// PKCS#12 bytes from the stream into "MY": each certificate is added (one
// already there keeps its copy), the certificate that carries the private key
// gets its key and its subject as friendly name. With bindToContainer and a
// container name, that certificate is linked to the named legacy container
// instead. Throws CapiException.
void importPfxIntoMy(std::istream& pfx, const std::wstring& passPhrase, const std::wstring& containerName,
                     bool bindToContainer);

// After a failed store call: throws the CapiException of the thread's last
// error (a failure that left no code still throws).
[[noreturn]] void raiseLastError(const std::string& function);
// Opens a system store; CapiException (CertOpenSystemStore) when it cannot.
platform::CertStore openSystemStore(const char* name);

// One store certificate with its private key as PKCS#12 bytes protected by
// kExportPassPhrase. CertificateHasNoAssociatedPrivateKeyException,
// PrivateKeyIsNotExtractableException, CapiException.
void exportPfx(const platform::CertContext& certificate, std::ostream& out);

}  // namespace velko::signer::systemstore
