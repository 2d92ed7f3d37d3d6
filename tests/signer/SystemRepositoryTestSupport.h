/*
 * Supplies the fixture and helpers that the system-store repository tests share. Each test gets a
 * new temporary directory that VELKO_PLATFORM_ROOT names, and root_ is declared before env_ so its
 * path exists when env_ is built. Helpers convert fixtures to Certificate objects and byte
 * strings, open a system store or throw, and list a store's folder by the SHA-1 names of its
 * files.
 */
#pragma once

// A fresh platform root per test for the system-store repository, and small
// helpers to put certificates straight into the stores.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CertStore.h"
#include "signer/Certificate.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::signer::systemtest {

inline Certificate cert(const test::TestCert& c) { return Certificate::fromX509(c.x509()); }

inline platform::Bytes bytesOf(const std::string& s) { return platform::Bytes(s.begin(), s.end()); }
inline std::string textOf(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

class SystemStoreTest : public ::testing::Test {
protected:
    test::TempDir root_{"velko-sysrepo"};
    test::ScopedEnv env_{"VELKO_PLATFORM_ROOT", root_.path().string()};

    std::filesystem::path storeFolder(const std::string& name) const { return root_.path() / "stores" / name; }
    std::filesystem::path keysFolder() const { return root_.path() / "keys"; }

    // A failed open is turned into an exception so that callers need not check the optional.
    platform::CertStore open(const char* name) const {
        auto store = platform::CertStore::openSystem(name);
        if (!store) throw std::runtime_error(std::string("cannot open ") + name);
        return std::move(*store);
    }
    // EXPECT_TRUE records a failed addition without ending the test; the added context is returned
    // for callers that need it.
    platform::CertContextPtr put(const char* store, const test::TestCert& c) const {
        platform::CertContextPtr added;
        EXPECT_TRUE(open(store).addEncoded(bytesOf(c.certDer()), platform::AddDisposition::Newer, &added));
        return added;
    }
    // The SHA-1 texts of the certificates in a store's folder.
    std::vector<std::string> folderContents(const char* store) const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(storeFolder(store))) return out;
        for (const auto& entry : std::filesystem::directory_iterator(storeFolder(store)))
            if (entry.path().extension() == ".der") out.push_back(entry.path().stem().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The same SHA-1 hex of the DER that names each file in a store's folder.
    static std::string hexOf(const test::TestCert& c) { return platform::sha1Hex(platform::sha1Of(bytesOf(c.certDer()))); }
};

}  // namespace velko::signer::systemtest
