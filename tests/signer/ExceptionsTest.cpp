/*
 * Checks the what() texts of the signer exceptions. Each BaseException subclass prepends a fixed
 * prefix, and some subclasses share a prefix without sharing a base. The platform exceptions
 * CapiException, ArchiveException and HardwareException sit outside BaseException and format as
 * text followed by the call name in parentheses. The tests also check ckrName's mapping of PKCS#11
 * return values, and throwOnCapiError's reading and clearing of the platform's last-error value.
 */
#include "signer/Exceptions.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"

namespace velko::signer {
namespace {

namespace err = platform::err;

TEST(Exceptions, MessagesCarryTheirPrefixAndBase) {
    // An empty detail still gets its prefix.
    EXPECT_STREQ(CertificateNotFoundException("").what(), "Certificate not found: ");
    EXPECT_STREQ(BaseException("Name Entry Not Found").what(), "Name Entry Not Found");
    EXPECT_STREQ(KeyPairGenerationException("x").what(), "Error during key pair generation: x");
    EXPECT_STREQ(SignatureException("x").what(), "Error at signing: x");
    EXPECT_STREQ(DecryptionException("x").what(), "Error at decrypting: x");
    EXPECT_STREQ(CertificateSearchingException("x").what(), "Error while searching certificates at repository: x");
    EXPECT_STREQ(CertificateAdditionException("x").what(), "Error at adding certificate: x");
    EXPECT_STREQ(InitializationException("x").what(), "Error during initialization: x");
    EXPECT_STREQ(RepositoryAccessException("x").what(), "Error while doing login at repository: x");
    EXPECT_STREQ(SerializationException("x").what(), "Error while serializing: x");
    // Shares the key-generation prefix; the catch test below shows it is not derived from that
    // class.
    EXPECT_STREQ(MemoryDeviceFullException("full").what(), "Error during key pair generation: full");

    // The two export failures keep their base's single prefix and are caught by it.
    try {
        // Caught through its base CertificateExtractionException, and the prefix appears only
        // once.
        throw PrivateKeyIsNotExtractableException("Private key is not extractable");
    } catch (const CertificateExtractionException& e) {
        EXPECT_STREQ(e.what(), "Error while extracting certificate: Private key is not extractable");
    }
    try {
        throw CertificateHasNoAssociatedPrivateKeyException("Certificate has no associated private key");
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Error while extracting certificate: Certificate has no associated private key");
    }
    // Not derived from KeyPairGenerationException despite the shared prefix.
    bool caughtAsKeyGeneration = false;
    // The KeyPairGenerationException handler comes first, so reaching the BaseException handler
    // proves the classes are unrelated.
    try {
        throw MemoryDeviceFullException("x");
    } catch (const KeyPairGenerationException&) {
        caughtAsKeyGeneration = true;
    } catch (const BaseException&) {
    }
    EXPECT_FALSE(caughtAsKeyGeneration);
}

TEST(Exceptions, CopiesKeepTheMessage) {
    SignatureException original("No Private Key found for this certificate");
    // A copy must keep the composed message, not just the detail.
    SignatureException copy(original);
    EXPECT_STREQ(copy.what(), original.what());
}

TEST(Exceptions, PlatformFailuresAreNotBaseExceptions) {
    // Compile-time checks: code that catches BaseException does not catch these platform failures.
    static_assert(!std::is_base_of_v<BaseException, CapiException>);
    static_assert(!std::is_base_of_v<BaseException, ArchiveException>);
    static_assert(!std::is_base_of_v<BaseException, HardwareException>);
    EXPECT_STREQ(ArchiveException("mac verify failure", "PKCS12_parse").what(), "mac verify failure (PKCS12_parse)");
    // An empty call name drops the parenthesised suffix.
    EXPECT_STREQ(ArchiveException("bad", "").what(), "bad");
}

TEST(Exceptions, CapiTextIsTrimmedAndNamesTheCall) {
    // Leading spaces and tabs and trailing CRLF are trimmed.
    EXPECT_STREQ(CapiException(L"Access is denied.\r\n", "").what(), "Access is denied.");
    EXPECT_STREQ(CapiException(L" \tBad Key.\r\n", "CryptImportKey").what(), "Bad Key. (CryptImportKey)");
    // Text that is only whitespace trims to nothing, leaving " (CertOpenStore)".
    EXPECT_STREQ(CapiException(L"\r\n", "CertOpenStore").what(), " (CertOpenStore)");
}

TEST(Exceptions, CkrNames) {
    struct Case {
        unsigned long rv;
        const char* name;
    } cases[] = {
        {0x02, "CKR_HOST_MEMORY"},          {0x06, "CKR_FUNCTION_FAILED"},
        {0x50, "CKR_FUNCTION_CANCELED"},    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
        {0xA0, "CKR_PIN_INCORRECT"},        {0xA4, "CKR_PIN_LOCKED"},
        {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"}, {0x101, "CKR_USER_NOT_LOGGED_IN"},
        {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
        {0x00, "(0)"},                      {0xE0, "(224)"},
        {0x80000000UL, "(2147483648)"},
    };
    // Codes outside the table print in decimal in parentheses; for example, 0xE0 prints as
    // "(224)".
    for (const auto& c : cases) EXPECT_EQ(ckrName(c.rv), c.name) << std::hex << c.rv;

    EXPECT_STREQ(HardwareException(0xA0, "C_Login").what(), "CKR_PIN_INCORRECT (C_Login)");
    EXPECT_STREQ(HardwareException(0xE0, "").what(), "(224)");
    // The value survives the copy a rethrow makes, also one without a name.
    HardwareException original(0x191, "createObject");
    // 0x191 is not in the table and prints as 401 decimal. rv() and the message both survive the
    // copy.
    HardwareException copy(original);
    EXPECT_EQ(0x191u, copy.rv());
    EXPECT_STREQ("(401) (createObject)", copy.what());
}

TEST(Exceptions, ThrowOnCapiError) {
    // A zero last error never throws, even with an empty list of allowed codes.
    platform::setLastError(0);
    EXPECT_NO_THROW(throwOnCapiError({}, "CertOpenStore"));

    // A code in the allowed list does not throw, and the last error is reset to 0 afterwards.
    platform::setLastError(err::CryptEExists);
    EXPECT_NO_THROW(throwOnCapiError({err::CryptENotFound, err::CryptEExists}, "CertAddCertificateContextToStore"));
    EXPECT_EQ(platform::lastError(), 0u);

    // A code outside the list throws with the system text and the call name, and the last error is
    // still reset.
    platform::setLastError(err::AccessDenied);
    try {
        throwOnCapiError({err::CryptEExists}, "CertOpenStore");
        FAIL() << "no exception";
    } catch (const CapiException& e) {
        EXPECT_STREQ(e.what(), "Access is denied. (CertOpenStore)");
    }
    EXPECT_EQ(platform::lastError(), 0u);

    // A code without a system text still tells which failure it was.
    platform::setLastError(0x80091234);
    try {
        throwOnCapiError({}, "CryptMsgOpenToDecode");
        FAIL() << "no exception";
    } catch (const CapiException& e) {
        EXPECT_STREQ(e.what(), "Error 0x80091234 (CryptMsgOpenToDecode)");
    }
}

}  // namespace
}  // namespace velko::signer
