/*
 * Wipes a range through OPENSSL_cleanse, and does nothing for a null pointer or a zero size.
 */
#include "platform/WipedString.h"

#include <openssl/crypto.h>

namespace velko::platform {

void wipeMemory(void* data, std::size_t size) noexcept {
    if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace velko::platform
