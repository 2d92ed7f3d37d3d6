/*
 * Fills the detail panel's texts from a certificate looked up by fingerprint in the system
 * repository, and runs signature tests with it. Slow work runs on std::async tasks that touch no
 * model member; each task emits through relay_, whose queued connections deliver the result to
 * finishKeyCheck or finishSignatureTest on the GUI thread. A generation counter drops private-key
 * answers for a certificate no longer shown. At most one key check runs at a time, and only the
 * newest waiting request is kept. Changes of signingInBackground drive signingStatus, which pushes
 * and pops the wait cursor.
 */
#include "gui/CertificateDetailModel.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QMetaType>
#include <QStringList>

#include "foundation/Logger.h"
#include "gui/CertificateDetailModelSupport.h"
#include "qavclient/Exchanges.h"
#include "signer/Base64.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"

using velko::signer::Certificate;
using velko::signer::CertificateDetail;
using velko::signer::KnownRootTable;
using velko::signer::SystemRepository;

// What a signature test ends with, handed from the worker to the GUI thread.
struct SignatureTestOutcome {
    bool success = false;
    QString signMessage;
    QString stampVerification;
    QString policiesVerification;
    bool error = false;
    QString errorMessage;
};
// Together with the qRegisterMetaType calls in the constructor, this lets the outcome travel by
// value through a queued connection.
Q_DECLARE_METATYPE(SignatureTestOutcome)

// A private-key check's answer for the detail of one generation.
struct PrivateKeyAnswer {
    // Compared with detailGeneration_ in finishKeyCheck; an answer with another number is dropped.
    std::uint64_t generation = 0;
    bool hasPrivateKey = false;
};
Q_DECLARE_METATYPE(PrivateKeyAnswer)

// Lives on the GUI thread; workers emit its signals, which reach the model queued.
class CertificateDetailWorkerRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted on a worker thread; the relay lives on the GUI thread, so the queued connections run
    // the model's handlers there.
    void signatureTestFinished(SignatureTestOutcome outcome);
    void privateKeyChecked(PrivateKeyAnswer answer);
};

namespace {

// The name passed to textToSign in sign().
const char* const kProductName = "VelkoInstaller";

QString waitingText() { return QStringLiteral("<em>Aguarde...</em>"); }

QString rootFamilyText(int family) {
    switch (family) {
    case velko::signer::RootFamilyIcpBrasil: return QStringLiteral("ICP-Brasil");
    case velko::signer::RootFamilyCommercial: return QStringLiteral("Symantec");
    // RootFamilyUnknown and any value not listed above read as unknown.
    default: return QStringLiteral("(Desconhecido)");
    }
}

// The signature test of `content` with the certificate of `fingerprint`.
// Never throws: every failure is an outcome with an error text.
SignatureTestOutcome runSignatureTest(const std::string& fingerprint, const std::string& content,
                                      const KnownRootTable& roots, bool reportTrust) {
    SignatureTestOutcome outcome;
    try {
        // Each call opens its own repository, so a worker shares no repository object with the GUI
        // thread.
        SystemRepository repository;
        const Certificate certificate = repository.findByFingerprint(velko::signer::normalizeFingerprint(fingerprint));
        std::istringstream input(content, std::ios::binary);
        std::ostringstream signedData(std::ios::binary);
        // An attached CMS signature with SHA1 of the whole content; the signed bytes collect in
        // signedData and are verified next.
        velko::signer::cmsSign(repository, certificate, velko::signer::cmsAttached, "SHA1", input, signedData);
        const std::string signedBytes = signedData.str();
        std::istringstream verifyInput(signedBytes, std::ios::binary);
        const velko::signer::CmsVerificationResult result =
            velko::signer::cmsVerify(repository, verifyInput, false, roots);
        // A signature that fails verification gives error with the library's message; success
        // stays false and signMessage empty.
        if (!result.verified) {
            outcome.error = true;
            outcome.errorMessage = velko::gui::fromLibraryWideText(result.message);
            return outcome;
        }
        outcome.success = true;
        outcome.signMessage = QString::fromStdString(
            velko::signer::base64Encode(std::vector<unsigned char>(signedBytes.begin(), signedBytes.end())));
        // Only signAndVerify asks for the trust report; sign() passes false and leaves both texts
        // empty.
        if (reportTrust) {
            // The result's sets have no order; the smallest family and sorted
            // policies make the report the same on every run.
            const auto& families = result.rootFamilies;
            // A result without families reads as unknown rather than failing on an empty set.
            outcome.stampVerification =
                rootFamilyText(families.empty() ? velko::signer::RootFamilyUnknown
                                                : *std::min_element(families.begin(), families.end()));
            std::vector<std::wstring> policies(result.policies.begin(), result.policies.end());
            std::sort(policies.begin(), policies.end());
            // Each policy is HTML-escaped because policiesVerification is shown as HTML, one
            // policy per line through <br>.
            QStringList escaped;
            for (const std::wstring& policy : policies)
                escaped << velko::gui::fromLibraryWideText(policy).toHtmlEscaped();
            outcome.policiesVerification = escaped.join(QStringLiteral("<br>"));
        }
    } catch (const std::exception& e) {
        // Reset to defaults first, so fields filled before the throw are not shown alongside the
        // error.
        outcome = SignatureTestOutcome{};
        outcome.error = true;
        outcome.errorMessage = velko::gui::fromLibraryText(e.what());
    } catch (...) {
        outcome = SignatureTestOutcome{};
        outcome.error = true;
        outcome.errorMessage = QStringLiteral("Exceção desconhecida.");
    }
    return outcome;
}

// Never throws: a check that fails answers "no key", and the failure is logged.
bool checkPrivateKey(const std::string& fingerprint) {
    try {
        SystemRepository repository;
        return repository.hasPrivateKey(repository.findByFingerprint(fingerprint));
    } catch (...) {
        velko::gui::logCurrentException("CertificateDetailModel");
    }
    return false;
}

}  // namespace

CertificateDetailModel::CertificateDetailModel(QObject* parent)
    : CertificateDetailModel(velko::signer::knownRoots(), parent) {}

CertificateDetailModel::CertificateDetailModel(KnownRootTable roots, QObject* parent)
    : QObject(parent),
      roots_(std::make_shared<const KnownRootTable>(std::move(roots))),
      relay_(new CertificateDetailWorkerRelay(this)) {
    // Registration is needed before the first queued emission of these types.
    qRegisterMetaType<SignatureTestOutcome>();
    qRegisterMetaType<PrivateKeyAnswer>();
    // A direct connection: every change of signingInBackground updates the cursor at once.
    connect(this, &CertificateDetailModel::signingInBackgroundChanged, this, &CertificateDetailModel::signingStatus);
    // Queued, so the handler runs on this object's thread even though the emission comes from a
    // worker.
    connect(
        relay_, &CertificateDetailWorkerRelay::signatureTestFinished, this,
        [this](const SignatureTestOutcome& outcome) { finishSignatureTest(outcome); }, Qt::QueuedConnection);
    connect(
        relay_, &CertificateDetailWorkerRelay::privateKeyChecked, this,
        [this](const PrivateKeyAnswer& answer) { finishKeyCheck(answer); }, Qt::QueuedConnection);
}

CertificateDetailModel::~CertificateDetailModel() {
    // The workers emit through relay_, a child that lives until ~QObject.
    if (signatureTask_.valid()) signatureTask_.wait();
    if (keyCheckTask_.valid()) keyCheckTask_.wait();
    // Without an application object the override cursor cannot be restored; the count is left as
    // it is.
    if (QGuiApplication::instance()) {
        for (; pushedCursors_ > 0; --pushedCursors_) QGuiApplication::restoreOverrideCursor();
    }
}

// ---------------------------------------------------------------------------
// Field formatting

std::string CertificateDetailModel::formatDate(const std::string& date) {
    // For example "25121980" becomes "25/12/1980"; "" or "1980" come back unchanged.
    if (date.size() != 8) return date;
    return date.substr(0, 2) + "/" + date.substr(2, 2) + "/" + date.substr(4);
}

std::string CertificateDetailModel::formatCpf(const std::string& cpf) {
    // A value longer than 11 characters is not cut. For example "1234567890" is filled to
    // "01234567890", and the three inserts make "012.345.678-90"; an empty text gives
    // "000.000.000-00".
    std::string text = std::string(cpf.size() < 11 ? 11 - cpf.size() : 0, '0') + cpf;
    text.insert(3, ".");
    text.insert(7, ".");
    text.insert(11, "-");
    return text;
}

std::string CertificateDetailModel::formatCnpj(const std::string& cnpj) {
    // For example "12345678000195": a dot at 2, a dot at 6, a slash at 10 and a dash at 15 give
    // "12.345.678/0001-95". Shorter values are zero-filled first.
    std::string text = std::string(cnpj.size() < 14 ? 14 - cnpj.size() : 0, '0') + cnpj;
    text.insert(2, ".");
    text.insert(6, ".");
    text.insert(10, "/");
    text.insert(15, "-");
    return text;
}

std::string CertificateDetailModel::stripLeadingZeros(const std::string& text) {
    // "000123" gives "123"; an empty text, or one of zeros only, gives "".
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// ---------------------------------------------------------------------------
// Detail

void CertificateDetailModel::clearDetail() {
    // With no detail, a key-check answer that arrives late finds nothing to update.
    detail_.reset();
    for (QString* text : {&issuedBy_, &issuedTo_, &serialNumber_, &validSince_, &validUntil_, &email_, &keyUsages_,
                          &policies_, &privateKey_, &stamp_, &fingerprint_})
        text->clear();
    // Both kinds: a screen that shows one block whenever the other flag is
    // false must not show another certificate's holder.
    ecpf_ = false;
    ecnpj_ = false;
    for (QString* text : {&ecpfBirthDate_, &ecpfCpf_, &ecpfPisPasep_, &ecpfRg_, &ecpfExpedidor_, &ecpfCei_,
                          &ecpfVoterRegInscricao_, &ecpfVoterRegZona_, &ecpfVoterRegSecao_, &ecpfVoterRegMunicipio_,
                          &ecnpjBirthDate_, &ecnpjCpf_, &ecnpjPisPasep_, &ecnpjRg_, &ecnpjExpedidor_,
                          &ecnpjRepresentativeName_, &ecnpjCnpj_, &ecnpjCei_})
        text->clear();
}

void CertificateDetailModel::updateDetail(QString fingerprint) {
    using velko::gui::fromLibraryText;
    using velko::gui::fromLibraryWideText;
    // Bumped before any lookup, so an answer still on its way for the previous certificate is
    // dropped.
    ++detailGeneration_;
    clearDetail();
    try {
        SystemRepository repository;
        const Certificate certificate =
            repository.findByFingerprint(velko::signer::normalizeFingerprint(fingerprint.toStdString()));
        detail_ = certificate.getDetail();
        const CertificateDetail& detail = *detail_;

        privateKey_ = waitingText();
        // Replaces any older waiting request: only the newest certificate's check is worth
        // running.
        pendingKeyCheck_ = PendingKeyCheck{detail.fingerprint, detailGeneration_};
        // While a check runs, the request waits, and finishKeyCheck starts it once the running one
        // has answered.
        if (!keyCheckRunning_) startPendingKeyCheck();

        // Worked out here on the GUI thread, unlike the private-key check.
        stamp_ = rootFamilyText(velko::signer::knownRootFamily(repository, certificate, *roots_));
        issuedBy_ = QString::fromStdString(detail.issuer);
        issuedTo_ = QString::fromStdString(detail.subject);
        serialNumber_ = QString::fromStdString(detail.serial);
        validSince_ = QString::fromStdString(detail.validity.getBeginString("%d/%m/%Y"));
        validUntil_ = QString::fromStdString(detail.validity.getEndString("%d/%m/%Y"));
        email_ = QString::fromStdString(detail.email);
        QStringList usages;
        for (const std::string& usage : detail.keyUsages) usages << QString::fromStdString(usage);
        keyUsages_ = usages.join(QLatin1Char('\n'));
        QStringList policies;
        for (const std::wstring& policy : detail.policies) policies << fromLibraryWideText(policy);
        policies_ = policies.join(QLatin1Char('\n'));
        fingerprint_ = QString::fromStdString(detail.fingerprint);

        // At most one flag is true; a holder kind that is neither leaves both blocks hidden.
        ecpf_ = detail.holderKind == CertificateDetail::PersonHolder;
        ecnpj_ = detail.holderKind == CertificateDetail::CompanyHolder;
        if (const auto person = detail.person()) {
            ecpfBirthDate_ = fromLibraryText(formatDate(person->birthDate));
            ecpfCpf_ = fromLibraryText(formatCpf(person->cpf));
            ecpfPisPasep_ = fromLibraryText(person->pisPasep);
            ecpfRg_ = fromLibraryText(stripLeadingZeros(person->rg));
            ecpfExpedidor_ = fromLibraryText(person->expedidor);
            ecpfCei_ = fromLibraryText(person->cei);
            ecpfVoterRegInscricao_ = fromLibraryText(person->voterRegInscricao);
            ecpfVoterRegZona_ = fromLibraryText(person->voterRegZona);
            ecpfVoterRegSecao_ = fromLibraryText(person->voterRegSecao);
            ecpfVoterRegMunicipio_ = fromLibraryText(person->voterRegMunicipio);
        } else if (const auto company = detail.company()) {
            ecnpjBirthDate_ = fromLibraryText(formatDate(company->birthDate));
            ecnpjCpf_ = fromLibraryText(formatCpf(company->cpf));
            ecnpjPisPasep_ = fromLibraryText(company->pisPasep);
            ecnpjRg_ = fromLibraryText(stripLeadingZeros(company->rg));
            ecnpjExpedidor_ = fromLibraryText(company->expedidor);
            ecnpjRepresentativeName_ = fromLibraryText(company->representativeName);
            ecnpjCnpj_ = fromLibraryText(formatCnpj(company->cnpj));
            ecnpjCei_ = fromLibraryText(company->cei);
        }
    } catch (...) {
        velko::gui::logCurrentException("CertificateDetailModel");
        ++detailGeneration_;  // a key check already asked for belongs to nothing shown
        pendingKeyCheck_.reset();
        // Empties the fields this try may already have filled.
        clearDetail();
        emit detailsChanged();
        return;
    }
    emit detailsChanged();
    // Sent only on success, with the fingerprint as passed in, not normalized.
    emit chainUpdated(fingerprint);
}

void CertificateDetailModel::startPendingKeyCheck() {
    // Precondition: a request is waiting. It is taken out before starting, so the same request
    // cannot start twice.
    const PendingKeyCheck check = *pendingKeyCheck_;
    pendingKeyCheck_.reset();
    try {
        // The worker gets the relay pointer and a copy of the request only; the model itself is
        // never touched off the GUI thread.
        keyCheckTask_ = std::async(std::launch::async, [relay = relay_, check] {
            emit relay->privateKeyChecked(PrivateKeyAnswer{check.generation, checkPrivateKey(check.fingerprint)});
        });
        keyCheckRunning_ = true;
    } catch (const std::exception& e) {  // no thread could be started
        VELKO_LOG_FAILURE(e);
        // Answers at once with "no key". keyCheckRunning_ stays false, and no new check starts
        // because the waiting request was already taken.
        finishKeyCheck(PrivateKeyAnswer{check.generation, false});
    }
}

void CertificateDetailModel::finishKeyCheck(const PrivateKeyAnswer& answer) {
    keyCheckRunning_ = false;
    if (keyCheckTask_.valid()) keyCheckTask_.wait();  // its last step was the emission that brought us here
    keyCheckTask_ = {};
    // Applied only to the detail it was asked for and only while a detail is shown; otherwise the
    // answer is dropped.
    if (answer.generation == detailGeneration_ && detail_) {
        // Created on first use, so the detail records the answer even when the repository gave no
        // such part.
        if (!detail_->fromRepository) detail_->fromRepository = std::make_shared<CertificateDetail::DetailFromRepository>();
        detail_->fromRepository->hasPrivateKey = answer.hasPrivateKey;
        privateKey_ = answer.hasPrivateKey ? QStringLiteral("SIM") : QStringLiteral("NÃO");
        emit detailsChanged();
    }
    // Starting the next check only here keeps at most one check running at a time.
    if (pendingKeyCheck_) startPendingKeyCheck();
}

// ---------------------------------------------------------------------------
// Signature test

void CertificateDetailModel::clearSignResults() {
    signSuccess_ = false;
    signMessage_.clear();
    stampVerification_.clear();
    policiesVerification_.clear();
    signError_ = false;
    errorMessage_.clear();
    emit signSuccessChanged();
    emit signErrorChanged();
}

void CertificateDetailModel::applySignResults(const SignatureTestOutcome& outcome) {
    signSuccess_ = outcome.success;
    signMessage_ = outcome.signMessage;
    stampVerification_ = outcome.stampVerification;
    policiesVerification_ = outcome.policiesVerification;
    signError_ = outcome.error;
    errorMessage_ = outcome.errorMessage;
    emit signSuccessChanged();
    emit signErrorChanged();
}

void CertificateDetailModel::setSigningInBackground(bool running) {
    // Emits even when the value does not change; signingStatus copes with this because it pushes a
    // cursor only when none is pushed.
    signingInBackground_ = running;
    emit signingInBackgroundChanged();
}

void CertificateDetailModel::signAndVerify(QString message) {
    // A second test would overwrite signatureTask_ while the first is still running.
    if (signatureTestRunning_) {
        velko::logMessage("CertificateDetailModel: a signature test is running; the new one is refused");
        return;
    }
    clearSignResults();
    setSigningInBackground(true);
    // An empty text fails at once without a thread; signingInBackground still goes true and then
    // false, so the cursor is pushed and popped again.
    if (message.isEmpty()) {
        SignatureTestOutcome outcome;
        outcome.error = true;
        outcome.errorMessage = QStringLiteral("Não há texto a ser assinado!");
        applySignResults(outcome);
        setSigningInBackground(false);
        return;
    }
    try {
        // Copies of the fingerprint and text, and a share of the root table, keep the worker
        // independent of later changes to the model.
        signatureTask_ = std::async(std::launch::async, [relay = relay_, fingerprint = fingerprint_.toStdString(),
                                                         content = message.toStdString(), roots = roots_] {
            emit relay->signatureTestFinished(runSignatureTest(fingerprint, content, *roots, true));
        });
        // Set only once the task exists; finishSignatureTest clears it when the result reaches
        // this thread.
        signatureTestRunning_ = true;
    } catch (const std::exception& e) {  // no thread could be started
        SignatureTestOutcome outcome;
        outcome.error = true;
        outcome.errorMessage = velko::gui::fromLibraryText(e.what());
        applySignResults(outcome);
        setSigningInBackground(false);
    }
}

void CertificateDetailModel::finishSignatureTest(const SignatureTestOutcome& outcome) {
    // Clearing this flag lets the next signAndVerify or sign() run.
    signatureTestRunning_ = false;
    if (signatureTask_.valid()) signatureTask_.wait();  // its last step was the emission that brought us here
    signatureTask_ = {};
    applySignResults(outcome);
    setSigningInBackground(false);
}

void CertificateDetailModel::sign() {
    // Cleared even when the request is refused, so the refusal is the only result shown.
    clearSignResults();
    if (signatureTestRunning_) {
        // Its result would arrive after this one and replace it.
        SignatureTestOutcome refused;
        refused.error = true;
        refused.errorMessage = QStringLiteral("Aguarde o fim do teste de assinatura em andamento.");
        applySignResults(refused);
        return;
    }
    // Runs synchronously on the calling thread, so the screen waits until the signature and its
    // check are done.
    applySignResults(runSignatureTest(fingerprint_.toStdString(), velko::qavclient::textToSign(kProductName), *roots_,
                                      false));
}

void CertificateDetailModel::signingStatus() {
    if (signingInBackground_) {
        // At most one cursor is pushed, however often the flag is set to true.
        if (pushedCursors_ == 0) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            ++pushedCursors_;
        }
        return;
    }
    // Pops every cursor the model pushed.
    for (; pushedCursors_ > 0; --pushedCursors_) QGuiApplication::restoreOverrideCursor();
}

#include "CertificateDetailModel.moc"
