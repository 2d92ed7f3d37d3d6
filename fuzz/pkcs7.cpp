// PKCS#7 bundle reading over arbitrary bytes: never throws, and the chain it
// answers is consistent with its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "signer/CertificateChain.h"
#include "signer/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const velko::signer::CertificateChain chain = velko::signer::readPkcs7Certificates(in);
    if (chain.empty() != (chain.kind == velko::signer::CertificateChain::Other)) std::abort();
    for (const velko::signer::Certificate& certificate : chain) (void)certificate.getFingerprint();
    try {
        (void)chain.first();
        (void)chain.root();
    } catch (const velko::signer::BaseException&) {
    }
    return 0;
}
