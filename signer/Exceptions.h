#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace velko::signer {

// The failure family of the certificate library. Every class holds its complete
// message and answers it from what(); copies copy the message.
class BaseException : public std::exception {
public:
    explicit BaseException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class CertificateNotFoundException : public BaseException {
public:
    explicit CertificateNotFoundException(const std::string& detail)
        : BaseException("Certificate not found: " + detail) {}
};

class KeyPairGenerationException : public BaseException {
public:
    explicit KeyPairGenerationException(const std::string& detail)
        : BaseException("Error during key pair generation: " + detail) {}
};

class SignatureException : public BaseException {
public:
    explicit SignatureException(const std::string& detail) : BaseException("Error at signing: " + detail) {}
};

class DecryptionException : public BaseException {
public:
    explicit DecryptionException(const std::string& detail) : BaseException("Error at decrypting: " + detail) {}
};

class CertificateSearchingException : public BaseException {
public:
    explicit CertificateSearchingException(const std::string& detail)
        : BaseException("Error while searching certificates at repository: " + detail) {}
};

class CertificateAdditionException : public BaseException {
public:
    explicit CertificateAdditionException(const std::string& detail)
        : BaseException("Error at adding certificate: " + detail) {}
};

class CertificateExtractionException : public BaseException {
public:
    explicit CertificateExtractionException(const std::string& detail)
        : BaseException("Error while extracting certificate: " + detail) {}
};

class CertificateHasNoAssociatedPrivateKeyException : public CertificateExtractionException {
public:
    using CertificateExtractionException::CertificateExtractionException;
};

class PrivateKeyIsNotExtractableException : public CertificateExtractionException {
public:
    using CertificateExtractionException::CertificateExtractionException;
};

class InitializationException : public BaseException {
public:
    explicit InitializationException(const std::string& detail)
        : BaseException("Error during initialization: " + detail) {}
};

class RepositoryAccessException : public BaseException {
public:
    explicit RepositoryAccessException(const std::string& detail)
        : BaseException("Error while doing login at repository: " + detail) {}
};

class SerializationException : public BaseException {
public:
    explicit SerializationException(const std::string& detail)
        : BaseException("Error while serializing: " + detail) {}
};

// Shares the key-generation prefix on purpose but is a separate failure: a full
// token is not something a retry with other parameters can fix.
class MemoryDeviceFullException : public BaseException {
public:
    explicit MemoryDeviceFullException(const std::string& detail)
        : BaseException("Error during key pair generation: " + detail) {}
};

// Failures of the platform layers below the stores. They are not BaseExceptions:
// each names the failed call, and the stores turn them into the exception of the
// operation that was running.

// A certificate-store (stand-in) call failed: its system text and the call.
class CapiException : public std::exception {
public:
    CapiException(const std::wstring& systemText, const std::string& functionName);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// An OpenSSL step on a PKCS#12 archive failed: the error text and the step.
class ArchiveException : public std::exception {
public:
    ArchiveException(const std::string& message, const std::string& functionName);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A PKCS#11 call failed: the return value's CKR_ name and the call. The value
// itself stays readable, for callers that treat some answers (a full token)
// differently from the rest.
class HardwareException : public std::exception {
public:
    HardwareException(unsigned long rv, const std::string& functionName);
    const char* what() const noexcept override { return message_.c_str(); }
    unsigned long rv() const noexcept { return rv_; }

private:
    std::string message_;
    unsigned long rv_;
};

// The PKCS#11 name of a return value ("CKR_PIN_INCORRECT"), or the value in
// decimal between parentheses when it is not one the library reports by name.
std::string ckrName(unsigned long rv);

// To be called on the thread of a failed store call, directly after it: takes
// the thread's last error and clears it. Nothing happens when it is 0 or in
// `ignored`; otherwise throws CapiException with the code's system text.
void throwOnCapiError(const std::vector<std::uint32_t>& ignored, const std::string& functionName);

}  // namespace velko::signer
