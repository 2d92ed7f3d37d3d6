import QtQuick 2.15
import QtQuick.Controls 1.4

WhitePanel {
    id: certificateListPanel
    title: qsTr("Certificados Digitais")

    signal issuingButtonClicked()
    signal restoringButtonClicked()

    function showDetail(row) {
        certificateTableModel.loadCurrentDetail(row)
        certificateDetailModel.stage = 1
    }
    function showSignatureTest(row) {
        certificateTableModel.loadCurrentDetail(row)
        certificateDetailModel.stage = 2
    }
    function showBackup(row) {
        certificateTableModel.loadCurrentDetail(row)
        certificateBackup.createMemoryBackup(certificateDetailModel.fingerprint)
    }

    CertificateTable {
        id: certificateTable
        objectName: "certificateTable"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttonRow.top
        anchors.bottomMargin: 10
        withActions: true
        onDoubleClicked: certificateListPanel.showDetail(row)
        onDetailRequested: certificateListPanel.showDetail(row)
        onTestRequested: certificateListPanel.showSignatureTest(row)
        onBackupRequested: certificateListPanel.showBackup(row)
    }

    Item {
        id: buttonRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        height: 40

        Button {
            objectName: "issueButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_emitir_26px.png"
            text: qsTr("Emitir Novo Certificado")
            onClicked: certificateListPanel.issuingButtonClicked()
        }

        Button {
            objectName: "importButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_restaurarBkp_26px.png"
            text: qsTr("Importar Certificado")
            onClicked: certificateListPanel.restoringButtonClicked()
        }
    }
}
