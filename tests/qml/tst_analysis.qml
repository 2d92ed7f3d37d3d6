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

    // Waits until the view has loaded the report as it stands and no reload
    // is due, then checks that the page holds the text.
    function waitForReportHolding(text, timeout) {
        var view = item("reportView")
        var panel = item("analysisPanel")
        tryVerify(function() {
            return panel.reportSettled
                    && evaluate(view, "document.body !== null && document.body.innerText.indexOf("
                                + JSON.stringify(text) + ") >= 0") === true
        }, timeout, "the report shows " + text)
    }

    // One chain file of the report as the printer writes it.
    function chainEntry(index) {
        var row = function(key, value) {
            return "<div class=\"row\"><label class=\"key col-xs-4 col-md-3\">" + key
                    + "</label><span class=\"value  col-xs-8 col-md-9\">" + value + "</span></div>\n"
        }
        return "<div class=\"row\"><label class=\"failureIndicator col-xs-12 col-md-12\">"
                + "[REQUER INSTALAÇÃO]</label></div>"
                + row("Emitido para:", "Autoridade Certificadora Intermediária de Teste Número " + index
                      + " – Instituto Nacional de Tecnologia da Informação")
                + row("Número Serial:", "3a 7f 12 9c 44 b0 e1 05 6d 2e 88 91 0c f3 5a 27 " + index)
                + row("Do arquivo:", "cadeia-" + index + ".p7b")
                + "<hr/>\n"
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

    // A report longer than a page handed over inline may be (2 MB), arriving
    // in many quick steps: the view shows it whole, last line in view.
    function test_largeReportShownWhole() {
        var view = item("reportView")
        tryCompare(view, "loading", false)
        var entries = 3000
        var steps = 150
        var content = "<h1>Cadeias de Certificados</h1>\n"
        for (var step = 0; step < steps; ++step) {
            for (var i = step * entries / steps; i < (step + 1) * entries / steps; ++i)
                content += chainEntry(i)
            analysisAction.analysisContent = content
        }
        verify(Qt.btoa(unescape(encodeURIComponent(content))).length > 2 * 1024 * 1024,
               "the report must be over the 2 MB of a page handed over inline")

        waitForReportHolding("cadeia-" + (entries - 1) + ".p7b", 20000)
        compare(evaluate(view, "document.querySelectorAll('.failureIndicator').length"), entries)
        // Every character arrives as it was written.
        compare(evaluate(view, "document.contentType + ' ' + document.characterSet"), "text/html UTF-8")
        compare(evaluate(view, "document.querySelector('.failureIndicator').textContent"), "[REQUER INSTALAÇÃO]")
        compare(evaluate(view, "document.querySelectorAll('.value')[0].textContent"),
                "Autoridade Certificadora Intermediária de Teste Número 0 – Instituto Nacional de Tecnologia da Informação")
        tryVerify(function() {
            return evaluate(view, "window.scrollY > 0 && "
                            + "window.scrollY + window.innerHeight >= document.body.scrollHeight - 2") === true
        }, 5000, "the end of the report in view")
    }

    // Lines that keep arriving do not reload the view each time, and the
    // last of them is shown.
    function test_reloadsAreCoalesced() {
        tryCompare(item("reportView"), "loading", false)
        reportScheme.takeServed()
        var updates = 40
        var started = Date.now()
        var content = ""
        for (var i = 0; i < updates; ++i) {
            content += chainEntry(i)
            analysisAction.analysisContent = content
            wait(15)
        }
        var elapsed = Date.now() - started
        waitForReportHolding("cadeia-" + (updates - 1) + ".p7b", 5000)
        var served = reportScheme.takeServed()
        verify(served <= Math.ceil(elapsed / 100) + 2, served + " reports in " + elapsed + " ms")
        verify(served < updates / 2, served + " reports for " + updates + " updates")
    }

    // The report's page gets its style sheets and fonts, and nothing else,
    // from the program.
    function test_pageResources() {
        var view = item("reportView")
        analysisAction.analysisContent = "<h1>Sistema Operacional</h1><p>Versão</p><p class=\"value\">10</p>"
        waitForReportHolding("Versão", 5000)
        // The faces of our style sheet that the page uses, each loaded.
        var faces = function() {
            return evaluate(view, "document.fonts.status === 'loaded' ? Array.from(document.fonts)"
                            + ".map(function(f) { return f.family.replace(/\"/g, '') + ': ' + f.status })"
                            + ".sort().join(', ') : ''")
        }
        tryVerify(function() { return faces() !== "" }, 5000, "the report's fonts")
        var loaded = faces()
        verify(loaded.indexOf("error") < 0, loaded)
        for (var f = 0; f < 3; ++f) {
            var face = ["Open Sans: loaded", "Open Sans Bold: loaded", "Open Sans Light: loaded"][f]
            verify(loaded.indexOf(face) >= 0, loaded)
        }

        var paths = [["css/style.css", "load"], ["css/missing.css", "error"],
                     ["images/img_logo.png", "error"], ["../main.qml", "error"],
                     ["other.html", "error"]]
        evaluate(view, "window.probe = {}; " + JSON.stringify(paths.map(function(p) { return p[0] }))
                 + ".forEach(function(path) {"
                 + " var link = document.createElement('link'); link.rel = 'stylesheet'; link.href = path;"
                 + " link.onload = function() { window.probe[path] = 'load' };"
                 + " link.onerror = function() { window.probe[path] = 'error' };"
                 + " document.head.appendChild(link); }); true")
        tryVerify(function() {
            return evaluate(view, "Object.keys(window.probe).length") === paths.length
        }, 5000, "an answer for every path")
        for (var i = 0; i < paths.length; ++i)
            compare(evaluate(view, "window.probe[" + JSON.stringify(paths[i][0]) + "]"), paths[i][1], paths[i][0])
    }
}
