// Issuance end to end through the model: the fake issuance server on
// 127.0.0.1, PKCS#12 files checked with the OpenSSL tool, the certificate
// store stand-in and a SoftHSM2 token; and what happens to keys and issued
// certificates when the server, the disk or the token fail on the way.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <QDate>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "gui/HardwareModel.h"
#include "gui/IssuingOrderModel.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"
#include "tests/gui/IssuingTestSupport.h"
#include "tests/support/LinkRefusal.h"
#include "tests/support/SoftHsmToken.h"

namespace velko::test {
namespace {

// Path of the certificate-request submission; canned replies and stalls on it affect only that
// step.
const std::string kSubmission = "/cliente/emissao/passo/4";
// The pass phrase contains a space, so every command line that carries it depends on shellQuote.
const char* const kPassPhrase = "frase secreta";
const QString kKeyMismatch = QString::fromUtf8("O certificado emitido pelo QAV não corresponde à chave gerada.");

// Certificates that are not for the key of any request sent: what a faulty
// server or a proxy may put in the answer.
std::vector<std::pair<const char*, std::string>> strangerCertificates() {
    // Both come from the shared TestPki and neither was issued by the fake server for any request,
    // so each must be refused as a key mismatch.
    const TestPki& pki = TestPki::instance();
    return {{"the authority's own certificate", pki.intermediate().certDer()},
            {"another holder's certificate", pki.company().certDer()}};
}

// The date in ISO form, YYYY-MM-DD, as it appears in issued file names.
std::string today() { return QDate::currentDate().toString(Qt::ISODate).toStdString(); }

std::string issuedFileName(std::uint64_t number, const std::string& copy = "") {
    // The expected file name: holder name, order number, today's date and an optional copy suffix,
    // so order 1001 with " (2)" gives "... (Ped. 1001) <date> (2).pfx".
    return "Jo\xC3\xA3o da Silva (Ped. " + std::to_string(number) + ") " + today() + copy + ".pfx";
}

// The certificates on the token that SoftHSM2 holds now.
std::vector<std::string> tokenFingerprints(const std::string& modulePath) {
    // A fresh repository on each call, so the list shows what the token holds at that moment;
    // KindAll takes every certificate, not only end-entity ones.
    signer::HardwareRepository token(toWide(modulePath));
    std::vector<std::string> fingerprints;
    token.forEachCertificate(signer::Repository::KindAll,
                             [&](const signer::Certificate& c) { fingerprints.push_back(c.getFingerprint()); });
    return fingerprints;
}

// Gives fingerprints in the same form as tokenFingerprints, so the two can be compared directly.
std::string fingerprintOfDer(const std::string& der) { return signer::Certificate::fromBase64(der).getFingerprint(); }

// Makes comparisons of fingerprint lists independent of the order the token enumerates them.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The program's stop request, as closing the window makes it, for one scope.
struct StopRequested {
    // The stop is requested on construction and withdrawn on destruction, so it holds exactly for
    // the enclosing scope; copying is deleted so the withdrawal happens once.
    StopRequested() { requestStop(); }
    ~StopRequested() { withdrawStopRequest(); }
    StopRequested(const StopRequested&) = delete;
    StopRequested& operator=(const StopRequested&) = delete;
};

class IssuingToFile : public IssuingFixture {
protected:
    // The file holds a key and the certificate the server issued for it, and
    // opens with the pass phrase.
    void expectIssuedFile(const std::filesystem::path& file, std::uint64_t number, std::size_t issued = 0) {
        // Three checks: the file has a private key, its certificate has the same public key, and
        // that key is the one in the server's certificate number issued for the order.
        const Pkcs12Keys keys = readPkcs12(file, kPassPhrase);
        EXPECT_NE(keys.privateKey, "");
        EXPECT_EQ(keys.certificateKey, keys.privateKey);
        const auto certificates = server.issuedCertificates(number);
        // issued is a zero-based index into the server's certificates for the order, so 1 means
        // the second certificate it issued.
        ASSERT_GT(certificates.size(), issued);
        EXPECT_EQ(keys.certificateKey, publicKeyOfDer(certificates[issued]));
    }
};

TEST_F(IssuingToFile, SoftwareOrderGoesToAFileAndThenIntoTheStore) {
    lookUp(kSoftware);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    ASSERT_EQ(desktop.files(), std::vector<std::string>{issuedFileName(kSoftware)});
    const auto file = desktop.path() / issuedFileName(kSoftware);
    // The file mode must be owner read and write only, with no group or other bits.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    expectIssuedFile(file, kSoftware);

    // The certificate names the order's holder, so it is offered for renewal later.
    const auto issued = signer::Certificate::fromBase64(server.issuedCertificates(kSoftware).at(0));
    // The issued certificate's detail must carry the holder's cpf, which is what later lets it be
    // offered for renewal.
    const auto detail = issued.getDetail();
    ASSERT_NE(detail->person(), nullptr);
    EXPECT_EQ(detail->person()->cpf, "12345678909");

    // Installs the archive just written to a file into the system store, without a new request.
    model.emitOnSystem();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "");
    signer::SystemRepository store;
    const auto stored = store.findByFingerprint(issued.getFingerprint());
    // The store must hold the private key together with the certificate, not the certificate
    // alone.
    EXPECT_TRUE(store.hasPrivateKey(stored));

    // Lookup, file and store: each task told the wizard once that it was busy
    // and once that it was done.
    EXPECT_EQ(wizard.processing(), (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(wizard.advances(), 3);
    // Three tasks, one submission: the store step reuses the file's archive.
    EXPECT_EQ(submittedRequests().size(), 1u);
}

TEST_F(IssuingToFile, SecondIssuanceTheSameDayKeepsTheFirstFile) {
    FakeOrder twice = order(2001);
    // Without singleRequest the order accepts a second request for a new key, so a second issuance
    // happens.
    twice.singleRequest = false;
    server.addOrder(twice);
    lookUp(2001);
    issueToFile(kPassPhrase);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    // The copy sorts first because " (2)" begins with a space, which sorts before the "." of
    // ".pfx".
    ASSERT_EQ(desktop.files(), (std::vector<std::string>{issuedFileName(2001, " (2)"), issuedFileName(2001)}));
    // The plain name holds certificate 0 and the copy certificate 1, so the first file was not
    // overwritten.
    expectIssuedFile(desktop.path() / issuedFileName(2001), 2001, 0);
    expectIssuedFile(desktop.path() / issuedFileName(2001, " (2)"), 2001, 1);
}

TEST_F(IssuingToFile, HolderNameCannotLeaveTheDesktop) {
    FakeOrder evil = order(2002);
    // A holder name made of parent-directory parts and separators.
    evil.nome = "../../Z\xC3\xA9/..";
    server.addOrder(evil);
    lookUp(2002);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    // The only file is in the desktop folder itself, with no separator left in its name.
    EXPECT_EQ(desktop.files(), std::vector<std::string>{"Z\xC3\xA9. (Ped. 2002) " + today() + ".pfx"});
}

TEST_F(IssuingToFile, ServerFailuresLoseNoKeyAndTheRetryGoesOn) {
    struct Case {
        const char* label;
        // With afterIssuing the server handles the request and issues before the canned reply
        // replaces its answer; otherwise the reply replaces the handling.
        bool afterIssuing;  // the server issued, and its answer got lost
        CannedReply reply;
        const char* errorStart;
        bool lookUpAgain;   // the user looks the order up again before the retry
        bool sameRequest;   // the retry sends the first request again
    };
    const Case cases[] = {
        {"server error", false, CannedReply::httpStatus(500, "<h1>fora</h1>"),
         "Erro de HTTP<br>Status Code : 500<br>Resposta textual : &lt;h1&gt;fora&lt;/h1&gt;", false, true},
        {"connection reset", false, CannedReply::connectionReset(), "", false, true},
        {"answer lost", true, CannedReply::httpStatus(502, "gateway"), "Erro de HTTP<br>Status Code : 502", false,
         true},
        {"reset after issuing", true, CannedReply::connectionReset(), "", false, true},
        {"answer cut off", true, CannedReply::cutShort(), "Falha no parse - resposta interrompida", false, true},
        {"reset after issuing, new lookup", true, CannedReply::connectionReset(), "", true, true},
        {"answer cut off, new lookup", true, CannedReply::cutShort(), "Falha no parse", true, true},
        // Refused: nothing was issued, and the next attempt starts with a new key.
        {"request refused", false, CannedReply::csrError("Tente mais tarde"),
         "Envio de CSR retornou erro: Tente mais tarde", false, false},
        {"request refused, new lookup", false, CannedReply::csrError("Tente mais tarde"),
         "Envio de CSR retornou erro: Tente mais tarde", true, false},
    };
    // A fresh order per case from 3001 on, so certificates and requests of one case never mix with
    // another's.
    std::uint64_t number = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server.addOrder(order(++number));
        lookUp(number);
        // Cleared after the lookup so submittedRequests counts just this case's two submissions.
        server.clearRequests();
        if (c.afterIssuing)
            server.replyAfterHandlingOnce(kSubmission, c.reply);
        else
            server.replyOnce(kSubmission, c.reply);

        issueToFile(kPassPhrase);
        EXPECT_TRUE(model.hasError());
        // An empty errorStart accepts any message, since every string starts with the empty
        // string.
        EXPECT_TRUE(model.error().startsWith(c.errorStart)) << model.error().toStdString();
        const auto file = desktop.path() / issuedFileName(number);
        // A failed attempt must leave no file under the final name.
        EXPECT_FALSE(std::filesystem::exists(file));

        if (c.lookUpAgain) lookUp(number);
        issueToFile(kPassPhrase);
        EXPECT_EQ(model.error(), "");
        // The server takes one request per order: had the retry sent another
        // key after an issuance, it would have been refused.
        const auto requests = submittedRequests();
        ASSERT_EQ(requests.size(), 2u);
        // Equal csr values mean the retry reused the waiting key; after a refusal the case expects
        // a new key instead.
        EXPECT_EQ(requests[0] == requests[1], c.sameRequest);
        // Exactly one certificate for the order even when the first answer was lost after issuing.
        EXPECT_EQ(server.issuedCertificates(number).size(), 1u);
        expectIssuedFile(file, number);
    }
}

TEST_F(IssuingToFile, CertificateForAnotherKeyIsRefusedAndTheRetryFetchesItsOwn) {
    std::uint64_t number = 3100;
    // Numbers 3101 and 3102, one per stranger certificate.
    for (const auto& [label, stranger] : strangerCertificates()) {
        SCOPED_TRACE(label);
        server.addOrder(order(++number));
        lookUp(number);
        server.clearRequests();
        // The server issued; what comes back is another certificate.
        server.replyAfterHandlingOnce(kSubmission, CannedReply::certificate(stranger));
        issueToFile(kPassPhrase);
        EXPECT_EQ(model.error(), kKeyMismatch);
        const auto file = desktop.path() / issuedFileName(number);
        EXPECT_FALSE(std::filesystem::exists(file));

        // The server takes only the first request again, and answers it with
        // the certificate it issued.
        issueToFile(kPassPhrase);
        EXPECT_EQ(model.error(), "");
        const auto requests = submittedRequests();
        ASSERT_EQ(requests.size(), 2u);
        // The resent request is the first one, so the server answers with the certificate it
        // already issued for it.
        EXPECT_EQ(requests[0], requests[1]);
        EXPECT_EQ(server.issuedCertificates(number).size(), 1u);
        expectIssuedFile(file, number);
    }
}

TEST_F(IssuingToFile, WaitingKeyOutlivesTheLookupOfAnotherOrder) {
    const std::uint64_t other = 3201;
    server.addOrder(order(other));
    lookUp(kSoftware);
    // The cut answer arrives after issuing, so the key waits for a certificate that already
    // exists.
    server.replyAfterHandlingOnce(kSubmission, CannedReply::cutShort());
    issueToFile(kPassPhrase);
    ASSERT_TRUE(model.hasError());

    // A complete issuance of another order in between must not drop or reuse the waiting key.
    lookUp(other);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");

    lookUp(kSoftware);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    const auto requests = submittedRequests(kSoftware);
    ASSERT_EQ(requests.size(), 2u);
    // The same csr both times: the waiting key of 1001 outlived the lookup and issuance of 3201.
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_EQ(server.issuedCertificates(kSoftware).size(), 1u);
    expectIssuedFile(desktop.path() / issuedFileName(kSoftware), kSoftware);
    expectIssuedFile(desktop.path() / issuedFileName(other), other);

    // An archive in the user's file waits for nothing: a lookup in between
    // drops it, as it always did.
    lookUp(other);
    model.emitOnSystem();
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), QString::fromUtf8("Nenhum certificado emitido em arquivo aguarda a instalação no sistema."));
}

// The waiting key goes back into the order's process when the order is
// looked up again; once its file is written it is used, and no later lookup
// takes it up again. This order takes a request for another key too, so the
// new issuance ends in a file of its own.
TEST_F(IssuingToFile, WaitingKeyIsTakenUpOnceAndNotAfterItsFileIsWritten) {
    FakeOrder again = order(3301);
    again.singleRequest = false;
    server.addOrder(again);
    const std::uint64_t other = 3302;
    server.addOrder(order(other));
    lookUp(again.number);
    server.replyAfterHandlingOnce(kSubmission, CannedReply::cutShort());
    // The first answer is lost after issuing, so certificate 0 of this order never reaches a file.
    issueToFile(kPassPhrase);
    ASSERT_TRUE(model.hasError());
    lookUp(other);
    lookUp(again.number);
    // The resent request is issued anew here, since the order accepts repeats: certificate 1 goes
    // into the first file.
    issueToFile(kPassPhrase);
    ASSERT_EQ(model.error(), "");

    lookUp(other);
    lookUp(again.number);
    // The key is used now, so this lookup starts over with a new key: certificate 2 goes into the
    // " (2)" file.
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    const auto requests = submittedRequests(again.number);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[1] == requests[0]) << "the waiting key was not taken up";
    EXPECT_FALSE(requests[2] == requests[0]) << "the used request was sent again";
    const auto first = desktop.path() / issuedFileName(again.number);
    const auto second = desktop.path() / issuedFileName(again.number, " (2)");
    ASSERT_TRUE(std::filesystem::exists(second));
    // Indices follow the server's count: 0 lost, 1 in the first file, 2 in the copy.
    expectIssuedFile(first, again.number, 1);
    expectIssuedFile(second, again.number, 2);
    EXPECT_NE(readPkcs12(second, kPassPhrase).privateKey, readPkcs12(first, kPassPhrase).privateKey)
        << "the used key went into a second file";
}

TEST_F(IssuingToFile, ArchiveIsSavedWhereFilesCannotBeHardLinked) {
    lookUp(kSoftware);
    {
        // Hard links fail with EPERM only inside this scope; the issuance must still end with the
        // file saved under its name.
        LinkRefused refused(EPERM);
        issueToFile(kPassPhrase);
    }
    EXPECT_EQ(model.error(), "");
    ASSERT_EQ(desktop.files(), std::vector<std::string>{issuedFileName(kSoftware)});
    expectIssuedFile(desktop.path() / issuedFileName(kSoftware), kSoftware);
}

// A small file system mounted for one test (root only), so that the disk can
// really be full or read-only.
class ScratchMount {
public:
    ScratchMount(const std::filesystem::path& where, const std::string& options) : where_(where) {
        std::filesystem::create_directories(where);
        // mounted_ records whether the mount succeeded, which needs root; the destructor and the
        // test both depend on it.
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScratchMount() {
        // A lazy detach releases the mount point even if something still holds a file open in it.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }

    // Remounting with MS_RDONLY makes every later write in the folder fail.
    void remountReadOnly() { ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr); }
    void fill() {
        std::ofstream filler(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes 4096-byte blocks until a write fails, which leaves the 64 KiB tmpfs with no free
        // space.
        while (filler.write(block.data(), block.size())) {
        }
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

TEST_F(IssuingToFile, FullOrReadOnlyDesktopKeepsTheIssuedArchiveForTheRetry) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir scratch("issuing-disk");
    // Each case pairs the reason text the error must end with and whether the disk is filled or
    // made read-only.
    const std::pair<const char*, bool> cases[] = {{"não há espaço livre no disco", true},
                                                  {"o disco aceita apenas leitura", false}};
    std::uint64_t number = 4000;
    for (const auto& [reason, full] : cases) {
        SCOPED_TRACE(reason);
        const auto folder = scratch.path() / (full ? "cheio" : "protegido");
        // A 64 KiB tmpfs is too small for the filler plus an archive, so the write truly fails.
        ScratchMount disk(folder, "size=64k,mode=0755");
        ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
        if (full)
            disk.fill();
        else
            disk.remountReadOnly();
        desktop.moveTo(folder);
        server.addOrder(order(++number));
        lookUp(number);
        server.clearRequests();

        issueToFile(kPassPhrase);
        // The message names the full target path and the reason, so the user knows where and why.
        EXPECT_EQ(model.error().toStdString(), "Não foi possível gravar o arquivo " +
                                                   (folder / issuedFileName(number)).string() + ": " + reason + ".");
        // A full disk keeps only the filler; a read-only one stays empty, so no partial archive is
        // left behind.
        EXPECT_EQ(desktop.files(), full ? std::vector<std::string>{"filler"} : std::vector<std::string>{});

        desktop.moveTo(folder.string() + " depois");
        issueToFile(kPassPhrase);
        EXPECT_EQ(model.error(), "");
        // Still one submission after the retry into another folder: the issued archive was kept in
        // memory, not requested again.
        EXPECT_EQ(submittedRequests().size(), 1u);
        expectIssuedFile(desktop.path() / issuedFileName(number), number);
    }
}

TEST_F(IssuingToFile, IssuedButUnsavedArchiveSurvivesANewLookupOfTheOrder) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir scratch("issuing-disk");
    {
        // The mount ends with this scope, before the retry and its new lookup.
        ScratchMount disk(scratch.path() / "ro", "size=64k");
        ASSERT_TRUE(disk.mounted());
        disk.remountReadOnly();
        desktop.moveTo(scratch.path() / "ro");
        lookUp(kSoftware);
        issueToFile(kPassPhrase);
        ASSERT_TRUE(model.hasError());
    }
    desktop.moveTo(scratch.path() / "rw");
    lookUp(kSoftware);
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    // One submission in total, though the order was looked up again after the failed save.
    EXPECT_EQ(submittedRequests().size(), 1u);
    expectIssuedFile(desktop.path() / issuedFileName(kSoftware), kSoftware);
}

TEST_F(IssuingToFile, StartsWhileATaskRunsAreRefused) {
    lookUp(kSoftware);
    // The stalled submission keeps the issuance task running for every call below.
    server.stallOnce(kSubmission);
    model.emitOnAFile(kPassPhrase, kPassPhrase);
    model.emitOnAFile(kPassPhrase, kPassPhrase);  // the double click
    // Blocks until the request really reached the server, so the calls below certainly meet a
    // running task.
    ASSERT_TRUE(server.waitUntilStalled(std::chrono::seconds(60)));
    model.emitOnAFile("outra", "outra");
    model.getOrderDetail("1002", "1111", "2222");
    model.emitOnSystem();
    model.detectHardware();
    // An analysis that ends meanwhile hands its device over: the device
    // changes, the step's outcome is still the step's.
    auto blocked = usableDevice("/m.so", "Velko", "Bloqueado");
    blocked->blocked = true;
    model.setHardware(blocked.release());
    EXPECT_EQ(model.hardwareName(), "Velko - Bloqueado");
    EXPECT_EQ(model.error(), "");
    model.emitOnHardware("1234");
    // The renewal screen must stay where it is: its answer was not sent.
    model.certificateRenewalSign("assinatura");
    // The refusal message is set by the start attempts; the task itself is still running.
    EXPECT_EQ(model.error(), QString::fromUtf8("Aguarde o fim da etapa em andamento e tente novamente."));
    EXPECT_TRUE(model.processingInBackground());
    EXPECT_TRUE(model.willIssueAtFile());
    server.releaseStalled();
    ASSERT_TRUE(waitUntilIdle(model));

    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(server.issuedCertificates(kSoftware).size(), 1u);
    EXPECT_EQ(submittedRequests().size(), 1u);
    // One start and one step-2 request: the lookup of order 1002 during the task sent nothing.
    EXPECT_EQ(requestsFor("/cliente/emissao/iniciar").size(), 1u);
    EXPECT_TRUE(requestsFor("/cliente/emissao/passo/2").size() == 1u);
    EXPECT_EQ(desktop.files(), std::vector<std::string>{issuedFileName(kSoftware)});
    // Only the lookup and the one accepted issuance ran as tasks.
    EXPECT_EQ(wizard.processing(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(wizard.advances(), 2);
}

TEST_F(IssuingToFile, DestroyingTheModelWaitsForItsTask) {
    auto own = std::make_unique<IssuingOrderModel>();
    // The lookup stalls at step 1, so the model is destroyed while its task is still running.
    server.stallOnce("/cliente/emissao/passo/1");
    own->getOrderDetail("1001", "1111", "2222");
    ASSERT_TRUE(server.waitUntilStalled(std::chrono::seconds(60)));
    // The release has to come from another thread: reset blocks in the destructor while the task
    // waits for the stalled server.
    std::thread release([this] { server.releaseStalled(); });
    own.reset();
    release.join();
    // The lookup went on to its end before the model was gone.
    EXPECT_EQ(requestsFor("/cliente/emissao/passo/3").size(), 1u);
}

TEST_F(IssuingToFile, ClosingTheWindowLetsASentRequestFinish) {
    lookUp(kSoftware);
    {
        // A step that has not made its key yet does not start one.
        StopRequested closing;
        // The stop is in force before the key is made, so the attempt stops early and nothing is
        // submitted.
        issueToFile(kPassPhrase);
        EXPECT_TRUE(model.error().startsWith(QString::fromUtf8("Emissão interrompida")))
            << model.error().toStdString();
        EXPECT_TRUE(submittedRequests().empty());
    }
    server.stallOnce(kSubmission);
    model.emitOnAFile(kPassPhrase, kPassPhrase);
    ASSERT_TRUE(server.waitUntilStalled(std::chrono::seconds(60)));
    {
        StopRequested closing;
        // Long enough for a transfer that heeds the stop to have ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.releaseStalled();
        ASSERT_TRUE(waitUntilIdle(model));
    }
    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(server.issuedCertificates(kSoftware).size(), 1u);
    expectIssuedFile(desktop.path() / issuedFileName(kSoftware), kSoftware);
}

TEST_F(IssuingToFile, ClosingTheWindowWaitsForAnEndlessAnswerOneTimeOutAtMost) {
    using Clock = std::chrono::steady_clock;
    // A short exchange time-out with a margin for scheduling, so the test ends in seconds.
    const std::chrono::milliseconds timeOut(1500);
    const std::chrono::milliseconds margin(2000);
    const ScopedExchangeTimeout shortened(timeOut);
    // Whatever the outcome, the answer ends with the test.
    struct EndlessAnswersEnd {
        FakeIssuanceServer& server;
        ~EndlessAnswersEnd() { server.stopEndlessAnswers(); }
    } end{server};

    lookUp(kSoftware);
    server.replyAfterHandlingOnce(kSubmission, CannedReply::endlessAnswer());
    model.emitOnAFile(kPassPhrase, kPassPhrase);
    // Waits until the server issued, which is when the endless answer begins.
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.issuedCertificates(kSoftware).size() == 1; }, 60000));
    // The answer moves too fast to be given up as stalled.
    EXPECT_FALSE(waitUntilIdle(model, static_cast<int>(2 * timeOut.count())));
    {
        const auto stopped = Clock::now();
        StopRequested closing;
        // Once stopped, the task must end within one time-out plus the margin, and no sooner than
        // one time-out.
        ASSERT_TRUE(waitUntilIdle(model, static_cast<int>((timeOut + margin).count())));
        EXPECT_GE(Clock::now() - stopped, timeOut);
    }
    // The interrupted answer is reported as a cut-off parse failure, and no file is written.
    EXPECT_TRUE(model.error().startsWith("Falha no parse - resposta interrompida")) << model.error().toStdString();
    EXPECT_TRUE(desktop.files().empty());

    // The key still waits for the certificate issued for it.
    server.stopEndlessAnswers();
    issueToFile(kPassPhrase);
    EXPECT_EQ(model.error(), "");
    const auto requests = submittedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requests[1]);
    expectIssuedFile(desktop.path() / issuedFileName(kSoftware), kSoftware);
}

class IssuingToDevice : public IssuingFixture {
protected:
    void issueOnToken(const std::string& pin) {
        model.emitOnHardware(QString::fromStdString(pin));
        ASSERT_TRUE(waitUntilIdle(model));
    }
    // The progress texts shown since the mark.
    std::vector<QString> progressSince(std::size_t mark) const {
        // mark is an index into the recorded progress, taken before an attempt, so only that
        // attempt's texts are compared.
        return {wizard.progress().begin() + static_cast<std::ptrdiff_t>(mark), wizard.progress().end()};
    }
    // The private keys on a token of the module, by its label and PIN.
    std::size_t privateKeys(const std::string& label, const std::string& pin) const {
        const CommandResult listed =
            runCommand("pkcs11-tool --module " + shellQuote(token.modulePath()) + " --token-label " +
                       shellQuote(label) + " --login --pin " + shellQuote(pin) + " --list-objects --type privkey 2>&1");
        std::size_t count = 0;
        // Counts each occurrence of the marker; ++at moves past the match just found so the search
        // goes on.
        for (std::size_t at = 0; (at = listed.output.find("Private Key Object", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
    std::size_t privateKeys() const { return privateKeys(token.label(), token.userPin()); }
    // Two attempts sent one request twice, one key stands on the token, and
    // the one certificate issued for it is stored there.
    void expectOneRequestResentAndStored() const {
        const auto requests = submittedRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], requests[1]);
        EXPECT_EQ(privateKeys(), 1u);
        expectTheIssuedCertificateStored();
    }
    void expectTheIssuedCertificateStored() const {
        const auto issued = server.issuedCertificates(kHardware);
        ASSERT_EQ(issued.size(), 1u);
        // The token must hold exactly the order's one issued certificate, and nothing else.
        EXPECT_EQ(tokenFingerprints(token.modulePath()), std::vector<std::string>{fingerprintOfDer(issued[0])});
    }

    SoftHsmToken token;
};

// The one token folder in SoftHSM2's token directory.
std::filesystem::path onlyTokenFolder(const std::filesystem::path& tokens) {
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(tokens)) folders.push_back(entry.path());
    // Fails the test unless exactly one folder exists; with none it returns the tokens folder
    // itself instead of reading an empty vector.
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? tokens : folders.front();
}

std::string tokenSerial(const CommandResult& listing) {
    const std::size_t at = listing.output.find("serial num");
    const std::size_t value = listing.output.find(':', at);
    // When "serial num" is missing, the search for ':' starts at npos and returns npos too, so
    // this one test covers both.
    if (at == std::string::npos || value == std::string::npos) return {};
    const std::size_t end = listing.output.find('\n', value);
    // The text after the colon up to the line end (or to the output's end when no newline
    // follows), with the spaces around it trimmed: " : ABC \n" gives "ABC".
    std::string serial = listing.output.substr(value + 1, end - value - 1);
    serial.erase(0, serial.find_first_not_of(' '));
    serial.erase(serial.find_last_not_of(' ') + 1);
    return serial;
}

TEST_F(IssuingToDevice, HardwareOrderGoesOntoTheToken) {
    lookUp(kHardware);
    EXPECT_TRUE(model.willIssueAtHardware());
    model.setHardware(usableDevice(token.modulePath(), "Velko & Filhos", "Token").release());
    // The ampersand comes back escaped as &amp;, as the name is shown as rich text.
    EXPECT_EQ(model.hardwareName(), "Velko &amp; Filhos - Token");
    EXPECT_EQ(model.error(), "");

    model.emitOnHardware(QString::fromStdString(token.userPin()));
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "");
    // The four steps in order, then an empty text once the task ends.
    EXPECT_EQ(wizard.progress(), (std::vector<QString>{kStep1, kStep2, kStep3, kStep4, ""}));
    EXPECT_EQ(model.hardwareEmissionProgress(), "");
    // Two advances: the lookup and the issuance.
    EXPECT_EQ(wizard.advances(), 2);
    expectTheIssuedCertificateStored();
}

TEST_F(IssuingToDevice, WrongPinStopsAtTheFirstStepAndSendsNothing) {
    lookUp(kHardware);
    model.setHardware(usableDevice(token.modulePath()).release());
    model.emitOnHardware("0000");
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "PIN incorreto");
    // The progress stops at step 1 and stays there; only the lookup advanced the wizard.
    EXPECT_EQ(wizard.progress(), std::vector<QString>{kStep1});
    EXPECT_EQ(model.hardwareEmissionProgress(), kStep1);
    EXPECT_TRUE(submittedRequests().empty());
    EXPECT_EQ(wizard.advances(), 1);
}

TEST_F(IssuingToDevice, CertificateTheTokenRefusedIsStoredByTheRetry) {
    const std::string faultModule = VELKO_P11FAULT_MODULE;
    // The fault module sits in front of the token module, so device errors can be injected in
    // single calls.
    P11Fault fault(faultModule);
    lookUp(kHardware);
    model.setHardware(usableDevice(faultModule).release());
    // The certificate write fails once, after the key and the request are done.
    fault.configure("fail=C_CreateObject:0x30:1");  // CKR_DEVICE_ERROR, once
    model.emitOnHardware(QString::fromStdString(token.userPin()));
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_TRUE(model.hasError());
    EXPECT_EQ(model.hardwareEmissionProgress(), kStep4);

    model.emitOnHardware(QString::fromStdString(token.userPin()));
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "");
    // The retry shows step 1 and then step 4 only: no new key and no new request, just storing the
    // certificate.
    EXPECT_EQ(wizard.progress(), (std::vector<QString>{kStep1, kStep2, kStep3, kStep4, "", kStep1, kStep4, ""}));
    EXPECT_EQ(submittedRequests().size(), 1u);
    expectTheIssuedCertificateStored();
}

TEST_F(IssuingToDevice, RenewalOfEachKindIsSignedCheckedAndIssued) {
    for (const std::uint64_t number : {kRenewal, kHardwareRenewal}) {
        SCOPED_TRACE(number);
        // Renewals are looked up with empty codes.
        lookUp(number, "", "");
        ASSERT_TRUE(model.willRenew());
        model.startRenewalSignature();
        model.certificateRenewalSign(
            QString::fromStdString(renewalSignature(issuance::holderCertificate(order(number)))));
        model.endRenewalSignature();
        ASSERT_EQ(model.error(), "");
        EXPECT_EQ(model.name(), QString::fromUtf8("João da Silva"));
        EXPECT_EQ(model.cpf(), "12345678909");
        // The last step-2 request must carry the signed answer field.
        EXPECT_EQ(requestsFor("/cliente/emissao/passo/2").back().json.isMember("hidResposta"), true);

        if (number == kRenewal) {
            EXPECT_TRUE(model.willIssueAtFile());
            EXPECT_FALSE(model.willIssueAtHardware());
            issueToFile(kPassPhrase);
            EXPECT_EQ(model.error(), "");
            EXPECT_TRUE(std::filesystem::exists(desktop.path() / issuedFileName(number)));
        } else {
            EXPECT_TRUE(model.willIssueAtHardware());
            EXPECT_FALSE(model.willIssueAtFile());
            model.setHardware(usableDevice(token.modulePath()).release());
            model.emitOnHardware(QString::fromStdString(token.userPin()));
            ASSERT_TRUE(waitUntilIdle(model));
            EXPECT_EQ(model.error(), "");
            const auto issued = server.issuedCertificates(number);
            ASSERT_EQ(issued.size(), 1u);
            EXPECT_EQ(tokenFingerprints(token.modulePath()), std::vector<std::string>{fingerprintOfDer(issued[0])});
        }
    }
}

TEST_F(IssuingToDevice, LostAnswerIsFinishedWithTheSameKeyAlsoAfterANewLookup) {
    lookUp(kHardware);
    model.setHardware(usableDevice(token.modulePath()).release());
    server.replyAfterHandlingOnce(kSubmission, CannedReply::connectionReset());
    issueOnToken(token.userPin());
    EXPECT_TRUE(model.hasError());
    // The answer is lost at step 3, so the token has a key but no certificate.
    EXPECT_EQ(model.hardwareEmissionProgress(), kStep3);
    EXPECT_TRUE(tokenFingerprints(token.modulePath()).empty());

    lookUp(kHardware);
    const std::size_t mark = wizard.progress().size();
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "");
    // After the new lookup the progress is cleared, then step 2 is skipped: the key already on the
    // token is reused.
    EXPECT_EQ(progressSince(mark), (std::vector<QString>{"", kStep1, kStep3, kStep4, ""}));
    expectOneRequestResentAndStored();
}

TEST_F(IssuingToDevice, RefusedRequestIsFollowedByANewKey) {
    lookUp(kHardware);
    model.setHardware(usableDevice(token.modulePath()).release());
    server.replyOnce(kSubmission, CannedReply::csrError("Tente mais tarde"));
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "Envio de CSR retornou erro: Tente mais tarde");

    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "");
    const auto requests = submittedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0], requests[1]);
    // Two keys on the token: the refused request's key is not deleted.
    EXPECT_EQ(privateKeys(), 2u);  // nothing is undone: the refused key stays
    expectTheIssuedCertificateStored();
}

TEST_F(IssuingToDevice, RetryGoesOnlyToTheTokenThatHoldsTheKey) {
    // The serial of the first token, which the error must name later.
    const std::string firstSerial = tokenSerial(token.tool("--list-slots", false));
    ASSERT_FALSE(firstSerial.empty());
    lookUp(kHardware);
    model.setHardware(usableDevice(token.modulePath()).release());
    server.replyAfterHandlingOnce(kSubmission, CannedReply::connectionReset());
    issueOnToken(token.userPin());
    ASSERT_TRUE(model.hasError());

    // The user takes the token out and inserts another one.
    const auto tokens = token.folder() / "tokens";
    const auto first = onlyTokenFolder(tokens);
    // Moving the token's folder away and adding another stands for swapping tokens in the reader.
    std::filesystem::rename(first, token.folder() / "primeiro");
    token.addToken("outro", "4321");
    const std::size_t mark = wizard.progress().size();
    issueOnToken("4321");
    EXPECT_EQ(model.error().toStdString(),
              "A chave deste pedido foi gerada em outro dispositivo. Conecte o dispositivo de número de série " +
                  firstSerial + " e tente novamente.");
    // The attempt stops after step 1, before any key is made on the wrong token.
    EXPECT_EQ(progressSince(mark), (std::vector<QString>{"", kStep1}));
    EXPECT_EQ(privateKeys("outro", "4321"), 0u);
    EXPECT_EQ(tokenFingerprints(token.modulePath()), std::vector<std::string>{});
    EXPECT_EQ(submittedRequests().size(), 1u);

    // The first token back: its key gets its certificate.
    std::filesystem::rename(onlyTokenFolder(tokens), token.folder() / "outro");
    std::filesystem::rename(token.folder() / "primeiro", first);
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "");
    expectOneRequestResentAndStored();
}

TEST_F(IssuingToDevice, CertificateForAnotherKeyIsNotStored) {
    // The device is set once for both orders, 3301 and 3302.
    model.setHardware(usableDevice(token.modulePath()).release());
    std::uint64_t number = 3300;
    std::vector<std::string> stored;
    for (const auto& [label, stranger] : strangerCertificates()) {
        SCOPED_TRACE(label);
        server.addOrder(order(++number, FakeOrder::Kind::Hardware));
        lookUp(number);
        server.replyAfterHandlingOnce(kSubmission, CannedReply::certificate(stranger));
        issueOnToken(token.userPin());
        EXPECT_EQ(model.error(), kKeyMismatch);
        EXPECT_EQ(model.hardwareEmissionProgress(), kStep3);
        // Only the certificates stored in earlier rounds; the stranger was not stored.
        EXPECT_EQ(sorted(tokenFingerprints(token.modulePath())), sorted(stored));

        // The key is still waiting for its own certificate.
        issueOnToken(token.userPin());
        EXPECT_EQ(model.error(), "");
        const auto requests = submittedRequests(number);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], requests[1]);
        const auto issued = server.issuedCertificates(number);
        ASSERT_EQ(issued.size(), 1u);
        stored.push_back(fingerprintOfDer(issued[0]));
        EXPECT_EQ(sorted(tokenFingerprints(token.modulePath())), sorted(stored));
    }
    // One key per order: each retry reused its waiting key.
    EXPECT_EQ(privateKeys(), 2u);
}

TEST_F(IssuingToDevice, WaitingKeyOutlivesTheLookupOfAnotherOrder) {
    const std::uint64_t other = 3401;
    server.addOrder(order(other, FakeOrder::Kind::Hardware));
    model.setHardware(usableDevice(token.modulePath()).release());
    lookUp(kHardware);
    server.replyAfterHandlingOnce(kSubmission, CannedReply::cutShort());
    issueOnToken(token.userPin());
    ASSERT_TRUE(model.hasError());

    lookUp(other);
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "");

    lookUp(kHardware);
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "");
    const auto requests = submittedRequests(kHardware);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], requests[1]);
    // Two keys, one per order: the lookup of 3401 did not discard the waiting key of 1002.
    EXPECT_EQ(privateKeys(), 2u);
    const auto first = server.issuedCertificates(kHardware);
    const auto second = server.issuedCertificates(other);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(sorted(tokenFingerprints(token.modulePath())),
              sorted({fingerprintOfDer(first[0]), fingerprintOfDer(second[0])}));
}

TEST_F(IssuingToDevice, ClosingTheWindowMakesNoNewKeyOnTheToken) {
    lookUp(kHardware);
    model.setHardware(usableDevice(token.modulePath()).release());
    {
        StopRequested closing;
        issueOnToken(token.userPin());
    }
    EXPECT_TRUE(model.error().startsWith(QString::fromUtf8("Emissão interrompida"))) << model.error().toStdString();
    // No key was made on the token and nothing was submitted.
    EXPECT_EQ(privateKeys(), 0u);
    EXPECT_TRUE(submittedRequests().empty());
}

TEST_F(IssuingToDevice, ModuleIsOpenedOnlyByAnAbsolutePath) {
    // A path that the loader would resolve against the working directory.
    std::filesystem::create_symlink(token.modulePath(), settings.folder() / "modulo.so");
    lookUp(kHardware);
    // A relative module path, through the symlink created above; the attempt must fail before any
    // step is shown or any key made.
    model.setHardware(usableDevice("./modulo.so").release());
    issueOnToken(token.userPin());
    EXPECT_EQ(model.error(), "Module not loaded");
    EXPECT_EQ(model.hardwareEmissionProgress(), "");
    EXPECT_TRUE(submittedRequests().empty());
    EXPECT_EQ(privateKeys(), 0u);
}

}  // namespace
}  // namespace velko::test
