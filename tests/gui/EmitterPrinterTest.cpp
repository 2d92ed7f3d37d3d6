/*
 * Checks that EmitterPrinter turns each Printer call into a fixed HTML fragment appended to an
 * AnalysisAction's content, and that it announces the change through analysisContentChanged. The
 * table-driven test builds a fresh action for every case and seeds its indicator with "antes". It
 * then compares the content, the signal count, the indicator and the progress with what the case
 * expects. The second test drives the printer from a std::thread and shows that the appends reach
 * the action later, on the test thread, in the order they were made.
 */
#include "gui/EmitterPrinter.h"

#include <functional>
#include <optional>
#include <thread>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/AnalysisAction.h"

using velko::installer::application::Printer;

namespace {

// One row of the table: the Printer call, the exact HTML it must leave, how many
// analysisContentChanged signals it must cause, and the indicator or progress it must set; an
// empty optional means the value must keep its seeded one.
struct PrinterCase {
    const char* name;
    std::function<void(Printer&)> call;
    QString html;
    int notifications = 1;
    std::optional<QString> indicator = std::nullopt;
    std::optional<float> progress = std::nullopt;
};

// The driver the action is built with; no test here starts an analysis, so a run throws and makes
// an unexpected start visible.
AnalysisAction::Driver unusedDriver() {
    return [](Printer&) -> AnalysisAction::EnvironmentAnalysisResult { throw std::logic_error("not run"); };
}

}  // namespace

TEST(EmitterPrinter, EachCallAppendsItsHtmlAndNotifies) {
    // Shared prefix of every keyValue row; each case appends the key, the span whose class carries
    // the status, and the value.
    const QString row = QStringLiteral("<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">");
    // Worked statuses: 1 puts successIndicator between "value" and the column classes, 2 puts
    // failureIndicator, and 0 or an unknown 7 leave two spaces there. Markup in values such as
    // <br> and &#10003; passes unescaped. endTable expects no signal, and progress expects empty
    // content with a progress of 0.0375.
    const std::vector<PrinterCase> cases = {
        {"title", [](Printer& p) { p.title(L"Navegadores"); }, "<h1>Navegadores</h1>\n", 1,
         QStringLiteral("Navegadores")},
        {"separator", [](Printer& p) { p.separator(); }, "<hr/>\n"},
        {"endItem", [](Printer& p) { p.endItem(); }, "<hr/>\n"},
        {"neutral row", [](Printer& p) { p.keyValue(L"Tipo:", L"Windows", 0); },
         row + "Tipo:</label><span class=\"value  col-xs-8 col-md-9\">Windows</span></div>\n"},
        {"good row", [](Printer& p) { p.keyValue(L"Hardware Encontrado? ", L"SIM", 1); },
         row + "Hardware Encontrado? </label><span class=\"value successIndicator col-xs-8 col-md-9\">SIM</span></div>\n"},
        {"bad row", [](Printer& p) { p.keyValue(L"Java Atualizado?", L"NÃO", 2); },
         row + "Java Atualizado?</label><span class=\"value failureIndicator col-xs-8 col-md-9\">NÃO</span></div>\n"},
        {"unknown status is neutral", [](Printer& p) { p.keyValue(L"k", L"v", 7); },
         row + "k</label><span class=\"value  col-xs-8 col-md-9\">v</span></div>\n"},
        {"markup passes unchanged", [](Printer& p) { p.keyValue(L"Emitido para:", L"CN=A<br>O=B", 0); },
         row + "Emitido para:</label><span class=\"value  col-xs-8 col-md-9\">CN=A<br>O=B</span></div>\n"},
        {"beginList", [](Printer& p) { p.beginList(); }, "<ul class=\"list-unstyled\">\n"},
        {"listItem", [](Printer& p) { p.listItem(L"KB5005565"); }, "<li>KB5005565</li>\n"},
        {"endList", [](Printer& p) { p.endList(); }, "</ul><hr/>\n"},
        {"beginTable", [](Printer& p) { p.beginTable({L"Nome", L"Versão", L"Padrão?"}); },
         "<table class=\"table\"><thead><tr><th>Nome</th><th>Versão</th><th>Padrão?</th></tr></thead>\n"},
        {"beginTable without headers", [](Printer& p) { p.beginTable({}); },
         "<table class=\"table\"><thead><tr></tr></thead>\n"},
        {"tableRow", [](Printer& p) { p.tableRow({L"Firefox", L"115.0", L"&#10003;"}); },
         "<tr><td>Firefox</td><td>115.0</td><td>&#10003;</td></tr>\n"},
        {"tableRow without cells", [](Printer& p) { p.tableRow({}); }, "<tr></tr>\n"},
        {"endTable waits for the next notification", [](Printer& p) { p.endTable(); }, "</table><hr/>\n", 0},
        {"success", [](Printer& p) { p.success(L"[SUCESSO]"); },
         "<div class=\"row\"><label class=\"successIndicator col-xs-12 col-md-12\">[SUCESSO]</label></div>"},
        {"failure", [](Printer& p) { p.failure(L"[REQUER INSTALAÇÃO]"); },
         "<div class=\"row\"><label class=\"failureIndicator col-xs-12 col-md-12\">[REQUER INSTALAÇÃO]</label></div>"},
        {"progress", [](Printer& p) { p.progress(0.0375f); }, "", 1, std::nullopt, 0.0375f},
    };
    for (const PrinterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new action per case keeps content and signal counts from carrying over; the indicator
        // is seeded before the spy is attached, so only the printer's call is counted.
        AnalysisAction action(nullptr, unusedDriver());
        action.setAnalysisIndicator(QStringLiteral("antes"));
        QSignalSpy notified(&action, &AnalysisAction::analysisContentChanged);
        EmitterPrinter printer(action);
        c.call(printer);
        EXPECT_EQ(action.analysisContent(), c.html);
        EXPECT_EQ(notified.count(), c.notifications);
        // Only title also moves the indicator, here to "Navegadores"; every other case must leave
        // "antes".
        EXPECT_EQ(action.analysisIndicator(), c.indicator.value_or(QStringLiteral("antes")));
        EXPECT_EQ(action.progressAnalysis(), c.progress.value_or(0.0f));
    }
}

TEST(EmitterPrinter, CallsFromAWorkerArriveInOrder) {
    AnalysisAction action(nullptr, unusedDriver());
    QSignalSpy notified(&action, &AnalysisAction::analysisContentChanged);
    QString expected;
    // The printer is created and used only on the worker thread, making 300 listItem and endTable
    // pairs.
    std::thread worker([&] {
        EmitterPrinter printer(action);
        for (int i = 0; i < 300; ++i) {
            printer.listItem(std::to_wstring(i));
            printer.endTable();
        }
    });
    for (int i = 0; i < 300; ++i)
        expected += QStringLiteral("<li>%1</li>\n</table><hr/>\n").arg(i);
    worker.join();
    // Right after the join the content is still empty: the appends were queued to the action's
    // thread and run only once the test thread processes events.
    EXPECT_TRUE(action.analysisContent().isEmpty()) << "the worker wrote the model itself";
    // waitUntil runs the event loop; the 300 signals come from the listItem calls, since endTable
    // alone emits none per the first test.
    EXPECT_TRUE(velko::test::waitUntil([&] { return notified.count() == 300; }));
    // expected reads "<li>0</li>\n</table><hr/>\n<li>1</li>..." so any reordering or lost call
    // fails the comparison.
    EXPECT_EQ(action.analysisContent(), expected);
}
