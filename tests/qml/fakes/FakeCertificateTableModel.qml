import QtQuick 2.15

// Stands for the user's certificate list.
ListModel {
    signal detailUpdated(string fingerprint)

    property var loadCalls: []
    property var detailRows: []

    function loadCertificates(willRenew) { loadCalls.push(willRenew === true) }
    function loadCurrentDetail(row) { detailRows.push(row) }

    // As the real model reloads: one reset of the whole list.
    function load(rows) {
        clear()
        for (var i = 0; i < rows.length; ++i)
            append(rows[i])
        modelReset()
    }

    function resetFake() {
        clear()
        loadCalls = []
        detailRows = []
    }
}
