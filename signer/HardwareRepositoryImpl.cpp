/*
 * Drives one PKCS#11 session for HardwareRepository: the constructor loads the module, picks the
 * first slot with a token and opens the session. The methods then read attributes, search objects,
 * sign, decrypt, generate key pairs and store certificates through the module's function table.
 * functions_, slot_, session_ and serial_ are the state every call shares. Private key references
 * pair an object handle with serial_, a process-wide counter value, so keyHandleOf can reject
 * handles made by another instance. Token failures surface as HardwareException and are turned
 * into the exception of the operation that was running.
 */
#include "signer/HardwareRepositoryImpl.h"

#include "foundation/TextConversion.h"

#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/WipedString.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"

namespace velko::signer {

namespace {

using Bytes = std::vector<unsigned char>;

// Starts at 1 and is atomic, so each instance built in the process, on any thread, gets a distinct
// serial.
std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

CK_SLOT_ID firstSlotWithToken(const Pkcs11FunctionTable& functions) {
    // A token that arrives between the two calls makes the list longer than
    // the count: ask again.
    for (int attempt = 0;; ++attempt) {
        CK_ULONG count = 0;
        // The first call, with a null list, only asks how many slots hold a token.
        checkPkcs11(functions.C_GetSlotList(CK_TRUE, nullptr, &count), "getSlotList");
        if (count == 0) throw BaseException("No Slots Found");
        std::vector<CK_SLOT_ID> slots(count);
        CK_RV rv = functions.C_GetSlotList(CK_TRUE, slots.data(), &count);
        // Attempts 0 to 2 start over with a fresh count. On attempt 3 the short buffer goes to
        // checkPkcs11 like any other failure.
        if (rv == CKR_BUFFER_TOO_SMALL && attempt < 3) continue;
        checkPkcs11(rv, "getSlotList");
        if (count == 0) throw BaseException("No Slots Found");
        // Only the first slot with a token is used; any others are ignored.
        return slots.front();
    }
}

// The lengths first, then the values, of attributes that are plain byte strings.
std::vector<Bytes> readAttributes(const Pkcs11FunctionTable& functions, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, const std::vector<CK_ATTRIBUTE_TYPE>& types) {
    std::vector<CK_ATTRIBUTE> tmpl;
    // First pass: null pointers and zero lengths, so the module only reports each attribute's
    // length.
    for (CK_ATTRIBUTE_TYPE type : types) tmpl.push_back(CK_ATTRIBUTE{type, nullptr, 0});
    const auto count = static_cast<CK_ULONG>(tmpl.size());
    checkPkcs11(functions.C_GetAttributeValue(session, object, tmpl.data(), count), "getAttributeValue");
    std::vector<Bytes> values(tmpl.size());
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // Answered with CKR_OK this cannot happen; a module that does it anyway
        // must not make us allocate "unavailable" bytes.
        if (tmpl[i].ulValueLen == CK_UNAVAILABLE_INFORMATION)
            throw HardwareException(CKR_ATTRIBUTE_TYPE_INVALID, "getAttributeValue");
        values[i].resize(tmpl[i].ulValueLen);
        // A zero-length attribute keeps a null pointer rather than the data() of an empty vector.
        tmpl[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    checkPkcs11(functions.C_GetAttributeValue(session, object, tmpl.data(), count), "getAttributeValue");
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i].ulValueLen > values[i].size())
            throw HardwareException(CKR_BUFFER_TOO_SMALL, "getAttributeValue");
        // The module may write fewer bytes than it first reported; the vector is shrunk to what
        // was written. Values come back in the order of types.
        values[i].resize(tmpl[i].ulValueLen);
    }
    return values;
}

template <typename T>
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, T& value) {
    // The attribute points at the caller's variable, which must stay alive and in place until the
    // call that uses the template returns. This is why callers copy const inputs into local
    // variables first.
    return CK_ATTRIBUTE{type, &value, sizeof value};
}

CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, Bytes& value) {
    return CK_ATTRIBUTE{type, value.empty() ? nullptr : value.data(), static_cast<CK_ULONG>(value.size())};
}

CK_ATTRIBUTE textAttribute(CK_ATTRIBUTE_TYPE type, std::string& value) {
    return CK_ATTRIBUTE{type, value.empty() ? nullptr : value.data(), static_cast<CK_ULONG>(value.size())};
}

}  // namespace

PrivateKeyRef makeTokenKeyRef(CK_OBJECT_HANDLE key, std::uint64_t sessionSerial) {
    return makePrivateKeyRef<TokenPrivateKey>(key, sessionSerial);
}

// Gives the handle of any TokenPrivateKey reference without comparing its session serial;
// keyHandleOf adds that comparison.
CK_OBJECT_HANDLE tokenKeyHandle(const PrivateKeyRef& reference) {
    const std::shared_ptr<TokenPrivateKey> key = privateKeyAs<TokenPrivateKey>(reference);
    return key ? key->handle : CK_INVALID_HANDLE;
}

std::string makeCertificateLabel(const Certificate& certificate) {
    std::unique_ptr<CertificateDetail> detail = certificate.getDetail();
    return detail->subject + " (" + detail->validity.getBeginString("%d/%m/%Y") + " ~ " +
           detail->validity.getEndString("%d/%m/%Y") + ")";
}

HardwareRepositoryImpl::HardwareRepositoryImpl(const std::wstring& modulePath)
    : functions_(loadPkcs11Module(modulePath)), serial_(nextSerial()) {
    try {
        // Takes a hold on the module, which moves into session_ once a slot is found.
        Pkcs11Module module(modulePath);
        slot_ = firstSlotWithToken(functions_);
        session_ = Pkcs11Session(std::move(module), slot_);
    } catch (const std::exception& e) {
        // The module hold is gone by now, which finalised the module when this
        // was its only user.
        throw InitializationException(e.what());
    }
}

HardwareRepositoryImpl::~HardwareRepositoryImpl() = default;

CK_OBJECT_HANDLE HardwareRepositoryImpl::keyHandleOf(const PrivateKeyRef& reference) const {
    const std::shared_ptr<TokenPrivateKey> key = privateKeyAs<TokenPrivateKey>(reference);
    // Accepts only references this instance made: a TokenPrivateKey whose serial equals serial_.
    // Clones share the instance, so their references pass too.
    return key && key->session == serial_ ? key->handle : CK_INVALID_HANDLE;
}

void HardwareRepositoryImpl::login(const std::wstring& pin) {
    const platform::WipedString<char> bytes(velko::toUtf8(pin));
    const CK_RV rv = session_.login(bytes.text());
    // CKR_USER_ALREADY_LOGGED_IN counts as success, so logging in twice does not fail. With an
    // empty call name the message is the bare CKR_ name.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
        throw RepositoryAccessException(HardwareException(rv, "").what());
}

void HardwareRepositoryImpl::logout() {
    CK_RV rv = session_.logout();
    // The session is closed whether or not the logout succeeded; only then is a failed logout
    // reported.
    session_.close();
    if (rv != CKR_OK) throw RepositoryAccessException(HardwareException(rv, "").what());
}

bool HardwareRepositoryImpl::isUserPinLocked() const {
    CK_TOKEN_INFO info{};
    checkPkcs11(functions_.C_GetTokenInfo(slot_, &info), "getTokenInfo");
    return (info.flags & CKF_USER_PIN_LOCKED) != 0;
}

std::string HardwareRepositoryImpl::tokenSerialNumber() const {
    CK_TOKEN_INFO info{};
    checkPkcs11(functions_.C_GetTokenInfo(slot_, &info), "getTokenInfo");
    std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    // Strips trailing spaces and NUL bytes of the fixed-size field. If the field is all padding,
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the string becomes empty.
    serial.erase(serial.find_last_not_of(std::string(" \0", 2)) + 1);
    return serial;
}

int HardwareRepositoryImpl::getKeySizeClass() const {
    CK_MECHANISM_INFO info{};
    checkPkcs11(functions_.C_GetMechanismInfo(slot_, CKM_RSA_PKCS, &info), "getMechanismInfo");
    // Based on the RSA PKCS mechanism's maximum key size: 512 gives 0, 1024 gives 1, 4096 gives 2.
    if (info.ulMaxKeySize < 1024) return 0;
    if (info.ulMaxKeySize < 2048) return 1;
    return 2;
}

bool HardwareRepositoryImpl::findObjects(CK_OBJECT_CLASS objectClass,
                                         const std::function<bool(CK_OBJECT_HANDLE)>& visit) const {
    CK_ATTRIBUTE tmpl[] = {attribute(CKA_CLASS, objectClass)};
    std::vector<CK_OBJECT_HANDLE> objects;
    {
        Pkcs11Search search(functions_, session_.handle(), tmpl, 1);
        // All handles are collected and the search finished before any visit. Visitors can then
        // run other operations on the session, such as the trial signatures, with no search
        // active.
        objects = search.all();
        search.finish();
    }
    for (CK_OBJECT_HANDLE object : objects) {
        // A visitor returning false stops the walk, and findObjects then returns false; true means
        // every object was visited.
        if (!visit(object)) return false;
    }
    return true;
}

PublicKeyRecord HardwareRepositoryImpl::getPublicKeyAttributes(CK_OBJECT_HANDLE key) const {
    std::vector<Bytes> values =
        readAttributes(functions_, session_.handle(), key, {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_ID});
    PublicKeyRecord record;
    record.modulus = std::move(values[0]);
    record.publicExponent = std::move(values[1]);
    record.keyId = std::move(values[2]);
    return record;
}

Bytes HardwareRepositoryImpl::getValue(CK_OBJECT_HANDLE object) const {
    // Only CKA_VALUE is requested, so front() is that value.
    return std::move(readAttributes(functions_, session_.handle(), object, {CKA_VALUE}).front());
}

CK_OBJECT_HANDLE HardwareRepositoryImpl::findPrivateKey(const PublicKeyRecord& publicKey) const {
    try {
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        // Copied because the template needs non-const buffers that outlive the search.
        Bytes modulus = publicKey.modulus;
        Bytes exponent = publicKey.publicExponent;
        CK_ATTRIBUTE tmpl[] = {attribute(CKA_CLASS, privateClass), bytesAttribute(CKA_MODULUS, modulus),
                               bytesAttribute(CKA_PUBLIC_EXPONENT, exponent)};
        Pkcs11Search search(functions_, session_.handle(), tmpl, 3);
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        const bool any = search.next(found);
        search.finish();
        // A match found by attributes ends the search. With none, or when the search threw, the
        // trial signature below decides.
        if (any) return found;
    } catch (const std::exception&) {
        // Tokens that cannot search on these attributes still answer the
        // trial signature below.
    }

    // Random bytes taken as a SHA-256 digest; the signature must give back
    // exactly the DigestInfo that was signed.
    Bytes challenge(32);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1)
        throw SignatureException("No random bytes for the key search (RAND_bytes)");
    const Bytes signedBytes = buildDigestInfo(challenge, "SHA256");
    CK_OBJECT_HANDLE result = CK_INVALID_HANDLE;
    // Each private key signs the same DigestInfo as raw bytes (empty digest name). The first whose
    // signature verifies against the certificate's public key is the answer; CK_INVALID_HANDLE
    // stays when none does.
    findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE key) {
        Bytes signature;
        try {
            signature = sign("", signedBytes, key);
        } catch (const SignatureException&) {
            return true;  // a key that may not sign (or is not RSA) is not this one
        }
        if (!verifyRsaSignature(publicKey, signature, "", signedBytes)) return true;
        result = key;
        return false;
    });
    return result;
}

Bytes HardwareRepositoryImpl::buildDigestInfo(const Bytes& digest, const std::string& digestName) {
    return encodeDigestInfo(digest, digestName.c_str());
}

namespace {

// A single-part RSA PKCS#1 v1.5 operation (signing or decryption): its init
// call, then PKCS#11's two calls, one for the output's length, one for the output.
Bytes rsaPkcs1Operation(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_C_SignInit init, const char* initName,
                        CK_C_Sign run, const char* runName, Bytes input) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    // CKM_RSA_PKCS takes no parameter: the token adds PKCS#1 v1.5 padding when signing and removes
    // it when decrypting.
    checkPkcs11(init(session, &mechanism, key), initName);
    CK_ULONG length = 0;
    const auto size = static_cast<CK_ULONG>(input.size());
    // A null output pointer asks only for the length. The second call writes the result and may
    // report a shorter length, to which output is shrunk. input is taken by value because the
    // calls want a non-const pointer.
    checkPkcs11(run(session, input.data(), size, nullptr, &length), runName);
    Bytes output(length);
    checkPkcs11(run(session, input.data(), size, output.data(), &length), runName);
    output.resize(length);
    return output;
}

}  // namespace

Bytes HardwareRepositoryImpl::sign(const std::string& digestName, const Bytes& data, CK_OBJECT_HANDLE key) const {
    // With an empty digest name the bytes are signed as given; findPrivateKey relies on this to
    // sign a DigestInfo it has built itself.
    Bytes toSign = digestName.empty() ? data : buildDigestInfo(data, digestName);
    try {
        return rsaPkcs1Operation(session_.handle(), key, functions_.C_SignInit, "signInit", functions_.C_Sign, "sign",
                                 std::move(toSign));
    } catch (const HardwareException& e) {
        // Only token failures become SignatureException; other exceptions pass through unchanged.
        throw SignatureException(e.what());
    }
}

Bytes HardwareRepositoryImpl::decrypt(const Bytes& data, CK_OBJECT_HANDLE key) const {
    try {
        return rsaPkcs1Operation(session_.handle(), key, functions_.C_DecryptInit, "decryptInit", functions_.C_Decrypt,
                                 "decrypt", data);
    } catch (const HardwareException& e) {
        throw DecryptionException(e.what());
    }
}

PublicKeyRecord HardwareRepositoryImpl::generateKeyPair(const std::wstring& label, unsigned long modulusBits) {
    // Identifiers must differ for every key pair, also for two made in the same
    // second: they tie the certificate to its keys.
    Bytes id(8);
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
        throw KeyPairGenerationException("No random bytes for the key identifier (RAND_bytes)");
    std::string labelBytes = velko::toUtf8(label);
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG bits = modulusBits;
    // The big-endian public exponent, 65537.
    Bytes exponent{0x01, 0x00, 0x01};
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;

    // Public half: a token object usable to encrypt, verify and wrap. Both templates share the
    // label and the random CKA_ID, which later ties the certificate to this pair.
    CK_ATTRIBUTE publicTemplate[] = {
        attribute(CKA_CLASS, publicClass),   textAttribute(CKA_LABEL, labelBytes),
        attribute(CKA_TOKEN, yes),           attribute(CKA_ENCRYPT, yes),
        attribute(CKA_VERIFY, yes),          attribute(CKA_WRAP, yes),
        attribute(CKA_MODULUS_BITS, bits),   bytesAttribute(CKA_PUBLIC_EXPONENT, exponent),
        attribute(CKA_KEY_TYPE, keyType),    bytesAttribute(CKA_ID, id),
    };
    // Private half: a private, sensitive token object usable to decrypt, sign and unwrap.
    CK_ATTRIBUTE privateTemplate[] = {
        attribute(CKA_CLASS, privateClass), textAttribute(CKA_LABEL, labelBytes),
        attribute(CKA_TOKEN, yes),          attribute(CKA_PRIVATE, yes),
        attribute(CKA_SENSITIVE, yes),      attribute(CKA_DECRYPT, yes),
        attribute(CKA_SIGN, yes),           attribute(CKA_UNWRAP, yes),
        attribute(CKA_KEY_TYPE, keyType),   bytesAttribute(CKA_ID, id),
    };
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    try {
        // The counts 10 and 10 must match the two template arrays if attributes are added or
        // removed.
        checkPkcs11(functions_.C_GenerateKeyPair(session_.handle(), &mechanism, publicTemplate, 10, privateTemplate,
                                                 10, &publicKey, &privateKey),
                    "generateKeyPair");
        // The record is read back from the token, so it carries the modulus the token generated
        // and the CKA_ID it stored.
        PublicKeyRecord record = getPublicKeyAttributes(publicKey);
        record.privateKeyRef = makeTokenKeyRef(privateKey, serial_);
        return record;
    } catch (const HardwareException& e) {
        // A full token is not fixed by trying again with other parameters.
        if (e.rv() == CKR_DEVICE_MEMORY) throw MemoryDeviceFullException(e.what());
        throw KeyPairGenerationException(e.what());
    } catch (const std::exception& e) {
        throw KeyPairGenerationException(e.what());
    }
}

void HardwareRepositoryImpl::forEachCertificateValue(const std::function<bool(const Bytes&)>& visit) const {
    // getValue runs for each certificate while the walk goes on; visit returning false stops it.
    findObjects(CKO_CERTIFICATE, [&](CK_OBJECT_HANDLE object) { return visit(getValue(object)); });
}

bool HardwareRepositoryImpl::addCertificate(const Certificate& certificate) {
    CertificateObject object;
    try {
        // Everything is read from the certificate before the token is touched, so a certificate
        // that cannot be encoded changes nothing there.
        object.der = certificate.toDer();
        object.subjectDer = certificate.getSubjectDer();
        object.label = makeCertificateLabel(certificate);
        object.endEntity = certificate.isEndEntity();
        if (object.endEntity) object.publicKey = certificate.getPublicKey();
    } catch (const std::exception& e) {
        throw CertificateAdditionException(e.what());
    }
    return addCertificate(object);
}

bool HardwareRepositoryImpl::addCertificate(const CertificateObject& certificate) {
    try {
        bool present = false;
        forEachCertificateValue([&](const Bytes& der) {
            // Byte-for-byte DER equality; the walk stops at the first match.
            present = der == certificate.der;
            return !present;
        });
        if (present) return false;

        std::string label = certificate.label;
        Bytes keyId;
        if (certificate.endEntity) {
            // Finds the token's RSA public key with the certificate's modulus and exponent and
            // takes its CKA_ID. Without one, keyId stays empty and the certificate gets a
            // zero-length CKA_ID.
            findObjects(CKO_PUBLIC_KEY, [&](CK_OBJECT_HANDLE key) {
                PublicKeyRecord stored;
                try {
                    stored = getPublicKeyAttributes(key);
                } catch (const HardwareException& e) {
                    // A key of another type (EC, DSA) has no modulus: not this one.
                    if (e.rv() == CKR_ATTRIBUTE_TYPE_INVALID || e.rv() == CKR_ATTRIBUTE_SENSITIVE) return true;
                    throw;
                }
                if (!samePublicKey(stored, certificate.publicKey)) return true;
                keyId = std::move(stored.keyId);
                return false;
            });
            // A zero handle means no key was found, relying on CK_INVALID_HANDLE being 0 as
            // PKCS#11 defines it. The found private key is relabelled with the certificate's
            // label.
            if (CK_OBJECT_HANDLE privateKey = findPrivateKey(certificate.publicKey)) {
                CK_ATTRIBUTE labelTemplate[] = {textAttribute(CKA_LABEL, label)};
                checkPkcs11(functions_.C_SetAttributeValue(session_.handle(), privateKey, labelTemplate, 1),
                            "setAttributeValue");
            }
        }

        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certificateType = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        // Local copies give the template non-const buffers that live until C_CreateObject returns.
        Bytes value = certificate.der;
        Bytes subject = certificate.subjectDer;
        CK_ATTRIBUTE tmpl[] = {
            attribute(CKA_CLASS, certificateClass),
            attribute(CKA_CERTIFICATE_TYPE, certificateType),
            attribute(CKA_TOKEN, yes),
            textAttribute(CKA_LABEL, label),
            bytesAttribute(CKA_VALUE, value),
            bytesAttribute(CKA_SUBJECT, subject),
            bytesAttribute(CKA_ID, keyId),
        };
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        // The count 7 must match tmpl.
        checkPkcs11(functions_.C_CreateObject(session_.handle(), tmpl, 7, &object), "createObject");
        return true;
    } catch (const HardwareException& e) {
        // The answer of the call that failed, never one left over from an
        // earlier call, decides whether the token is full.
        if (e.rv() == CKR_DEVICE_MEMORY) throw MemoryDeviceFullException(e.what());
        throw CertificateAdditionException(e.what());
    } catch (const std::exception& e) {
        throw CertificateAdditionException(e.what());
    }
}

}  // namespace velko::signer
