import QtQuick 2.15
import QtTest 1.2

WindowTestCase {
    name: "Analysis"

    // Runs a script in the report and answers its result.
    function evaluate(view, script) {
        var result
        var done = false
        view.runJavaScript(script, function(value) { result = value; done = true })
        for (var waited = 0; !done && waited < 5000; waited += 20)
            wait(20)
        verify(done, "no answer to " + script)
        return result
    }

    function reportText() {
        return evaluate(item("reportView"), "document.body ? document.body.innerText : ''")
    }

    function test_beforeAnyAnalysis() {
        var button = item("analysisButton")
        compare(button.text, "Realizar Análise")
        verify(button.enabled)
        tryCompare(item("reportView"), "loading", false)
        compare(reportText(), "")

        clickButton(button)
        compare(analysisAction.analyzeCalls, 1)
        compare(item("tabView").currentIndex, 0)
    }

    function test_runningThenDone() {
        var button = item("analysisButton")
        var cursorArea = item("analysisCursorArea")
        compare(cursorArea.cursorShape, Qt.ArrowCursor)

        analysisAction.progressAnalysis = 0.5
        verify(!button.enabled)
        compare(cursorArea.cursorShape, Qt.WaitCursor)
        compare(item("analysisProgress").value, 0.5)

        analysisAction.progressAnalysis = 1.0
        compare(cursorArea.cursorShape, Qt.ArrowCursor)
        compare(button.text, "Avançar")
        clickButton(button)
        compare(item("tabView").currentIndex, 1)
        compare(analysisAction.analyzeCalls, 0)
    }

    function test_reportIsRebuiltWithTheStyleSheets() {
        analysisAction.analysisIndicator = "Navegadores"
        compare(item("analysisIndicator").text, "Navegadores")

        analysisAction.analysisContent = "<h1>Sistema Operacional</h1>\n"
                + "<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">Versão</label>"
                + "<span class=\"value successIndicator col-xs-8 col-md-9\">10</span></div>\n"
        var view = item("reportView")
        tryVerify(function() { return reportText().indexOf("Sistema Operacional") >= 0 }, 5000)
        // Our style sheet (orange headings, green success) and Bootstrap's
        // grid both come from the resources.
        tryVerify(function() {
            return evaluate(view, "getComputedStyle(document.querySelector('h1')).color") === "rgb(247, 135, 0)"
        }, 5000, "the heading colour of our style sheet")
        compare(evaluate(view, "getComputedStyle(document.querySelector('.successIndicator')).color"),
                "rgb(60, 118, 61)")
        compare(evaluate(view, "getComputedStyle(document.querySelector('.container-fluid')).paddingLeft"),
                "15px")

        // Each change replaces the whole document.
        analysisAction.analysisContent = "<p>Navegadores</p>"
        tryVerify(function() {
            var text = reportText()
            return text.indexOf("Navegadores") >= 0 && text.indexOf("Sistema") < 0
        }, 5000)
    }

    function test_longReportShowsItsEnd() {
        var view = item("reportView")
        var rows = ""
        // The report grows one section at a time; after each reload its
        // newest line is in view.
        for (var step = 0; step < 3; ++step) {
            for (var i = 0; i < 40; ++i)
                rows += "<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">Linha " + step + "." + i + "</label></div>\n"
            analysisAction.analysisContent = rows + "<p id=\"last" + step + "\">fim</p>"
            tryVerify(function() {
                return evaluate(view, "document.getElementById('last" + step + "') !== null && "
                                + "window.scrollY > 0 && "
                                + "window.scrollY + window.innerHeight >= document.body.scrollHeight - 2") === true
            }, 5000, "the newest lines are in view after load " + step)
        }
    }
}
