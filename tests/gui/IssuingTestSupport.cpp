/*
 * Gives the issuing GUI tests their plumbing: waiting on the model with the event loop running,
 * recording the model's signals as the wizard reads them, pointing the XDG desktop at a temporary
 * folder, signing the renewal text with a holder's PKCS#12 key, and reading public keys out of
 * files through the openssl command line. IssuingFixture ties these together: it starts the fake
 * server with four orders, names it in the settings, and offers lookUp and issueToFile, each of
 * which starts a model call and then blocks in waitUntilIdle until the background task reports it
 * is done. What the server recorded is the evidence the tests inspect: requestsFor filters the
 * requests by path, and submittedRequests pulls the csr form fields out of the submission step.
 */
#include "tests/gui/IssuingTestSupport.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <sstream>

#include <QTest>

#include "foundation/TextConversion.h"
#include "qavclient/Exchanges.h"
#include "qavclient/Transport.h"
#include "signer/ArchiveRepository.h"
#include "signer/Base64.h"
#include "signer/Certificate.h"
#include "signer/Cms.h"
#include "tests/support/SoftHsmToken.h"

namespace velko::test {

bool waitUntilIdle(IssuingOrderModel& model, int timeoutMs) {
    // The predicate is polled between event-loop rounds, so queued slots (WizardWatcher's among
    // them) run before this can return true.
    return QTest::qWaitFor([&model] { return !model.processingInBackground(); }, timeoutMs);
}

// context_ is the receiver context of both connections, so they are cut when the watcher and its
// context object go, and the lambdas never run on a destroyed watcher.
WizardWatcher::WizardWatcher(IssuingOrderModel& model) : context_(std::make_unique<QObject>()) {
    QObject::connect(&model, &IssuingOrderModel::processingInBackgroundChanged, context_.get(), [this, &model] {
        // Records the model's state as read at signal time, not a signal argument.
        processing_.push_back(model.processingInBackground());
        // One advance per drop to idle without an error: a lookup and then an issuance give true,
        // false, true, false and two advances.
        if (!model.processingInBackground() && !model.hasError()) ++advances_;
    });
    // Each emission appends the current text, so repeated steps show up as repeated entries.
    QObject::connect(&model, &IssuingOrderModel::hardwareEmissionProgressChanged, context_.get(),
                     [this, &model] { progress_.push_back(model.hardwareEmissionProgress()); });
}

TestDesktop::TestDesktop()
    : dir_("issuing-desktop"), config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()) {
    // Only the config folder is made: the desktop folder itself is left for the code under test to
    // find missing or create.
    std::filesystem::create_directories(dir_.path() / "config");
    // The default desktop name has a non-ASCII letter, so paths with accented characters are
    // exercised in every test.
    moveTo(dir_.path() / "Área de Trabalho");
}

void TestDesktop::moveTo(const std::filesystem::path& folder) {
    desktop_ = folder;
    // The whole file is rewritten each time, so only the last folder named is the desktop; the
    // folder goes in as an absolute path in quotes.
    writeFile(dir_.path() / "config" / "user-dirs.dirs",
              "# written by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"" + folder.string() +
                  "\"\n");
}

std::vector<std::string> TestDesktop::files() const {
    std::vector<std::string> names;
    // With the error_code overload a desktop folder that does not exist yields an empty list
    // instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(desktop_, ec)) names.push_back(entry.path().filename());
    // Sorted so that tests compare against a fixed vector whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
}

// The same pass phrase both exports the holder's PKCS#12 and opens it again below.
std::string renewalSignature(const TestCert& holder) { return renewalSignature(holder.pkcs12Der("renova"), "renova"); }

std::string renewalSignature(const std::string& pkcs12, const std::string& passPhrase) {
    std::istringstream der(pkcs12);
    signer::ArchiveRepository archive(der, L"");
    // The archive is unlocked with the pass phrase before its certificates and key are used for
    // signing.
    archive.login(toWide(passPhrase));
    std::optional<signer::Certificate> holder;
    // Returning Stop keeps the first end-entity certificate enumerated; any further ones are not
    // looked at.
    archive.forEachCertificate(signer::Repository::KindEndEntity, [&](const signer::Certificate& c) {
        holder = c;
        return signer::Repository::Then::Stop;
    });
    if (!holder) throw std::runtime_error("no holder certificate in the PKCS#12");
    // The signed content is the text the client library builds for this installer name, so the
    // server's renewal check sees what a real client would sign.
    std::istringstream content(qavclient::textToSign("VelkoInstaller"));
    std::ostringstream signedData;
    // Attached SignedData with SHA1 carries the content inside the result; the raw DER bytes are
    // then Base64-encoded for the form.
    signer::cmsSign(archive, *holder, signer::cmsAttached, "SHA1", content, signedData);
    const std::string bytes = signedData.str();
    return signer::base64Encode(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

Pkcs12Keys readPkcs12(const std::filesystem::path& file, const std::string& passPhrase) {
    // Both the path and the pass phrase go through shellQuote, so spaces such as those in the
    // tests' pass phrase survive the shell; -legacy lets OpenSSL 3 read PKCS#12 files with older
    // ciphers.
    const std::string open =
        "openssl pkcs12 -legacy -in " + shellQuote(file.string()) + " -passin " + shellQuote("pass:" + passPhrase);
    Pkcs12Keys keys;
    // The certificate's public key in PEM; the line below derives the public half of the private
    // key, so the two texts are equal exactly when key and certificate match.
    const CommandResult certificate = runCommand(open + " -nokeys -clcerts | openssl x509 -noout -pubkey");
    const CommandResult key = runCommand(open + " -nocerts -nodes | openssl pkey -pubout");
    // A field stays empty when its pipeline fails, so a missing key shows as "" rather than as an
    // exception.
    if (certificate.status == 0) keys.certificateKey = certificate.output;
    if (key.status == 0) keys.privateKey = key.output;
    return keys;
}

std::unique_ptr<HardwareModel> usableDevice(const std::string& modulePath, const QString& manufacturer,
                                            const QString& model) {
    auto device = std::make_unique<HardwareModel>();
    device->detected = true;
    device->libraryPath = QString::fromStdString(modulePath);
    device->manufacturer = manufacturer;
    device->model = model;
    device->type = HardwareModel::Token;
    device->initialized = true;
    device->supportsV2 = true;
    return device;
}

// settings is built from server.url(), which works because members are initialized in declaration
// order and server is declared first.
IssuingFixture::IssuingFixture() : settings(server.url()) {
    using Kind = FakeOrder::Kind;
    // Each of the four demo numbers is registered with its kind through order(), so tests can
    // rebuild the same order later.
    for (const auto& [number, kind] : {std::pair{kSoftware, Kind::Software}, std::pair{kHardware, Kind::Hardware},
                                       std::pair{kRenewal, Kind::Renewal},
                                       std::pair{kHardwareRenewal, Kind::HardwareRenewal}}) {
        server.addOrder(order(number, kind));
    }
}

FakeOrder IssuingFixture::order(std::uint64_t number, FakeOrder::Kind kind) const {
    FakeOrder order;
    order.number = number;
    order.kind = kind;
    // The certificate id is derived from the number: 1003 gives "CERT-1003".
    order.certId = "CERT-" + std::to_string(number);
    order.singleRequest = true;
    // Only renewal kinds get a signature check, built from the order's cpf field.
    if (order.renewal()) order.checkRenewalSignature = issuance::renewalSignatureCheck(order.cpf);
    return order;
}

void IssuingFixture::lookUp(std::uint64_t number, const QString& code1, const QString& code2) {
    model.getOrderDetail(QString::number(number), code1, code2);
    // A fatal gtest assertion in a helper returns only from the helper; the calling test goes on
    // unless it checks for failure itself.
    ASSERT_TRUE(waitUntilIdle(model));
}

void IssuingFixture::issueToFile(const QString& passPhrase) {
    // The pass phrase is passed twice, as the phrase and as its confirmation.
    model.emitOnAFile(passPhrase, passPhrase);
    ASSERT_TRUE(waitUntilIdle(model));
}

std::vector<RecordedRequest> IssuingFixture::requestsFor(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : server.requests()) {
        // Requests are kept in the order the server recorded them, so index 0 is the first
        // attempt.
        if (request.path == path) out.push_back(request);
    }
    return out;
}

namespace {

// The "csr" values of the submissions, of one order or (none) of all.
std::vector<std::string> csrsOf(const std::vector<RecordedRequest>& submissions,
                                std::optional<std::uint64_t> number) {
    std::vector<std::string> csrs;
    for (const auto& request : submissions) {
        std::string orderId;
        std::optional<std::string> csr;
        // If a form repeats a name, the last value wins.
        for (const auto& [name, value] : request.form) {
            if (name == "orderId") orderId = value;
            if (name == "csr") csr = value;
        }
        // Requests without a csr field are skipped; the order is matched as decimal text, so
        // number 1001 matches orderId "1001".
        if (csr && (!number || orderId == std::to_string(*number))) csrs.push_back(*csr);
    }
    return csrs;
}

}  // namespace

std::vector<std::string> IssuingFixture::submittedRequests() const {
    // Every submission to step 4 of any order, in arrival order.
    return csrsOf(requestsFor("/cliente/emissao/passo/4"), std::nullopt);
}

std::vector<std::string> IssuingFixture::submittedRequests(std::uint64_t number) const {
    return csrsOf(requestsFor("/cliente/emissao/passo/4"), number);
}

ScopedExchangeTimeout::ScopedExchangeTimeout(std::chrono::milliseconds timeout)
    : previous_(qavclient::exchangeTimeout()) {
    qavclient::setExchangeTimeout(timeout);
}

ScopedExchangeTimeout::~ScopedExchangeTimeout() { qavclient::setExchangeTimeout(previous_); }

std::string publicKeyOfDer(const std::string& der) {
    TempDir dir("issued-der");
    // The DER goes through a temporary file because the openssl tool reads it from a path; the
    // folder lives only for this call.
    writeFile(dir / "issued.der", der);
    const CommandResult result =
        runCommand("openssl x509 -inform DER -in " + shellQuote((dir / "issued.der").string()) + " -noout -pubkey");
    // An empty string on failure, as for readPkcs12.
    return result.status == 0 ? result.output : std::string();
}

}  // namespace velko::test
