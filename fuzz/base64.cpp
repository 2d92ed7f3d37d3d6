// Base64 decoding of arbitrary text: either bytes that encode back to the same
// text (up to the optional padding) or std::invalid_argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "signer/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> bytes;
    try {
        bytes = velko::signer::base64Decode(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    std::string again = velko::signer::base64Encode(bytes);
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    while (!again.empty() && again.back() == '=') again.pop_back();
    // Non-zero bits in the last character's unused part are dropped, so compare
    // all but that character.
    if (again.size() != unpadded.size()) std::abort();
    if (!unpadded.empty() && again.compare(0, again.size() - 1, unpadded, 0, unpadded.size() - 1) != 0) std::abort();
    if (velko::signer::base64Decode(velko::signer::base64Encode(bytes)) != bytes) std::abort();
    return 0;
}
