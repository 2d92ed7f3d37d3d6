/*
 * Lists the personal-store certificates as three-column rows. loadCertificates refills the shared
 * row vector through reload, data and headerData read it by role and column, and loadCurrentDetail
 * reports a row's fingerprint through detailUpdated. Emitting certificatesReloaded reruns the
 * unfiltered load, because the constructor connects that signal to the parameterless slot.
 */
#include "gui/CertificateTableModel.h"

#include "gui/CertificateDetailModelSupport.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"

using velko::signer::Certificate;
using velko::signer::CertificateDetail;
using velko::signer::Repository;

namespace {

// The personal store ("MY"): end-entity kind bit 1.
constexpr int kPersonalStoreMask = 1;

}  // namespace

CertificateTableModel::CertificateTableModel(QObject* parent) : CertificateRowsModel(3, parent) {
    // qOverload picks the parameterless slot of the two loadCertificates overloads; that slot
    // passes false to the other.
    connect(this, &CertificateTableModel::certificatesReloaded, this,
            qOverload<>(&CertificateTableModel::loadCertificates));
}

CertificateTableModel::~CertificateTableModel() = default;

QVariant CertificateTableModel::data(const QModelIndex& index, int role) const {
    const CertificateDetail* detail = detailAt(index);
    // Invalid indexes, indexes of other models and rows past the end all yield an empty variant.
    if (!detail) return {};
    switch (role) {
    case IssuedToRole: return QString::fromStdString(detail->subject);
    case IssuedByRole: return QString::fromStdString(detail->issuer);
    case ValidUntilRole: return QString::fromStdString(detail->validity.getEndString("%d/%m/%Y"));
    default: return {};
    }
}

QVariant CertificateTableModel::headerData(int section, Qt::Orientation, int role) const {
    // Orientation is ignored: only display-role text for sections 0 to 2 is given.
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return tr("Certificado");
    case 1: return tr("Emitido Por");
    case 2: return tr("Validade");
    default: return {};
    }
}

QHash<int, QByteArray> CertificateTableModel::roleNames() const {
    return {{IssuedToRole, "issuedTo"}, {IssuedByRole, "issuedBy"}, {ValidUntilRole, "validUntil"}};
}

void CertificateTableModel::loadCertificates() { loadCertificates(false); }

void CertificateTableModel::loadCertificates(bool willRenew) {
    reload([willRenew](Rows& rows) {
        // The repository is opened inside the fill, so a failure to open or enumerate it is caught
        // by reload and leaves the list empty.
        velko::signer::SystemRepository repository;
        repository.forEachCertificate(kPersonalStoreMask, [&](const Certificate& certificate) {
            std::shared_ptr<CertificateDetail> detail;
            try {
                // A certificate whose detail cannot be read is logged and skipped; returning
                // Continue keeps the enumeration going for the rest.
                detail = certificate.getDetail();
            } catch (...) {
                velko::gui::logCurrentException("CertificateTableModel");
                return Repository::Then::Continue;
            }
            // With willRenew false every readable certificate is kept; with true, only those whose
            // holder kind is PersonHolder.
            if (!willRenew || detail->holderKind == CertificateDetail::PersonHolder) rows.push_back(std::move(detail));
            return Repository::Then::Continue;
        });
    });
}

void CertificateTableModel::loadCurrentDetail(int row) {
    if (const CertificateDetail* detail = detailAt(row)) emit detailUpdated(QString::fromStdString(detail->fingerprint));
}
