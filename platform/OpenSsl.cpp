#include "platform/OpenSsl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <malloc.h>

#include <openssl/crypto.h>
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

void* allocate(std::size_t size, const char*, int) { return std::malloc(size); }

void release(void* block, const char*, int) {
    if (!block) return;
    OPENSSL_cleanse(block, malloc_usable_size(block));
    std::free(block);
}

// A moved block would leave its old place unwiped: every resize is a new
// block, the old one wiped.
void* reallocate(void* block, std::size_t size, const char* file, int line) {
    if (!block) return allocate(size, file, line);
    if (size == 0) {
        release(block, file, line);
        return nullptr;
    }
    void* const moved = std::malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    release(block, file, line);
    return moved;
}

}  // namespace

bool wipeFreedMemory() noexcept { return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1; }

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
