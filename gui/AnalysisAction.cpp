#include "gui/AnalysisAction.h"

#include <optional>
#include <system_error>
#include <utility>

#include <QMetaMethod>

#include "gui/BacklogListModel.h"
#include "gui/EmitterFailureText.h"
#include "gui/EmitterPrinter.h"
#include "gui/EmitterQueue.h"
#include "gui/HardwareModel.h"

using velko::installer::application::Backlog;

AnalysisAction::AnalysisAction(QObject* parent)
    : AnalysisAction(parent, velko::installer::application::runEnvironmentAnalysis) {}

AnalysisAction::AnalysisAction(QObject* parent, Driver driver)
    : QObject(parent), driver_(std::move(driver)), queue_(new EmitterQueue(this)) {
    qRegisterMetaType<HardwareModel*>();
}

AnalysisAction::~AnalysisAction() {
    if (task_.valid())
        task_.wait();
}

void AnalysisAction::setBacklogListModel(BacklogListModel* model) {
    backlogListModel_ = model;
}

void AnalysisAction::postReport(ReportUpdate update) {
    queue_->post([this, update = std::move(update)] { applyReport(update); });
}

void AnalysisAction::applyReport(const ReportUpdate& update) {
    if (update.restart) {
        analysisContent_.clear();
        analysisIndicator_.clear();
        progressAnalysis_ = 0.0f;
    }
    analysisContent_ += update.html;
    if (update.setsIndicator)
        analysisIndicator_ = update.indicator;
    if (update.setsProgress)
        progressAnalysis_ = update.progress;
    if (update.notify)
        emit analysisContentChanged();
}

void AnalysisAction::setProgressAnalysis(float progress) {
    if (progress == progressAnalysis_)
        return;
    progressAnalysis_ = progress;
    emit analysisContentChanged();
}

void AnalysisAction::setAnalysisContent(const QString& content) {
    if (content == analysisContent_)
        return;
    analysisContent_ = content;
    emit analysisContentChanged();
}

void AnalysisAction::setAnalysisIndicator(const QString& indicator) {
    if (indicator == analysisIndicator_)
        return;
    analysisIndicator_ = indicator;
    emit analysisContentChanged();
}

bool AnalysisAction::runningAnalysis() {
    const double progress = progressAnalysis_;
    return progress > 0.01 && progress < 0.98;
}

bool AnalysisAction::analysisDone() {
    return progressAnalysis_ == 1.0f;
}

void AnalysisAction::analyze() {
    // The progress test above is false at both ends of a run, so the run
    // itself is what refuses a second start.
    if (analysing_)
        return;
    // The previous run has already reported its end; its thread is only
    // returning.
    if (task_.valid())
        task_.wait();
    analysing_ = true;
    try {
        task_ = std::async(std::launch::async, [this] { runAnalysis(); });
    } catch (const std::system_error&) {
        analysing_ = false;
        ReportUpdate failure;
        failure.html = EmitterPrinter::failureHtml(failureText(std::current_exception()).toHtmlEscaped());
        applyReport(failure);
    }
}

void AnalysisAction::runAnalysis() {
    ReportUpdate restart;
    restart.restart = true;
    postReport(std::move(restart));

    EmitterPrinter printer(*this);
    std::optional<Outcome> outcome;
    try {
        EnvironmentAnalysisResult result = driver_(printer);
        outcome = Outcome{std::make_shared<Backlog>(std::move(result.items)), result.hardware,
                          !result.hardwareSectionFailed};
    } catch (...) {
        try {
            printer.failure(failureText(std::current_exception()).toHtmlEscaped().toStdWString().c_str());
        } catch (...) {
            // Out of memory for the line itself: the run still has to end.
        }
    }
    queue_->post([this, outcome] {
        if (outcome)
            handOver(*outcome);
        ReportUpdate end;
        end.setsIndicator = true;
        end.setsProgress = true;
        end.progress = 1.0f;
        applyReport(end);
        analysing_ = false;
    });
}

void AnalysisAction::handOver(const Outcome& outcome) {
    // On the model's thread: the list model swaps rows and backlog at once,
    // and the device model is born on the thread of the receiver that takes
    // it, so it needs no move between threads.
    try {
        backlog_ = outcome.backlog;
        if (backlogListModel_)
            backlogListModel_->setBacklog(backlog_, true);
        if (!outcome.hardwareKnown)
            return;
        std::unique_ptr<HardwareModel> hardware = HardwareModel::fromDetection(outcome.hardware);
        // Ownership goes to the receiver; with none connected the object
        // would be lost.
        if (isSignalConnected(QMetaMethod::fromSignal(&AnalysisAction::hardwareFound)))
            emit hardwareFound(hardware.release());
    } catch (...) {
        ReportUpdate failure;
        failure.html = EmitterPrinter::failureHtml(failureText(std::current_exception()).toHtmlEscaped());
        applyReport(failure);
    }
}
