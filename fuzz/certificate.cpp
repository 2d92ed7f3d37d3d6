// The certificate factories over arbitrary bytes and text, and everything that
// can be read from a certificate that decodes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Exceptions.h"

namespace {

// Calls every reader on a decoded certificate and ignores the results, so any crash in a reader
// shows up.
void readEverything(const velko::signer::Certificate& cert) {
    using namespace velko::signer;
    nameToString(cert.getSubjectName());
    nameToString(cert.getIssuerName());
    cert.getSubjectDer();
    cert.getSerialNumber();
    normalizeFingerprint(cert.getFingerprint());
    cert.toDer();
    cert.isRoot();
    cert.isEndEntity();
    cert.isUnmarkedSelfSigned();
    // Library exceptions from getNameEntry and getPublicKey are caught, so the reads after them
    // still run.
    try {
        cert.getNameEntry();
    } catch (const BaseException&) {
    }
    try {
        cert.getPublicKey();
    } catch (const BaseException&) {
    }
    auto detail = cert.getDetail();
    // Both validity dates are formatted as day/month/year.
    detail->validity.getBeginString("%d/%m/%Y");
    detail->validity.getEndString("%d/%m/%Y");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    using velko::signer::Certificate;
    try {
        // The same bytes are tried as DER and then as Base64 text; a failure of the first still
        // lets the second run.
        readEverything(Certificate::fromDer(data, size));
    } catch (const velko::signer::BaseException&) {
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // std::invalid_argument comes from the Base64 decoding of text that does not decode.
        readEverything(Certificate::fromBase64(text));
    } catch (const std::invalid_argument&) {
    } catch (const velko::signer::BaseException&) {
    }
    return 0;
}
