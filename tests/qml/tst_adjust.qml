import QtQuick 2.15
import QtTest 1.2

WindowTestCase {
    name: "Adjust"

    readonly property string proposal: "Para correta utilização e emissão de seu certificado digital recomendamos que sejam realizadas as\n"
                                       + "instalações abaixo.\n\nCaso não deseje realizar alguma instalação, favor desmarcá-la."
    readonly property string success: "Ajuste realizado com sucesso. Clique em \"Avançar\" para emitir ou testar seu certificado digital."

    function openWithFixes() {
        backlogListModel.load(["Instalação do driver: [Token X]", "Instalação da versão mais recente do Java: [8u401]"])
        var page = showTab(1)
        tryCompare(item("backlogList", page), "count", 2)
        return page
    }

    function row(index) {
        var list = item("backlogList")
        var found = null
        tryVerify(function() {
            found = findChild(list, "backlogRow" + index)
            return found !== null
        }, 5000, "row " + index)
        return found
    }

    function tickImage(index) {
        var image = findChild(row(index), "backlogCheckImage")
        verify(image !== null, "no tick image in row " + index)
        return decodeURIComponent(image.source.toString()).split("/").pop()
    }

    // The fix run as the model reports it: busy, progress, finished.
    function runFixes(failedRows) {
        backlogListModel.runningAdjusts = true
        for (var i = 0; i < failedRows.length; ++i)
            backlogListModel.errorAtElement(failedRows[i], "Instalação falhou [erro]")
        backlogListModel.adjustFinished()
        backlogListModel.runningAdjusts = false
    }

    function test_adjustmentNeedsTheAgreement() {
        var page = openWithFixes()
        compare(item("adjustExplanation", page).text, proposal)
        var button = item("adjustButton", page)
        compare(button.text, "Realizar Ajustes")
        verify(!button.enabled)

        mouseClick(item("agreement", page))
        verify(button.enabled)
        clickButton(button)
        compare(backlogListModel.adjustCalls, 1)
    }

    // The texts keep their size; a line wider than the panel wraps at a word.
    function test_explanationWrapsAtItsOwnSize() {
        var page = openWithFixes()
        var explanation = item("adjustExplanation", page)
        var reference = Qt.createQmlObject("import QtQuick 2.15; Text { textFormat: Text.PlainText; wrapMode: Text.WordWrap }",
                                           page)
        reference.font.family = explanation.font.family
        reference.font.pointSize = 12
        reference.width = explanation.width
        reference.text = proposal
        verify(reference.lineCount > proposal.split("\n").length, "the proposal has a line wider than the panel")
        var texts = [proposal, success]
        for (var i = 0; i < texts.length; ++i) {
            reference.text = texts[i]
            explanation.text = texts[i]
            compare(explanation.lineCount, reference.lineCount, texts[i])
            fuzzyCompare(explanation.contentHeight, reference.contentHeight, 1, texts[i])
            verify(explanation.contentWidth <= explanation.width, texts[i])
        }
        reference.destroy()
    }

    function test_unticking() {
        openWithFixes()
        mouseClick(findChild(row(1), "backlogCheck"))
        compare(backlogListModel.statusCalls, [[1, false]])
        compare(tickImage(1), "ico _item_analise_16x16.png")
        compare(tickImage(0), "ico _itemChecked_analise_16x16.png")
    }

    function test_rowBeingRun() {
        var page = openWithFixes()
        mouseClick(item("agreement", page))
        backlogListModel.runningAdjusts = true
        backlogListModel.runningIndex = 1
        backlogListModel.adjustsIndicator = "Instalação do Java: [8u401] - 100 de 2000 baixados"

        compare(tickImage(1), "ico _itemAtivo_analise_16x16.png")
        verify(findChild(row(1), "backlogDescription").text.indexOf("<strong>") === 0)
        verify(findChild(row(0), "backlogDescription").text.indexOf("<strong>") < 0)
        verify(!findChild(row(0), "backlogCheck").enabled)
        verify(!item("adjustButton", page).enabled)
        verify(item("adjustProgress", page).indeterminate)
        compare(item("adjustIndicator", page).text, "Instalação do Java: [8u401] - 100 de 2000 baixados")
    }

    function test_runWithoutFailures() {
        var page = openWithFixes()
        mouseClick(item("agreement", page))
        runFixes([])
        compare(item("adjustExplanation", page).text, success)
        compare(item("adjustPercentage", page).text, " 100%")
        compare(item("adjustProgress", page).value, 1)
        verify(!item("agreement", page).visible)
        var button = item("adjustButton", page)
        compare(button.text, "Avançar")
        clickButton(button)
        compare(item("tabView").currentIndex, 2)
        compare(backlogListModel.adjustCalls, 0)
    }

    function test_runWithAFailureIsNotASuccess() {
        var page = openWithFixes()
        mouseClick(item("agreement", page))
        runFixes([0])
        var explanation = item("adjustExplanation", page).text
        verify(explanation !== success)
        verify(explanation.indexOf("não puderam ser realizados") >= 0, explanation)
        compare(item("adjustPercentage", page).text, " 100%")
        var button = item("adjustButton", page)
        compare(button.text, "Realizar Ajustes")
        verify(item("agreement", page).visible)

        // A second run that succeeds is reported as one.
        runFixes([])
        compare(item("adjustExplanation", page).text, success)
    }

    function test_newAnalysisStartsANewProposal() {
        var page = openWithFixes()
        mouseClick(item("agreement", page))
        runFixes([])
        compare(item("adjustButton", page).text, "Avançar")

        analysisAction.progressAnalysis = 0.0125
        analysisAction.analysisContent = "<h1>Sistema Operacional</h1>"
        compare(item("adjustExplanation", page).text, proposal)
        compare(item("adjustButton", page).text, "Realizar Ajustes")
        verify(item("agreement", page).visible)
        verify(!item("agreement", page).checked)
        compare(item("adjustPercentage", page).text, " 0%")
    }

    function test_descriptionsAreShownAsWritten() {
        var raw = "Instalação do driver: [<b>A</b> & <i>B</i>]"
        backlogListModel.load([raw])
        showTab(1)
        var shown = findChild(row(0), "backlogDescription")
        var reference = Qt.createQmlObject("import QtQuick 2.15; Text { textFormat: Text.PlainText }", shown)
        reference.font = shown.font
        reference.text = raw
        fuzzyCompare(shown.implicitWidth, reference.implicitWidth, 1)
        reference.destroy()
    }
}
