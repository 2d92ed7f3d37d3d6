#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "signer/CertificateDetail.h"
#include "signer/Cms.h"

class CertificateDetailWorkerRelay;
struct SignatureTestOutcome;
struct PrivateKeyAnswer;

// The certificate shown in the detail panel, and the signature test run with
// it. Every text is plain text for the screens, except `privateKey` and
// `policiesVerification`, which are HTML whose variable parts are escaped.
//
// Background work (the signature test of signAndVerify and the private-key
// check of updateDetail) hands its results to the GUI thread through queued
// signals; the model waits for it when destroyed.
class CertificateDetailModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stage MEMBER stage_ NOTIFY stageChanged)
    Q_PROPERTY(bool signSuccess MEMBER signSuccess_ NOTIFY signSuccessChanged)
    Q_PROPERTY(QString signMessage MEMBER signMessage_ NOTIFY signSuccessChanged)
    Q_PROPERTY(QString stampVerification MEMBER stampVerification_ NOTIFY signSuccessChanged)
    Q_PROPERTY(QString policiesVerification MEMBER policiesVerification_ NOTIFY signSuccessChanged)
    Q_PROPERTY(bool signError MEMBER signError_ NOTIFY signErrorChanged)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage_ NOTIFY signErrorChanged)
    Q_PROPERTY(bool signingInBackground MEMBER signingInBackground_ NOTIFY signingInBackgroundChanged)
    Q_PROPERTY(QString issuedBy MEMBER issuedBy_ NOTIFY detailsChanged)
    Q_PROPERTY(QString issuedTo MEMBER issuedTo_ NOTIFY detailsChanged)
    Q_PROPERTY(QString serialNumber MEMBER serialNumber_ NOTIFY detailsChanged)
    Q_PROPERTY(QString validSince MEMBER validSince_ NOTIFY detailsChanged)
    Q_PROPERTY(QString validUntil MEMBER validUntil_ NOTIFY detailsChanged)
    Q_PROPERTY(QString email MEMBER email_ NOTIFY detailsChanged)
    Q_PROPERTY(QString keyUsages MEMBER keyUsages_ NOTIFY detailsChanged)
    Q_PROPERTY(QString policies MEMBER policies_ NOTIFY detailsChanged)
    Q_PROPERTY(QString privateKey MEMBER privateKey_ NOTIFY detailsChanged)
    Q_PROPERTY(QString stamp MEMBER stamp_ NOTIFY detailsChanged)
    Q_PROPERTY(QString fingerprint MEMBER fingerprint_ NOTIFY detailsChanged)
    Q_PROPERTY(bool ecpf MEMBER ecpf_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfBirthDate MEMBER ecpfBirthDate_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfCpf MEMBER ecpfCpf_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfPisPasep MEMBER ecpfPisPasep_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfRg MEMBER ecpfRg_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfExpedidor MEMBER ecpfExpedidor_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfCei MEMBER ecpfCei_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfVoterRegInscricao MEMBER ecpfVoterRegInscricao_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfVoterRegZona MEMBER ecpfVoterRegZona_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfVoterRegSecao MEMBER ecpfVoterRegSecao_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecpfVoterRegMunicipio MEMBER ecpfVoterRegMunicipio_ NOTIFY detailsChanged)
    Q_PROPERTY(bool ecnpj MEMBER ecnpj_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjBirthDate MEMBER ecnpjBirthDate_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjCpf MEMBER ecnpjCpf_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjPisPasep MEMBER ecnpjPisPasep_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjRg MEMBER ecnpjRg_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjExpedidor MEMBER ecnpjExpedidor_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjRepresentativeName MEMBER ecnpjRepresentativeName_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjCnpj MEMBER ecnpjCnpj_ NOTIFY detailsChanged)
    Q_PROPERTY(QString ecnpjCei MEMBER ecnpjCei_ NOTIFY detailsChanged)

public:
    explicit CertificateDetailModel(QObject* parent = nullptr);
    // With another table of recognised roots than the library's own.
    CertificateDetailModel(velko::signer::KnownRootTable roots, QObject* parent);
    // Waits for the background work still running.
    ~CertificateDetailModel() override;

    // ddmmyyyy -> dd/mm/yyyy; any other length unchanged.
    static std::string formatDate(const std::string& date);
    // Zero-filled to 11 digits: ddd.ddd.ddd-dd.
    static std::string formatCpf(const std::string& cpf);
    // Zero-filled to 14 digits: dd.ddd.ddd/dddd-dd.
    static std::string formatCnpj(const std::string& cnpj);
    static std::string stripLeadingZeros(const std::string& text);

signals:
    void stageChanged();
    void signSuccessChanged();
    void signErrorChanged();
    void chainUpdated(QString fingerprintQStr);
    void signingInBackgroundChanged();
    void detailsChanged();

public slots:
    // Shows the certificate; one that cannot be found or read empties the panel.
    void updateDetail(QString fingerprint);
    // Starts the signature test of the text with the shown certificate and
    // returns at once. Refused while a test runs.
    void signAndVerify(QString message);
    // Busy cursor while signingInBackground; at most one pushed by the model.
    void signingStatus();
    // The renewal's signature of the fixed text, on the calling thread. Every
    // earlier result is cleared first: signSuccess is true only for this
    // signature.
    void sign();

private:
    struct PendingKeyCheck {
        std::string fingerprint;
        std::uint64_t generation = 0;
    };

    void clearSignResults();
    void applySignResults(const SignatureTestOutcome& outcome);
    void setSigningInBackground(bool running);
    void finishSignatureTest(const SignatureTestOutcome& outcome);
    void clearDetail();
    void startPendingKeyCheck();
    void finishKeyCheck(const PrivateKeyAnswer& answer);

    int stage_ = 0;
    bool signSuccess_ = false;
    QString signMessage_;
    QString stampVerification_;
    QString policiesVerification_;
    bool signError_ = false;
    QString errorMessage_;
    bool signingInBackground_ = false;
    QString issuedBy_;
    QString issuedTo_;
    QString serialNumber_;
    QString validSince_;
    QString validUntil_;
    QString email_;
    QString keyUsages_;
    QString policies_;
    QString privateKey_;
    QString stamp_;
    QString fingerprint_;
    bool ecpf_ = false;
    QString ecpfBirthDate_;
    QString ecpfCpf_;
    QString ecpfPisPasep_;
    QString ecpfRg_;
    QString ecpfExpedidor_;
    QString ecpfCei_;
    QString ecpfVoterRegInscricao_;
    QString ecpfVoterRegZona_;
    QString ecpfVoterRegSecao_;
    QString ecpfVoterRegMunicipio_;
    bool ecnpj_ = false;
    QString ecnpjBirthDate_;
    QString ecnpjCpf_;
    QString ecnpjPisPasep_;
    QString ecnpjRg_;
    QString ecnpjExpedidor_;
    QString ecnpjRepresentativeName_;
    QString ecnpjCnpj_;
    QString ecnpjCei_;

    std::shared_ptr<velko::signer::CertificateDetail> detail_;
    std::shared_ptr<const velko::signer::KnownRootTable> roots_;
    CertificateDetailWorkerRelay* relay_ = nullptr;  // child: outlives the workers, which the destructor awaits

    std::future<void> signatureTask_;
    bool signatureTestRunning_ = false;  // until its result reached this thread

    std::future<void> keyCheckTask_;
    bool keyCheckRunning_ = false;
    std::optional<PendingKeyCheck> pendingKeyCheck_;  // the newest request waiting for the running check
    std::uint64_t detailGeneration_ = 0;              // answers for an older detail are dropped

    int pushedCursors_ = 0;
};
