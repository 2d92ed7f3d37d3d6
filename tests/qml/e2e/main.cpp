// Runs WholeWindowTest.qml of this folder against the program's own window
// and models: the models are made and published as the program does
// (ProgramModels), and the test opens "qrc:///main.qml" over them. scripts/demo-machine.sh must be
// up (run.sh starts it): the demo machine, the fake issuance server and the
// SoftHSM2 token. Every warning written while the tests run is recorded; the
// tests take them after each step, and any left over fails the run.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>
#include <QtQuickTest>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "gui/ProgramWindow.h"
#include "tests/qml/WarningRecorder.h"

namespace {

std::unique_ptr<ProgramWindowContext> windowContext;

}  // namespace

// What the tests need beyond the window: the recorded warnings, the
// environment of run.sh, files, the command-line tools that cross-check what
// the program wrote, and the file dialogs the documents open.
class EndToEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Put in front of the test log's handler, which is only installed when
    // the first test case starts.
    Q_INVOKABLE void recordWarnings() { velko::test::qml::WarningRecorder::start(); }

    Q_INVOKABLE QStringList takeWarnings() { return velko::test::qml::WarningRecorder::take(); }

    Q_INVOKABLE QString env(const QString& name) const { return qEnvironmentVariable(name.toUtf8().constData()); }

    Q_INVOKABLE bool exists(const QString& path) const { return QFile::exists(path); }

    Q_INVOKABLE QString readFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The names of a folder's files, sorted.
    Q_INVOKABLE QStringList files(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    // Runs a program to its end: {code, out, err}; code -1 when it could not
    // run or did not end within a minute.
    Q_INVOKABLE QVariantMap run(const QString& program, const QStringList& arguments,
                                const QString& input = QString()) const {
        QProcess process;
        process.start(program, arguments);
        QVariantMap result{{QStringLiteral("code"), -1}};
        if (!process.waitForStarted(10000)) {
            result[QStringLiteral("err")] = process.errorString();
            return result;
        }
        process.write(input.toUtf8());
        process.closeWriteChannel();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            result[QStringLiteral("err")] = QStringLiteral("time-out");
            return result;
        }
        result[QStringLiteral("code")] = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result[QStringLiteral("out")] = QString::fromUtf8(process.readAllStandardOutput());
        result[QStringLiteral("err")] = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // The values of one role of a list model, row by row.
    Q_INVOKABLE QStringList column(QObject* object, const QString& roleName) const {
        QStringList values;
        const auto* model = qobject_cast<const QAbstractItemModel*>(object);
        if (model == nullptr) {
            return values;
        }
        const int role = model->roleNames().key(roleName.toUtf8(), -1);
        for (int row = 0; row < model->rowCount(); ++row) {
            values.append(model->data(model->index(row, 0), role).toString());
        }
        return values;
    }

    // Chooses path in the file dialog that is shown, as a user who types the
    // name and confirms; false while none is.
    Q_INVOKABLE bool chooseInFileDialog(const QString& path) const {
        QFileDialog* dialog = shownFileDialog();
        if (dialog == nullptr) {
            return false;
        }
        // Typed into the name field: the dialog's selectFile leaves a field
        // that has the focus as it is.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(path);
        } else {
            dialog->selectFile(path);
        }
        // The file dialog's own accept checks the name, as its button does.
        static_cast<QDialog*>(dialog)->accept();
        return true;
    }

    // Cancels the file dialog that is shown.
    Q_INVOKABLE void cancelFileDialog() const {
        if (QFileDialog* dialog = shownFileDialog()) {
            dialog->reject();
        }
    }

    Q_INVOKABLE bool fileDialogShown() const { return shownFileDialog() != nullptr; }

    Q_INVOKABLE bool fileDialogOpen() const {
        const auto widgets = QApplication::topLevelWidgets();
        return std::any_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
            return qobject_cast<QFileDialog*>(widget) != nullptr && widget->isVisible();
        });
    }

private:
    // The file dialog once its window is on the screen: one closed before
    // then leaves the display server refusing it the focus it was to take.
    static QFileDialog* shownFileDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible() && dialog->windowHandle() != nullptr &&
                dialog->windowHandle()->isExposed()) {
                return dialog;
            }
        }
        return nullptr;
    }
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        if (!windowContext) {
            windowContext = std::make_unique<ProgramWindowContext>();
        }
        windowContext->publish(engine->rootContext());
        engine->rootContext()->setContextProperty(QStringLiteral("e2e"), new EndToEnd(engine));
    }
};

int main(int argc, char** argv) {
    // As the program starts: the report view's address, known before the web
    // engine starts.
    velko::gui::prepareWebEngine();
    QApplication app(argc, argv);
    Setup setup;
    int code = quick_test_main_with_setup(argc, argv, "velko_e2e", VELKO_E2E_TEST, &setup);
    // The models go before the application, each waiting for its task.
    // The views that asked the scheme for the report went with the engine.
    windowContext.reset();
    if (velko::test::qml::WarningRecorder::total() > 0) {
        std::fprintf(stderr, "FAIL: %d warning(s) were written during the run\n", velko::test::qml::WarningRecorder::total());
        code = code != 0 ? code : 1;
    }
    return code;
}

#include "main.moc"
