/*
 * Shows the certification chain of one certificate, found by fingerprint, as a single column of
 * subjects. loadChain refills the rows through the shared reload, and loadSelectedCertificate
 * reports a chain row's fingerprint through detailUpdated.
 */
#include "gui/ChainTableModel.h"

#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/SystemRepository.h"

using velko::signer::Certificate;
using velko::signer::CertificateDetail;

ChainTableModel::ChainTableModel(QObject* parent) : CertificateRowsModel(1, parent) {}

ChainTableModel::~ChainTableModel() = default;

QVariant ChainTableModel::data(const QModelIndex& index, int role) const {
    const CertificateDetail* detail = detailAt(index);
    // Only IssuedToRole carries a value; other roles and rows outside the chain give an empty
    // variant.
    if (!detail || role != IssuedToRole) return {};
    return QString::fromStdString(detail->subject);
}

QVariant ChainTableModel::headerData(int section, Qt::Orientation, int role) const {
    if (section != 0 || role != Qt::DisplayRole) return {};
    return tr("Cadeias de Certificados");
}

QHash<int, QByteArray> ChainTableModel::roleNames() const { return {{IssuedToRole, "issuedTo"}}; }

void ChainTableModel::loadChain(QString fingerprintQStr) {
    const std::string fingerprint = velko::signer::normalizeFingerprint(fingerprintQStr.toStdString());
    // Capturing the fingerprint by reference holds because reload calls the fill before it
    // returns.
    reload([&fingerprint](Rows& rows) {
        velko::signer::SystemRepository repository;
        // A lookup, chain or detail failure throws into reload, which logs it and leaves the chain
        // empty; unlike the certificate list, one unreadable element drops the whole chain.
        const Certificate certificate = repository.findByFingerprint(fingerprint);
        for (const Certificate& element : repository.getChain(certificate))
            rows.push_back(std::shared_ptr<CertificateDetail>(element.getDetail()));
    });
}

void ChainTableModel::loadSelectedCertificate(int row) {
    if (const CertificateDetail* detail = detailAt(row)) emit detailUpdated(QString::fromStdString(detail->fingerprint));
}
