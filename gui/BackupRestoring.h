#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "gui/CertificateTableModel.h"

// The restore wizard: a PKCS#12 file chosen by the user is opened with its
// pass phrase and its certificates and key go into the personal store.
class BackupRestoring : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString backupFilePath READ backupFilePath WRITE setBackupFilePath NOTIFY backupFilePathChanged)
    Q_PROPERTY(QString backupFileName READ backupFileName NOTIFY backupFilePathChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)

public:
    explicit BackupRestoring(QObject* parent = nullptr);
    ~BackupRestoring() override;

    // Imports the file of backupFilePath under the wait cursor. On success the
    // path is emptied and the certificate list reloads; on failure the path
    // stays and errorMessage says why ("Senha inválida" for a wrong pass phrase).
    Q_INVOKABLE void extractBackup(QString passPhrase);

    QString backupFilePath() const { return backupFilePath_; }
    void setBackupFilePath(const QString& path);
    // The file's name: the path's last component ("" for a folder URL).
    QString backupFileName() const;
    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(const QString& message);

    // The list reloaded after a restore; set by the start-up, not owned.
    QPointer<CertificateTableModel> certificateTableModel;

signals:
    void backupFilePathChanged();
    void errorMessageChanged();

private:
    QString backupFilePath_;
    QString errorMessage_;
};
