// Token work on SoftHSM2 through the token repository against pkcs11-tool
// doing the same on the same module, in one run. Each round ours opens the
// token, logs in and makes a certificate request: a 2048-bit RSA key pair on
// the token and the request's SHA-256 signature made there; pkcs11-tool makes
// the same key pair and a SHA-256 signature, one process each. Storing the
// certificate issued for our request is timed and printed on its own.
//
//   bench_token [rounds]   (default 5)

#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/HardwareRepository.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

using namespace velko;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string requestDer(const std::shared_ptr<X509_req_st>& request) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request.get(), &der);
    if (length <= 0) return {};
    ossl::OpenSslBuffer<unsigned char> owner(der);
    return std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test::SoftHsmToken token;
    test::TempDir work("bench-token");
    test::writeFile(work / "data.txt", std::string(4096, 'x'));
    test::testPki().intermediate();  // made before any timing

    Clock::duration ours{}, oursStore{}, tool{};
    for (int round = 0; round < rounds; ++round) {
        // Ours: open, log in, key pair and request signed on the token.
        auto start = Clock::now();
        signer::HardwareRepository repository(toWide(token.modulePath()));
        repository.login(toWide(token.userPin()));
        std::shared_ptr<X509_req_st> request =
            repository.createCertificateRequest(L"bench " + std::to_wstring(round), 2048);
        ours += Clock::now() - start;

        // The issuance is the CA's work, not timed; the storage is.
        const std::string der = test::testPki().signRequest(requestDer(request));
        const signer::Certificate certificate =
            signer::Certificate::fromDer(std::vector<unsigned char>(der.begin(), der.end()));
        start = Clock::now();
        if (!repository.addCertificate(certificate)) {
            std::fprintf(stderr, "certificate not stored\n");
            return 1;
        }
        oursStore += Clock::now() - start;

        // pkcs11-tool: the same key pair and a signature over a file, one process each.
        const std::string id = "b" + std::to_string(100 + round);
        start = Clock::now();
        test::CommandResult made = token.tool("--keypairgen --key-type rsa:2048 --id " + id + " --label tool" + id);
        test::CommandResult signedByTool =
            token.tool("--sign --mechanism SHA256-RSA-PKCS --id " + id + " --input-file " +
                       test::shellQuote((work / "data.txt").string()) + " --output-file " +
                       test::shellQuote((work / "data.sig").string()));
        tool += Clock::now() - start;
        if (made.status != 0 || signedByTool.status != 0) {
            std::fprintf(stderr, "pkcs11-tool failed:\n%s\n%s\n", made.output.c_str(), signedByTool.output.c_str());
            return 1;
        }
    }

    std::printf("rounds: %d (RSA 2048 key pair + SHA-256 signature on SoftHSM2)\n", rounds);
    std::printf("ours (open, login, createCertificateRequest): %8.3f s per round\n", seconds(ours) / rounds);
    std::printf("pkcs11-tool (--keypairgen, --sign):           %8.3f s per round\n", seconds(tool) / rounds);
    std::printf("ratio ours/pkcs11-tool: %.2f\n", seconds(ours) / seconds(tool));
    std::printf("ours, issued certificate stored (addCertificate): %.3f s per round\n", seconds(oursStore) / rounds);
    return 0;
}
