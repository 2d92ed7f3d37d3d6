#pragma once

#include <string>

#include <QString>

#include "signer/ArchiveRepository.h"

namespace velko::gui {

// A store certificate taken out with its private key, or why it could not be.
struct ArchiveExportResult {
    std::wstring message;                 // empty on success, else the Portuguese reason
    velko::signer::ArchiveRepository archive;  // the exported archive, or an empty one
};

// Exports the certificate of the fingerprint (any of its text forms) from the
// user's stores with its private key. Never throws.
ArchiveExportResult exportCertificateToArchive(const std::wstring& fingerprint);

// Writes the archive as a PKCS#12 file protected by the pass phrase. The file
// is written whole to a temporary file beside the target, readable by its
// owner only, and renamed over the target when complete, so a failure leaves
// whatever was there before. Without `replace` a file already at the path is
// kept and the save refused. Answers "" or the reason. Never throws.
std::wstring saveArchiveToFile(velko::signer::ArchiveRepository& archive, const std::wstring& path,
                               const std::wstring& passPhrase, bool replace = true);

// The local path a file dialog's URL names ("file:///home/a%20b.pfx" gives
// "/home/a b.pfx"); a text without a scheme is taken as a path already, and
// any other URL gives "".
QString localPathOf(const QString& url);

}  // namespace velko::gui
