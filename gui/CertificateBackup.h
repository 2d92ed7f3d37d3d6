#pragma once

#include <memory>

#include <QObject>
#include <QString>

struct CertificateBackupImpl;

// The backup panel: a certificate of the personal store exported with its
// private key into memory, a pass phrase typed twice, and the PKCS#12 file
// written where the save dialog says. The exported key stays in memory only
// while the panel is open.
class CertificateBackup : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stage READ stage WRITE setStage NOTIFY stageChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(bool impossibleToBackup READ impossibleToBackup WRITE setImpossibleToBackup NOTIFY errorChanged)

public:
    explicit CertificateBackup(QObject* parent = nullptr);
    ~CertificateBackup() override;

    // Opens the panel (stage 1) in every case: with the exported archive, or
    // greyed (impossibleToBackup) with the reason in `error`.
    Q_INVOKABLE void createMemoryBackup(QString certificateFingerprint);
    // Keeps the pass phrase when both texts are equal and not empty.
    Q_INVOKABLE bool validateAndStorePassword(QString first, QString second);
    // Writes the file the URL names. On success the panel closes and the
    // archive and pass phrase are forgotten; on failure the panel stays open
    // with the reason, and a file already there is left as it was.
    Q_INVOKABLE void saveFile(QString filename);

    int stage() const { return stage_; }
    // Closing the panel (0) forgets the exported archive and the pass phrase.
    void setStage(int stage);
    QString error() const { return error_; }
    void setError(const QString& error);
    bool hasError() const { return !error_.isEmpty(); }
    bool impossibleToBackup() const { return impossibleToBackup_; }
    void setImpossibleToBackup(bool impossible);

signals:
    void stageChanged();
    void errorChanged();

private:
    void forgetArchive();

    int stage_ = 0;
    QString error_;
    bool impossibleToBackup_ = false;
    std::shared_ptr<CertificateBackupImpl> impl_;
};
