import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtWebEngine 1.10

WhitePanel {
    id: analysisPanel
    objectName: "analysisPanel"
    title: qsTr("Análise do Computador")

    // The report is rebuilt in full on every change, with the style sheets of
    // the resources, and scrolled to its end so that the newest lines show.
    function reportDocument(content) {
        return "<meta charset=\"utf-8\">"
                + "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                + "<link rel=\"stylesheet\" href=\"css/bootstrap.min.css\">"
                + "<link rel=\"stylesheet\" href=\"css/style.css\">"
                + "<div class=\"container-fluid\">"
                + content
                + "<script>console.log(document.body.scrollHeight);"
                // Every document has the same address, so the engine would
                // put each back where the one before it was.
                + "history.scrollRestoration = 'manual';"
                + "window.scrollTo(0, document.body.scrollHeight);"
                // Style sheets and fonts may still grow the page.
                + "window.addEventListener('load', function() {"
                + " window.scrollTo(0, document.body.scrollHeight); });</script>"
    }

    Connections {
        target: analysisAction
        function onAnalysisContentChanged() {
            reportView.loadHtml(analysisPanel.reportDocument(analysisAction.analysisContent), "qrc:/")
        }
    }

    ProgressBar {
        id: analysisProgress
        objectName: "analysisProgress"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 20
        minimumValue: 0
        maximumValue: 1
        value: analysisAction.progressAnalysis
        style: ProgressBarStyle {
            background: Rectangle {
                implicitHeight: 20
                color: "#eeeeee"
                border.color: "#cccccc"
            }
            progress: Rectangle {
                color: activeButtonColor
                border.color: "#cccccc"

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    color: "transparent"
                    border.color: "#44ffffff"
                }
            }
        }
    }

    Text {
        id: indicator
        objectName: "analysisIndicator"
        anchors.top: analysisProgress.bottom
        anchors.topMargin: 5
        anchors.left: parent.left
        anchors.right: parent.right
        text: analysisAction.analysisIndicator
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pointSize: 10
    }

    Text {
        id: resultLabel
        anchors.top: indicator.bottom
        anchors.topMargin: 5
        anchors.left: parent.left
        text: qsTr("Resultado da Análise:")
        textFormat: Text.PlainText
        color: activeButtonColor
        font.family: openSansBold.name
        font.bold: true
        font.pointSize: 16
    }

    Rectangle {
        id: reportFrame
        anchors.top: resultLabel.bottom
        anchors.topMargin: 5
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 15
        clip: true
        color: "white"
        border.color: "#ccc"

        WebEngineView {
            id: reportView
            objectName: "reportView"
            anchors.fill: parent
            anchors.margins: 1
            antialiasing: true
            Component.onCompleted: loadHtml("<html><body></body></html>", "qrc:/")
        }
    }

    Item {
        id: buttonRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        height: 40

        Button {
            id: analysisButton
            objectName: "analysisButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_analise_26px.png"
            enabled: !analysisAction.runningAnalysis
            text: analysisAction.analysisDone ? qsTr("Avançar") : qsTr("Realizar Análise")
            onClicked: {
                if (analysisAction.analysisDone)
                    tabView.currentIndex = tabView.currentIndex + 1
                else
                    analysisAction.analyze()
            }
        }
    }

    // The wait cursor over the report while the analysis runs; the button
    // row stays out of it.
    MouseArea {
        objectName: "analysisCursorArea"
        parent: analysisPanel
        anchors.fill: parent
        anchors.bottomMargin: 60
        anchors.rightMargin: 30
        z: 100
        acceptedButtons: Qt.NoButton
        cursorShape: analysisAction.runningAnalysis ? Qt.WaitCursor : Qt.ArrowCursor
    }
}
