import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.3
import "FileDialogs.js" as FileDialogs

// A pass phrase, typed twice, for the backup file of the chosen certificate.
WhitePanel {
    id: backupPanel
    title: qsTr("Backup de Certificado")

    readonly property color labelColor: certificateBackup.impossibleToBackup ? "#888888" : "#000000"

    // The panel closes ("Voltar aos Detalhes", a saved file, the tab left)
    // but its fields stay: they would keep the pass phrases for the next
    // visit.
    Connections {
        target: certificateBackup
        function onStageChanged() {
            if (certificateBackup.stage !== 1) {
                backupPassword1.text = ""
                backupPassword2.text = ""
            }
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "saveDialog"
        title: qsTr("Salvar como...")
        nameFilters: [qsTr("Troca de informações pessoais (*.pfx)"), qsTr("Todos os arquivos (*.*)")]
        selectExisting: false
        selectMultiple: false
        selectFolder: false
        folder: shortcuts.home
        onAccepted: {
            certificateBackup.saveFile(fileUrls[0].toString())
            backupPassword1.text = ""
            backupPassword2.text = ""
        }
    }

    Column {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 15

        Grid {
            columns: 2
            columnSpacing: 10
            rowSpacing: 5
            verticalItemAlignment: Grid.AlignVCenter

            Text {
                width: Math.max(160, implicitWidth)
                text: qsTr("Digite uma nova senha")
                textFormat: Text.PlainText
                color: backupPanel.labelColor
                font.family: openSansRegular.name
                font.pixelSize: 14
            }
            TextField {
                id: backupPassword1
                objectName: "backupPassword1"
                width: 150
                echoMode: TextInput.Password
                enabled: !certificateBackup.impossibleToBackup
            }
            Text {
                width: Math.max(160, implicitWidth)
                text: qsTr("Digite novamente a senha")
                textFormat: Text.PlainText
                color: backupPanel.labelColor
                font.family: openSansRegular.name
                font.pixelSize: 14
            }
            TextField {
                id: backupPassword2
                objectName: "backupPassword2"
                width: 150
                echoMode: TextInput.Password
                enabled: !certificateBackup.impossibleToBackup
            }
        }

        ErrorText {
            objectName: "backupError"
            width: parent.width
            message: certificateBackup.error
        }
    }

    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        height: 40

        Button {
            objectName: "backToDetailsButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_left_arrow.png"
            text: qsTr("Voltar aos Detalhes")
            onClicked: {
                certificateDetailModel.stage = 1
                certificateBackup.stage = 0
            }
        }
        Button {
            objectName: "saveBackupButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            style: ActiveButtonStyle {}
            iconSource: "images/ico_bt_backup_20px.png"
            text: qsTr("Gere Backup no Arquivo...")
            enabled: !certificateBackup.impossibleToBackup
            onClicked: {
                if (certificateBackup.validateAndStorePassword(backupPassword1.text, backupPassword2.text))
                    FileDialogs.openInHome(saveDialog)
            }
        }
    }
}
