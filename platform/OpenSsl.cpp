#include "platform/OpenSsl.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace velko::ossl {
namespace {

// Holds the providers loaded by loadProviders and unloads them at exit, before
// OpenSSL's own clean-up runs, so that nothing is left behind.
struct LoadedProviders {
    OSSL_PROVIDER* defaultProvider = nullptr;
    OSSL_PROVIDER* legacyProvider = nullptr;
    ~LoadedProviders() {
        if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
        if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
    }
};

}  // namespace

void loadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" explicitly replaces the implicit default, so both are
        // loaded. They stay loaded for the life of the process.
        // The holder is made after OpenSSL has initialised itself (and registered
        // its clean-up at exit), so it is destroyed before that clean-up runs.
        OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        static LoadedProviders providers{defaultProvider, legacyProvider};
        ERR_clear_error();
    });
}

std::string drainErrors() {
    std::string text;
    char buffer[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

}  // namespace velko::ossl
