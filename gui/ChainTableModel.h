#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include "gui/CertificateTableModelRows.h"

// The certification chain of the certificate shown in the detail panel: the
// certificate itself first, its root last; one column "Cadeias de
// Certificados". Values are plain text, by role.
class ChainTableModel : public CertificateRowsModel {
    Q_OBJECT
public:
    enum Role { IssuedToRole = 257 };

    explicit ChainTableModel(QObject* parent = nullptr);
    ~ChainTableModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void detailUpdated(QString fingerprint);

public slots:
    // Never throws: a certificate that is not (or no longer) in the stores, or
    // stores that cannot be read, leave the chain empty.
    void loadChain(QString fingerprintQStr);
    // Rows outside the chain are ignored.
    void loadSelectedCertificate(int row);
};
