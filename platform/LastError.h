#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velko::platform {

// The calling thread's last error, as the certificate-store stand-in reports
// failures: each failing call sets a code and returns false or null, and the
// caller reads the code directly afterwards on the same thread.
std::uint32_t lastError();
void setLastError(std::uint32_t code);

// Error codes of the stand-in layers. They keep the values the Windows
// interfaces use, so logs and messages stay recognisable.
namespace err {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t FileNotFound = 2;             // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t AccessDenied = 5;             // ERROR_ACCESS_DENIED
constexpr std::uint32_t NotEnoughMemory = 8;          // ERROR_NOT_ENOUGH_MEMORY
constexpr std::uint32_t InvalidData = 13;             // ERROR_INVALID_DATA
constexpr std::uint32_t InvalidParameter = 87;        // ERROR_INVALID_PARAMETER
constexpr std::uint32_t InvalidPassword = 86;         // ERROR_INVALID_PASSWORD
constexpr std::uint32_t MoreData = 234;               // ERROR_MORE_DATA
constexpr std::uint32_t NoMoreItems = 259;            // ERROR_NO_MORE_ITEMS
constexpr std::uint32_t NoMoreFiles = 18;             // ERROR_NO_MORE_FILES
constexpr std::uint32_t WriteFault = 29;              // ERROR_WRITE_FAULT
constexpr std::uint32_t ReadFault = 30;               // ERROR_READ_FAULT
constexpr std::uint32_t DiskFull = 112;               // ERROR_DISK_FULL
constexpr std::uint32_t E_InvalidArg = 0x80070057;    // E_INVALIDARG
constexpr std::uint32_t NteBadData = 0x80090005;      // NTE_BAD_DATA
constexpr std::uint32_t NteBadKey = 0x80090003;       // NTE_BAD_KEY
constexpr std::uint32_t NteBadSignature = 0x80090006; // NTE_BAD_SIGNATURE
constexpr std::uint32_t NteBadAlgId = 0x80090008;     // NTE_BAD_ALGID
constexpr std::uint32_t NteBadKeyState = 0x8009000B;  // NTE_BAD_KEY_STATE
constexpr std::uint32_t NteNoKey = 0x8009000D;        // NTE_NO_KEY
constexpr std::uint32_t NteExists = 0x8009000F;       // NTE_EXISTS
constexpr std::uint32_t NtePerm = 0x80090010;         // NTE_PERM
constexpr std::uint32_t NteBadProvider = 0x80090013;  // NTE_BAD_PROVIDER
constexpr std::uint32_t NteBadProvType = 0x80090014;  // NTE_BAD_PROV_TYPE
constexpr std::uint32_t NteBadKeyset = 0x80090016;    // NTE_BAD_KEYSET
constexpr std::uint32_t NteBadFlags = 0x80090009;     // NTE_BAD_FLAGS
constexpr std::uint32_t NteInvalidHandle = 0x80090026;     // NTE_INVALID_HANDLE
constexpr std::uint32_t NteInvalidParameter = 0x80090027;  // NTE_INVALID_PARAMETER
constexpr std::uint32_t NteBufferTooSmall = 0x80090028;    // NTE_BUFFER_TOO_SMALL
constexpr std::uint32_t NteNotSupported = 0x80090029;      // NTE_NOT_SUPPORTED
constexpr std::uint32_t CryptENotFound = 0x80092004;       // CRYPT_E_NOT_FOUND
constexpr std::uint32_t CryptEExists = 0x80092005;         // CRYPT_E_EXISTS
constexpr std::uint32_t CryptENoKeyProperty = 0x8009200B;  // CRYPT_E_NO_KEY_PROPERTY
constexpr std::uint32_t CryptEBadEncode = 0x80092002;      // CRYPT_E_BAD_ENCODE
constexpr std::uint32_t CryptEAsn1BadTag = 0x8009310B;     // CRYPT_E_ASN1_BADTAG
constexpr std::uint32_t CryptESelfSigned = 0x80092007;     // CRYPT_E_SELF_SIGNED
}  // namespace err

// The system text of an error code, as a message table would give it, ending in
// "\r\n" like the Windows texts; nothing when the code has no text.
std::optional<std::wstring> systemMessage(std::uint32_t code);

}  // namespace velko::platform
