#pragma once

#include <functional>
#include <future>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include "installer/EnvironmentAnalysis.h"

class BacklogListModel;
class EmitterQueue;
class HardwareModel;

// The object behind the "Análise" screen. analyze() runs the environment
// analysis on a background task; the report grows in analysisContent, the
// section being analysed shows in analysisIndicator and the completion in
// progressAnalysis. At the end the proposed fixes go to the backlog list model
// and the detected device is announced through hardwareFound.
class AnalysisAction : public QObject {
    Q_OBJECT
    Q_PROPERTY(float progressAnalysis READ progressAnalysis WRITE setProgressAnalysis NOTIFY analysisContentChanged)
    Q_PROPERTY(bool runningAnalysis READ runningAnalysis NOTIFY analysisContentChanged)
    Q_PROPERTY(bool analysisDone READ analysisDone NOTIFY analysisContentChanged)
    Q_PROPERTY(QString analysisContent READ analysisContent WRITE setAnalysisContent NOTIFY analysisContentChanged)
    Q_PROPERTY(
        QString analysisIndicator READ analysisIndicator WRITE setAnalysisIndicator NOTIFY analysisContentChanged)
public:
    using Printer = velko::installer::application::Printer;
    using EnvironmentAnalysisResult = velko::installer::application::EnvironmentAnalysisResult;
    // Runs the analysis, printing through the printer.
    using Driver = std::function<EnvironmentAnalysisResult(Printer&)>;

    // One change of the report, made by one printer call. Every field the
    // update carries reaches the model's thread at once, with one notification
    // when notify is set.
    struct ReportUpdate {
        bool restart = false;  // empties the report and indicator and sets the progress to 0 first
        QString html;          // appended to the report
        bool setsIndicator = false;
        QString indicator;
        bool setsProgress = false;
        float progress = 0.0f;
        bool notify = true;
    };

    explicit AnalysisAction(QObject* parent = nullptr);
    // The driver is the seam for tests; the program uses the real analysis.
    AnalysisAction(QObject* parent, Driver driver);
    // Waits for a running analysis.
    ~AnalysisAction() override;

    // The list model that receives the proposed fixes (not owned).
    void setBacklogListModel(BacklogListModel* model);
    // The fixes proposed by the last finished analysis.
    std::shared_ptr<velko::installer::application::Backlog> backlog() const { return backlog_; }

    // From any thread: applies the update on the model's thread, after every
    // update posted before it.
    void postReport(ReportUpdate update);

    float progressAnalysis() const { return progressAnalysis_; }
    void setProgressAnalysis(float progress);
    QString analysisContent() const { return analysisContent_; }
    void setAnalysisContent(const QString& content);
    QString analysisIndicator() const { return analysisIndicator_; }
    void setAnalysisIndicator(const QString& indicator);

signals:
    void analysisContentChanged();
    // The receiver takes ownership of the object, which lives on this model's
    // thread. Not emitted when the device section of the analysis failed.
    void hardwareFound(HardwareModel* hardwareModel);

public slots:
    // Ignored while an analysis runs.
    void analyze();
    bool runningAnalysis();
    bool analysisDone();

private:
    struct Outcome {
        std::shared_ptr<velko::installer::application::Backlog> backlog;
        velko::installer::application::HardwareDetection hardware;
        bool hardwareKnown = false;
    };

    void runAnalysis();
    void handOver(const Outcome& outcome);
    void applyReport(const ReportUpdate& update);

    Driver driver_;
    EmitterQueue* queue_;
    float progressAnalysis_ = 0.0f;
    QString analysisContent_;
    QString analysisIndicator_;
    std::shared_ptr<velko::installer::application::Backlog> backlog_;
    QPointer<BacklogListModel> backlogListModel_;
    bool analysing_ = false;
    std::future<void> task_;
};
