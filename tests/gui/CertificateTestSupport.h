#pragma once

// A fresh platform root per test with helpers that put test certificates into
// the user's stores, with or without their keys.

#include <sstream>
#include <string>

#include <QString>
#include <gtest/gtest.h>

#include "platform/CertStore.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/SystemRepository.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test::gui {

inline signer::Certificate certificateOf(const TestCert& cert) { return signer::Certificate::fromX509(cert.x509()); }

inline QString fingerprintOf(const TestCert& cert) {
    return QString::fromStdString(certificateOf(cert).getFingerprint());
}

class CertificateStoreTest : public ::testing::Test {
protected:
    TempDir root_{"velko-gui-store"};
    ScopedEnv env_{"VELKO_PLATFORM_ROOT", root_.path().string()};

    // The holder with its key and the test chain into "MY" (as a restore puts
    // them), and the test root into "ROOT", so the holder's chain is complete.
    static void installWithKey(const TestCert& holder) {
        std::istringstream pfx(holder.pkcs12Der("x", {&testPki().intermediate(), &testPki().root()}));
        signer::ArchiveRepository archive(pfx, std::wstring());
        archive.login(L"x");
        signer::SystemRepository repository;
        repository.importArchive(archive, false);
        repository.addCertificate(certificateOf(testPki().root()));
    }

    // The certificate alone, without a key, into the named store.
    void put(const char* store, const TestCert& cert) const {
        auto opened = platform::CertStore::openSystem(store);
        ASSERT_TRUE(opened);
        const std::string der = cert.certDer();
        ASSERT_TRUE(opened->addEncoded(platform::Bytes(der.begin(), der.end()), platform::AddDisposition::Newer));
    }

    std::string path(const std::string& name) const { return (root_.path() / name).string(); }
};

}  // namespace velko::test::gui
