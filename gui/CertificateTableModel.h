#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include "gui/CertificateTableModelRows.h"

// The certificates of the user's personal store, one row each (columns
// "Certificado", "Emitido Por", "Validade"); with willRenew only the
// certificates of a natural person. Values are plain text, by role.
class CertificateTableModel : public CertificateRowsModel {
    Q_OBJECT
public:
    enum Role { IssuedToRole = 257, IssuedByRole = 258, ValidUntilRole = 259 };

    explicit CertificateTableModel(QObject* parent = nullptr);
    ~CertificateTableModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // Emitting it reloads the whole list (the model listens to itself).
    void certificatesReloaded();
    void detailUpdated(QString fingerprint);

public slots:
    // Never throws: a store that cannot be read leaves the list empty, and a
    // certificate whose details cannot be read is left out.
    void loadCertificates(bool willRenew);
    void loadCertificates();
    // Rows outside the list are ignored.
    void loadCurrentDetail(int row);
};
