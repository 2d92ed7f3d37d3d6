import QtQuick 2.15

// Stands for the chain of the certificate shown.
ListModel {
    signal detailUpdated(string fingerprint)

    property var selectedRows: []

    function loadChain(fingerprint) {}
    function loadSelectedCertificate(row) { selectedRows.push(row) }

    function load(subjects) {
        clear()
        for (var i = 0; i < subjects.length; ++i)
            append({ issuedTo: subjects[i] })
    }

    function resetFake() {
        clear()
        selectedRows = []
    }
}
