#include "platform/OpenSsl.h"

#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace velko::ossl {

void loadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading "legacy" explicitly replaces the implicit default, so both are
        // loaded. They stay loaded for the life of the process.
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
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
