/*
 * Keeps a per-thread last error code and turns known codes into Windows-style message texts.
 */
#include "platform/LastError.h"

#include <unordered_map>

namespace velko::platform {
namespace {
// thread_local, so each thread sees only the codes it set itself, and a new thread starts at 0.
thread_local std::uint32_t tlsLastError = 0;
}

std::uint32_t lastError() { return tlsLastError; }
void setLastError(std::uint32_t code) { tlsLastError = code; }

std::optional<std::wstring> systemMessage(std::uint32_t code) {
    // Built once on first use, and its initialisation is thread-safe as a function-local static.
    // Several codes share one text, such as the three invalid-parameter codes.
    static const std::unordered_map<std::uint32_t, const wchar_t*> texts = {
        {err::Success, L"The operation completed successfully."},
        {err::FileNotFound, L"The system cannot find the file specified."},
        {err::AccessDenied, L"Access is denied."},
        {err::NotEnoughMemory, L"Not enough memory resources are available to process this command."},
        {err::InvalidData, L"The data is invalid."},
        {err::InvalidParameter, L"The parameter is incorrect."},
        {err::InvalidPassword, L"The specified network password is not correct."},
        {err::MoreData, L"More data is available."},
        {err::NoMoreItems, L"No more data is available."},
        {err::NoMoreFiles, L"There are no more files."},
        {err::WriteFault, L"The system cannot write to the specified device."},
        {err::ReadFault, L"The system cannot read from the specified device."},
        {err::DiskFull, L"There is not enough space on the disk."},
        {err::E_InvalidArg, L"The parameter is incorrect."},
        {err::NteBadData, L"Bad Data."},
        {err::NteBadKey, L"Bad Key."},
        {err::NteBadSignature, L"Invalid Signature."},
        {err::NteBadAlgId, L"Invalid algorithm specified."},
        {err::NteBadKeyState, L"Key not valid for use in specified state."},
        {err::NteNoKey, L"Key does not exist."},
        {err::NteExists, L"Object already exists."},
        {err::NtePerm, L"Access denied."},
        {err::NteBadProvider, L"Invalid provider specified."},
        {err::NteBadProvType, L"Invalid provider type specified."},
        {err::NteBadKeyset, L"Keyset does not exist"},
        {err::NteBadFlags, L"Invalid flags specified."},
        {err::NteInvalidHandle, L"The supplied handle is invalid."},
        {err::NteInvalidParameter, L"The parameter is incorrect."},
        {err::NteBufferTooSmall, L"The buffer supplied to a function was too small."},
        {err::NteNotSupported, L"The requested operation is not supported."},
        {err::CryptENotFound, L"Cannot find object or property."},
        {err::CryptEExists, L"The object or property already exists."},
        {err::CryptENoKeyProperty, L"Cannot find the certificate and private key for decryption."},
        {err::CryptEBadEncode, L"An error occurred during encode or decode operation."},
        {err::CryptEAsn1BadTag, L"ASN1 bad tag value met."},
        {err::CryptESelfSigned, L"The specified certificate is self signed."},
    };
    auto it = texts.find(code);
    if (it == texts.end()) return std::nullopt;
    // Each text gets "\r\n" appended, so systemMessage(err::InvalidParameter) gives "The parameter
    // is incorrect.\r\n"; a code not in the table gives nothing.
    return std::wstring(it->second) + L"\r\n";
}

}  // namespace velko::platform
