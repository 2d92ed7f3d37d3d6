#pragma once

// PKCS#12 (PFX) import into a memory store and export from one.

#include <optional>
#include <string>

#include "platform/CertStore.h"

namespace velko::platform {

struct PfxImportOptions {
    // Keys may later leave their container again (PFX export).
    bool exportable = false;
};

// Reads PKCS#12 bytes (modern or legacy encryption) into a new memory store,
// certificates in the order the file holds them. Each private key goes into a
// new CNG-style container with a generated name, and the certificate whose
// public key it matches gets the key-provider link; a friendly name in the
// file becomes the certificate's friendly name. Failures: ERROR_INVALID_PASSWORD
// (wrong pass phrase), CRYPT_E_BAD_ENCODE (not PKCS#12). Nothing is left behind
// when the import fails.
std::optional<CertStore> importPfx(const Bytes& pfx, const std::wstring& password, const PfxImportOptions& options);

struct PfxExportOptions {
    bool exportPrivateKeys = true;
    // Fail with CRYPT_E_NOT_FOUND when a certificate has no key.
    bool reportNoPrivateKey = false;
    // Fail with NTE_BAD_KEY_STATE when a key may not be exported; otherwise
    // the certificate is written without it.
    bool reportNotAbleToExport = false;
};

// Writes every certificate of the store, and with exportPrivateKeys the keys
// their links name, as PKCS#12 protected by `password`, in the legacy format
// (certificates RC2-40, keys 3DES, SHA-1 MAC) that every reader accepts. A
// dangling link gives NTE_BAD_KEYSET.
std::optional<Bytes> exportPfx(const CertStore& store, const std::wstring& password, const PfxExportOptions& options);

}  // namespace velko::platform
