import QtQuick 2.15

// Stands for the backup model.
QtObject {
    property int stage: 0
    property string error: ""
    readonly property bool hasError: error !== ""
    property bool impossibleToBackup: false

    property var backedUp: []
    property var savedFiles: []

    function createMemoryBackup(fingerprint) {
        backedUp.push(fingerprint)
        stage = 1
    }
    function validateAndStorePassword(first, second) {
        if (first === "" || second === "") {
            error = "Obrigatório digitar a senha duas vezes"
            return false
        }
        if (first !== second) {
            error = "As senhas digitadas não estão idênticas"
            return false
        }
        error = ""
        return true
    }
    function saveFile(fileName) {
        savedFiles.push(fileName)
        stage = 0
    }

    function resetFake() {
        stage = 0
        error = ""
        impossibleToBackup = false
        backedUp = []
        savedFiles = []
    }
}
