/*
 * Readies the web engine before the application object exists, then registers a metatype and
 * publishes the models and the report scheme for the window.
 */
#include "gui/ProgramWindow.h"

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QQmlContext>
#include <QString>
#include <QtWebEngine/qtwebengineglobal.h>

namespace velko::gui {

void prepareWebEngine() {
    ReportScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngine::initialize();
}

}  // namespace velko::gui

// The registration lets a list of flag-and-text pairs travel in a QVariant and through queued
// signals.
ProgramWindowContext::ProgramWindowContext() { qRegisterMetaType<QList<QPair<bool, QString>>>(); }

void ProgramWindowContext::publish(QQmlContext* context) {
    models.publish(context);
    // The report view finds the scheme under this name.
    context->setContextProperty(QStringLiteral("reportScheme"), &reportScheme);
}
