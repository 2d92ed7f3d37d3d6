/*
 * Keeps RSA private keys in per-name container files under the platform root and wraps them in two
 * handle types that sign, export or decrypt through OpenSSL. To create a key,
 * generateKeyInNewContainer calls keys::createContainer, which exclusively writes "Field: value"
 * header lines followed by a PKCS#8 PEM block. To get one back, a certificate's key-provider link
 * goes through loadLinkedKey to keys::loadContainer, which parses those lines back and reads the
 * PEM. Each handle owns an Impl holding the EVP_PKEY; release() drops it, and signing, export or
 * decryption then fail with NTE_INVALID_HANDLE. Failures go through fail(), which empties the
 * OpenSSL error queue and sets the thread's last error.
 */
#include "platform/KeyContainer.h"

#include <algorithm>
#include <cerrno>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CertStoreFiles.h"
#include "platform/Folders.h"
#include "platform/KeyContainerInternal.h"
#include "platform/LastError.h"

namespace velko::platform {
namespace {

// Owner read and write only, since the file holds the private key as unencrypted PEM.
constexpr mode_t kKeyFileMode = 0600;
// These fill the fixed header fields of the PRIVATEKEYBLOB that exportPrivateKeyBlob builds: blob
// type, version, the ALG_ID chosen by key spec, and the magic of the RSA public key header.
constexpr std::uint32_t kPrivateKeyBlob = 7;
constexpr std::uint32_t kCurBlobVersion = 2;
constexpr std::uint32_t kCalgRsaSign = 0x2400;
constexpr std::uint32_t kCalgRsaKeyx = 0xA400;
constexpr std::uint32_t kMagicRsa2 = 0x32415352;

// A value outside the four cases gives null.
const EVP_MD* digestOf(HashAlgorithm algorithm) {
    switch (algorithm) {
    case HashAlgorithm::SHA1: return EVP_sha1();
    case HashAlgorithm::SHA256: return EVP_sha256();
    case HashAlgorithm::SHA384: return EVP_sha384();
    case HashAlgorithm::SHA512: return EVP_sha512();
    }
    return nullptr;
}

// Signing, export and decryption handle only RSA keys; other key types are refused with
// NTE_BAD_KEY or NTE_NOT_SUPPORTED.
bool isRsa(EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// Low byte first: 0x2400 is appended as 00 24 00 00.
void putLe32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends the named RSA number as exactly length little-endian bytes, zero-padded at the high end.
// Returns false when the key lacks the parameter or the number needs more than length bytes; by
// then out has already grown by length bytes.
bool putLeNumber(Bytes& out, EVP_PKEY* key, const char* param, std::size_t length) {
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, param, &raw)) return false;
    ossl::BignumPtr number(raw);
    const std::size_t at = out.size();
    out.resize(at + length);
    return BN_bn2lebinpad(number.get(), out.data() + at, static_cast<int>(length)) == static_cast<int>(length);
}

// Empties the OpenSSL error queue so no stale error outlives this call, records code as the last
// error and returns it, so CNG-style methods can write return fail(...).
std::uint32_t fail(std::uint32_t code) {
    ossl::drainErrors();
    setLastError(code);
    return code;
}

// Strips spaces and tabs at both ends and a trailing carriage return, so header lines with CRLF
// endings still match.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Container files

namespace keys {

std::filesystem::path containerFile(const std::wstring& containerName) {
    return platformRoot() / "keys" / (files::fileNameFor(containerName) + ".key");
}

// An empty name or a null key gives ERROR_INVALID_PARAMETER. Otherwise the whole text is built in
// memory and written in one exclusive create, so an existing container is never overwritten.
std::uint32_t createContainer(const std::wstring& containerName, EVP_PKEY* key, const ContainerInfo& info) {
    if (containerName.empty() || !key) return err::InvalidParameter;
    // The PEM text is the private key: a buffer that is cleared when freed.
    ossl::BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio) return err::NotEnoughMemory;
    // The header has one line each for Provider-Kind (CNG or CryptoAPI), Key-Spec (the number as
    // decimal) and Exportable (yes or no); loadContainer reads these back.
    std::string header;
    header += "Provider-Kind: ";
    header += info.kind == KeyProviderKind::Cng ? "CNG" : "CryptoAPI";
    header += "\nKey-Spec: " + std::to_string(info.keySpec);
    header += "\nExportable: ";
    header += info.exportable ? "yes" : "no";
    header += "\n";
    // No cipher and no password, so the PEM is unencrypted; a key OpenSSL cannot encode gives
    // NTE_BAD_KEY.
    if (!PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        ossl::drainErrors();
        return err::NteBadKey;
    }
    char* pem = nullptr;
    // pem points into the BIO's own buffer and is not NUL-terminated, so it is copied by length
    // while bio is still alive.
    const long length = BIO_get_mem_data(bio.get(), &pem);
    std::string text = header;
    text.append(pem, static_cast<std::size_t>(length));
    const auto file = containerFile(containerName);
    // Missing parent folders are made first. If that fails, the write is skipped and its errno
    // goes through the same mapping below.
    int e = files::makeFolders(file.parent_path());
    if (e == 0) e = files::writeAtomically(file, text, kKeyFileMode, files::WriteMode::Exclusive);
    // The in-memory copy of the private key is wiped whatever the outcome.
    OPENSSL_cleanse(text.data(), text.size());
    // EEXIST from the exclusive write means the file is already there. Other errno values go
    // through files::errorFromErrno.
    if (e == EEXIST) return err::NteExists;
    return files::errorFromErrno(e);
}

// An empty name, a missing or unreadable file, or an unparsable key all give NTE_BAD_KEYSET
// through error; on success error is 0.
std::optional<LoadedKey> loadContainer(const std::wstring& containerName, std::uint32_t& error) {
    Bytes bytes;
    if (containerName.empty() || files::readWhole(containerFile(containerName), bytes) != 0) {
        error = err::NteBadKeyset;
        return std::nullopt;
    }
    LoadedKey loaded;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Reads header lines up to the first line that starts with five dashes, where the PEM block
    // begins. Lines without a colon and unknown fields are skipped, and absent fields keep the
    // ContainerInfo defaults (CryptoAPI, signature, not exportable).
    while (!text.empty() && text.substr(0, 5) != "-----") {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line with no newline leaves text empty, so a file without a PEM block ends below
        // in NTE_BAD_KEYSET.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view field = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        // Any Provider-Kind other than CNG reads as CryptoAPI; only Key-Spec 1 reads as
        // kAtKeyExchange, and only yes reads as exportable.
        if (field == "Provider-Kind") loaded.info.kind = value == "CNG" ? KeyProviderKind::Cng : KeyProviderKind::CryptoApi;
        else if (field == "Key-Spec") loaded.info.keySpec = value == "1" ? kAtKeyExchange : kAtSignature;
        else if (field == "Exportable") loaded.info.exportable = value == "yes";
    }
    // The BIO reads text in place, and text is a view into bytes, so the key must be parsed before
    // bytes is wiped.
    ossl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (bio) loaded.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    // Empties the queue of errors left by a failed or partial PEM parse, so they are not seen by a
    // later call.
    ossl::drainErrors();
    if (!loaded.key) {
        error = err::NteBadKeyset;
        return std::nullopt;
    }
    error = 0;
    return loaded;
}

}  // namespace keys

// True for anything stat can see at the path, whatever its kind; an empty name never counts as a
// container.
bool keyContainerExists(const std::wstring& containerName) {
    struct stat st {};
    return !containerName.empty() && ::stat(keys::containerFile(containerName).c_str(), &st) == 0;
}

bool deleteKeyContainer(const std::wstring& containerName) {
    // Any unlink failure, not only a missing file, is reported as NTE_BAD_KEYSET.
    if (containerName.empty() || ::unlink(keys::containerFile(containerName).c_str()) != 0) {
        setLastError(err::NteBadKeyset);
        return false;
    }
    return true;
}

std::optional<HashAlgorithm> hashAlgorithmByName(std::string_view name) {
    if (name == "SHA1") return HashAlgorithm::SHA1;
    if (name == "SHA256") return HashAlgorithm::SHA256;
    if (name == "SHA384") return HashAlgorithm::SHA384;
    if (name == "SHA512") return HashAlgorithm::SHA512;
    setLastError(err::NteBadAlgId);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// CryptoAPI-style handles

struct CryptoApiKey::Impl {
    // The handle reaches this only through impl_, so a null impl_ is the empty or released state.
    ossl::EvpPkeyPtr key;
    std::wstring container;
    std::uint32_t keySpec = kAtSignature;
    bool exportable = false;
};

CryptoApiKey::CryptoApiKey() = default;
CryptoApiKey::CryptoApiKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CryptoApiKey::CryptoApiKey(CryptoApiKey&&) noexcept = default;
CryptoApiKey& CryptoApiKey::operator=(CryptoApiKey&&) noexcept = default;
CryptoApiKey::~CryptoApiKey() = default;

bool CryptoApiKey::valid() const { return impl_ != nullptr; }
std::wstring CryptoApiKey::containerName() const { return impl_ ? impl_->container : std::wstring(); }
std::uint32_t CryptoApiKey::keySpec() const { return impl_ ? impl_->keySpec : 0; }
bool CryptoApiKey::exportable() const { return impl_ && impl_->exportable; }

// The first EVP_DigestSign, with a null buffer, only reports the signature size. The second
// digests data and signs it, and the result is trimmed to the length actually written. Every
// OpenSSL failure here is NTE_BAD_KEY.
std::optional<Bytes> CryptoApiKey::signData(HashAlgorithm algorithm, const Bytes& data) const {
    if (!impl_) {
        fail(err::NteInvalidHandle);
        return std::nullopt;
    }
    if (!isRsa(impl_->key.get())) {
        fail(err::NteBadKey);
        return std::nullopt;
    }
    ossl::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, digestOf(algorithm), nullptr, impl_->key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
        fail(err::NteBadKey);
        return std::nullopt;
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1) {
        fail(err::NteBadKey);
        return std::nullopt;
    }
    signature.resize(length);
    setLastError(0);
    return signature;
}

// Refused before the key is touched when the handle is empty or the key was not marked exportable.
std::optional<Bytes> CryptoApiKey::exportPrivateKeyBlob() const {
    if (!impl_) {
        fail(err::NteInvalidHandle);
        return std::nullopt;
    }
    if (!impl_->exportable) {
        fail(err::NteBadKeyState);
        return std::nullopt;
    }
    EVP_PKEY* key = impl_->key.get();
    if (!isRsa(key)) {
        fail(err::NteBadKey);
        return std::nullopt;
    }
    // For a 2048-bit key, nbyte is 256 for the modulus and private exponent and hnbyte is 128 for
    // each of the five half-size numbers, so the reserve is 20 + 512 + 640 = 1172 bytes.
    const auto bits = static_cast<std::uint32_t>(EVP_PKEY_get_bits(key));
    const std::size_t nbyte = (bits + 7) / 8;
    const std::size_t hnbyte = (bits + 15) / 16;
    BIGNUM* rawE = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawE)) {
        fail(err::NteBadKey);
        return std::nullopt;
    }
    ossl::BignumPtr e(rawE);
    if (BN_num_bytes(e.get()) > 4) {  // the blob has four bytes for it
        fail(err::NteBadKey);
        return std::nullopt;
    }
    Bytes blob;
    blob.reserve(20 + 2 * nbyte + 5 * hnbyte);
    // Blob header: type, version and two reserved zero bytes, then the ALG_ID; then the RSA header
    // of magic and bit length, and the public exponent.
    blob.push_back(static_cast<std::uint8_t>(kPrivateKeyBlob));
    blob.push_back(static_cast<std::uint8_t>(kCurBlobVersion));
    blob.push_back(0);
    blob.push_back(0);
    putLe32(blob, impl_->keySpec == kAtKeyExchange ? kCalgRsaKeyx : kCalgRsaSign);
    putLe32(blob, kMagicRsa2);
    putLe32(blob, bits);
    // The numbers follow in a fixed order: modulus, the two primes, the two CRT exponents, the
    // coefficient, then the private exponent. Each is padded to its full width, and the && chain
    // stops at the first one that fails.
    const bool ok = putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_E, 4) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_N, nbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_FACTOR1, hnbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_FACTOR2, hnbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_EXPONENT1, hnbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_EXPONENT2, hnbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, hnbyte) &&
                    putLeNumber(blob, key, OSSL_PKEY_PARAM_RSA_D, nbyte);
    if (!ok) {
        // A partly filled blob may already hold private numbers, so it is wiped before being
        // dropped.
        OPENSSL_cleanse(blob.data(), blob.size());
        fail(err::NteBadKey);
        return std::nullopt;
    }
    setLastError(0);
    return blob;
}

// Resetting impl_ frees the key at once; later calls on this handle see the empty state.
bool CryptoApiKey::release() {
    if (!impl_) {
        setLastError(err::NteInvalidHandle);
        return false;
    }
    impl_.reset();
    setLastError(0);
    return true;
}

// ---------------------------------------------------------------------------
// CNG-style handles

struct CngKey::Impl {
    ossl::EvpPkeyPtr key;
    std::wstring container;
    // Unlike the CryptoAPI handle, no exportable flag is kept, and this handle has no export.
    std::uint32_t keySpec = kAtSignature;
};

CngKey::CngKey() = default;
CngKey::CngKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CngKey::CngKey(CngKey&&) noexcept = default;
CngKey& CngKey::operator=(CngKey&&) noexcept = default;
CngKey::~CngKey() = default;

bool CngKey::valid() const { return impl_ != nullptr; }
std::wstring CngKey::containerName() const { return impl_ ? impl_->container : std::wstring(); }
std::uint32_t CngKey::keySpec() const { return impl_ ? impl_->keySpec : 0; }

// signature is cleared first, so it stays empty on every failure.
std::uint32_t CngKey::signHash(std::string_view algorithm, const Bytes& digest, Bytes& signature) const {
    signature.clear();
    if (!impl_) return fail(err::NteInvalidHandle);
    if (!isRsa(impl_->key.get())) return fail(err::NteNotSupported);
    const EVP_MD* md = nullptr;
    // With a name, the digest is wrapped in that algorithm's DigestInfo and must have its exact
    // size, for example 32 bytes for SHA256. The NTE_BAD_ALGID that hashAlgorithmByName sets is
    // replaced by NTE_INVALID_PARAMETER.
    if (!algorithm.empty()) {
        auto known = hashAlgorithmByName(algorithm);
        if (!known) return fail(err::NteInvalidParameter);
        md = digestOf(*known);
        if (digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) return fail(err::NteInvalidParameter);
    }
    // Without a name, md stays null and the bytes are padded as given; an empty input is refused
    // either way.
    if (digest.empty()) return fail(err::NteInvalidParameter);
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
    std::size_t length = 0;
    // The first EVP_PKEY_sign, with no buffer, only asks for the output size.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        return fail(err::NteInvalidParameter);
    Bytes out(length);
    // Too long a digest for the modulus ends here.
    if (EVP_PKEY_sign(ctx.get(), out.data(), &length, digest.data(), digest.size()) != 1 || length == 0)
        return fail(err::NteInvalidParameter);
    out.resize(length);
    signature = std::move(out);
    setLastError(0);
    return 0;
}

// plain is cleared first, so it is empty on failure. Set-up failures give NTE_BAD_KEY; empty
// input, wrong keys and bad padding give NTE_BAD_DATA.
std::uint32_t CngKey::decrypt(const Bytes& data, Bytes& plain) const {
    plain.clear();
    if (!impl_) return fail(err::NteInvalidHandle);
    if (!isRsa(impl_->key.get())) return fail(err::NteNotSupported);
    if (data.empty()) return fail(err::NteBadData);
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return fail(err::NteBadKey);
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // Newer libraries answer bad padding with random bytes unless told not to;
    // a wrong key or damaged data must be an error here.
    unsigned int implicit = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicit),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX_set_params(ctx.get(), params);
#endif
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) return fail(err::NteBadData);
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, data.data(), data.size()) != 1) return fail(err::NteBadData);
    out.resize(length);
    plain = std::move(out);
    setLastError(0);
    return 0;
}

// Resetting impl_ frees the key; every later call returns NTE_INVALID_HANDLE.
std::uint32_t CngKey::release() {
    if (!impl_) {
        setLastError(err::NteInvalidHandle);
        return err::NteInvalidHandle;
    }
    impl_.reset();
    setLastError(0);
    return 0;
}

// ---------------------------------------------------------------------------
// Generation and acquisition

std::optional<CryptoApiKey> generateKeyInNewContainer(const std::wstring& containerName,
                                                      const KeyGenerationOptions& options) {
    // Accepts modulus sizes from 1024 through 16384 bits and only the two key specs, so 512 bits
    // gives ERROR_INVALID_PARAMETER.
    if (containerName.empty() || options.modulusBits < 1024 || options.modulusBits > 16384 ||
        (options.keySpec != kAtSignature && options.keySpec != kAtKeyExchange)) {
        setLastError(err::InvalidParameter);
        return std::nullopt;
    }
    // Looked at first only to spare a useless key generation; the exclusive
    // create below is what guarantees that no container's key is replaced.
    if (keyContainerExists(containerName)) {
        setLastError(err::NteExists);
        return std::nullopt;
    }
    // A failed key generation is reported as NTE_BAD_FLAGS.
    ossl::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(options.modulusBits)));
    if (!key) {
        fail(err::NteBadFlags);
        return std::nullopt;
    }
    const keys::ContainerInfo info{KeyProviderKind::CryptoApi, options.keySpec, options.exportable};
    // The file is written before any handle exists, so a failure returns no handle and leaves
    // createContainer's code as the last error.
    if (std::uint32_t e = keys::createContainer(containerName, key.get(), info)) {
        setLastError(e);
        return std::nullopt;
    }
    auto impl = std::make_unique<CryptoApiKey::Impl>();
    impl->key = std::move(key);
    impl->container = containerName;
    impl->keySpec = options.keySpec;
    impl->exportable = options.exportable;
    setLastError(0);
    return CryptoApiKey(std::move(impl));
}

namespace {

// The link and its provider kind are checked before any file is read; then the named container is
// loaded, and the loader's code becomes the last error on failure.
std::optional<keys::LoadedKey> loadLinkedKey(const CertContext& certificate, KeyProviderKind wanted) {
    const auto& link = certificate.keyProviderInfo();
    if (!link) {
        setLastError(err::CryptENoKeyProperty);
        return std::nullopt;
    }
    if (link->kind != wanted) {
        setLastError(err::NteBadProvType);
        return std::nullopt;
    }
    std::uint32_t error = 0;
    auto loaded = keys::loadContainer(link->containerName, error);
    if (!loaded) setLastError(error);
    return loaded;
}

}  // namespace

// The key spec comes from the certificate's link, not the container's Key-Spec line, while
// exportability comes from the container file.
std::optional<CryptoApiKey> acquireCryptoApiKey(const CertContext& certificate) {
    auto loaded = loadLinkedKey(certificate, KeyProviderKind::CryptoApi);
    if (!loaded) return std::nullopt;
    auto impl = std::make_unique<CryptoApiKey::Impl>();
    impl->key = std::move(loaded->key);
    impl->container = certificate.keyProviderInfo()->containerName;
    impl->keySpec = certificate.keyProviderInfo()->keySpec;
    impl->exportable = loaded->info.exportable;
    setLastError(0);
    return CryptoApiKey(std::move(impl));
}

// Works like acquireCryptoApiKey for a CNG link; the container's exportable flag is read but not
// kept.
std::optional<CngKey> acquireCngKey(const CertContext& certificate) {
    auto loaded = loadLinkedKey(certificate, KeyProviderKind::Cng);
    if (!loaded) return std::nullopt;
    auto impl = std::make_unique<CngKey::Impl>();
    impl->key = std::move(loaded->key);
    impl->container = certificate.keyProviderInfo()->containerName;
    impl->keySpec = certificate.keyProviderInfo()->keySpec;
    setLastError(0);
    return CngKey(std::move(impl));
}

}  // namespace velko::platform
