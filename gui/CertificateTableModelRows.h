#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "signer/CertificateDetail.h"

// What the certificate list and the chain share: one certificate detail per
// row, a fixed number of columns, and reloads that always end their reset.
class CertificateRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Rows = std::vector<std::shared_ptr<velko::signer::CertificateDetail>>;

    // Cells have no children: under a valid parent both counts are 0, or views
    // would take every cell for the parent of another table.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

protected:
    CertificateRowsModel(int columns, QObject* parent);
    ~CertificateRowsModel() override;

    // The row's detail; null for an index or row outside the rows.
    const velko::signer::CertificateDetail* detailAt(const QModelIndex& index) const;
    const velko::signer::CertificateDetail* detailAt(int row) const;
    // Replaces the rows with what `fill` appends, inside one model reset. A
    // failure of `fill` is logged and leaves no rows; nothing is thrown.
    void reload(const std::function<void(Rows&)>& fill);

private:
    int columns_;
    Rows rows_;
};
