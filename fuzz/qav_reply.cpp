// A server reply as the issuance client reads it: parsed as JSON, unwrapped
// from its envelope, and read as an order record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/lexical_cast.hpp>
#include <json/reader.h>

#include "qavclient/IssuingException.h"
#include "qavclient/OrderDetails.h"
#include "qavclient/Transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value reply;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &reply, &errors)) return 0;
    try {
        const Json::Value params = velko::qavclient::checkReply(reply);
        velko::qavclient::OrderDetails(params).details();
    } catch (const velko::qavclient::IssuingException&) {
    } catch (const boost::bad_lexical_cast&) {
    }
    return 0;
}
