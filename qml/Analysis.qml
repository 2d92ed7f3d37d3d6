import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import QtWebEngine 1.10

WhitePanel {
    id: analysisPanel
    objectName: "analysisPanel"
    title: qsTr("Análise do Computador")

    // Lines arrive far faster than a long page loads: the view loads the
    // report at most every 100 ms and never while a load is under way; a
    // change that had to wait is loaded as soon as both allow, so the last
    // one is always shown.
    property bool reportStale: false
    // The view shows the report as it stands and no load of it is due.
    readonly property bool reportSettled: !reportStale && !reportPace.running && !reportView.loading

    function loadReport() {
        reportStale = false
        reportScheme.content = analysisAction.analysisContent
        reportPace.start()
        // The program serves the report handed to it, wrapped in the style
        // sheets of the resources, at one address; the page scrolls itself to
        // its end. A new load of that address, whatever the view is doing.
        reportView.url = reportScheme.address
    }

    function refreshReport() {
        if (reportPace.running || reportView.loading) {
            reportStale = true
            // Looks again then, should the end of the load go unseen.
            if (!reportPace.running)
                reportPace.start()
            return
        }
        // Progress and the status line change without the report.
        if (reportScheme.content === analysisAction.analysisContent) {
            reportStale = false
            return
        }
        loadReport()
    }

    Timer {
        id: reportPace
        interval: 100
        onTriggered: {
            if (analysisPanel.reportStale)
                analysisPanel.refreshReport()
        }
    }

    Connections {
        target: analysisAction
        function onAnalysisContentChanged() {
            analysisPanel.refreshReport()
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
            Component.onCompleted: {
                reportScheme.installOn(profile)
                analysisPanel.loadReport()
            }
            onLoadingChanged: {
                if (!loading && analysisPanel.reportStale)
                    analysisPanel.refreshReport()
            }
            // The view shows the report and nothing else: whatever the
            // report's HTML holds, no link, script or refresh takes it
            // elsewhere (its own reloads ask for the same address), and it
            // opens no window.
            onNavigationRequested: function(request) {
                if (!request.isMainFrame || String(request.url) !== String(reportScheme.address))
                    request.action = WebEngineNavigationRequest.IgnoreRequest
            }
            // A request that is not opened in a view is dropped.
            onNewViewRequested: function(request) {}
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
