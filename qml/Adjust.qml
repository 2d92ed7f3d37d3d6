import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "Markup.js" as Markup

WhitePanel {
    id: adjustPanel
    objectName: "adjustPanel"
    title: qsTr("Ajustes")

    readonly property string proposalText: qsTr("Para correta utilização e emissão de seu certificado digital recomendamos que sejam realizadas as\n")
                                          + qsTr("instalações abaixo.\n\n")
                                          + qsTr("Caso não deseje realizar alguma instalação, favor desmarcá-la.")
    readonly property string successText: qsTr("Ajuste realizado com sucesso. Clique em \"Avançar\" para emitir ou testar seu certificado digital.")
    readonly property string failureText: qsTr("Alguns ajustes não puderam ser realizados; o motivo aparece ao lado de cada item abaixo.\n")
                                         + qsTr("Marque os itens que deseja tentar novamente e clique em \"Realizar Ajustes\".")

    // Set once a run ended with every fix done; the button then moves on.
    property bool adjustmentFinished: false
    // A fix of the current run reported an error.
    property bool fixFailed: false

    function showProposal() {
        adjustmentFinished = false
        fixFailed = false
        explanation.text = proposalText
        agreement.checked = false
        adjustProgress.value = 0
        percentage.text = " 0%"
    }

    Component.onCompleted: explanation.text = proposalText

    Connections {
        target: backlogListModel
        function onRunningAdjustsChanged() {
            if (backlogListModel.runningAdjusts)
                adjustPanel.fixFailed = false
        }
        function onErrorAtElement(index) {
            adjustPanel.fixFailed = true
        }
        function onAdjustFinished() {
            adjustProgress.value = 1
            percentage.text = " 100%"
            if (adjustPanel.fixFailed) {
                explanation.text = adjustPanel.failureText
            } else {
                explanation.text = adjustPanel.successText
                adjustPanel.adjustmentFinished = true
            }
        }
    }

    // A new analysis brings a new proposal: the page of the last run goes.
    Connections {
        target: analysisAction
        function onAnalysisContentChanged() {
            if (analysisAction.runningAnalysis && (adjustPanel.adjustmentFinished || adjustPanel.fixFailed))
                adjustPanel.showProposal()
        }
    }

    Text {
        id: explanation
        objectName: "adjustExplanation"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        textFormat: Text.PlainText
        // The texts break their own lines; one too wide for the panel wraps.
        wrapMode: Text.WordWrap
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pointSize: 12
    }

    ProgressBar {
        id: adjustProgress
        objectName: "adjustProgress"
        anchors.top: explanation.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: percentage.left
        anchors.rightMargin: 5
        height: 20
        minimumValue: 0
        maximumValue: 1
        value: 0
        indeterminate: backlogListModel.runningAdjusts
        style: ProgressBarStyle {
            background: Rectangle {
                implicitHeight: 20
                color: "#eeeeee"
                border.color: "#cccccc"
            }
            progress: Rectangle {
                color: activeButtonColor
                border.color: "#cccccc"
                clip: true

                Row {
                    id: stripes
                    visible: control.indeterminate
                    height: parent.height

                    Repeater {
                        model: Math.ceil(control.width / 40) + 3
                        Rectangle {
                            width: 40
                            height: stripes.height
                            color: index % 2 === 0 ? "#eeeeee" : activeButtonColor
                        }
                    }

                    NumberAnimation on x {
                        from: -80
                        to: 0
                        duration: 1200
                        loops: Animation.Infinite
                        running: control.indeterminate
                    }
                }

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
        id: percentage
        objectName: "adjustPercentage"
        anchors.right: parent.right
        anchors.verticalCenter: adjustProgress.verticalCenter
        text: " 0%"
        textFormat: Text.PlainText
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pointSize: 10
    }

    Text {
        id: adjustIndicator
        objectName: "adjustIndicator"
        anchors.top: adjustProgress.bottom
        anchors.topMargin: 5
        anchors.left: parent.left
        anchors.right: parent.right
        text: backlogListModel.adjustsIndicator
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pointSize: 10
    }

    ScrollView {
        id: backlogScroll
        anchors.top: adjustIndicator.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: agreementText.top
        anchors.bottomMargin: 10
        frameVisible: false

        ListView {
            id: backlogList
            objectName: "backlogList"
            model: backlogListModel
            clip: true

            delegate: Item {
                id: backlogRow
                objectName: "backlogRow" + index
                width: backlogList.width
                height: 20

                readonly property bool running: index === backlogListModel.runningIndex

                CheckBox {
                    id: rowCheck
                    objectName: "backlogCheck"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    checked: model.checked
                    enabled: !backlogListModel.runningAdjusts
                    style: CheckBoxStyle {
                        indicator: Image {
                            objectName: "backlogCheckImage"
                            source: backlogRow.running ? "images/ico _itemAtivo_analise_16x16.png"
                                                       : (control.checked ? "images/ico _itemChecked_analise_16x16.png"
                                                                          : "images/ico _item_analise_16x16.png")
                        }
                        label: Item {}
                    }
                    onClicked: backlogListModel.updateStatus(index, checked)
                }

                Text {
                    objectName: "backlogDescription"
                    anchors.left: rowCheck.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.StyledText
                    text: backlogRow.running ? "<strong>" + Markup.escape(model.description) + "</strong>"
                                             : Markup.escape(model.description)
                    elide: Text.ElideRight
                    color: descriptionTextColor
                    font.family: openSansBold.name
                    font.bold: true
                    font.pixelSize: 12
                }
            }
        }
    }

    Text {
        id: agreementText
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: agreement.top
        anchors.bottomMargin: 4
        visible: agreement.visible
        text: qsTr("Para prosseguir com as instalações, clique em \"Li e Concordo\" e, em seguida, \"Realizar ajustes\"")
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pointSize: 12
    }

    CheckBox {
        id: agreement
        objectName: "agreement"
        anchors.left: parent.left
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 60 - height
        visible: !adjustPanel.adjustmentFinished
        checked: false
        style: CheckBoxStyle {
            label: Text {
                text: qsTr("Li e Concordo.")
                textFormat: Text.PlainText
                color: "#034E9D"
                font.family: openSansBold.name
                font.bold: true
                font.pointSize: 11
            }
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
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_left_arrow.png"
            text: qsTr("Voltar")
            onClicked: tabView.currentIndex = tabView.currentIndex - 1
        }

        Button {
            objectName: "adjustButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_ajustes_26px.png"
            text: adjustPanel.adjustmentFinished ? qsTr("Avançar") : qsTr("Realizar Ajustes")
            enabled: !backlogListModel.runningAdjusts && agreement.checked
            onClicked: {
                if (adjustPanel.adjustmentFinished) {
                    tabView.currentIndex = tabView.currentIndex + 1
                    tabView.getTab(tabView.currentIndex).forceActiveFocus()
                } else {
                    backlogListModel.adjust()
                }
            }
        }
    }
}
