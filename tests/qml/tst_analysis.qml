import QtQuick 2.15
import QtTest 1.2
import QtWebEngine 1.10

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

        // Each at its own address only: under no host, with no query, and
        // nothing beside them; all under the page's policy.
        var resources = [["style", "css/style.css", "load"],
                         ["style", "velko-report:/css/style.css", "load"],
                         ["style", "velko-report:/css/bootstrap.min.css", "load"],
                         ["style", "css/missing.css", "error"],
                         ["style", "images/img_logo.png", "error"],
                         ["style", "../main.qml", "error"],
                         ["style", "other.html", "error"],
                         ["style", "velko-report://anyhost/css/style.css", "error"],
                         ["style", "velko-report:/css/style.css?v=2", "error"],
                         ["style", "velko-report:/css/.hidden.css", "error"],
                         ["style", "velko-report:/css/sub/style.css", "error"],
                         ["font", "font/OpenSans-Light.ttf", "load"],
                         ["font", "velko-report:/font/DejaVuSansMono.ttf", "load"],
                         ["font", "velko-report://anyhost/font/OpenSans-Bold.ttf", "error"],
                         ["font", "velko-report:/font/OpenSans-Bold.ttf?x", "error"],
                         ["font", "velko-report:/font/missing.ttf", "error"]]
        evaluate(view, "window.probe = {}; " + JSON.stringify(resources) + ".forEach(function(r, i) {"
                 + " var done = function(result) { return function() { window.probe[i] = result } };"
                 + " if (r[0] === 'style') {"
                 + "  var link = document.createElement('link'); link.rel = 'stylesheet'; link.href = r[1];"
                 + "  link.onload = done('load'); link.onerror = done('error');"
                 + "  document.head.appendChild(link);"
                 + " } else {"
                 + "  new FontFace('probe' + i, 'url(' + JSON.stringify(r[1]) + ')').load()"
                 + "   .then(done('load'), done('error'));"
                 + " } }); true")
        tryVerify(function() {
            return evaluate(view, "Object.keys(window.probe).length") === resources.length
        }, 5000, "an answer for every style sheet and font")
        for (var i = 0; i < resources.length; ++i)
            compare(evaluate(view, "window.probe[" + i + "]"), resources[i][2], resources[i][1])
    }

    // The page's policy comes first in its head, before anything it
    // governs, and names the page's own script by the digest of its bytes:
    // the script runs, and the page is still read as UTF-8.
    function test_pageCarriesItsPolicyFirst() {
        var view = item("reportView")
        analysisAction.analysisContent = "<p>Relatório – Autoridade Certificadora</p>"
        waitForReportHolding("Relatório – Autoridade Certificadora", 5000)
        compare(evaluate(view, "document.characterSet"), "UTF-8")

        compare(evaluate(view, "document.head.firstElementChild.httpEquiv"), "Content-Security-Policy")
        var policy = evaluate(view, "document.head.firstElementChild.content")
        compare(evaluate(view, "document.scripts.length"), 1)
        evaluate(view, "window.digest = null; crypto.subtle.digest('SHA-256', new TextEncoder().encode("
                 + "document.scripts[0].text)).then(function(d) {"
                 + " window.digest = btoa(String.fromCharCode.apply(null, new Uint8Array(d))) }); true")
        tryVerify(function() { return evaluate(view, "window.digest") !== null }, 5000, "the script's digest")
        var digest = evaluate(view, "window.digest")
        compare(policy.split(";").map(function(directive) { return directive.trim() }),
                ["default-src 'none'", "style-src velko-report:", "font-src velko-report:",
                 "script-src 'sha256-" + digest + "'", "base-uri 'none'", "form-action 'none'"])
        // Only the page's script asks for this.
        compare(evaluate(view, "history.scrollRestoration"), "manual")
    }

    Component {
        id: probeViewComponent
        // Another view of the same web engine profile, which the report
        // scheme serves: what any page of the program would reach.
        WebEngineView {
            width: 200
            height: 100
        }
    }

    // The report answers at its one address only: not under a host, with a
    // query or at another path. Asked for by another view, as any page of
    // the program could.
    function test_reportServedAtItsAddressOnly() {
        analysisAction.analysisContent = "<p>Relatório</p>"
        waitForReportHolding("Relatório", 5000)

        var probe = probeViewComponent.createObject(window.contentItem)
        var pages = [["velko-report:/analysis.html", true],
                     ["velko-report://anyhost/analysis.html", false],
                     ["velko-report:///analysis.html", false],
                     ["velko-report://127.0.0.1:8080/analysis.html", false],
                     ["velko-report:/analysis.html?a=1", false],
                     ["velko-report:/analysis.html?", false],
                     ["velko-report:/other.html", false],
                     ["velko-report:/css/../analysis.html", false],
                     ["velko-report:/Analysis.html", false]]
        for (var p = 0; p < pages.length; ++p) {
            var outcome = null
            var record = function(request) {
                if (request.status === WebEngineView.LoadSucceededStatus
                        || request.status === WebEngineView.LoadFailedStatus)
                    outcome = request.status === WebEngineView.LoadSucceededStatus
                                && evaluate(probe, "document.body !== null && document.body.innerText") === "Relatório"
            }
            probe.loadingChanged.connect(record)
            probe.url = pages[p][0]
            tryVerify(function() { return outcome !== null }, 5000, "an answer for " + pages[p][0])
            probe.loadingChanged.disconnect(record)
            compare(outcome, pages[p][1], pages[p][0])
        }
        probe.destroy()
    }

    // A report whose HTML holds what an escaping fault would let through,
    // everything aimed at a server of ours: the page reaches nothing outside
    // the program, keeps its style sheets and stays where it is. The same for
    // what a script that ran in the page would then do.
    function test_reportReachesNothingOutside() {
        httpListener.start()
        var at = function(path) { return httpListener.url(path) }
        var view = item("reportView")
        var navigations = []
        var recordNavigation = function(request) { navigations.push(String(request.url)) }
        view.navigationRequested.connect(recordNavigation)
        var newViews = []
        var recordNewView = function(request) { newViews.push(String(request.requestedUrl)) }
        view.newViewRequested.connect(recordNewView)
        // The engine's word on what the page's policy refused (kept out of
        // the run's log, where it would count as a warning).
        var consoleLines = []
        var recordConsole = function(level, message) { consoleLines.push(message) }
        view.javaScriptConsoleMessage.connect(recordConsole)

        analysisAction.analysisContent = "<h1>Sistema Operacional</h1>"
                + "<script>fetch('" + at("/script-fetch") + "'); new Image().src = '" + at("/script-image") + "';</script>"
                + "<img src=\"" + at("/image") + "\">"
                + "<img src=\"missing.png\" onerror=\"fetch('" + at("/inline-handler") + "')\">"
                + "<link rel=\"stylesheet\" href=\"" + at("/style.css") + "\">"
                + "<link rel=\"prefetch\" href=\"" + at("/prefetch") + "\">"
                + "<link rel=\"preconnect\" href=\"" + at("/preconnect") + "\">"
                + "<iframe src=\"" + at("/frame") + "\"></iframe>"
                + "<object data=\"" + at("/object") + "\"></object>"
                + "<video src=\"" + at("/video") + "\"></video>"
                + "<form id=\"form\" action=\"" + at("/form") + "\" method=\"post\"><input name=\"q\" value=\"1\"></form>"
                + "<script>document.getElementById('form').submit()</script>"
                + "<script>window.location = '" + at("/script-location") + "'</script>"
                + "<meta http-equiv=\"refresh\" content=\"0; url=" + at("/refresh") + "\">"
                + "<p><a id=\"link\" href=\"" + at("/link") + "\" ping=\"" + at("/ping") + "\">ligação</a></p>"
                + "<p><a id=\"popup\" href=\"" + at("/popup") + "\" target=\"_blank\">janela</a></p>"
                + "<p class=\"successIndicator\">fim</p>"
        var panel = item("analysisPanel")
        var address = String(reportScheme.address)
        tryVerify(function() {
            return String(view.url) !== address || panel.reportSettled && reportText().indexOf("Sistema") >= 0
        }, 5000, "the report shown")
        // Anything sent would have arrived by now many times over.
        wait(500)
        compare(String(view.url), address, "where the view is")
        compare(httpListener.requests(), [], "requests that reached the server from the page")
        waitForReportHolding("fim", 5000)
        // Before anything else starts a navigation, which would cancel it.
        tryVerify(function() { return navigations.indexOf(at("/refresh")) >= 0 }, 5000, "the page's refresh")

        // A script that ran in the page.
        evaluate(view, "fetch('" + at("/fetch") + "').catch(function() {});"
                 + "var request = new XMLHttpRequest(); request.open('GET', '" + at("/xhr") + "'); request.send();"
                 + "navigator.sendBeacon('" + at("/beacon") + "', 'x');"
                 + "try { new WebSocket('" + at("/socket").replace("http:", "ws:") + "') } catch (e) {}"
                 + "new Image().src = '" + at("/image-from-script") + "';"
                 + "var frame = document.createElement('iframe'); frame.src = '" + at("/frame-from-script") + "';"
                 + "document.body.appendChild(frame);"
                 + "document.getElementById('form').submit();"
                 + "window.open('" + at("/open") + "'); true")
        evaluate(view, "window.location.href = '" + at("/location") + "'; true")
        // A user who follows the links.
        var linkAt = function(id) {
            return JSON.parse(evaluate(view, "JSON.stringify(document.getElementById('" + id + "').getBoundingClientRect())"))
        }
        var link = linkAt("link")
        mouseClick(view, link.x + 3, link.y + link.height / 2)
        var popup = linkAt("popup")
        mouseClick(view, popup.x + 3, popup.y + popup.height / 2)
        mouseClick(view, link.x + 3, link.y + link.height / 2, Qt.LeftButton, Qt.ControlModifier)

        // The page did try to leave and to open windows: stopped, not unseen.
        var asked = function(list, paths) {
            return paths.every(function(path) { return list.indexOf(at(path)) >= 0 })
        }
        tryVerify(function() { return asked(navigations, ["/location", "/link"]) }, 5000, "the page's attempts to leave")
        tryVerify(function() { return asked(newViews, ["/open", "/popup", "/link"]) }, 5000, "the page's new windows")
        wait(500)
        compare(httpListener.requests(), [], "requests that reached the server")
        compare(httpListener.connections(), 0, "connections to the server")
        compare(String(view.url), address, "where the view is")
        // Refused by the policy, not failed on the way.
        for (var refused of ["/image", "/style.css", "/fetch", "/xhr", "/form"])
            verify(consoleLines.some(function(line) {
                return line.indexOf(at(refused)) >= 0 && line.indexOf("Content Security Policy") >= 0
            }), refused + " refused by the policy")

        // The report's own style sheets still apply.
        compare(evaluate(view, "document.querySelector('.successIndicator').textContent"), "fim")
        compare(evaluate(view, "getComputedStyle(document.querySelector('h1')).color"), "rgb(247, 135, 0)")
        compare(evaluate(view, "getComputedStyle(document.querySelector('.successIndicator')).color"), "rgb(60, 118, 61)")
        compare(evaluate(view, "getComputedStyle(document.querySelector('.container-fluid')).paddingLeft"), "15px")

        view.navigationRequested.disconnect(recordNavigation)
        view.newViewRequested.disconnect(recordNewView)
        view.javaScriptConsoleMessage.disconnect(recordConsole)
    }
}
