import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4
import "Markup.js" as Markup

WhitePanel {
    id: signaturePanel
    title: qsTr("Teste de Assinatura")

    // ICP-Brasil subjects carry the holder's name before a ':' and a number.
    readonly property string holderName: {
        var subject = certificateDetailModel.issuedTo
        var colon = subject.indexOf(":")
        return colon < 0 ? subject : subject.substring(0, colon)
    }

    // A text area of these controls that gets a shorter text while its cursor
    // sits past the new end writes a warning and keeps a stale cursor: the
    // cursor goes to the start first.
    function clearTextArea(area, text) {
        area.select(0, 0)
        area.text = text
    }

    function stampLogo(stamp) {
        if (stamp === "ICP-Brasil")
            return "images/logo-icpbrasil.gif"
        if (stamp === "Symantec")
            return "images/logo-symantec.gif"
        return ""
    }

    // The way back to the detail lives on the first tab: each visit starts there.
    onVisibleChanged: {
        if (visible)
            testTabs.currentIndex = 0
    }

    TabView {
        id: testTabs
        objectName: "signatureTabs"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 10

        style: TabViewStyle {
            frameOverlap: 1
            frame: Rectangle {
                color: "white"
                border.color: "steelblue"
            }
            tab: Rectangle {
                implicitWidth: Math.max(tabText.implicitWidth + 16, 80)
                implicitHeight: 26
                color: styleData.selected ? "steelblue" : "lightsteelblue"
                border.color: "steelblue"
                Text {
                    id: tabText
                    anchors.centerIn: parent
                    text: styleData.title
                    textFormat: Text.PlainText
                    color: styleData.selected ? "white" : "#666666"
                    font.family: openSansSemibold.name
                    font.weight: Font.DemiBold
                    font.pixelSize: 12
                }
            }
        }

        Tab {
            title: qsTr("Teste de assinatura")

            Item {
                anchors.fill: parent
                anchors.margins: 10

                function clearTypedText() {
                    signaturePanel.clearTextArea(typedArea, "")
                }

                Text {
                    id: typeLabel
                    anchors.top: parent.top
                    anchors.left: parent.left
                    text: qsTr("Digite qualquer texto para teste de Assinatura")
                    textFormat: Text.PlainText
                    color: descriptionTextColor
                    font.family: openSansRegular.name
                    font.pixelSize: 12
                }

                TextArea {
                    id: typedArea
                    objectName: "signText"
                    anchors.top: typeLabel.bottom
                    anchors.topMargin: 5
                    anchors.left: parent.left
                    anchors.right: signButton.left
                    anchors.rightMargin: 10
                    height: 50
                    textFormat: TextEdit.PlainText
                    style: TextAreaStyle {
                        frame: Rectangle {
                            color: "white"
                            border.color: "#ccc"
                        }
                    }
                }

                Button {
                    id: signButton
                    objectName: "signButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: typedArea.verticalCenter
                    style: ActiveButtonStyle {}
                    text: qsTr("Assinar e Verificar")
                    enabled: !certificateDetailModel.signingInBackground
                    onClicked: certificateDetailModel.signAndVerify(typedArea.text)
                }

                Column {
                    anchors.top: typedArea.bottom
                    anchors.topMargin: 10
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 6

                    Text {
                        objectName: "signSuccessText"
                        visible: certificateDetailModel.signSuccess
                        width: parent.width
                        text: qsTr("Assinado e validado com sucesso!<br>Sendo produzido a seguinte assinatura CMS:")
                        textFormat: Text.StyledText
                        color: "#3c763d"
                        font.family: openSansSemibold.name
                        font.weight: Font.DemiBold
                        font.pixelSize: 12
                    }

                    TextArea {
                        id: signatureArea
                        objectName: "signMessage"
                        // The user may click into the signature to copy it.
                        readonly property string signature: certificateDetailModel.signMessage
                        onSignatureChanged: signaturePanel.clearTextArea(signatureArea, signature)
                        Component.onCompleted: text = signature
                        visible: certificateDetailModel.signSuccess
                        width: parent.width
                        height: 80
                        readOnly: true
                        textFormat: TextEdit.PlainText
                        font.family: dejaVuSansMono.name
                        font.pixelSize: 10
                    }

                    Row {
                        visible: certificateDetailModel.signSuccess
                        width: parent.width
                        spacing: 10

                        Text {
                            objectName: "policiesVerification"
                            width: parent.width - stampLogo.width - 10
                            // Rich text from the model, its descriptions escaped there.
                            text: certificateDetailModel.policiesVerification
                            textFormat: Text.StyledText
                            wrapMode: Text.WordWrap
                            color: descriptionTextColor
                            font.family: openSansRegular.name
                            font.pixelSize: 12
                        }
                        Image {
                            id: stampLogo
                            objectName: "stampVerification"
                            source: signaturePanel.stampLogo(certificateDetailModel.stampVerification)
                        }
                    }

                    ErrorText {
                        objectName: "signErrorText"
                        width: parent.width
                        message: certificateDetailModel.signError ? certificateDetailModel.errorMessage : ""
                    }
                }
            }
        }

        Tab {
            title: qsTr("Informações do Certificado")

            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                Image {
                    visible: certificateDetailModel.ecpf
                    source: "images/card-ecpf.jpg"

                    Text {
                        objectName: "cardText"
                        x: 24
                        y: 110
                        width: parent.width - 40
                        text: Markup.escape(signaturePanel.holderName) + "<br>" + qsTr("CPF: ")
                              + Markup.escape(certificateDetailModel.ecpfCpf)
                        textFormat: Text.StyledText
                        wrapMode: Text.WordWrap
                        color: "white"
                        font.family: openSansSemibold.name
                        font.weight: Font.DemiBold
                        font.pixelSize: 13
                    }
                }

                Repeater {
                    model: [
                        qsTr("Emitido para:\t") + signaturePanel.holderName,
                        qsTr("Emitido em:\t\t") + certificateDetailModel.validSince,
                        qsTr("Válido até:\t\t") + certificateDetailModel.validUntil
                    ]
                    Text {
                        text: modelData
                        textFormat: Text.PlainText
                        color: descriptionTextColor
                        font.family: openSansRegular.name
                        font.pixelSize: 12
                    }
                }
            }
        }

        Tab {
            title: qsTr("Detalhes do Certificado")

            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                Repeater {
                    model: [
                        qsTr("Nome:\t\t") + signaturePanel.holderName,
                        qsTr("E-mail:\t\t") + certificateDetailModel.email,
                        qsTr("Número de série:\t") + certificateDetailModel.serialNumber,
                        qsTr("CPF:\t\t") + (certificateDetailModel.ecpf ? certificateDetailModel.ecpfCpf
                                                                       : certificateDetailModel.ecnpjCnpj),
                        qsTr("RG:\t\t") + (certificateDetailModel.ecpf ? certificateDetailModel.ecpfRg
                                                                      : certificateDetailModel.ecnpjRg),
                        qsTr("CEI:\t\t") + (certificateDetailModel.ecpf ? certificateDetailModel.ecpfCei
                                                                       : certificateDetailModel.ecnpjCei)
                    ]
                    Text {
                        text: modelData
                        textFormat: Text.PlainText
                        color: descriptionTextColor
                        font.family: openSansRegular.name
                        font.pixelSize: 12
                    }
                }
            }
        }

        Tab {
            title: qsTr("Hierarquia do Certificado")

            Column {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 5

                Repeater {
                    model: chainTableModel
                    Row {
                        id: hierarchyRow
                        objectName: "hierarchyRow"
                        spacing: 0
                        // A row that the model's reset takes away reads index -1
                        // before it goes.
                        readonly property int depth: Math.max(index, 0)

                        Repeater {
                            model: hierarchyRow.depth
                            Item { width: index === 0 ? 10 : 31; height: 10 }
                        }
                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            source: hierarchyRow.depth === 0 ? "images/ico-hierarquia1.gif" : "images/ico-hierarquia1a.gif"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: 4
                            text: issuedTo
                            textFormat: Text.PlainText
                            color: descriptionTextColor
                            font.family: openSansSemibold.name
                            font.weight: Font.DemiBold
                            font.pixelSize: 13
                        }
                    }
                }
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
            objectName: "backToDetailButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: testTabs.currentIndex === 0
            style: ActiveButtonStyle {}
            iconSource: "images/ico_left_arrow.png"
            text: qsTr("Detalhes do Certificado")
            onClicked: {
                var signingPage = testTabs.getTab(0).item
                if (signingPage)
                    signingPage.clearTypedText()
                certificateDetailModel.signMessage = ""
                certificateDetailModel.signSuccess = false
                certificateDetailModel.signError = false
                certificateDetailModel.stage = 1
            }
        }
    }
}
