#pragma once

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace velko::test {

// Path of SoftHSM2's PKCS#11 module on this machine (VELKO_SOFTHSM_MODULE when
// set, else the places the Debian package uses).
std::string softHsmModulePath();

// Puts a text between single quotes for the shell.
std::string shellQuote(const std::string& text);

// A SoftHSM2 token initialised in a temporary folder of its own. SOFTHSM2_CONF
// points at that folder for the lifetime of the object, so the module must be
// initialised (C_Initialize) after the token is made and finalised before it
// goes. Pins and labels are passed to the tools as their bytes (UTF-8).
class SoftHsmToken {
public:
    struct Options {
        std::string label = "velko-test";
        std::string userPin = "1234";
        std::string soPin = "12345678";
    };

    SoftHsmToken();
    explicit SoftHsmToken(Options options);
    SoftHsmToken(const SoftHsmToken&) = delete;
    SoftHsmToken& operator=(const SoftHsmToken&) = delete;

    const std::string& modulePath() const { return module_; }
    const std::string& userPin() const { return options_.userPin; }
    const std::string& label() const { return options_.label; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Initialises one more token in the next free slot (a second reader).
    void addToken(const std::string& label, const std::string& userPin) const;

    // Runs pkcs11-tool against the token's module (or the given one), logged in
    // with the user PIN when login is set; standard error joins the output.
    CommandResult tool(const std::string& arguments, bool login = true, const std::string& module = {}) const;

    // Imports a PKCS#8 private key file (PEM, no pass phrase) with a label and
    // a hexadecimal CKA_ID; without its public key when publicKey is false.
    void importKey(const std::filesystem::path& pkcs8, const std::string& label, const std::string& idHex,
                   bool publicKey = true) const;

private:
    Options options_;
    TempDir dir_;
    std::string module_;
    ScopedEnv conf_;
};

// The controls of the tests' fault-injecting PKCS#11 module (tests/support/p11fault),
// reached through the module's own extra exports. Loading the module here gives
// the same copy that the code under test loads by the same path. The faults are
// cleared on construction and destruction.
class P11Fault {
public:
    explicit P11Fault(const std::string& modulePath);
    ~P11Fault();
    P11Fault(const P11Fault&) = delete;
    P11Fault& operator=(const P11Fault&) = delete;

    // Items separated by ';': pin-locked, max-rsa=N, no-token, refuse-key-search,
    // fail=C_Name:RV[:N] (see P11Fault.cpp); an empty text clears them all.
    void configure(const std::string& spec) const;
    unsigned long calls(const std::string& entryPoint) const;
    void resetCalls() const;

private:
    void* handle_ = nullptr;
    void (*configure_)(const char*) = nullptr;
    unsigned long (*calls_)(const char*) = nullptr;
    void (*reset_)() = nullptr;
};

}  // namespace velko::test
