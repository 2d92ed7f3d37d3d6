#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>

#include <QObject>
#include <QString>

class EmitterQueue;
class HardwareModel;

namespace velko::gui {
struct IssuingProcessImpl;
struct IssuingTargets;
}  // namespace velko::gui

// The issuing and renewal wizard's model: looks an order up on the issuance
// server, decides where its certificate may go, detects the device and runs
// the issuing steps on a background task, one at a time. Every value a task
// produces reaches the properties on the GUI thread, in order; every failure
// ends in `error`. `error` and `hardwareName` are rich text (outside text
// escaped); the other texts are plain.
class IssuingOrderModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString cpf READ cpf WRITE setCpf NOTIFY cpfChanged)
    Q_PROPERTY(QString productDescription READ productDescription WRITE setProductDescription NOTIFY
                   productDescriptionChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(bool willIssueAtSystem READ willIssueAtSystem WRITE setWillIssueAtSystem NOTIFY willIssueAtSystemChanged)
    Q_PROPERTY(bool willIssueAtFile READ willIssueAtFile WRITE setWillIssueAtFile NOTIFY willIssueAtFileChanged)
    Q_PROPERTY(bool willIssueAtHardware READ willIssueAtHardware WRITE setWillIssueAtHardware NOTIFY
                   willIssueAtHardwareChanged)
    Q_PROPERTY(QString hardwareName READ hardwareName WRITE setHardwareName NOTIFY hardwareDetectedChanged)
    Q_PROPERTY(QString hardwareType READ hardwareType WRITE setHardwareType NOTIFY hardwareDetectedChanged)
    Q_PROPERTY(bool processingInBackground READ processingInBackground WRITE setProcessingInBackground NOTIFY
                   processingInBackgroundChanged)
    Q_PROPERTY(QString hardwareEmissionProgress READ hardwareEmissionProgress WRITE setHardwareEmissionProgress NOTIFY
                   hardwareEmissionProgressChanged)
    Q_PROPERTY(bool willRenew READ willRenew WRITE setWillRenew NOTIFY willRenewChanged)
    Q_PROPERTY(bool processingRenewalInBackground READ processingRenewalInBackground WRITE
                   setProcessingRenewalInBackground NOTIFY processingRenewalInBackgroundChanged)

public:
    // analysisAction: the source of hardwareFound(HardwareModel*), or null.
    explicit IssuingOrderModel(QObject* analysisAction = nullptr, QObject* parent = nullptr);
    // Waits for a running task.
    ~IssuingOrderModel() override;

    QString name() const { return name_; }
    QString cpf() const { return cpf_; }
    QString productDescription() const { return productDescription_; }
    bool hasError() const { return !error_.isEmpty(); }
    QString error() const { return error_; }
    bool willIssueAtSystem() const { return willIssueAtSystem_; }
    bool willIssueAtFile() const { return willIssueAtFile_; }
    bool willIssueAtHardware() const { return willIssueAtHardware_; }
    QString hardwareName() const { return hardwareName_; }
    QString hardwareType() const { return hardwareType_; }
    bool processingInBackground() const { return processingInBackground_; }
    QString hardwareEmissionProgress() const { return hardwareEmissionProgress_; }
    bool willRenew() const { return willRenew_; }
    bool processingRenewalInBackground() const { return processingRenewalInBackground_; }

    // Writing stores a different value and emits its signal.
    void setName(const QString& value);
    void setCpf(const QString& value);
    void setProductDescription(const QString& value);
    void setError(const QString& value);
    void setWillIssueAtSystem(bool value);
    void setWillIssueAtFile(bool value);
    void setWillIssueAtHardware(bool value);
    void setHardwareName(const QString& value);
    void setHardwareType(const QString& value);
    void setProcessingInBackground(bool value);
    void setHardwareEmissionProgress(const QString& value);
    void setWillRenew(bool value);
    void setProcessingRenewalInBackground(bool value);

signals:
    void nameChanged();
    void cpfChanged();
    void productDescriptionChanged();
    void errorChanged();
    void willIssueAtSystemChanged();
    void willIssueAtFileChanged();
    void willIssueAtHardwareChanged();
    void hardwareDetectedChanged();
    void processingInBackgroundChanged();
    void hardwareEmissionProgressChanged();
    void willRenewChanged();
    void processingRenewalInBackgroundChanged();

public slots:
    // Each of the five operations that start a task is refused (and changes
    // nothing) while a task runs.
    void getOrderDetail(QString orderCode, QString pin1, QString pin2);
    void detectHardware();
    void emitOnAFile(QString filePassword1, QString filePassword2);
    void emitOnSystem();
    void emitOnHardware(QString hardwarePassword);
    void resetAll();
    // Takes ownership. Called from another thread, it is carried out on the
    // model's own. While a task runs, only the device and its name and type
    // change: error stays the task's.
    void setHardware(HardwareModel* hardwareModel);
    void transitionForBackgroundProcessing();
    // Runs on the calling (GUI) thread; refused, with a message in error,
    // while a task runs.
    void certificateRenewalSign(QString signature);
    void transitionForRenewalBackgroundProcessing();
    void startRenewalSignature();
    void endRenewalSignature();

private:
    class Events;
    using Update = std::function<void(IssuingOrderModel&)>;

    // Starts work on a background task: processingInBackground goes true now
    // and false once the task's last update was applied. False, with the
    // reason in error, when no thread could be started.
    bool startTask(std::function<void(Events&)> work);
    bool refuseWhileBusy() const;
    void finishTask();
    // From any thread: update runs on the model's thread after those posted before.
    void post(Update update);

    // The error of the model's own steps and of the running task.
    void assignError(const QString& text);
    // An error shown while a task runs that is not that task's: the task's
    // own outcome replaces it when the task ends.
    void showAside(const QString& text);
    // The device choice; judge: its verdict becomes the error.
    void takeHardware(HardwareModel* hardwareModel, bool judge);
    void assignProcessing(bool value);
    void applyTargets(const velko::gui::IssuingTargets& targets);

    QString name_;
    QString cpf_;
    QString productDescription_;
    QString error_;
    bool willIssueAtSystem_ = false;
    bool willIssueAtFile_ = false;
    bool willIssueAtHardware_ = false;
    QString hardwareName_;
    QString hardwareType_;
    bool processingInBackground_ = false;
    QString hardwareEmissionProgress_;
    bool willRenew_ = false;
    bool processingRenewalInBackground_ = false;

    std::shared_ptr<velko::gui::IssuingProcessImpl> process_;
    std::uint64_t orderNumber_ = 0;
    // The processes of the other orders whose key still waits for its
    // certificate, by order number, for the program's run: a later lookup of
    // such an order goes on with its key. An entry goes back into process_
    // when its order is looked up again; a process whose key no longer waits
    // (refused, stored, saved) is not kept when another order replaces it.
    std::map<std::uint64_t, std::shared_ptr<const velko::gui::IssuingProcessImpl>> waiting_;
    std::unique_ptr<HardwareModel> hardware_;

    bool taskRunning_ = false;
    QString taskError_;  // the error as the running task (or the last one) left it
    std::future<void> task_;
    EmitterQueue* updates_ = nullptr;  // child
    bool waitCursor_ = false;
    bool renewalWaitCursor_ = false;
};
