#pragma once

// Helpers of the issuing tests: waiting for the model's task with the event
// loop running, watching what the wizard would read at each signal, a desktop
// of the test's own, the renewal signature of a holder certificate, and what
// the OpenSSL tool reads out of an issued PKCS#12 file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include "gui/HardwareModel.h"
#include "gui/IssuingOrderModel.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/FakeIssuanceServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test {

// Runs the event loop until the model's task (if any) has ended and its last
// update arrived; false when that takes longer than the time-out.
bool waitUntilIdle(IssuingOrderModel& model, int timeoutMs = 120000);

// What the issuing wizard reads when the model signals: it moves on one slide
// each time processingInBackground drops while hasError is false.
class WizardWatcher {
public:
    explicit WizardWatcher(IssuingOrderModel& model);
    int advances() const { return advances_; }
    // hardwareEmissionProgress at each of its signals.
    const std::vector<QString>& progress() const { return progress_; }
    // processingInBackground at each of its signals.
    const std::vector<bool>& processing() const { return processing_; }

private:
    int advances_ = 0;
    std::vector<QString> progress_;
    std::vector<bool> processing_;
    std::unique_ptr<QObject> context_;
};

// A desktop folder of the test's own, named in the XDG user dirs of a
// configuration folder of its own. The folder itself is not made.
class TestDesktop {
public:
    TestDesktop();
    const std::filesystem::path& path() const { return desktop_; }
    // Names another folder as the desktop from now on.
    void moveTo(const std::filesystem::path& folder);
    // The files in the desktop folder, by name.
    std::vector<std::string> files() const;

private:
    TempDir dir_;
    ScopedEnv config_;
    std::filesystem::path desktop_;
};

// What a certificate-detail screen sends for a renewal: the Base64 of a CMS
// SignedData over the client's text to sign, made with the holder's key.
std::string renewalSignature(const TestCert& holder);
// The same with the holder's certificate and key from PKCS#12 DER.
std::string renewalSignature(const std::string& pkcs12, const std::string& passPhrase);

// The public key (PEM) of the certificate and of the private key in a PKCS#12
// file opened by the OpenSSL tool with the pass phrase; empty when it fails.
struct Pkcs12Keys {
    std::string certificateKey;
    std::string privateKey;
};
Pkcs12Keys readPkcs12(const std::filesystem::path& file, const std::string& passPhrase);

// The public key (PEM) of a DER certificate, through the OpenSSL tool.
std::string publicKeyOfDer(const std::string& der);

// The issuance exchanges' time-out, shortened for the object's life.
class ScopedExchangeTimeout {
public:
    explicit ScopedExchangeTimeout(std::chrono::milliseconds timeout);
    ~ScopedExchangeTimeout();
    ScopedExchangeTimeout(const ScopedExchangeTimeout&) = delete;
    ScopedExchangeTimeout& operator=(const ScopedExchangeTimeout&) = delete;

private:
    std::chrono::milliseconds previous_;
};

// A detected, usable device on the module, as a detection reports it.
std::unique_ptr<HardwareModel> usableDevice(const std::string& modulePath, const QString& manufacturer = "Velko",
                                            const QString& model = "Token de Teste");

// The fake server with the demo's four orders (software 1001, hardware 1002,
// renewals 1003 and 1004, each refusing a second request for another key and
// checking renewal signatures), the settings file naming it, a desktop of the
// test's own and the model, watched as the wizard would.
class IssuingFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t kSoftware = 1001;
    static constexpr std::uint64_t kHardware = 1002;
    static constexpr std::uint64_t kRenewal = 1003;
    static constexpr std::uint64_t kHardwareRenewal = 1004;

    IssuingFixture();

    // An order of the server (as it was added) by number.
    FakeOrder order(std::uint64_t number, FakeOrder::Kind kind = FakeOrder::Kind::Software) const;
    // Looks the order up with the codes 1111 and 2222 and waits for the answer.
    void lookUp(std::uint64_t number, const QString& code1 = "1111", const QString& code2 = "2222");
    void issueToFile(const QString& passPhrase);
    // The requests the server received for the path, in order.
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    // The requests of the certificate-request submissions ("csr" values).
    std::vector<std::string> submittedRequests() const;
    // Those of one order.
    std::vector<std::string> submittedRequests(std::uint64_t number) const;

    FakeIssuanceServer server;
    ScopedIssuanceSettings settings;
    TestDesktop desktop;
    IssuingOrderModel model;  // before the server goes, the model waits for its task
    WizardWatcher wizard{model};
};

inline const QString kStep1 = QString::fromUtf8("Passo 1 de 4: Autenticando-se ao dispositivo.");
inline const QString kStep2 = QString::fromUtf8(
    "Passo 2 de 4: Gerando o par de chaves, pública e privada, e montando requisição de certificado.");
inline const QString kStep3 = QString::fromUtf8("Passo 3 de 4: Enviando requisição de certificado para o QAV.");
inline const QString kStep4 = QString::fromUtf8("Passo 4 de 4: Adicionando o novo certificado no dispositivo.");

}  // namespace velko::test
