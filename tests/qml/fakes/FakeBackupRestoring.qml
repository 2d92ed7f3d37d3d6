import QtQuick 2.15

// Stands for the restore model; extractBackup fails with the text the test set.
QtObject {
    property string backupFilePath: ""
    readonly property string backupFileName: backupFilePath.substring(backupFilePath.lastIndexOf("/") + 1)
    property string errorMessage: ""

    property var passPhrases: []
    property string nextError: ""

    function extractBackup(passPhrase) {
        passPhrases.push(passPhrase)
        errorMessage = nextError
        if (nextError === "")
            backupFilePath = ""
    }

    function resetFake() {
        backupFilePath = ""
        errorMessage = ""
        passPhrases = []
        nextError = ""
    }
}
