#include "gui/ChainTableModel.h"

#include <exception>

#include "foundation/Logger.h"
#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/SystemRepository.h"

using velko::signer::Certificate;
using velko::signer::CertificateDetail;
using velko::signer::SystemRepository;

ChainTableModel::ChainTableModel(QObject* parent) : QAbstractTableModel(parent) {}

ChainTableModel::~ChainTableModel() = default;

int ChainTableModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children (see CertificateTableModel::rowCount).
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ChainTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ChainTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || role != IssuedToRole) return {};
    return QString::fromStdString(rows_[static_cast<std::size_t>(index.row())]->subject);
}

QVariant ChainTableModel::headerData(int section, Qt::Orientation, int role) const {
    if (section != 0 || role != Qt::DisplayRole) return {};
    return tr("Cadeias de Certificados");
}

QHash<int, QByteArray> ChainTableModel::roleNames() const { return {{IssuedToRole, "issuedTo"}}; }

void ChainTableModel::loadChain(QString fingerprintQStr) {
    beginResetModel();
    rows_.clear();
    try {
        SystemRepository repository;
        const Certificate certificate =
            repository.findByFingerprint(velko::signer::normalizeFingerprint(fingerprintQStr.toStdString()));
        for (const Certificate& element : repository.getChain(certificate))
            rows_.push_back(std::shared_ptr<CertificateDetail>(element.getDetail()));
    } catch (const std::exception& e) {
        VELKO_LOG_FAILURE(e);
        rows_.clear();
    } catch (...) {
        velko::logMessage("ChainTableModel: unknown failure while reading a chain");
        rows_.clear();
    }
    endResetModel();
}

void ChainTableModel::loadSelectedCertificate(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit detailUpdated(QString::fromStdString(rows_[static_cast<std::size_t>(row)]->fingerprint));
}
