import QtQuick 2.15

// Stands for the detail panel's model; sign() gives the outcome the test set.
QtObject {
    property int stage: 0
    property bool signSuccess: false
    property string signMessage: ""
    property string stampVerification: ""
    property string policiesVerification: ""
    property bool signError: false
    property string errorMessage: ""
    property bool signingInBackground: false

    property string issuedBy: ""
    property string issuedTo: ""
    property string serialNumber: ""
    property string validSince: ""
    property string validUntil: ""
    property string email: ""
    property string keyUsages: ""
    property string policies: ""
    property string privateKey: ""
    property string stamp: ""
    property string fingerprint: ""

    property bool ecpf: false
    property string ecpfBirthDate: ""
    property string ecpfCpf: ""
    property string ecpfPisPasep: ""
    property string ecpfRg: ""
    property string ecpfExpedidor: ""
    property string ecpfCei: ""
    property string ecpfVoterRegInscricao: ""
    property string ecpfVoterRegZona: ""
    property string ecpfVoterRegSecao: ""
    property string ecpfVoterRegMunicipio: ""

    property bool ecnpj: false
    property string ecnpjBirthDate: ""
    property string ecnpjCpf: ""
    property string ecnpjPisPasep: ""
    property string ecnpjRg: ""
    property string ecnpjExpedidor: ""
    property string ecnpjRepresentativeName: ""
    property string ecnpjCnpj: ""
    property string ecnpjCei: ""

    signal chainUpdated(string fingerprintQStr)

    property var signedTexts: []
    property int signCalls: 0
    // The table row whose detail was loaded last when sign() ran (the model
    // signs with the certificate it shows), -1 for none.
    property int signedRow: -1
    // What the next sign() does: "success", "failure" or "throw" (a failure
    // that, like an exception in the model, leaves signSuccess as it was).
    property string nextSignOutcome: "success"

    function updateDetail(fingerprintText) {}
    function signingStatus() {}
    function signAndVerify(message) { signedTexts.push(message) }
    function sign() {
        signCalls += 1
        var loaded = certificateTableModel.detailRows
        signedRow = loaded.length > 0 ? loaded[loaded.length - 1] : -1
        if (nextSignOutcome === "success") {
            signSuccess = true
            signMessage = "U0lHTkFUVVJF"
            signError = false
        } else if (nextSignOutcome === "failure") {
            signError = true
            errorMessage = "assinatura recusada"
            signSuccess = false
        } else {
            signError = true
            errorMessage = "sem chave privada"
        }
    }

    function resetFake() {
        stage = 0
        signSuccess = false
        signMessage = ""
        stampVerification = ""
        policiesVerification = ""
        signError = false
        errorMessage = ""
        signingInBackground = false
        issuedBy = ""; issuedTo = ""; serialNumber = ""; validSince = ""; validUntil = ""
        email = ""; keyUsages = ""; policies = ""; privateKey = ""; stamp = ""; fingerprint = ""
        ecpf = false
        ecnpj = false
        signedTexts = []
        signCalls = 0
        signedRow = -1
        nextSignOutcome = "success"
    }
}
