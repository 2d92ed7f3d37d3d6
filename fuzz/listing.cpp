// Directory listing pages from a server: link extraction and the matching of
// each link against the chain patterns.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    const std::string page(reinterpret_cast<const char*>(data), size);
    for (const std::string& link : velko::net::extractListingLinks(page)) {
        if (link.size() > 2048) continue;  // the walk skips such links before matching
        velko::net::matchesWildcard(velko::toWide(link), L"*.p7b,*.crt,*.cer");
    }
    return 0;
}
