// Token work on SoftHSM2 through our code against pkcs11-tool doing the same
// on the same module, in one run: a 2048-bit RSA key pair and a SHA-256
// signature each round. Our rounds also make and sign a certificate request and
// store the issued certificate; that part is printed on its own.
//
//   bench_token [rounds]   (default 5)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "signer/Certificate.h"
#include "signer/HardwareRepositoryImpl.h"
#include "signer/PublicKeyRecord.h"
#include "tests/signer/Pkcs11TestHelpers.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

using namespace velko;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test::SoftHsmToken token;
    test::TempDir work("bench-token");
    test::writeFile(work / "data.txt", std::string(4096, 'x'));
    test::testPki().intermediate();  // made before any timing

    Clock::duration ours{}, oursStore{}, tool{};
    for (int round = 0; round < rounds; ++round) {
        // Ours: key pair and signature, then request, issuance (not timed) and storage.
        auto start = Clock::now();
        signer::HardwareRepositoryImpl impl(toWide(token.modulePath()));
        impl.login(L"1234");
        signer::PublicKeyRecord key = impl.generateKeyPair(L"bench " + std::to_wstring(round), 2048);
        std::vector<unsigned char> digest(32, static_cast<unsigned char>(round));
        impl.sign("SHA256", digest, signer::tokenKeyHandle(key.privateKeyRef));
        ours += Clock::now() - start;

        start = Clock::now();
        std::string request = test::requestSignedOnToken(impl, key, "Bench " + std::to_string(round));
        auto issuedAt = Clock::now();
        std::string der = test::testPki().signRequest(request);
        auto storeAt = Clock::now();
        if (!impl.addCertificate(signer::Certificate::fromDer(std::vector<unsigned char>(der.begin(), der.end())))) {
            std::fprintf(stderr, "certificate not stored\n");
            return 1;
        }
        oursStore += (issuedAt - start) + (Clock::now() - storeAt);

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
    std::printf("ours:        %8.3f s per round\n", seconds(ours) / rounds);
    std::printf("pkcs11-tool: %8.3f s per round\n", seconds(tool) / rounds);
    std::printf("ratio ours/pkcs11-tool: %.2f\n", seconds(ours) / seconds(tool));
    std::printf("ours, request signed on the token + certificate stored: %.3f s per round\n",
                seconds(oursStore) / rounds);
    return 0;
}
