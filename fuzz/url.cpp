// URLs handed to the HTTP client: splitting into scheme, host, port and path.
// Inputs may be long: splitting must not cost more than a pass over them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/lexical_cast.hpp>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000000) return 0;
    const std::wstring url = velko::toWide(std::string(reinterpret_cast<const char*>(data), size));
    try {
        velko::net::HttpClientDownloader client(url);
    } catch (const std::invalid_argument&) {
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
