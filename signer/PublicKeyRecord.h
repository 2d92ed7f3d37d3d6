#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct evp_pkey_st;

namespace velko::signer {

// A store's private key as the repositories hand it around: each store puts
// its own object behind it; the certificate library only passes it on.
using PrivateKeyRef = std::shared_ptr<void>;

// An RSA public key as the stores hand it around.
struct PublicKeyRecord {
    std::vector<unsigned char> modulus;         // big-endian
    std::vector<unsigned char> publicExponent;  // big-endian
    std::vector<unsigned char> keyId;           // a token's CKA_ID; empty for the other stores
    PrivateKeyRef privateKeyRef;                // set by generateKeyPair
};

// Runs the cryptographic library's process-wide set-up once (providers for the
// legacy PKCS#12 algorithms included). Any thread, any number of times.
void initializeCryptoLibrary();

// Modulus and public exponent of an RSA key, as unsigned big-endian bytes of
// minimal length. Throws BaseException when the key is not RSA or has no usable
// numbers.
PublicKeyRecord rsaPublicKeyOf(const evp_pkey_st* key);

// A new RSA public key from the record's modulus and exponent; the caller frees
// it (velko::ossl::EvpPkeyPtr). Null when the numbers do not make a key.
evp_pkey_st* makeRsaPublicKey(const PublicKeyRecord& record);

// The digest of the bytes by an OpenSSL digest name ("SHA1", "SHA256", "sha256"...);
// the empty name gives an empty digest. Throws SignatureException.
std::vector<unsigned char> digestByName(const unsigned char* data, std::size_t length, const char* digestName);

// The DER of a PKCS#1 DigestInfo for the digest named (its algorithm with a NULL
// parameter), as a raw RSA signing mechanism needs it. Throws SignatureException
// for an unknown digest name, BaseException when the encoding fails.
std::vector<unsigned char> encodeDigestInfo(const std::vector<unsigned char>& digest, const char* digestName);

// PKCS#1 v1.5 check of `signature` over `digest` with the record's key. With a
// digest name the signature holds a DigestInfo of that digest; with the empty
// name the recovered bytes must equal `digest` itself. Throws SignatureException
// for an unknown digest name; every other failure answers false.
bool verifyRsaSignature(const PublicKeyRecord& record, const std::vector<unsigned char>& signature,
                        const char* digestName, const std::vector<unsigned char>& digest);

// Equal moduli (byte for byte) and numerically equal exponents.
bool samePublicKey(const PublicKeyRecord& a, const PublicKeyRecord& b);

// Moves modulus, exponent and key id from `source` into `target` (the private
// key reference stays), leaving the source's buffers empty.
PublicKeyRecord& movePublicKeyRecord(PublicKeyRecord& target, PublicKeyRecord& source);

}  // namespace velko::signer
