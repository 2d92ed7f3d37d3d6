#include "gui/CertificateTableModel.h"

#include <exception>

#include "foundation/Logger.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"

using velko::signer::Certificate;
using velko::signer::CertificateDetail;
using velko::signer::Repository;
using velko::signer::SystemRepository;

namespace {

// The personal store ("MY"): end-entity kind bit 1.
constexpr int kPersonalStoreMask = 1;

}  // namespace

CertificateTableModel::CertificateTableModel(QObject* parent) : QAbstractTableModel(parent) {
    connect(this, &CertificateTableModel::certificatesReloaded, this,
            qOverload<>(&CertificateTableModel::loadCertificates));
}

CertificateTableModel::~CertificateTableModel() = default;

int CertificateTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children; a count under a cell would make views take every
    // cell for the parent of another table.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CertificateTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CertificateTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const CertificateDetail& detail = *rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IssuedToRole: return QString::fromStdString(detail.subject);
    case IssuedByRole: return QString::fromStdString(detail.issuer);
    case ValidUntilRole: return QString::fromStdString(detail.validity.getEndString("%d/%m/%Y"));
    default: return {};
    }
}

QVariant CertificateTableModel::headerData(int section, Qt::Orientation, int role) const {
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
    beginResetModel();
    rows_.clear();
    try {
        SystemRepository repository;
        repository.forEachCertificate(kPersonalStoreMask, [&](const Certificate& certificate) {
            std::shared_ptr<CertificateDetail> detail;
            try {
                detail = certificate.getDetail();
            } catch (const std::exception& e) {
                VELKO_LOG_FAILURE(e);
                return Repository::Then::Continue;
            }
            if (!willRenew || detail->holderKind == CertificateDetail::PersonHolder) rows_.push_back(std::move(detail));
            return Repository::Then::Continue;
        });
    } catch (const std::exception& e) {
        VELKO_LOG_FAILURE(e);
        rows_.clear();
    } catch (...) {
        velko::logMessage("CertificateTableModel: unknown failure while listing the certificates");
        rows_.clear();
    }
    endResetModel();
}

void CertificateTableModel::loadCurrentDetail(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit detailUpdated(QString::fromStdString(rows_[static_cast<std::size_t>(row)]->fingerprint));
}
