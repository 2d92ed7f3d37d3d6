/*
 * Creates a throwaway SoftHSM2 token and drives it through the softhsm2-util and pkcs11-tool
 * command lines. It also loads the tests' fault-injecting module to reach its control exports. The
 * constructor's steps run in the order the members are declared: first the temporary folder, then
 * the module path, then the config file written into the folder with SOFTHSM2_CONF pointed at it.
 * Only then is the first token initialised, so the tool already reads the new config. Every label,
 * PIN and path that reaches the shell goes through shellQuote.
 */
#include "tests/support/SoftHsmToken.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velko::test {

std::string softHsmModulePath() {
    // A variable that is set but empty counts as unset, so the search falls through to the fixed
    // candidates.
    if (const char* env = std::getenv("VELKO_SOFTHSM_MODULE"); env && *env) return env;
    for (const char* candidate : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                                  "/usr/local/lib/softhsm/libsofthsm2.so"}) {
        std::error_code ec;
        // The error_code overload makes an unreadable candidate count as missing instead of
        // throwing.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    // As a last resort, asks the package manager for the package's file list; head keeps the first
    // match, and when dpkg is absent the pipeline prints nothing.
    CommandResult listed = runCommand("dpkg -L softhsm2 2>/dev/null | grep '/libsofthsm2\\.so$' | head -n 1");
    // Cuts at the first newline, which drops the line ending the pipeline leaves; with no output
    // the path stays empty.
    std::string path = listed.output.substr(0, listed.output.find('\n'));
    if (path.empty()) throw std::runtime_error("SoftHSM2 module not found (install softhsm2)");
    return path;
}

// Each embedded single quote becomes close-quote, escaped quote, reopen; for example it's turns
// into 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

// Token storage goes to the folder's own tokens subfolder, so tokens made here stay out of the
// system store and vanish with the folder.
std::filesystem::path writeConfig(const TempDir& dir) {
    std::filesystem::create_directories(dir / "tokens");
    std::filesystem::path conf = dir / "softhsm2.conf";
    writeFile(conf, "directories.tokendir = " + (dir / "tokens").string() +
                        "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n");
    return conf;
}

void run(const std::string& command) {
    // Standard error is merged in so that the thrown message carries the tool's own diagnostic.
    CommandResult result = runCommand(command + " 2>&1");
    if (result.status != 0) throw std::runtime_error("command failed: " + command + "\n" + result.output);
}

}  // namespace

SoftHsmToken::SoftHsmToken() : SoftHsmToken(Options{}) {}

SoftHsmToken::SoftHsmToken(Options options)
    : options_(std::move(options)),
      dir_("softhsm"),
      module_(softHsmModulePath()),
      conf_("SOFTHSM2_CONF", writeConfig(dir_).string()) {
    // Runs after conf_ has set SOFTHSM2_CONF, so softhsm2-util writes into this object's folder.
    addToken(options_.label, options_.userPin);
}

void SoftHsmToken::addToken(const std::string& label, const std::string& userPin) const {
    // --free takes the first uninitialised slot, so each call adds a token beside the earlier
    // ones.
    run("softhsm2-util --init-token --free --label " + shellQuote(label) + " --so-pin " + shellQuote(options_.soPin) +
        " --pin " + shellQuote(userPin));
}

CommandResult SoftHsmToken::tool(const std::string& arguments, bool login, const std::string& module) const {
    // An empty module argument falls back to the module found at construction; the token is always
    // picked by the first token's label.
    std::string command = "pkcs11-tool --module " + shellQuote(module.empty() ? module_ : module) + " --token-label " +
                          shellQuote(options_.label);
    if (login) command += " --login --pin " + shellQuote(options_.userPin);
    return runCommand(command + " " + arguments + " 2>&1");
}

void SoftHsmToken::importKey(const std::filesystem::path& pkcs8, const std::string& label, const std::string& idHex,
                             bool publicKey) const {
    run("softhsm2-util --import " + shellQuote(pkcs8.string()) + " --token " + shellQuote(options_.label) +
        " --label " + shellQuote(label) + " --id " + idHex + " --pin " + shellQuote(options_.userPin) +
        (publicKey ? "" : " --no-public-key"));
}

P11Fault::P11Fault(const std::string& modulePath) {
    // RTLD_NOW resolves every symbol at load, so a module with missing dependencies fails here,
    // not midway through a test.
    handle_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load " + modulePath + ": " + dlerror());
    configure_ = reinterpret_cast<void (*)(const char*)>(dlsym(handle_, "velko_p11fault_configure"));
    calls_ = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(handle_, "velko_p11fault_calls"));
    reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "velko_p11fault_reset_calls"));
    // All three exports must be present, so a plain PKCS#11 module passed by mistake is refused.
    if (!configure_ || !calls_ || !reset_) throw std::runtime_error(modulePath + " has no fault controls");
    // Clears faults and counters that an earlier test left in the shared loaded copy.
    configure("");
    resetCalls();
}

// The module stays loaded (as the code under test keeps it); only the faults go.
P11Fault::~P11Fault() { configure_(""); }

void P11Fault::configure(const std::string& spec) const { configure_(spec.c_str()); }
unsigned long P11Fault::calls(const std::string& entryPoint) const { return calls_(entryPoint.c_str()); }
void P11Fault::resetCalls() const { reset_(); }

}  // namespace velko::test
