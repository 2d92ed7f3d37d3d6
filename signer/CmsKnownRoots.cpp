/*
 * Keeps the recognised root certificates in a table keyed by thumbprint and tells which family a
 * certificate's chain ends in. knownRoots builds the table once, on its first call, and hands that
 * same table to every later caller. Each thumbprint goes through normalizeFingerprint so that it
 * can be compared with getFingerprint's text.
 */
#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/Cms.h"
#include "signer/Repository.h"

namespace velko::signer {

namespace {

struct RootRow {
    const char* name;
    const char* sha1;
    int family;
};

// The thumbprints identify the roots; the names are only for people reading
// this table.
constexpr RootRow kRootRows[] = {
    {"Commercial trust network, class 3, G5", "4EB6D578499B1CCF5F581EAD56BE3D9B6744A5E5", RootFamilyCommercial},
    {"Commercial trust network, class 3, G3", "132D0D45534B6997CDB2D5C339E25576609B5CC6", RootFamilyCommercial},
    {"Commercial trust network, class 2, G3", "61EF43D77FCAD46151BC98E0C35912AF9FEB6311", RootFamilyCommercial},
    {"Commercial trust network, class 3, G2", "85371CA6E550143DCE2803471BDE3A09E8F8770F", RootFamilyCommercial},
    {"Commercial trust network, class 2, G2", "B3EAC44776C9C81CEAF29D95B6CCA0081B67EC9D", RootFamilyCommercial},
    {"ICP-Brasil v1", "705D2B4565C7047A540694A79AF7ABB842BDC161", RootFamilyIcpBrasil},
    {"ICP-Brasil v2", "A9822E6C6933C63C148C2DCAA44A5CF1AAD2C42E", RootFamilyIcpBrasil},
};

KnownRootTable buildKnownRoots() {
    KnownRootTable table;
    // emplace keeps the first row when a thumbprint is listed twice.
    for (const RootRow& row : kRootRows) table.emplace(normalizeFingerprint(row.sha1), RootInfo{row.name, row.family});
    return table;
}

}  // namespace

const KnownRootTable& knownRoots() {
    static const KnownRootTable table = buildKnownRoots();
    return table;
}

int knownRootFamily(Repository& repository, const Certificate& certificate, const KnownRootTable& roots) {
    const CertificateChain chain = repository.getChain(certificate);
    // A chain that is complete but not valid in time still counts; every other chain kind gives 0.
    if (chain.kind != CertificateChain::Complete && chain.kind != CertificateChain::NotValidInTime) return 0;
    const auto found = roots.find(chain.root().getFingerprint());
    // A root missing from the table gives RootFamilyUnknown, which is also 0, so a caller cannot
    // tell it from an incomplete chain.
    return found == roots.end() ? RootFamilyUnknown : found->second.family;
}

}  // namespace velko::signer
