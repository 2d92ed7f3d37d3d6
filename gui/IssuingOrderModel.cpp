/*
 * Drives the certificate issuing wizard for QML. Property setters record what the screens write,
 * while order lookup, device detection and issuing run one at a time as std::async tasks. A task
 * reports back through an Events object whose updates are posted to the model's EmitterQueue and
 * applied on the GUI thread in order. The last update is finishTask, which joins the task and
 * restores the task's error as the outcome. taskRunning_ gates every new request, and the two
 * processing flags drive the wait cursor through connections made in the constructor.
 */
#include "gui/IssuingOrderModel.h"

#include <system_error>
#include <utility>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QtDebug>

#include "gui/EmitterQueue.h"
#include "gui/HardwareModel.h"
#include "gui/IssuingProcess.h"
#include "gui/SecretText.h"

using velko::gui::IssuingProcessImpl;
using velko::gui::IssuingTargets;

namespace {

// Holds an HTML line break, so the error property carries markup wherever this text is assigned.
const char* const ambiguousDevice =
    "Encontrado mais de um dispositivo (token ou cartão).<br>Por favor, mantenha apenas aquele em que será "
    "emitido o certificado.";

// Shows the wait cursor while busy. Each flag pushes at most one override
// cursor and pops only its own, whatever QML writes to the flags.
void followBusy(bool busy, bool& pushed) {
    // Nothing changes when the flag already matches what was pushed, or when there is no
    // QGuiApplication to own the override cursor. For example, busy true with pushed false pushes
    // one cursor, and a second true does nothing.
    if (busy == pushed || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (busy)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::restoreOverrideCursor();
    pushed = busy;
}

// A PIN or pass phrase as a task holds it: one copy, shared by the task's
// closures and wiped when the last of them lets go.
using SharedSecret = std::shared_ptr<const velko::platform::WipedString<wchar_t>>;

// The secret returned by takeSecret is moved into one wiped string; copies of a task's closure
// share the pointer, not the secret.
SharedSecret shareSecret(QString& text) {
    return std::make_shared<const velko::platform::WipedString<wchar_t>>(velko::gui::takeSecret(text));
}

template <typename T, typename Signal>
void store(IssuingOrderModel* model, T& member, const T& value, Signal signal) {
    if (member == value) return;
    member = value;
    emit(model->*signal)();
}

}  // namespace

// The model's side of IssuingEvents: applied at once on the GUI thread, or
// posted there from a task.
class IssuingOrderModel::Events : public velko::gui::IssuingEvents {
public:
    // posted true sends each update through the model's queue, as a worker thread must; false
    // applies it at once, for calls already on the GUI thread.
    Events(IssuingOrderModel& model, bool posted) : model_(model), posted_(posted) {}

    void error(const QString& text) override {
        // assignError also records the text as the running task's outcome.
        deliver([text](IssuingOrderModel& m) { m.assignError(text); });
    }
    void progress(const QString& text) override {
        deliver([text](IssuingOrderModel& m) {
            m.hardwareEmissionProgress_ = text;
            emit m.hardwareEmissionProgressChanged();
        });
    }
    void orderFound(std::uint64_t number, std::shared_ptr<IssuingProcessImpl> process, bool renewal) override {
        deliver([number, process = std::move(process), renewal](IssuingOrderModel& m) {
            // The key of the order that leaves the screens is kept for a
            // later lookup of it; the one looked up now goes on in the new
            // process.
            if (m.orderNumber_ != number && velko::gui::keyWaits(*m.process_))
                m.waiting_[m.orderNumber_] = m.process_;
            // For example, with order 7 current and its key waiting, finding order 9 stores the
            // old process under 7, removes any entry for 9 and makes 9 current.
            m.waiting_.erase(number);
            m.orderNumber_ = number;
            m.process_ = process;
            m.willRenew_ = renewal;
            emit m.willRenewChanged();
        });
    }
    void holderFound(const QString& cpf, const QString& name, const QString& productDescription) override {
        deliver([cpf, name, productDescription](IssuingOrderModel& m) {
            m.cpf_ = cpf;
            emit m.cpfChanged();
            m.name_ = name;
            emit m.nameChanged();
            m.productDescription_ = productDescription;
            emit m.productDescriptionChanged();
        });
    }
    void targetsChosen(const IssuingTargets& targets) override {
        deliver([targets](IssuingOrderModel& m) { m.applyTargets(targets); });
    }
    void renewalAnswered() override {
        deliver([](IssuingOrderModel& m) { emit m.willRenewChanged(); });
    }
    void hardwareDetected(const velko::installer::application::HardwareDetection& detection) override {
        deliver([detection](IssuingOrderModel& m) {
            // Posted updates run on the GUI thread, so the model is created there; release hands
            // ownership to takeHardware, and true lets this detection set the error.
            m.takeHardware(HardwareModel::fromDetection(detection).release(), true);
        });
    }

private:
    void deliver(Update update) {
        if (posted_)
            model_.post(std::move(update));
        else
            update(model_);
    }

    IssuingOrderModel& model_;
    bool posted_;
};

IssuingOrderModel::IssuingOrderModel(QObject* analysisAction, QObject* parent)
    : QObject(parent),
      process_(std::make_shared<IssuingProcessImpl>()),
      updates_(new EmitterQueue(this)) {
    // Registering the pointer type lets hardwareFound carry a HardwareModel* across a queued
    // connection.
    qRegisterMetaType<HardwareModel*>("HardwareModel*");
    // The string-based connect accepts any QObject that declares the signal; without an analysis
    // action no connection is made.
    if (analysisAction)
        connect(analysisAction, SIGNAL(hardwareFound(HardwareModel*)), this, SLOT(setHardware(HardwareModel*)));
    // Every change of either processing flag reaches followBusy through these connections.
    connect(this, &IssuingOrderModel::processingInBackgroundChanged, this,
            &IssuingOrderModel::transitionForBackgroundProcessing);
    connect(this, &IssuingOrderModel::processingRenewalInBackgroundChanged, this,
            &IssuingOrderModel::transitionForRenewalBackgroundProcessing);
}

IssuingOrderModel::~IssuingOrderModel() {
    // Waiting here keeps the task from using this model after it is gone, since the task's closure
    // captures this.
    if (task_.valid()) task_.wait();
    // The updates of a task that ended with the model are not applied.
    followBusy(false, waitCursor_);
    // Both cursor flags are popped, so no override cursor outlives the model.
    followBusy(false, renewalWaitCursor_);
}

// ---- properties written from QML ----


void IssuingOrderModel::setName(const QString& value) { store(this, name_, value, &IssuingOrderModel::nameChanged); }
void IssuingOrderModel::setCpf(const QString& value) { store(this, cpf_, value, &IssuingOrderModel::cpfChanged); }
void IssuingOrderModel::setProductDescription(const QString& value) {
    store(this, productDescription_, value, &IssuingOrderModel::productDescriptionChanged);
}
void IssuingOrderModel::setError(const QString& value) { store(this, error_, value, &IssuingOrderModel::errorChanged); }
void IssuingOrderModel::setWillIssueAtSystem(bool value) {
    store(this, willIssueAtSystem_, value, &IssuingOrderModel::willIssueAtSystemChanged);
}
void IssuingOrderModel::setWillIssueAtFile(bool value) {
    store(this, willIssueAtFile_, value, &IssuingOrderModel::willIssueAtFileChanged);
}
void IssuingOrderModel::setWillIssueAtHardware(bool value) {
    store(this, willIssueAtHardware_, value, &IssuingOrderModel::willIssueAtHardwareChanged);
}
void IssuingOrderModel::setHardwareName(const QString& value) {
    // Name and type share one change signal, which takeHardware and resetAll emit as well.
    store(this, hardwareName_, value, &IssuingOrderModel::hardwareDetectedChanged);
}
void IssuingOrderModel::setHardwareType(const QString& value) {
    store(this, hardwareType_, value, &IssuingOrderModel::hardwareDetectedChanged);
}
void IssuingOrderModel::setProcessingInBackground(bool value) {
    store(this, processingInBackground_, value, &IssuingOrderModel::processingInBackgroundChanged);
}
void IssuingOrderModel::setHardwareEmissionProgress(const QString& value) {
    store(this, hardwareEmissionProgress_, value, &IssuingOrderModel::hardwareEmissionProgressChanged);
}
void IssuingOrderModel::setWillRenew(bool value) { store(this, willRenew_, value, &IssuingOrderModel::willRenewChanged); }
void IssuingOrderModel::setProcessingRenewalInBackground(bool value) {
    store(this, processingRenewalInBackground_, value, &IssuingOrderModel::processingRenewalInBackgroundChanged);
}

// ---- the model's own updates: always emitted, as the screens expect ----

void IssuingOrderModel::assignError(const QString& text) {
    error_ = text;
    // taskError_ is what finishTask restores, so a task's own errors survive later edits of the
    // error property.
    taskError_ = text;
    emit errorChanged();
}

// Unlike assignError, this leaves taskError_ alone, so finishTask replaces this text with the
// task's outcome.
void IssuingOrderModel::showAside(const QString& text) {
    error_ = text;
    emit errorChanged();
}

// Emits even when the value is unchanged, so followBusy always sees the current flag.
void IssuingOrderModel::assignProcessing(bool value) {
    processingInBackground_ = value;
    emit processingInBackgroundChanged();
}

void IssuingOrderModel::applyTargets(const IssuingTargets& targets) {
    willIssueAtSystem_ = targets.system;
    willIssueAtFile_ = targets.file;
    willIssueAtHardware_ = targets.hardware;
    emit willIssueAtFileChanged();
    emit willIssueAtHardwareChanged();
    emit willIssueAtSystemChanged();
}

// ---- tasks ----

bool IssuingOrderModel::refuseWhileBusy() const {
    if (taskRunning_) qWarning("IssuingOrderModel: an issuing step is still running; the request is ignored");
    // A request made while a task runs is dropped with a warning, not queued.
    return taskRunning_;
}

bool IssuingOrderModel::startTask(std::function<void(Events&)> work) {
    taskRunning_ = true;
    // The error shown at start is the baseline outcome; a caller that clears the error afterwards
    // clears the baseline too, since assignError writes both.
    taskError_ = error_;
    assignProcessing(true);
    try {
        // std::async with launch::async starts a new thread and throws std::system_error when it
        // cannot; the catch below handles that case.
        task_ = std::async(std::launch::async, [this, work = std::move(work)]() mutable {
            Events events(*this, true);
            try {
                work(events);
            } catch (...) {
                // Any exception that escapes the work becomes a generic error, delivered through
                // the queue like the other updates.
                events.error(QStringLiteral("ERRO GERAL"));
            }
            work = nullptr;  // lets go of the task's copies of PINs and pass phrases now
            // Posted after every update the work made, so finishTask runs only once they have all
            // been applied.
            post([](IssuingOrderModel& m) { m.finishTask(); });
        });
        return true;
    } catch (const std::system_error& e) {
        // No thread started, so no finishTask will come: the running flag and the processing state
        // are undone here.
        taskRunning_ = false;
        assignError(velko::gui::richText(e.what()));
        assignProcessing(false);
        return false;
    }
}

void IssuingOrderModel::finishTask() {
    // The task posted this as its last act: joining it here is immediate, and
    // makes everything it wrote visible to the next task.
    task_ = std::future<void>();
    // For example, if a task assigned "X" and QML then set the error to empty, the comparison
    // below shows "X" again.
    taskRunning_ = false;
    // Whatever else was shown meanwhile, the wizard moves on by the task's
    // own outcome.
    if (error_ != taskError_) assignError(taskError_);
    assignProcessing(false);
}

void IssuingOrderModel::post(Update update) {
    // The queue is a child of the model, so closures still waiting when it is destroyed are
    // dropped and never run.
    updates_->post([this, update = std::move(update)] { update(*this); });
}

// ---- slots ----

void IssuingOrderModel::getOrderDetail(QString orderCode, QString pin1, QString pin2) {
    if (refuseWhileBusy()) return;
    // No task runs: the processes are not written meanwhile, and the lookup
    // only reads them.
    velko::gui::WaitingProcesses waiting = waiting_;
    // The current process joins the copy only while its key waits, under the current order number;
    // the worker reads only the copy, never waiting_ itself.
    if (velko::gui::keyWaits(*process_)) waiting[orderNumber_] = process_;
    // The error is cleared only when the task started, which also empties the baseline outcome
    // that startTask recorded.
    if (startTask([orderCode, pin1, pin2, waiting = std::move(waiting)](Events& events) {
            velko::gui::lookUpOrder(orderCode, pin1, pin2, waiting, events);
        }))
        assignError(QString());
}

void IssuingOrderModel::detectHardware() {
    if (refuseWhileBusy()) return;
    startTask([](Events& events) { velko::gui::detectDevice(events); });
}

void IssuingOrderModel::emitOnAFile(QString filePassword1, QString filePassword2) {
    if (refuseWhileBusy()) return;
    if (filePassword1.isEmpty() || filePassword2.isEmpty()) {
        assignError(QString::fromUtf8("Obrigatório digitar as senhas"));
        return;
    }
    if (filePassword1 != filePassword2) {
        assignError(QString::fromUtf8("As senhas não são iguais"));
        return;
    }
    assignError(QString());
    const std::shared_ptr<IssuingProcessImpl> process = process_;
    // Process and order number are copied now, so an order found later does not change what this
    // task issues.
    const std::uint64_t number = orderNumber_;
    // Only the first pass phrase travels to the task; the second, already compared equal, is
    // handed to forgetSecret.
    const SharedSecret passPhrase = shareSecret(filePassword1);
    velko::gui::forgetSecret(filePassword2);
    startTask([process, number, passPhrase](Events& events) {
        velko::gui::issueToFile(*process, number, passPhrase->text(), events);
    });
}

void IssuingOrderModel::emitOnSystem() {
    if (refuseWhileBusy()) return;
    const std::shared_ptr<IssuingProcessImpl> process = process_;
    startTask([process](Events& events) { velko::gui::issueToSystem(*process, events); });
}

void IssuingOrderModel::emitOnHardware(QString hardwarePassword) {
    if (refuseWhileBusy()) return;
    // A missing, undetected or ambiguous device is refused before any PIN is taken.
    if (!hardware_ || !hardware_->detected) {
        assignError(QString::fromUtf8("Nenhum dispositivo conectado."));
        return;
    }
    if (hardware_->type == HardwareModel::Ambiguous) {
        assignError(QString::fromUtf8(ambiguousDevice));
        return;
    }
    assignError(QString());
    // What an earlier attempt reached says nothing about this one.
    if (!hardwareEmissionProgress_.isEmpty()) {
        hardwareEmissionProgress_.clear();
        emit hardwareEmissionProgressChanged();
    }
    const std::shared_ptr<IssuingProcessImpl> process = process_;
    // The task keeps its own copy: a new detection may replace the device
    // meanwhile. The path goes back to the catalogue's bytes.
    const std::string modulePath = hardware_->libraryPath.toStdString();
    const SharedSecret pin = shareSecret(hardwarePassword);
    startTask([process, modulePath, pin](Events& events) {
        velko::gui::issueToDevice(*process, modulePath, pin->text(), events);
    });
}

void IssuingOrderModel::resetAll() {
    // Clears the screen texts and choices, emitting each signal; the process, order number,
    // waiting keys and device are kept.
    name_.clear();
    emit nameChanged();
    cpf_.clear();
    emit cpfChanged();
    productDescription_.clear();
    emit productDescriptionChanged();
    assignError(QString());
    willRenew_ = false;
    emit willRenewChanged();
    willIssueAtSystem_ = false;
    emit willIssueAtSystemChanged();
    willIssueAtFile_ = false;
    emit willIssueAtFileChanged();
    willIssueAtHardware_ = false;
    emit willIssueAtHardwareChanged();
    hardwareName_.clear();
    hardwareType_.clear();
    emit hardwareDetectedChanged();
}

void IssuingOrderModel::setHardware(HardwareModel* hardwareModel) {
    // A call from another thread must not touch the model, so it re-enters itself on the GUI
    // thread through the queue.
    if (QThread::currentThread() != thread()) {
        // Owned by the update until it runs, so that it is freed if it never does.
        auto owned = std::make_shared<std::unique_ptr<HardwareModel>>(hardwareModel);
        // std::function needs a copyable closure, hence the unique_ptr inside a shared_ptr;
        // taskRunning_ is read when the update runs, not when it was posted.
        post([owned](IssuingOrderModel& m) { m.setHardware(owned->release()); });
        return;
    }
    // A device handed over while a task runs (an analysis that ended
    // meanwhile) must not decide that task's outcome.
    takeHardware(hardwareModel, !taskRunning_);
}

void IssuingOrderModel::takeHardware(HardwareModel* hardwareModel, bool judge) {
    // hardware_ takes ownership and deletes the previous device; a null pointer stands for no
    // device.
    hardware_.reset(hardwareModel);
    QString verdict;
    if (!hardware_ || !hardware_->detected) {
        verdict = QString::fromUtf8("Nenhum dispositivo conectado.");
    } else if (hardware_->type == HardwareModel::Ambiguous) {
        verdict = QString::fromUtf8(ambiguousDevice);
    } else {
        // Manufacturer and model are HTML-escaped before they join the name; with no device or an
        // ambiguous one, name and type keep their earlier values.
        hardwareName_ = hardware_->manufacturer.toHtmlEscaped() + " - " + hardware_->model.toHtmlEscaped();
        hardwareType_ = hardware_->type == HardwareModel::Token       ? QStringLiteral("Token")
                        : hardware_->type == HardwareModel::Smartcard ? QString::fromUtf8("Cartão Inteligente")
                                                                      : QString();
        // For example, an initialized, unblocked token without V2 support gives "O Token não
        // suporta certificados V2."; a device that passes all three checks leaves the verdict
        // empty, which clears the error when judged.
        if (!hardware_->initialized)
            verdict = "O " + hardwareType_ + QString::fromUtf8(" não está inicializado ou não é reconhecível.");
        else if (hardware_->blocked)
            verdict = "O " + hardwareType_ + QString::fromUtf8(" está bloqueado.");
        else if (!hardware_->supportsV2)
            verdict = "O " + hardwareType_ + QString::fromUtf8(" não suporta certificados V2.");
    }
    emit hardwareDetectedChanged();
    // Without judge the device is stored and announced, but the error, and so a running task's
    // outcome, is untouched.
    if (judge) assignError(verdict);
}

void IssuingOrderModel::transitionForBackgroundProcessing() { followBusy(processingInBackground_, waitCursor_); }

void IssuingOrderModel::certificateRenewalSign(QString signature) {
    // The renewal screen stays where it is when the answer is not sent.
    if (refuseWhileBusy()) {
        // showAside keeps taskError_, so the running task's own outcome replaces this message when
        // the task finishes.
        showAside(QString::fromUtf8("Aguarde o fim da etapa em andamento e tente novamente."));
        return;
    }
    // Runs on the GUI thread with no task, so its updates apply at once instead of through the
    // queue.
    Events events(*this, false);
    velko::gui::answerRenewal(*process_, signature.toStdString(), events);
}

void IssuingOrderModel::transitionForRenewalBackgroundProcessing() {
    followBusy(processingRenewalInBackground_, renewalWaitCursor_);
}

void IssuingOrderModel::startRenewalSignature() {
    // Assigned directly and always emitted, so the renewal wait cursor follows even a repeated
    // start.
    processingRenewalInBackground_ = true;
    emit processingRenewalInBackgroundChanged();
}

void IssuingOrderModel::endRenewalSignature() {
    processingRenewalInBackground_ = false;
    emit processingRenewalInBackgroundChanged();
}
