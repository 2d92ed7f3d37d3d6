#pragma once

#include "gui/ProgramModels.h"
#include "gui/QtTranslations.h"
#include "gui/ReportScheme.h"

class QQmlContext;

namespace velko::gui {

// Before the application object exists: the report view's own address made
// known to the web engine, and the engine sharing its OpenGL context with the
// scene graph.
void prepareWebEngine();

}  // namespace velko::gui

// Everything the window's documents find around them, made once the
// application object exists, the same way for the program and for the tests
// that open its window: Qt's own texts in the program's language, the models,
// and the report view's scheme. Made before the QML engine, so that it
// outlives the engine's views.
struct ProgramWindowContext {
    ProgramWindowContext();

    // Sets the models, the version text and the report scheme as the
    // context's properties.
    void publish(QQmlContext* context);

    const QtTranslations qtTranslations;
    ProgramModels models;
    ReportScheme reportScheme;
};
