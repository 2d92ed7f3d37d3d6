// Runs the tst_*.qml files of this folder over the window of the resources,
// with fake models published under the names the screens use. A QML warning
// anywhere fails the run: the screens must load and run without one.

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>
#include <QWebEngineUrlRequestJob>
#include <QWindow>
#include <QtQuickTest>

#include <cstdio>
#include <memory>
#include <utility>

#include "gui/ProgramWindow.h"
#include "gui/QtTranslations.h"
#include "gui/ReportScheme.h"
#include "tests/qml/WarningRecorder.h"
#include "tests/support/TestHttpServer.h"

// The warnings written since the last call, for the tests' own check.
class WarningLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Put in front of the test log's handler, which is only installed when
    // the first test case starts.
    Q_INVOKABLE void start() { velko::test::qml::WarningRecorder::start(); }

    Q_INVOKABLE QStringList takeWarnings() { return velko::test::qml::WarningRecorder::take(); }
};

// The file dialog that a document opened, as the user sees it: Qt's own
// widget dialog, found among the application's windows.
class FileDialogProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE QString homePath() const { return QDir::homePath(); }

    // {} while no file dialog shows; else its folder, title and the texts of
    // its two buttons and of the labels the user reads first.
    Q_INVOKABLE QVariantMap shown() const {
        QFileDialog* dialog = visibleDialog();
        if (dialog == nullptr) return {};
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        const auto textOf = [buttons](QDialogButtonBox::StandardButton which) {
            QPushButton* button = buttons == nullptr ? nullptr : buttons->button(which);
            return button == nullptr ? QString() : button->text().remove(QLatin1Char('&'));
        };
        QStringList labels;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisible()) labels << label->text().remove(QLatin1Char('&'));
        return {{QStringLiteral("folder"), dialog->directory().absolutePath()},
                {QStringLiteral("title"), dialog->windowTitle()},
                {QStringLiteral("accept"), textOf(dialog->acceptMode() == QFileDialog::AcceptSave
                                                      ? QDialogButtonBox::Save
                                                      : QDialogButtonBox::Open)},
                {QStringLiteral("reject"), textOf(QDialogButtonBox::Cancel)},
                {QStringLiteral("labels"), labels}};
    }

    Q_INVOKABLE void reject() const {
        if (QFileDialog* dialog = visibleDialog()) dialog->reject();
    }

private:
    // Only once its window is on the screen: a dialog closed before that
    // makes the display server complain about the focus it was to take.
    static QFileDialog* visibleDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible() && dialog->windowHandle() != nullptr &&
                dialog->windowHandle()->isExposed())
                return dialog;
        }
        return nullptr;
    }
};

// The program's report scheme, counting the reports it serves, for the tests
// of the view's reloads.
class CountingReportScheme : public ReportScheme {
    Q_OBJECT
public:
    using ReportScheme::ReportScheme;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestUrl() == reportUrl()) {
            ++served_;
        }
        ReportScheme::requestStarted(job);
    }

    // The reports served since the last call.
    Q_INVOKABLE int takeServed() { return std::exchange(served_, 0); }

private:
    int served_ = 0;
};

// A web server on 127.0.0.1 that a page should never reach: it answers every
// request, so that a page that reached it would go on as it would against a
// real server, and keeps what it was sent.
class HttpListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A new server, on a new port, that has received nothing.
    Q_INVOKABLE void start() {
        server_ = std::make_unique<velko::test::TestHttpServer>();
        for (const char* method : {"GET", "POST", "HEAD", "OPTIONS"})
            server_->handle(method, "*", [](const velko::test::HttpServerRequest&) {
                return velko::test::HttpServerResponse::text("<p>served</p>");
            });
    }

    Q_INVOKABLE QString url(const QString& path) const {
        return server_ ? QString::fromStdString(server_->url(path.toStdString())) : QString();
    }

    // Every request received so far, as its method and target.
    Q_INVOKABLE QStringList requests() const {
        QStringList lines;
        if (server_)
            for (const auto& request : server_->requests())
                lines << QString::fromStdString(request.method + ' ' + request.target);
        return lines;
    }

    Q_INVOKABLE int connections() const { return server_ ? static_cast<int>(server_->connections()) : 0; }

private:
    std::unique_ptr<velko::test::TestHttpServer> server_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        QQmlContext* context = engine->rootContext();
        const QDir fakes(QStringLiteral(VELKO_QML_TEST_DIR "/fakes"));
        const struct {
            const char* name;
            const char* file;
        } published[] = {
            {"backlogListModel", "FakeBacklogListModel.qml"},
            {"analysisAction", "FakeAnalysisAction.qml"},
            {"certificateDetailModel", "FakeCertificateDetailModel.qml"},
            {"chainTableModel", "FakeChainTableModel.qml"},
            {"certificateTableModel", "FakeCertificateTableModel.qml"},
            {"issuingOrderModel", "FakeIssuingOrderModel.qml"},
            {"backupRestoring", "FakeBackupRestoring.qml"},
            {"certificateBackup", "FakeCertificateBackup.qml"},
        };
        for (const auto& entry : published) {
            QQmlComponent component(engine, QUrl::fromLocalFile(fakes.filePath(QString::fromLatin1(entry.file))));
            QObject* fake = component.create();
            if (fake == nullptr) {
                qFatal("%s: %s", entry.file, qPrintable(component.errorString()));
            }
            fake->setParent(engine);
            context->setContextProperty(QString::fromLatin1(entry.name), fake);
        }
        context->setContextProperty(QStringLiteral("version"), QStringLiteral("1.2.3.4"));
        context->setContextProperty(QStringLiteral("warningLog"), new WarningLog(engine));
        context->setContextProperty(QStringLiteral("reportScheme"), &reportScheme);
        context->setContextProperty(QStringLiteral("fileDialogs"), new FileDialogProbe(engine));
        context->setContextProperty(QStringLiteral("httpListener"), new HttpListener(engine));
    }

public:
    CountingReportScheme reportScheme;
};

int main(int argc, char** argv) {
    velko::gui::prepareWebEngine();
    QApplication app(argc, argv);
    const QtTranslations qtTranslations;
    Setup setup;
    const int code = quick_test_main_with_setup(argc, argv, "velko_qml", VELKO_QML_TEST_DIR, &setup);
    if (velko::test::qml::WarningRecorder::total() > 0) {
        std::fprintf(stderr, "FAIL: %d QML warning(s) were written during the run\n", velko::test::qml::WarningRecorder::total());
        return code != 0 ? code : 1;
    }
    return code;
}

#include "main.moc"
