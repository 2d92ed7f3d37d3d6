import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

WhitePanel {
    id: detailPanel
    title: qsTr("Detalhes do certificado")

    readonly property bool hasPrivateKey: certificateDetailModel.privateKey === "SIM"

    function stampImage(stamp) {
        if (stamp === "ICP-Brasil")
            return "images/ico-icpbrasil-24x22.gif"
        if (stamp === "Symantec")
            return "images/ico-symantec-23x22.gif"
        return ""
    }

    Rectangle {
        id: band
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 50
        color: "#EEEEEE"

        Text {
            objectName: "detailSubject"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.right: listButton.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: certificateDetailModel.issuedTo
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#333333"
            font.family: openSansSemibold.name
            font.weight: Font.DemiBold
            font.pixelSize: 14
        }

        Button {
            id: listButton
            objectName: "backToListButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_listar_20px.png"
            text: qsTr("Lista de Certificados")
            onClicked: certificateDetailModel.stage = 0
        }
    }

    ScrollView {
        id: detailScroll
        anchors.top: band.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: chainView.left
        anchors.rightMargin: 15
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 10
        frameVisible: false
        horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
        style: ScrollViewStyle {
            transientScrollBars: true
            handle: Rectangle {
                implicitWidth: 14
                implicitHeight: 14
                radius: 7
                color: "#ccc"
            }
        }

        Column {
            id: detailColumn
            width: detailScroll.viewport.width
            spacing: 10

            Grid {
                id: mainGrid
                columns: 2
                columnSpacing: 10
                rowSpacing: 5
                width: parent.width
                readonly property real cellWidth: (width - columnSpacing) / 2

                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Emissor"); content: certificateDetailModel.issuedBy }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Número Serial"); content: certificateDetailModel.serialNumber }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Válido Até"); content: certificateDetailModel.validUntil }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Email"); content: certificateDetailModel.email }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Usos da Chave"); content: certificateDetailModel.keyUsages }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Política"); content: certificateDetailModel.policies }
                CertificateItem {
                    objectName: "privateKeyItem"
                    width: mainGrid.cellWidth
                    label: qsTr("Possui Chave Privada?")
                    content: certificateDetailModel.privateKey
                }
                CertificateItem { width: mainGrid.cellWidth; label: qsTr("Impressão Digital"); content: certificateDetailModel.fingerprint }
                CertificateItem {
                    objectName: "stampItem"
                    width: mainGrid.cellWidth
                    label: qsTr("Selo")
                    imageContent: detailPanel.stampImage(certificateDetailModel.stamp)
                }
            }

            Text {
                visible: certificateDetailModel.ecpf
                text: qsTr("e-CPF")
                textFormat: Text.PlainText
                color: "#034E9D"
                font.family: openSansBold.name
                font.bold: true
                font.italic: true
                font.pixelSize: 14
            }
            Grid {
                id: ecpfGrid
                objectName: "ecpfGrid"
                visible: certificateDetailModel.ecpf
                columns: 2
                columnSpacing: 10
                rowSpacing: 5
                width: parent.width
                readonly property real cellWidth: (width - columnSpacing) / 2

                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Data de Nascimento"); content: certificateDetailModel.ecpfBirthDate }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("CPF"); content: certificateDetailModel.ecpfCpf }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("PIS/PASEP"); content: certificateDetailModel.ecpfPisPasep }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Cadastro Específico do INSS"); content: certificateDetailModel.ecpfCei }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("RG"); content: certificateDetailModel.ecpfRg }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Órgão Expedidor"); content: certificateDetailModel.ecpfExpedidor }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Inscrição do Título de Eleitor"); content: certificateDetailModel.ecpfVoterRegInscricao }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Zona Eleitoral"); content: certificateDetailModel.ecpfVoterRegZona }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Seção Eleitoral"); content: certificateDetailModel.ecpfVoterRegSecao }
                CertificateItem { width: ecpfGrid.cellWidth; label: qsTr("Município de votação"); content: certificateDetailModel.ecpfVoterRegMunicipio }
            }

            Text {
                visible: certificateDetailModel.ecnpj
                text: qsTr("e-CNPJ")
                textFormat: Text.PlainText
                color: "#034E9D"
                font.family: openSansBold.name
                font.bold: true
                font.italic: true
                font.pixelSize: 14
            }
            Grid {
                id: ecnpjGrid
                objectName: "ecnpjGrid"
                visible: certificateDetailModel.ecnpj
                columns: 2
                columnSpacing: 10
                rowSpacing: 5
                width: parent.width
                readonly property real cellWidth: (width - columnSpacing) / 2

                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("Data de Nascimento"); content: certificateDetailModel.ecnpjBirthDate }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("CPF"); content: certificateDetailModel.ecnpjCpf }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("PIS/PASEP"); content: certificateDetailModel.ecnpjPisPasep }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("RG"); content: certificateDetailModel.ecnpjRg }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("Órgão Expedidor"); content: certificateDetailModel.ecnpjExpedidor }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("Responsável Legal"); content: certificateDetailModel.ecnpjRepresentativeName }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("CNPJ"); content: certificateDetailModel.ecnpjCnpj }
                CertificateItem { width: ecnpjGrid.cellWidth; label: qsTr("Cadastro Específico do INSS"); content: certificateDetailModel.ecnpjCei }
            }
        }
    }

    TableView {
        id: chainView
        objectName: "certChainView"
        anchors.top: band.bottom
        anchors.topMargin: 10
        anchors.right: parent.right
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 10
        width: parent.width * 0.34
        model: chainTableModel
        alternatingRowColors: false

        TableViewColumn {
            role: "issuedTo"
            title: qsTr("Cadeia de Certificados")
            width: chainView.viewport.width
            resizable: false
            movable: false
        }

        style: TableStyle {}

        itemDelegate: Text {
            leftPadding: 10
            verticalAlignment: Text.AlignVCenter
            text: styleData.value === undefined ? "" : styleData.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: styleData.selected ? "white" : descriptionTextColor
            font.family: openSansSemibold.name
            font.weight: Font.DemiBold
            font.pixelSize: 12
        }

        onClicked: chainTableModel.loadSelectedCertificate(row)
    }

    Item {
        id: buttonRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        height: 40

        Row {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Button {
                objectName: "detailTestButton"
                style: ActiveButtonStyle {}
                iconSource: "images/ico_bt_testar_20px.png"
                text: qsTr("Testar")
                enabled: detailPanel.hasPrivateKey
                onClicked: certificateDetailModel.stage = 2
            }
            Button {
                objectName: "detailBackupButton"
                style: ActiveButtonStyle {}
                iconSource: "images/ico_bt_backup_20px.png"
                text: qsTr("Backup")
                enabled: detailPanel.hasPrivateKey
                onClicked: certificateBackup.createMemoryBackup(certificateDetailModel.fingerprint)
            }
        }
    }
}
