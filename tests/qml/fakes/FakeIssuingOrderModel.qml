import QtQuick 2.15

// Stands for the issuing model: calls are recorded, and the test plays the
// background task by setting processingInBackground and the results.
QtObject {
    property string name: ""
    property string cpf: ""
    property string productDescription: ""
    property string error: ""
    readonly property bool hasError: error !== ""
    property bool willIssueAtSystem: false
    property bool willIssueAtFile: false
    property bool willIssueAtHardware: false
    property string hardwareName: ""
    property string hardwareType: ""
    property bool processingInBackground: false
    property string hardwareEmissionProgress: ""
    property bool willRenew: false
    property bool processingRenewalInBackground: false

    property var calls: []

    function getOrderDetail(orderCode, pin1, pin2) { calls.push(["getOrderDetail", orderCode, pin1, pin2]) }
    function detectHardware() { calls.push(["detectHardware"]) }
    function emitOnAFile(password1, password2) { calls.push(["emitOnAFile", password1, password2]) }
    function emitOnSystem() { calls.push(["emitOnSystem"]) }
    function emitOnHardware(password) { calls.push(["emitOnHardware", password]) }
    function resetAll() { calls.push(["resetAll"]) }
    // The error the server gives the next renewal signature ("" for none).
    property string nextRenewalError: ""
    function certificateRenewalSign(signature) {
        calls.push(["certificateRenewalSign", signature])
        error = nextRenewalError
        if (nextRenewalError === "") {
            willIssueAtFile = true
            willIssueAtSystem = true
        }
    }
    function startRenewalSignature() {
        calls.push(["startRenewalSignature"])
        processingRenewalInBackground = true
    }
    function endRenewalSignature() {
        calls.push(["endRenewalSignature"])
        processingRenewalInBackground = false
    }

    function callNames() {
        var names = []
        for (var i = 0; i < calls.length; ++i)
            names.push(calls[i][0])
        return names
    }

    // A background task as the model runs it: busy, then the result.
    function finishTask(errorText) {
        processingInBackground = true
        error = errorText === undefined ? "" : errorText
        processingInBackground = false
    }

    function resetFake() {
        name = ""; cpf = ""; productDescription = ""; error = ""
        willIssueAtSystem = false; willIssueAtFile = false; willIssueAtHardware = false
        hardwareName = ""; hardwareType = ""; processingInBackground = false
        hardwareEmissionProgress = ""; willRenew = false; processingRenewalInBackground = false
        calls = []
        nextRenewalError = ""
    }
}
