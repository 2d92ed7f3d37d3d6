#pragma once

// Certificates and keys for the store tests, made in-process and dated
// relative to now, and a fixture that gives each test its own platform root.

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/CertStore.h"
#include "platform/OpenSsl.h"
#include "tests/support/TempDir.h"

namespace velko::test::store {

// RSA 2048 keys, generated once per process and handed out by index.
EVP_PKEY* rsaKey(int index);

struct TestCert {
    ossl::X509Ptr x509;
    EVP_PKEY* key = nullptr;  // one of rsaKey()'s, not owned
    platform::Bytes der;
};

struct CertSpec {
    std::string commonName;
    const TestCert* issuer = nullptr;  // null: self-signed
    bool ca = false;
    int keyIndex = 0;
    long notBeforeDays = -1;  // relative to now
    long notAfterDays = 365;
    long serial = 1;
};
TestCert makeCert(const CertSpec& spec);

// PEM files for the command-line cross-checks.
void writeCertPem(const std::filesystem::path& file, const TestCert& cert);
void writeKeyPem(const std::filesystem::path& file, EVP_PKEY* key);
void writePublicKeyPem(const std::filesystem::path& file, EVP_PKEY* key);

platform::Bytes toBytes(const std::string& s);
std::string toString(const platform::Bytes& b);

// A fresh VELKO_PLATFORM_ROOT per test, so tests never see each other's stores.
class StoreTest : public ::testing::Test {
protected:
    TempDir root_{"velko-store"};
    ScopedEnv env_{"VELKO_PLATFORM_ROOT", root_.path().string()};

    std::filesystem::path storeFolder(const std::string& name) const { return root_.path() / "stores" / name; }
    std::filesystem::path keysFolder() const { return root_.path() / "keys"; }
    platform::CertStore open(const std::string& name) const;
};

}  // namespace velko::test::store
