/*
 * Holds the rows shared by the certificate table models: a vector of shared details, a column
 * count fixed at construction, bounds-checked lookups by index or row, and reload, which replaces
 * the rows inside one model reset.
 */
#include "gui/CertificateTableModelRows.h"

#include "gui/CertificateDetailModelSupport.h"

CertificateRowsModel::CertificateRowsModel(int columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns) {}

CertificateRowsModel::~CertificateRowsModel() = default;

int CertificateRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CertificateRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

const velko::signer::CertificateDetail* CertificateRowsModel::detailAt(const QModelIndex& index) const {
    // An index of another model, such as a proxy's, is refused rather than read by its row number.
    return index.isValid() && index.model() == this ? detailAt(index.row()) : nullptr;
}

const velko::signer::CertificateDetail* CertificateRowsModel::detailAt(int row) const {
    // Negative rows and rows at or past the count give null.
    if (row < 0 || row >= rowCount()) return nullptr;
    return rows_[static_cast<std::size_t>(row)].get();
}

void CertificateRowsModel::reload(const std::function<void(Rows&)>& fill) {
    beginResetModel();
    rows_.clear();
    try {
        fill(rows_);
    } catch (...) {
        velko::gui::logCurrentException(metaObject()->className());
        // Rows that fill appended before failing are dropped, so a partial list is never shown.
        rows_.clear();
    }
    // Reached on success and failure alike, so views never stay inside an unfinished reset.
    endResetModel();
}
