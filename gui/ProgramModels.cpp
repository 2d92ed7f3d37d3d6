/*
 * Builds the window's models and joins them: the constructor hands the analysis action to the
 * issuing and backup models, gives it the backlog list, and routes the detail signals of both
 * tables to the detail panel and the chain loader. publish then exposes every model, and the
 * version text, to QML under fixed names.
 */
#include "gui/ProgramModels.h"

#include <QQmlContext>
#include <QString>

#include "gui/ProgramVersion.h"

// The issuing model takes the devices the analysis finds; the backup model is
// a child of the analysis model.
ProgramModels::ProgramModels() : issuingOrderModel(&analysisAction), certificateBackup(&analysisAction) {
    analysisAction.setBacklogListModel(&backlogListModel);
    // A certificate picked in the chain table also replaces the detail panel's text.
    QObject::connect(&chainTableModel, SIGNAL(detailUpdated(QString)), &certificateDetailModel,
                     SLOT(updateDetail(QString)));
    // The detail is shown before its chain is loaded.
    QObject::connect(&certificateTableModel, SIGNAL(detailUpdated(QString)), &certificateDetailModel,
                     SLOT(updateDetail(QString)));
    // Qt calls the slots of one signal in the order they were connected, so this connection has to
    // stay after the one to the detail model.
    QObject::connect(&certificateTableModel, SIGNAL(detailUpdated(QString)), &chainTableModel,
                     SLOT(loadChain(QString)));
    // A plain pointer between two members: the table is declared earlier, so it is destroyed later
    // and outlives backupRestoring.
    backupRestoring.certificateTableModel = &certificateTableModel;
}

void ProgramModels::publish(QQmlContext* context) {
    // These names are the ones the QML documents look up, so renaming a property breaks every
    // binding on it.
    context->setContextProperty(QStringLiteral("backlogListModel"), &backlogListModel);
    context->setContextProperty(QStringLiteral("analysisAction"), &analysisAction);
    context->setContextProperty(QStringLiteral("certificateDetailModel"), &certificateDetailModel);
    context->setContextProperty(QStringLiteral("chainTableModel"), &chainTableModel);
    context->setContextProperty(QStringLiteral("certificateTableModel"), &certificateTableModel);
    context->setContextProperty(QStringLiteral("issuingOrderModel"), &issuingOrderModel);
    context->setContextProperty(QStringLiteral("backupRestoring"), &backupRestoring);
    context->setContextProperty(QStringLiteral("certificateBackup"), &certificateBackup);
    // The version goes in as a text value, which is empty when the build supplies no version.
    context->setContextProperty(QStringLiteral("version"), QString::fromStdWString(velko::gui::programVersionText()));
}
