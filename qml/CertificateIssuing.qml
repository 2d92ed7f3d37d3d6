import QtQuick 2.15
import QtQuick.Controls 1.4

// The issuing and renewal wizard.
Rectangle {
    id: rectangleIssuing

    property bool renew: false
    // The slide from which the running background task was started, -1 when
    // none: only the end of that task moves the wizard on, and only while it
    // still shows that slide.
    property int taskSlide: -1

    signal certificateListRequested()

    color: "white"
    state: "INACTIVE"
    states: [
        State {
            name: "INACTIVE"
            PropertyChanges { target: rectangleIssuing; visible: false }
        },
        State {
            name: "ACTIVE"
            PropertyChanges { target: rectangleIssuing; visible: true }
        }
    ]

    function resetCertificateIssuing() {
        orderField.text = ""
        code1Field.text = ""
        code2Field.text = ""
        filePassword1.text = ""
        filePassword2.text = ""
        hardwarePassword.text = ""
        state = "INACTIVE"
        renew = false
        taskSlide = -1
        renewalList.clearChoice()
        issuingAllScreens.reset()
    }

    // A slide that moves out of sight keeps taking input until it is gone,
    // and its fields the keyboard focus: every move, a reset's included,
    // takes it from them all (the slide now shown had none to keep). The
    // wizard never returns to a slide it left but through a reset: a pass
    // phrase or PIN typed on a slide left behind is of no more use.
    function leaveSlides() {
        var fields = [orderField, code1Field, code2Field, filePassword1, filePassword2, hardwarePassword]
        for (var i = 0; i < fields.length; ++i)
            fields[i].focus = false
        var shown = issuingAllScreens.stepItems[issuingAllScreens.currentPosition]
        if (shown !== filePassPhraseSlide) {
            filePassword1.text = ""
            filePassword2.text = ""
        }
        if (shown !== hardwarePasswordSlide)
            hardwarePassword.text = ""
    }

    function startTask(task) {
        taskSlide = issuingAllScreens.currentPosition
        task()
    }

    Connections {
        target: issuingOrderModel
        function onProcessingInBackgroundChanged() {
            if (issuingOrderModel.processingInBackground)
                return
            var startedOn = rectangleIssuing.taskSlide
            rectangleIssuing.taskSlide = -1
            if (rectangleIssuing.state === "ACTIVE" && startedOn === issuingAllScreens.currentPosition
                    && !issuingOrderModel.hasError)
                issuingAllScreens.advance()
        }
        function onWillRenewChanged() {
            if (issuingOrderModel.willRenew)
                certificateTableModel.loadCertificates(true)
        }
    }

    BorderImage {
        anchors.fill: parent
        source: "images/bg_gradiente_body.jpg"
        border.bottom: 270
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: descriptionTextColor
        font.family: openSansRegular.name
        font.pixelSize: 14
    }

    readonly property bool processing: issuingOrderModel.processingInBackground

    SlideView {
        id: issuingAllScreens
        objectName: "issuingAllScreens"
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        onCurrentPositionChanged: rectangleIssuing.leaveSlides()

        // 0: issue or renew.
        Item {
            objectName: "issuingSlide0"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 20
                SlideTitle { text: qsTr("Emissão de Certificado") }
                Row {
                    spacing: 20
                    Button {
                        objectName: "issueNewButton"
                        style: ActiveButtonStyle {}
                        iconSource: "images/ico_bt_emitir_26px.png"
                        text: qsTr("Emitir Certificado")
                        enabled: !rectangleIssuing.processing
                        onClicked: {
                            rectangleIssuing.renew = false
                            issuingAllScreens.advance()
                        }
                    }
                    Button {
                        objectName: "renewButton"
                        style: ActiveButtonStyle {}
                        iconSource: "images/ico_bt_emitir_26px.png"
                        text: qsTr("Renovar Certificado")
                        enabled: !rectangleIssuing.processing
                        onClicked: {
                            rectangleIssuing.renew = true
                            issuingAllScreens.advance()
                        }
                    }
                }
            }
            Button {
                objectName: "issuingBackButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_left_arrow.png"
                text: qsTr("Voltar")
                onClicked: rectangleIssuing.resetCertificateIssuing()
            }
        }

        // 1: the order to look up.
        Item {
            objectName: "issuingSlide1"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 15
                SlideTitle {
                    text: rectangleIssuing.renew ? qsTr("Renovação de Certificado") : qsTr("Emissão de Novo Certificado")
                }
                SlideText {
                    text: rectangleIssuing.renew
                          ? qsTr("Digite o número do pedido de renovação e clique em ") + "\"" + qsTr("Procurar Pedido") + "\"."
                          : qsTr("Para realizar a emissão do seu certificado digital, digite os dados abaixo e clique em ")
                            + "\"" + qsTr("Procurar Pedido") + "\"."
                }
                Grid {
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 5
                    verticalItemAlignment: Grid.AlignVCenter
                    FieldLabel { text: qsTr("Número de Pedido") }
                    TextField { id: orderField; objectName: "orderField"; width: 100 }
                    FieldLabel { text: qsTr("Código de Emissão 1"); visible: !rectangleIssuing.renew }
                    TextField { id: code1Field; objectName: "code1Field"; width: 100; visible: !rectangleIssuing.renew }
                    FieldLabel { text: qsTr("Código de Emissão 2"); visible: !rectangleIssuing.renew }
                    TextField { id: code2Field; objectName: "code2Field"; width: 100; visible: !rectangleIssuing.renew }
                }
                ErrorText { objectName: "lookupError"; width: parent.width; message: issuingOrderModel.error; markup: true }
            }
            Button {
                objectName: "lookupBackButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                iconSource: "images/ico_left_arrow.png"
                text: qsTr("Voltar")
                onClicked: rectangleIssuing.resetCertificateIssuing()
            }
            Button {
                objectName: "lookupButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                style: ActiveButtonStyle {}
                text: qsTr("Procurar Pedido")
                enabled: !rectangleIssuing.processing
                onClicked: rectangleIssuing.startTask(function() {
                    issuingOrderModel.getOrderDetail(orderField.text, code1Field.text, code2Field.text)
                })
            }
        }

        // 2: the order found, or the certificate to renew.
        Item {
            objectName: "issuingSlide2"

            RenewalCertificateList {
                id: renewalList
                objectName: "renewalList"
                anchors.fill: parent
                visible: issuingOrderModel.willRenew
                onRenewalSigned: issuingAllScreens.advance()
            }

            Column {
                visible: !issuingOrderModel.willRenew
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 10
                SlideTitle { text: qsTr("Requisição de Novo Certificado Encontrada") }
                CertificateItem { width: parent.width; label: qsTr("Nome"); content: issuingOrderModel.name }
                CertificateItem { width: parent.width; label: qsTr("CPF/CNPJ"); content: issuingOrderModel.cpf }
                CertificateItem {
                    width: parent.width
                    label: qsTr("Descrição do Produto")
                    content: issuingOrderModel.productDescription
                }
                Row {
                    spacing: 20
                    Button {
                        objectName: "issueAtFileButton"
                        style: ActiveButtonStyle {}
                        text: qsTr("Emitir Certificado em Arquivo")
                        visible: issuingOrderModel.willIssueAtFile
                        onClicked: issuingAllScreens.advance()
                    }
                    Button {
                        objectName: "issueAtHardwareButton"
                        style: ActiveButtonStyle {}
                        text: qsTr("Emitir Certificado em Token/Cartão")
                        visible: issuingOrderModel.willIssueAtHardware
                        onClicked: issuingAllScreens.advance()
                    }
                }
            }
        }

        // 3: a pass phrase for the file, or the device to detect.
        Item {
            id: filePassPhraseSlide
            objectName: "issuingSlide3"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 12
                SlideTitle { text: qsTr("Novo Certificado em Processo de Emissão") }

                Column {
                    visible: issuingOrderModel.willIssueAtFile
                    width: parent.width
                    spacing: 12
                    SlideText { text: qsTr("Um novo arquivo PFX será criado na sua Área de Trabalho") }
                    Grid {
                        columns: 2
                        columnSpacing: 10
                        rowSpacing: 5
                        verticalItemAlignment: Grid.AlignVCenter
                        FieldLabel { width: Math.max(150, implicitWidth); text: qsTr("Digite uma nova senha") }
                        TextField { id: filePassword1; objectName: "filePassword1"; width: 150; echoMode: TextInput.Password }
                        FieldLabel { width: Math.max(150, implicitWidth); text: qsTr("Digite novamente a senha") }
                        TextField { id: filePassword2; objectName: "filePassword2"; width: 150; echoMode: TextInput.Password }
                    }
                    Button {
                        objectName: "createFileButton"
                        style: ActiveButtonStyle {}
                        text: qsTr("Criar Arquivo PFX")
                        enabled: !rectangleIssuing.processing
                        onClicked: rectangleIssuing.startTask(function() {
                            issuingOrderModel.emitOnAFile(filePassword1.text, filePassword2.text)
                        })
                    }
                    ErrorText { width: parent.width; message: issuingOrderModel.error; markup: true }
                }

                Column {
                    visible: issuingOrderModel.willIssueAtHardware
                    width: parent.width
                    spacing: 12
                    SlideText {
                        text: qsTr("O certificado será emitido em seu Token ou Cartão Inteligente, que deve estar plugado no computador neste momento.")
                    }
                    Button {
                        objectName: "detectButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        style: ActiveButtonStyle {}
                        text: qsTr("Detectar Dispositivo")
                        enabled: !rectangleIssuing.processing
                        onClicked: rectangleIssuing.startTask(function() { issuingOrderModel.detectHardware() })
                    }
                    ErrorText { objectName: "detectError"; width: parent.width; message: issuingOrderModel.error; markup: true }
                }
            }
        }

        // 4: issue on the device, or also into the system's store.
        Item {
            id: hardwarePasswordSlide
            objectName: "issuingSlide4"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 12
                SlideTitle { text: qsTr("Novo Certificado em Processo de Emissão") }

                Column {
                    visible: issuingOrderModel.willIssueAtHardware
                    width: parent.width
                    spacing: 12
                    CertificateItem {
                        objectName: "deviceItem"
                        width: parent.width
                        label: qsTr("Dispositivo encontrado")
                        content: issuingOrderModel.hardwareName
                        contentIsMarkup: true
                    }
                    Row {
                        spacing: 10
                        FieldLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Senha do ") + issuingOrderModel.hardwareType + ":"
                        }
                        TextField {
                            id: hardwarePassword
                            objectName: "hardwarePassword"
                            width: 140
                            echoMode: TextInput.Password
                            enabled: !rectangleIssuing.processing
                        }
                    }
                    Button {
                        objectName: "emitOnHardwareButton"
                        style: ActiveButtonStyle {}
                        text: qsTr("Emitir em ") + issuingOrderModel.hardwareType
                        enabled: !rectangleIssuing.processing
                        onClicked: rectangleIssuing.startTask(function() {
                            issuingOrderModel.emitOnHardware(hardwarePassword.text)
                        })
                    }
                    SlideText { text: issuingOrderModel.hardwareEmissionProgress }
                    ErrorText { width: parent.width; message: issuingOrderModel.error; markup: true }
                }

                Column {
                    visible: issuingOrderModel.willIssueAtSystem
                    width: parent.width
                    spacing: 12
                    SlideText {
                        text: qsTr("Seu certificado será emitido também no repositório de chaves de seu Sistema Operacional.")
                    }
                    Button {
                        objectName: "emitOnSystemButton"
                        style: ActiveButtonStyle {}
                        text: qsTr("Entendi, Prossiga")
                        enabled: !rectangleIssuing.processing
                        onClicked: rectangleIssuing.startTask(function() { issuingOrderModel.emitOnSystem() })
                    }
                    ErrorText { width: parent.width; message: issuingOrderModel.error; markup: true }
                }
            }
        }

        // 5: done.
        Item {
            objectName: "issuingSlide5"
            Column {
                anchors.fill: parent
                anchors.topMargin: 10
                spacing: 15
                SlideTitle { text: qsTr("Emissão de Certificado Finalizada") }
                Text {
                    text: qsTr("Emissão finalizada!")
                    textFormat: Text.PlainText
                    color: descriptionTextColor
                    font.family: openSansSemibold.name
                    font.weight: Font.DemiBold
                    font.pixelSize: 16
                }
                SlideText {
                    visible: issuingOrderModel.willIssueAtHardware
                    height: issuingOrderModel.hardwareType === "" ? 0 : implicitHeight
                    text: qsTr("Por favor, retire e coloque novamente o ") + issuingOrderModel.hardwareType
                          + qsTr(", para que apareça na Lista de Certificados")
                }
                Button {
                    objectName: "finishedListButton"
                    style: ActiveButtonStyle {}
                    iconSource: "images/ico_bt_listar_20px.png"
                    text: qsTr("Lista de Certificados")
                    onClicked: rectangleIssuing.certificateListRequested()
                }
            }
        }
    }
}
