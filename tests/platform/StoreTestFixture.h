#pragma once

// A fresh platform root per test for the certificate-store stand-ins, and the
// few conversions their tests share. Certificates come from tests/support/TestPki.h.

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/CertStore.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test::store {

inline platform::Bytes toBytes(const std::string& s) { return platform::Bytes(s.begin(), s.end()); }
inline std::string toString(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }
inline platform::Bytes derOf(const TestCert& cert) { return toBytes(cert.certDer()); }

// One RSA key for the certificates whose key does not matter: generating a
// key per certificate would dominate the run time.
inline const TestKey& sharedKey() {
    static const TestKey key = TestKey::generateRsa(2048);
    return key;
}

// A self-signed end-entity certificate "O=Velko Test, CN=<name> <serial>".
inline TestCert leafCert(long serial, const std::string& name = "Leaf") {
    CertOptions options;
    options.subject = parseName("/O=Velko Test/CN=" + name + " " + std::to_string(serial));
    options.key = sharedKey();
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lX", serial);
    options.serialHex = hex;
    return issue(options);
}

// A fresh VELKO_PLATFORM_ROOT per test, so tests never see each other's stores.
class StoreTest : public ::testing::Test {
protected:
    TempDir root_{"velko-store"};
    ScopedEnv env_{"VELKO_PLATFORM_ROOT", root_.path().string()};

    std::filesystem::path storeFolder(const std::string& name) const { return root_.path() / "stores" / name; }
    std::filesystem::path keysFolder() const { return root_.path() / "keys"; }
    platform::CertStore open(const std::string& name) const {
        auto store = platform::CertStore::openSystem(name);
        if (!store) throw std::runtime_error("cannot open store " + name);
        return std::move(*store);
    }
};

}  // namespace velko::test::store
