// PKCS#12 archive reading over arbitrary bytes, opened with a fixed pass phrase
// (the seeds use it) or none, then enumerated and asked for its key.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "signer/ArchiveRepository.h"
#include "signer/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velko::signer;
    if (size > 64 * 1024) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        ArchiveRepository archive(in, L"");
        try {
            archive.login(L"fuzz");
        } catch (const RepositoryAccessException&) {
            // An archive without MAC opens only without pass phrase.
            archive.login(L"");
        }
        archive.forEachCertificate(Repository::KindAll, [&archive](const Certificate& certificate) {
            try {
                (void)archive.sign({1, 2, 3}, certificate, "SHA256");
            } catch (const SignatureException&) {
            }
        });
        std::ostringstream out;
        archive.save(L"fuzz", out);
    } catch (const BaseException&) {
    } catch (const ArchiveException&) {
    }
    return 0;
}
