#include "detection/CertChainDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "platform/CertStore.h"
#include "signer/SystemRepository.h"
#include "tests/detection/LogWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

namespace fs = std::filesystem;
using velko::detection::CertValidation;
using velko::detection::ChainOrCertificate;
using velko::test::HttpServerResponse;
using velko::test::TestCert;
using velko::test::TestPki;
using velko::test::testPki;
using velko::test::writeFile;

namespace {

// A DER PKCS#7 bundle of the certificates, as the chain directory serves them.
std::string bundle(const std::vector<const TestCert*>& certs) {
    velko::test::TempDir dir("p7");
    velko::test::writeChainPem(dir / "certs.pem", certs);
    const auto made = velko::test::runCommand("openssl crl2pkcs7 -nocrl -outform DER -certfile '" +
                                              (dir / "certs.pem").string() + "' -out '" +
                                              (dir / "bundle.p7b").string() + "'");
    EXPECT_EQ(made.status, 0);
    return velko::test::readFile(dir / "bundle.p7b");
}

struct Reported {
    std::uint64_t total;
    ChainOrCertificate item;
    std::int32_t status;
};

// A fresh, empty set of stores for each test, and a server for the chain
// directory.
class ChainDirectory : public ::testing::Test {
protected:
    void putInStore(const char* store, const TestCert& certificate) {
        auto opened = velko::platform::CertStore::openSystem(store);
        ASSERT_TRUE(opened);
        const std::string der = certificate.certDer();
        ASSERT_TRUE(opened->addEncoded(velko::platform::Bytes(der.begin(), der.end()),
                                       velko::platform::AddDisposition::Newer, nullptr));
    }

    std::vector<Reported> walk(const std::string& path = "/cadeias/") {
        velko::net::HttpClientDownloader directory(velko::toWide(server.url(path)));
        std::vector<Reported> reported;
        skipped.clear();
        velko::detection::forEachRemoteChain(
            directory,
            [&](std::uint64_t total, ChainOrCertificate& item, CertValidation& validation) {
                reported.push_back({total, item, validation.status});
            },
            [&](std::uint64_t total, const std::wstring& name) { skipped[name] = total; });
        return reported;
    }

    // The files the last walk skipped, with the total each was told.
    std::map<std::wstring, std::uint64_t> skipped;

    static std::map<std::wstring, std::int32_t> statuses(const std::vector<Reported>& reported) {
        std::map<std::wstring, std::int32_t> out;
        for (const Reported& r : reported) out[r.item.name] = r.status;
        return out;
    }

    velko::test::TempDir root{"velko-chains"};
    velko::test::ScopedEnv env{"VELKO_PLATFORM_ROOT", root.path().string()};
    velko::test::TempDir files{"velko-cadeias"};
    velko::test::TestHttpServer server;
};

}  // namespace

TEST_F(ChainDirectory, EachChainFileWithHowTheStoresHoldIt) {
    const TestPki& pki = testPki();
    velko::test::CertOptions selfSigned;
    selfSigned.subject = velko::test::parseName("/O=Velko Teste/CN=Raiz Desconhecida");
    selfSigned.ca = true;
    const TestCert unknownRoot = velko::test::issue(selfSigned);

    putInStore("ROOT", pki.root());
    putInStore("CA", pki.intermediate());
    putInStore("CA", pki.lowerIntermediate());  // its issuer, upperIntermediate, is missing
    putInStore("AddressBook", pki.deepEndEntity());
    putInStore("AddressBook", pki.expired());
    putInStore("CA", unknownRoot);  // self-signed, but not among the trusted roots

    // Only the first certificate of a bundle counts: the second is in no store.
    writeFile(files / "completa.p7b", bundle({&pki.intermediate(), &pki.root()}));
    writeFile(files / "parcial.crt", pki.deepEndEntity().certPem());
    writeFile(files / "ausente.cer", pki.person().certDer());
    writeFile(files / "desconhecida.cer", unknownRoot.certPem());
    writeFile(files / "leia-me.txt", "not a chain");
    writeFile(files / "MAIUSCULA.CER", pki.root().certDer());  // the patterns are case-sensitive
    fs::create_directories(files / "sub");
    writeFile(files / "sub" / "vencida.crt", pki.expired().certDer());
    server.serveFolder("/cadeias/", files.path());

    velko::test::LogWatch log;
    const std::vector<Reported> reported = walk();

    const std::map<std::wstring, std::int32_t> expected = {
        {L"completa.p7b", CertValidation::Valid},          {L"parcial.crt", CertValidation::PartialChain},
        {L"ausente.cer", CertValidation::NotInstalled},    {L"desconhecida.cer", CertValidation::Invalid},
        {L"sub/vencida.crt", CertValidation::Valid},
    };
    EXPECT_EQ(statuses(reported), expected);
    for (const Reported& r : reported) {
        EXPECT_EQ(r.total, 5u);
        const bool isBundle = r.item.name == L"completa.p7b";
        EXPECT_EQ(r.item.chain != nullptr, isBundle);
        EXPECT_EQ(r.item.certificate != nullptr, !isBundle);
    }
    const auto completa = std::find_if(reported.begin(), reported.end(),
                                       [](const Reported& r) { return r.item.name == L"completa.p7b"; });
    ASSERT_NE(completa, reported.end());
    ASSERT_EQ(completa->item.chain->size(), 2u);
    EXPECT_EQ(completa->item.chain->certificates[1].getFingerprint(),
              velko::signer::Certificate::fromX509(pki.root().x509()).getFingerprint());

    // Only the absent certificate is logged, once, with the line readers know.
    const std::string logged = log.appended();
    EXPECT_EQ(velko::test::occurrences(logged, "[ERRO]: "), 1u) << logged;
    EXPECT_EQ(velko::test::occurrences(logged, "\nEm: CertChainDetector, 69"), 1u) << logged;
}

TEST_F(ChainDirectory, BadFilesAreLoggedAndSkippedAndTheWalkGoesOn) {
    const TestPki& pki = testPki();
    putInStore("ROOT", pki.root());
    const std::string secret = "conteudo-secreto-do-arquivo";
    std::string oversized = pki.root().certPem();
    oversized.append(velko::detection::maxChainFileSize, '\n');  // still valid PEM, but no chain file is that big
    const std::map<std::string, HttpServerResponse> routes = {
        {"a-vazia.p7b", HttpServerResponse::text("")},
        {"b-corrompida.p7b", HttpServerResponse::text(secret)},
        {"c-corrompida.cer", HttpServerResponse::text(secret)},
        {"d-grande.crt", HttpServerResponse::text(oversized)},
        {"e-erro.crt", HttpServerResponse::text(pki.root().certPem(), 500)},
        {"f-cortada.cer", HttpServerResponse::faulty(HttpServerResponse::Fault::CutBody, 4096,
                                                     pki.root().certPem().substr(0, 100))},
        {"g-raiz.cer", HttpServerResponse::text(pki.root().certPem())},
    };
    std::string listing = "<html><body>\n";
    for (const auto& [name, response] : routes) {
        listing += "<a href=\"" + name + "\">" + name + "</a>\n";
        server.serve("/lista/" + name, response);
    }
    listing += "<a href=\"h-ausente.crt\">h-ausente.crt</a>\n</body></html>\n";  // answered 404
    server.serve("/lista/", HttpServerResponse::text(listing));

    velko::test::LogWatch log;
    const std::vector<Reported> reported = walk("/lista/");

    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].item.name, L"g-raiz.cer");
    EXPECT_EQ(reported[0].total, 8u);
    EXPECT_EQ(reported[0].status, CertValidation::Valid);
    // Every other listed file is told as skipped, so that a count of the
    // files reaches the total.
    const std::map<std::wstring, std::uint64_t> expectedSkips = {
        {L"a-vazia.p7b", 8},      {L"b-corrompida.p7b", 8}, {L"c-corrompida.cer", 8}, {L"d-grande.crt", 8},
        {L"e-erro.crt", 8},       {L"f-cortada.cer", 8},    {L"h-ausente.crt", 8},
    };
    EXPECT_EQ(skipped, expectedSkips);

    const std::string logged = log.appended();
    for (const char* name : {"a-vazia.p7b", "b-corrompida.p7b", "c-corrompida.cer", "d-grande.crt", "e-erro.crt",
                             "f-cortada.cer", "h-ausente.crt"}) {
        EXPECT_EQ(velko::test::occurrences(logged, std::string(name) + "\nEm: CertChainDetector, "), 1u)
            << name << "\n" << logged;
    }
    EXPECT_EQ(logged.find(secret), std::string::npos) << "a file's content reached the log";
}

TEST_F(ChainDirectory, FailuresOfTheWalkAndTheCallbackReachTheCaller) {
    writeFile(files / "raiz.cer", testPki().root().certDer());
    writeFile(files / "outra.cer", testPki().intermediate().certDer());
    server.serveFolder("/cadeias/", files.path());
    velko::net::HttpClientDownloader directory(velko::toWide(server.url("/cadeias/")));

    int calls = 0;
    EXPECT_THROW(velko::detection::forEachRemoteChain(directory,
                                                      [&](std::uint64_t, ChainOrCertificate&, CertValidation&) {
                                                          ++calls;
                                                          throw std::runtime_error("printer gone");
                                                      }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(velko::detection::forEachRemoteChain(directory, {}), std::bad_function_call);

    velko::net::HttpClientDownloader nowhere(L"http://127.0.0.1:1/cadeias/");
    EXPECT_THROW(velko::detection::forEachRemoteChain(nowhere, [](auto, auto&, auto&) {}),
                 velko::net::HostNotFoundException);
}

// The window closes while a file is being looked at: the walk ends before the
// next one, whether the client's transfers stop by themselves or not.
TEST_F(ChainDirectory, StopEndsTheWalkBeforeTheNextFile) {
    writeFile(files / "raiz.cer", testPki().root().certDer());
    writeFile(files / "outra.cer", testPki().intermediate().certDer());
    server.serveFolder("/cadeias/", files.path());
    auto filesAskedFor = [this] {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
            return request.path.size() > 4 && request.path.compare(request.path.size() - 4, 4, ".cer") == 0;
        });
    };
    // A stoppable walk asks for no further file; one that is not still ends
    // before it reads the next file, through the detector's own check.
    for (const bool stoppable : {true, false}) {
        SCOPED_TRACE(stoppable);
        velko::withdrawStopRequest();
        const auto before = filesAskedFor();
        velko::net::HttpClientDownloader directory(velko::toWide(server.url("/cadeias/")));
        directory.setStoppable(stoppable);
        int calls = 0;
        EXPECT_THROW(velko::detection::forEachRemoteChain(
                         directory, [&](std::uint64_t, ChainOrCertificate&, CertValidation&) {
                             ++calls;
                             velko::requestStop();
                         }),
                     velko::Stopped);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(filesAskedFor() - before, stoppable ? 1 : 2);
    }
}
